#!/usr/bin/env python3
"""Figures on the source tree: the timed waits and sleeps left, the largest classes (members
declared) and the largest functions (lines). Run from the repository: bench/code_figures.py [src]"""
import os
import re
import sys

ROOT = sys.argv[1] if len(sys.argv) > 1 else "src"
TIMED = re.compile(r"sleep_for|sleep_until|wait_for\s*\(|wait_until\s*\(|SleepMs\s*\(|SDL_Delay|"
                   r"usleep|TryLockFor|\.Wait\s*\(\s*(std::chrono::)?milliseconds")


def sources():
    for folder, _, names in os.walk(ROOT):
        for name in sorted(names):
            if name.endswith((".cpp", ".h")):
                yield os.path.join(folder, name)


def strip(text):
    """Comments and string/char literals blanked, line breaks kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def blocks(code):
    """(kind, name, first line, last line, member count) of every brace block."""
    stack, header_start, found = [], 0, []
    line = 1
    for i, c in enumerate(code):
        if c == "\n":
            line += 1
        elif c == "{":
            header = code[header_start:i]
            kind = "other"
            m = re.search(r"\b(class|struct)\s+(\w+)[^;()]*$", header)
            if re.search(r"\bnamespace\b[^;]*$", header):
                kind = "namespace"
            elif m and not re.search(r"\)\s*$", header):
                kind, name = "class", m.group(2)
            elif re.search(r"\)\s*(const|override|noexcept|final|->\s*[\w:<>]+|\s)*$", header) and \
                    (not stack or stack[-1][0] in ("namespace", "class")):
                kind = "function"
                # A constructor's initialiser list is no part of its name.
                parts = re.split(r"\)\s*:(?!:)", header)
                named = parts[0] + ")" if len(parts) > 1 else header
                m = re.search(r"([\w:~]+)\s*\([^()]*(\([^()]*\)[^()]*)*\)\s*[\w\s>:-]*$", named)
                name = m.group(1) if m else "?"
            else:
                name = ""
            if kind == "namespace":
                name = ""
            stack.append([kind, name, line, 0])
            header_start = i + 1
        elif c == "}":
            if stack:
                kind, name, first, members = stack.pop()
                found.append((kind, name, first, line, members))
            header_start = i + 1
        elif c == ";":
            if stack and stack[-1][0] == "class":
                stack[-1][3] += 1
            header_start = i + 1
        elif c == ":" and stack and stack[-1][0] == "class":
            # access labels end a header
            if re.search(r"\b(public|private|protected)\s*$", code[header_start:i]):
                header_start = i + 1
    return found


def main():
    waits, classes, functions = [], {}, []
    for path in sources():
        text = open(path, encoding="utf-8", errors="replace").read()
        code = strip(text)
        for number, row in enumerate(code.split("\n"), 1):
            if TIMED.search(row) and "WaitProcessingCalls" not in row:
                waits.append(f"{path}:{number}: {row.strip()}")
            elif re.search(r"WaitProcessingCalls\s*\(.*milliseconds\s*\(\d+\)", row):
                waits.append(f"{path}:{number}: {row.strip()}")
        for kind, name, first, last, members in blocks(code):
            if kind == "class":
                classes[name] = max(classes.get(name, 0), members)
            elif kind == "function":
                functions.append((last - first + 1, f"{name} ({path}:{first})"))
    print(f"timed waits and sleeps in {ROOT}: {len(waits)}")
    for row in waits:
        print("  " + row)
    print("largest classes (members declared):")
    for name, members in sorted(classes.items(), key=lambda kv: -kv[1])[:6]:
        print(f"  {members:4d}  {name}")
    print("largest functions (lines):")
    for lines, name in sorted(functions, reverse=True)[:8]:
        print(f"  {lines:4d}  {name}")


main()
