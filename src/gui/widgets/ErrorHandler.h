#pragma once
// The program's one handler for errors nobody handled where they arose: a message box on the
// desktop the program runs with (see ErrorReport.h for what it shows).
#include <exception>
#include <string>

namespace orvo {

class TDesktop;

// The desktop that shows the boxes and the title they carry; until set, errors go to the log.
void InstallErrorHandler(TDesktop* desktop, const std::string& title);
void ReportError(std::exception_ptr error);

}  // namespace orvo
