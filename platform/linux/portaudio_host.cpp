#include "platform/linux/portaudio_host.h"

#include <alsa/asoundlib.h>
#include <fmt/format.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string_view>

namespace wendro::platform {

std::recursive_mutex& portaudio_api_mutex() {
  static std::recursive_mutex m;
  return m;
}

namespace {
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_jack(const char*) {}
}  // namespace

// ALSA and JACK print their probing of absent cards and servers to stderr each time PortAudio
// starts; on a machine without sound hardware that is dozens of lines per device listing.
void silence_portaudio_probe_chatter() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(quiet_alsa);
    jack_set_error_function(quiet_jack);
    jack_set_info_function(quiet_jack);
  });
}

std::string portaudio_error_text(int error) {
  if (error == paUnanticipatedHostError) {
    const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
    if (host && host->errorText && *host->errorText)
      return fmt::format("{} ({})", Pa_GetErrorText(error), host->errorText);
  }
  return Pa_GetErrorText(error);
}

namespace {

// One reference on PortAudio's initialisation. PortAudio reads the device list when the first
// reference is taken, so a fresh session per listing sees devices plugged in since; devices and
// streams keep theirs so that their indices stay valid.
class Session {
 public:
  static Result<std::shared_ptr<Session>> open() {
    std::lock_guard lock(portaudio_api_mutex());
    silence_portaudio_probe_chatter();
    PaError e = Pa_Initialize();
    if (e != paNoError) return err(portaudio_error_text(e));
    return std::shared_ptr<Session>(new Session());
  }
  ~Session() {
    std::lock_guard lock(portaudio_api_mutex());
    Pa_Terminate();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

 private:
  Session() = default;
};

struct StreamContext {
  InputDataCallback on_data;
  StreamErrorCallback on_error;
  unsigned channels = 1;
  std::atomic<bool> closing{false};
};

int on_pa_input(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                PaStreamCallbackFlags, void* user) {
  auto* ctx = static_cast<StreamContext*>(user);
  if (input) ctx->on_data(static_cast<const float*>(input), frames * ctx->channels);
  return paContinue;
}

// PortAudio ends a stream on its own only when the device fails or goes away.
void on_input_finished(void* user) {
  auto* ctx = static_cast<StreamContext*>(user);
  if (!ctx->closing.load()) ctx->on_error("The audio device is no longer available");
}

class PaInputStream : public InputStream {
 public:
  PaInputStream(std::shared_ptr<Session> session, PaStream* stream,
                std::unique_ptr<StreamContext> ctx)
      : session_(std::move(session)), stream_(stream), ctx_(std::move(ctx)) {}

  ~PaInputStream() override {
    ctx_->closing.store(true);
    std::lock_guard lock(portaudio_api_mutex());
    if (Pa_IsStreamStopped(stream_) == 0) Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);  // no callback runs after this returns
  }

  Status play() override {
    std::lock_guard lock(portaudio_api_mutex());
    PaError e = Pa_StartStream(stream_);
    if (e != paNoError) return err(portaudio_error_text(e));
    return {};
  }

 private:
  std::shared_ptr<Session> session_;
  PaStream* stream_;
  std::unique_ptr<StreamContext> ctx_;
};

class PaDevice : public AudioDevice {
 public:
  PaDevice(std::shared_ptr<Session> session, PaDeviceIndex index)
      : session_(std::move(session)), index_(index) {}

  Result<std::string> name() const override {
    std::lock_guard lock(portaudio_api_mutex());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info || !info->name) return err("the device's name cannot be read");
    return std::string(info->name);
  }

  Result<std::vector<StreamConfig>> supported_input_configs() const override {
    {
      std::lock_guard lock(portaudio_api_mutex());
      const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
      if (!info) return err("the device's details cannot be read");
      if (info->maxInputChannels <= 0) return std::vector<StreamConfig>{};
    }
    auto config = default_input_config();
    if (!config) return err(config.error());
    return std::vector<StreamConfig>{*config};
  }

  Result<StreamConfig> default_input_config() const override {
    std::lock_guard lock(portaudio_api_mutex());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info) return err("the device's details cannot be read");
    if (info->maxInputChannels <= 0) return err("the device has no input channels");
    StreamConfig config;
    double rate = info->defaultSampleRate;
    config.sample_rate = std::isfinite(rate) && rate > 0 && rate < 4.0e9
                             ? static_cast<std::uint32_t>(std::lround(rate))
                             : 0;
    // ALSA's plug-in devices ("default", "pulse") claim up to 128 channels; a microphone gives one
    // or two, and the capture mixes everything down to mono anyway.
    config.channels = static_cast<std::uint16_t>(std::min(info->maxInputChannels, 2));
    return config;
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config,
                                                          InputDataCallback on_data,
                                                          StreamErrorCallback on_error) override {
    auto ctx = std::make_unique<StreamContext>();
    ctx->on_data = std::move(on_data);
    ctx->on_error = std::move(on_error);
    ctx->channels = config.channels;

    std::lock_guard lock(portaudio_api_mutex());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info) return err("the device's details cannot be read");
    PaStreamParameters params{};
    params.device = index_;
    params.channelCount = config.channels;
    params.sampleFormat = paFloat32;  // interleaved; PortAudio converts from the native format
    params.suggestedLatency = info->defaultLowInputLatency;
    PaStream* stream = nullptr;
    PaError e = Pa_OpenStream(&stream, &params, nullptr, config.sample_rate,
                              paFramesPerBufferUnspecified, paNoFlag, on_pa_input, ctx.get());
    if (e != paNoError) return err(portaudio_error_text(e));
    Pa_SetStreamFinishedCallback(stream, on_input_finished);
    return std::unique_ptr<InputStream>(
        std::make_unique<PaInputStream>(session_, stream, std::move(ctx)));
  }

 private:
  std::shared_ptr<Session> session_;
  PaDeviceIndex index_;
};

// ALSA lists its conversion and routing plug-ins beside the sound cards ("lavrate", "dmix",
// "surround51", "upmix", ...). None of them is a microphone of its own: the list keeps the cards
// ("<card>: <device> (hw:N,M)"), the sound servers reached through ALSA ("pulse", "pipewire",
// "jack") and "default", which is the sound server when one runs.
bool names_real_alsa_device(std::string_view name) {
  if (name.find("(hw:") != std::string_view::npos) return true;
  return name == "default" || name == "pulse" || name == "pipewire" || name == "jack";
}

class PaHost : public AudioHost {
 public:
  Result<std::vector<AudioDevicePtr>> devices() override {
    auto session = Session::open();
    if (!session) return err(session.error());
    std::lock_guard lock(portaudio_api_mutex());
    PaHostApiIndex api = Pa_GetDefaultHostApi();
    if (api < 0) return err(portaudio_error_text(api));
    const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
    if (!info) return err("the audio system's details cannot be read");
    std::vector<AudioDevicePtr> out;
    for (int i = 0; i < info->deviceCount; ++i) {
      PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(api, i);
      if (index < 0) continue;
      const PaDeviceInfo* device = Pa_GetDeviceInfo(index);
      if (info->type == paALSA && device && device->name && !names_real_alsa_device(device->name))
        continue;
      out.push_back(std::make_shared<PaDevice>(*session, index));
    }
    return out;
  }

  AudioDevicePtr default_input_device() override {
    auto session = Session::open();
    if (!session) return nullptr;
    std::lock_guard lock(portaudio_api_mutex());
    PaDeviceIndex index = Pa_GetDefaultInputDevice();
    if (index == paNoDevice || index < 0) return nullptr;
    return std::make_shared<PaDevice>(*session, index);
  }
};

}  // namespace

std::shared_ptr<AudioHost> make_portaudio_host() { return std::make_shared<PaHost>(); }

}  // namespace wendro::platform
