/*
 * Turns an uncaught exception into a message-box report and chooses the report's kind by the
 * exception's type.
 */
#include "app/ErrorReport.h"

#include "engine/FFmpeg.h"

namespace orvo {

std::string WithFinalPeriod(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

TErrorReport DescribeError(std::exception_ptr error, const std::string& title) {
  TErrorReport report;
  report.Caption = title;
  try {
    // FFmpegException is caught before std::exception so it gets the warning kind; other
    // exceptions keep the default error kind.
    std::rethrow_exception(error);
  } catch (const FFmpegException& e) {
    report.Kind = TBoxKind::Warning;
    report.Text = WithFinalPeriod(e.what());
  } catch (const std::exception& e) {
    report.Text = WithFinalPeriod(e.what());
  } catch (...) {
    report.Text = "Unknown error.";
  }
  return report;
}

}  // namespace orvo
