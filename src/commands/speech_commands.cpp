// The handler of reading a text aloud.
#include "src/commands/commands.h"

#include "src/commands/command_args.h"
#include "src/commands/handler_support.h"
#include "src/dictation/dictation.h"

namespace wendro::commands {

using namespace detail;

// Runs on the pool worker that took the command and waits there until the speech has played or
// was stopped. The read-aloud panel takes clicks meanwhile; however the call ends, the overlay then
// lets them pass through again.
Status speak_text(const AppHandle& app, const std::string& text) {
  dictation::set_overlay_clickthrough(app, false);
  Status spoken = catch_as("TTS task failed: {}", [&]() -> Status {
    if (!app.state()) return err(missing_state_text("speak_text"));
    return dictation::read_aloud(app, text, dictation::ReadAloudFor::Command);
  });
  dictation::set_overlay_clickthrough(app, true);
  return spoken;
}

}  // namespace wendro::commands
