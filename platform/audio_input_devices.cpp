// The seam's own code, apart from the host the process picks (audio_host.cpp), so that a test of
// a fake host links no backend.
#include "platform/audio_host.h"

namespace wendro::platform {

Result<std::vector<AudioDevicePtr>> AudioHost::input_devices() {
  auto all = devices();
  if (!all) return err(all.error());
  std::vector<AudioDevicePtr> out;
  for (auto& d : *all) {
    auto configs = d->supported_input_configs();
    if (configs && !configs->empty()) out.push_back(d);
  }
  return out;
}

}  // namespace wendro::platform
