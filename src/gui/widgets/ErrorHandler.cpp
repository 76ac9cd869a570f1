/*
 * Keeps one process-wide desktop and caption; ReportError turns an exception into a report through
 * DescribeError and shows it in a message box, or logs its text while no desktop is installed.
 */
#include "gui/widgets/ErrorHandler.h"

#include "app/ErrorReport.h"
#include "binding/FFmpegLogger.h"

namespace orvo {

namespace {
TDesktop* errorDesktop = nullptr;
std::string errorTitle = "Orvo SWF Converter";
}  // namespace

void InstallErrorHandler(TDesktop* desktop, const std::string& title) {
  errorDesktop = desktop;
  if (!title.empty()) errorTitle = title;
}

void ReportError(std::exception_ptr error) {
  const TErrorReport report = DescribeError(error, errorTitle);
  if (errorDesktop)
    errorDesktop->ShowMessage(report.Kind, report.Caption, report.Text);
  else
    Logger().Log(nullptr, llError, report.Text);
}

}  // namespace orvo
