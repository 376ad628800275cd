// Internal to the commands library: what the handler files share.
#pragma once

#include <string_view>

#include "src/app/app_state.h"
#include "src/store/json.h"
#include "src/store/modes.h"

namespace wendro::commands::detail {

inline constexpr std::string_view kTarget = "wendro_lib::commands";

// A failure nobody is told of: the command goes on without it.
inline void drop(const Status&) {}

inline void set_overlay_click_through(const AppHandle& app, bool ignore) {
  auto& shell = app.shell();
  if (shell.has_window("overlay")) drop(shell.set_ignore_cursor_events("overlay", ignore));
}

inline void hide_and_close(const AppHandle& app, std::string_view label) {
  auto& shell = app.shell();
  if (!shell.has_window(label)) return;
  drop(shell.hide(label));
  drop(shell.close(label));
}

}  // namespace wendro::commands::detail
