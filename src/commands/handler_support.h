// Internal to the commands library: what the table and the handler files share.
#pragma once

#include <exception>
#include <string_view>

#include <fmt/format.h>

#include "base/result.h"
#include "src/app/app_state.h"
#include "src/text_expander/text_expander.h"

namespace wendro::commands::detail {

inline constexpr std::string_view kTarget = "wendro_lib::commands";

inline void hide_and_close(const AppHandle& app, std::string_view label) {
  auto& shell = app.shell();
  if (!shell.has_window(label)) return;
  ignore_failure(shell.hide(label));
  ignore_failure(shell.close(label));
}

// The text expander of the running application; none before start-up has built the state (the
// snippet commands run without it).
inline TextExpander* expander(const AppHandle& app) {
  AppState* state = app.state();
  return state ? state->text_expander.get() : nullptr;
}

// Runs a command's model work where the command runs (a worker of the shell's pool). A failure
// escaping it gives the command's own "... failed: {}" text, filled with the failure's
// description, rather than the table's text for any command that failed unexpectedly.
template <typename Work>
auto catch_as(std::string_view failed_text, Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& e) {
    return err(fmt::format(fmt::runtime(failed_text), e.what()));
  } catch (...) {
    return err(fmt::format(fmt::runtime(failed_text), "the worker ended abnormally"));
  }
}

}  // namespace wendro::commands::detail
