// The command a user runs: it holds Ctrl+C and SIGTERM back, then becomes the converter.
//
// The converter links a few hundred shared libraries, and the loader spends a noticeable moment
// mapping them before any of its code can install a handler: a stop in that moment would kill it
// with no exit status of its own. This program loads nothing but the C library, so it blocks the
// stop signals almost at once; the blocked set and any signal already pending survive exec, and
// the converter takes them the moment its handler is in place, ending the run with 130.
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  (void)argc;
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &stops, &before);

  // The converter sits at a fixed place relative to this program, in the build tree as installed.
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  const char* slash = length > 0 ? static_cast<const char*>(memrchr(path, '/', size_t(length))) : nullptr;
  const size_t folder = slash ? size_t(slash - path) + 1 : 0;
  const int written = snprintf(path + folder, sizeof path - folder, "%s", ORVO_PROGRAM_PATH);
  if (!slash || written < 0 || size_t(written) >= sizeof path - folder) {
    fprintf(stderr, "orvo-convert: cannot find the folder this program was started from\n");
    return 1;
  }
  execv(path, argv);
  const int error = errno;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  fprintf(stderr, "orvo-convert: cannot start %s: %s\n", path, strerror(error));
  return 1;
}
