#pragma once
// What the application-wide error handler shows for an error nobody handled where it arose: the
// engine's validation errors as warnings, everything else as errors, titled with the program's
// title, the message ending in ".".
#include <exception>
#include <string>

#include "app/Desktop.h"

namespace orvo {

struct TErrorReport {
  TBoxKind Kind = TBoxKind::Error;
  std::string Caption;
  std::string Text;
};

// The message with "." appended when its last character sorts after "." (so "failed" gets one,
// "failed." and "(42)" keep theirs as they are).
std::string WithFinalPeriod(const std::string& message);
TErrorReport DescribeError(std::exception_ptr error, const std::string& title);

}  // namespace orvo
