/*
 * Sets up logging, writes one start-up line and exits with 0.
 */
#include "src/logging.h"

int main() {
  wendro::log::init();
  wendro::log::info("wendro_lib", "Wendro starting");
  return 0;
}
