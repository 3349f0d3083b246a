// Builds without an audio library (the Windows build has no SDL2) have no device: the
// sound front runs silent.
#ifdef _WIN32
#include "vantrel/audio/output.hpp"

namespace vantrel::audio {

namespace {

class NullAudioDevice final : public AudioDevice {
public:
    std::expected<DeviceConfig, OutputError> default_config() override {
        return std::unexpected(OutputError(OutputError::NoDevice{}));
    }
    std::expected<void, std::string> start(const DeviceConfig&, DataCallback, ErrorCallback) override {
        return std::unexpected(std::string("no audio library in this build"));
    }
    void stop() override {}
    bool stopped() const override { return false; }
};

}  // namespace

std::unique_ptr<AudioDevice> system_audio_device() { return std::make_unique<NullAudioDevice>(); }

}  // namespace vantrel::audio
#endif
