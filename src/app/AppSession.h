#pragma once
// The program's session, made in main before any window: the globals with their paths, the
// first-start settings and the media libraries. The windows receive it ready.
#include <string>

#include "app/GlobalUnit.h"

namespace orvo {

class TAppSession {
 public:
  // Points the globals at the settings folder and the catalogue, writes the first-start settings
  // when there is no settings file yet, and loads the player's media libraries. A failed load is
  // kept as LibraryError (the main window logs it); every component then refuses work.
  void Start();

  TGlobalObject& Globals() { return globals_; }
  const TGlobalObject& Globals() const { return globals_; }
  const std::string& LibraryError() const { return libraryError_; }

 private:
  TGlobalObject globals_;
  std::string libraryError_;
};

}  // namespace orvo
