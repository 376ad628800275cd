#include "platform/key_synth.h"

namespace wendro::platform {

Status KeySynth::key_down(const std::string&) {
  return err("key-by-key synthesis is not available on this platform");
}
Status KeySynth::key_up(const std::string&) {
  return err("key-by-key synthesis is not available on this platform");
}
Status KeySynth::click(const std::string&) {
  return err("key-by-key synthesis is not available on this platform");
}

}  // namespace wendro::platform
