#pragma once
// The main() of the widget test binaries: Qt's offscreen platform, settings and home folders of
// the run's own, the main-thread call queue in Qt's event loop, the libraries loaded and quiet.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "binding/FFmpegLoader.h"
#include "binding/FFmpegLogger.h"
#include "gui/widgets/main_thread_qt.h"
#include "support/test_media.h"

namespace orvo::testing {

template <class Application>
int RunWidgetTests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string root = TestMediaDir();
  std::filesystem::create_directories(root + "/config");
  std::filesystem::create_directories(root + "/home");
  setenv("ORVO_CONFIG_DIR", (root + "/config").c_str(), 1);
  setenv("HOME", (root + "/home").c_str(), 1);
  Application app(argc, argv);
  InstallMainThreadQueueInEventLoop();
  FFLoader().LoadLibraries(ConverterLibraries);
  Logger().SetLogLevel(llQuiet);
  return RUN_ALL_TESTS();
}

}  // namespace orvo::testing
