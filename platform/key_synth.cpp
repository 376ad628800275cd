/*
 * Gives the optional key-by-key and key-holding calls a default that only returns an error, so a
 * backend that implements nothing but send() can still be instantiated.
 */
#include "platform/key_synth.h"

namespace wendro::platform {
namespace {

Status key_by_key_unavailable() {
  return err("key-by-key synthesis is not available on this platform");
}

}  // namespace

Status KeySynth::key_down(const std::string&) { return key_by_key_unavailable(); }
Status KeySynth::key_up(const std::string&) { return key_by_key_unavailable(); }
Status KeySynth::click(const std::string&) { return key_by_key_unavailable(); }
Status KeySynth::hold_typed_keys() { return err("typed keys cannot be held on this platform"); }

}  // namespace wendro::platform
