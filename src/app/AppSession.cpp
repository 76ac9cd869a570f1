#include "app/AppSession.h"

#include "app/ProfileEditor.h"
#include "binding/FFmpegLoader.h"

namespace orvo {

void TAppSession::Start() {
  globals_.InitPaths();
  // Without stored choices a video profile would convert as sound only: the first start stores
  // every profile's catalogue defaults.
  WriteFirstStartSettings(globals_.SettingsFile(), globals_.FormatFile());
  libraryError_.clear();
  if (!FFLoader().LoadLibraries(PlayerLibraries)) libraryError_ = FFLoader().LastError();
}

}  // namespace orvo
