/*
 * Formats a failure pattern known only at run time, hence fmt::runtime.
 */
#include "src/commands/task_runtime.h"

#include <fmt/format.h>

namespace wendro {

std::string task_failed_text(std::string_view failed_text, std::string_view description) {
  return fmt::format(fmt::runtime(failed_text), description);
}

}  // namespace wendro
