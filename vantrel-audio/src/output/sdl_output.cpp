// The system's audio device through SDL2: the default output device in its own format, the data
// callback on SDL's audio thread. SDL has no error callback for a running device; its stop
// (a removed device) is read back through SDL_GetAudioDeviceStatus.
#include <SDL.h>

#include <exception>
#include <optional>

#include "vantrel/audio/output.hpp"

namespace vantrel::audio {

namespace {

// SDL cannot tell every driver's preferred configuration (the dummy driver tells none):
// those get the mixer's own stereo f32 at 48 kHz, which SDL converts as it must.
constexpr DeviceConfig kFallbackConfig{48000, 2, SampleFormat::F32};

std::optional<SDL_AudioFormat> sdl_format_of(SampleFormat f) {
    switch (f) {
        case SampleFormat::F32: return AUDIO_F32SYS;
        case SampleFormat::I16: return AUDIO_S16SYS;
        case SampleFormat::U16: return AUDIO_U16SYS;
        case SampleFormat::I32: return AUDIO_S32SYS;
        default: return std::nullopt;
    }
}

class SdlAudioDevice final : public AudioDevice {
public:
    ~SdlAudioDevice() override {
        SdlAudioDevice::stop();
        if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    std::expected<DeviceConfig, OutputError> default_config() override {
        if (!subsystem_) {
            if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return std::unexpected(OutputError(OutputError::Device{SDL_GetError()}));
            subsystem_ = true;
        }
        // -1 means the driver cannot count its devices; the default one may still open.
        if (SDL_GetNumAudioDevices(0) == 0) return std::unexpected(OutputError(OutputError::NoDevice{}));
        SDL_AudioSpec spec{};
        char* name = nullptr;
        if (SDL_GetDefaultAudioInfo(&name, &spec, 0) != 0) return kFallbackConfig;
        SDL_free(name);
        DeviceConfig config = kFallbackConfig;
        if (spec.freq > 0) config.rate = static_cast<std::uint32_t>(spec.freq);
        if (spec.channels > 0) config.channels = spec.channels;
        if (const std::optional<SampleFormat> f = sample_format_of_sdl(spec.format)) config.format = *f;
        return config;
    }

    std::expected<void, std::string> start(const DeviceConfig& config, DataCallback data,
                                           ErrorCallback error) override {
        const std::optional<SDL_AudioFormat> format = sdl_format_of(config.format);
        if (!format) return std::unexpected(std::string("no SDL sample format for this configuration"));
        config_ = config;
        data_ = std::move(data);
        error_ = std::move(error);
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(config.rate);
        want.format = *format;
        want.channels = static_cast<Uint8>(config.channels);
        want.callback = &SdlAudioDevice::trampoline;
        want.userdata = this;
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts, so the buffers are always in `config`.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) return std::unexpected(std::string(SDL_GetError()));
        SDL_PauseAudioDevice(device_, 0);
        return {};
    }

    void stop() override {
        if (device_ != 0) SDL_CloseAudioDevice(device_);  // waits for the audio thread
        device_ = 0;
    }

    bool stopped() const override {
        return device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
    }

private:
    static void SDLCALL trampoline(void* self, Uint8* stream, int len) {
        auto* d = static_cast<SdlAudioDevice*>(self);
        const std::size_t bytes = len > 0 ? static_cast<std::size_t>(len) : 0;
        const Clock::time_point now = Clock::now();
        // SDL tells nothing of what it has queued: the buffer it asks for plays after the one
        // playing now, about one buffer's time ahead.
        const std::size_t frame_bytes = std::size_t{d->config_.channels} * sample_bytes(d->config_.format);
        const double seconds = frame_bytes == 0 ? 0.0
                                                : static_cast<double>(bytes / frame_bytes) /
                                                      static_cast<double>(d->config_.rate);
        const auto ahead = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        try {
            d->data_(std::span<std::uint8_t>(stream, bytes), now, now + ahead);
        } catch (...) {
            SDL_memset(stream, 0, bytes);
        }
    }

    bool subsystem_ = false;
    SDL_AudioDeviceID device_ = 0;
    DeviceConfig config_;
    DataCallback data_;
    ErrorCallback error_;
};

}  // namespace

std::unique_ptr<AudioDevice> system_audio_device() { return std::make_unique<SdlAudioDevice>(); }

}  // namespace vantrel::audio
