#pragma once
// The output stream: the mixer on the system's default sound device. The game thread holds an
// `Output`; the mixer lives in the device's data callback and is reached only through three
// lock-free queues (command words, settings words, external streams), which the callback
// drains at the start of each buffer, so a word waits one buffer at most. The audio library
// sits behind `AudioDevice`; the SDL one is the system's device.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vantrel/audio/external_stream.hpp"
#include "vantrel/audio/sample_format.hpp"
#include "vantrel/audio/sound_bank.hpp"
#include "vantrel/audio/sound_tables.hpp"

namespace vantrel::audio {

// A device's default configuration.
struct DeviceConfig {
    std::uint32_t rate = 0;  // Hz
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
    bool operator==(const DeviceConfig&) const = default;
};

class OutputError {
public:
    struct NoDevice {
        bool operator==(const NoDevice&) const = default;
    };
    // The device's configuration could not be read, or the stream not built or started.
    struct Device {
        std::string text;  // the library's
        bool operator==(const Device&) const = default;
    };
    struct UnsupportedFormat {
        SampleFormat format;
        bool operator==(const UnsupportedFormat&) const = default;
    };
    using Variant = std::variant<NoDevice, Device, UnsupportedFormat>;

    OutputError(Variant v) : v_(std::move(v)) {}  // NOLINT: built from its variants
    const Variant& variant() const { return v_; }
    // "no default audio output device", "audio device: {text}" or
    // "unsupported output sample format {name}".
    std::string message() const;
    bool operator==(const OutputError&) const = default;

private:
    Variant v_;
};

// The audio library, one device at a time.
class AudioDevice {
public:
    using Clock = std::chrono::steady_clock;
    // One buffer to fill, the instant of the call and the instant its first frame is heard.
    using DataCallback = std::function<void(std::span<std::uint8_t>, Clock::time_point, Clock::time_point)>;
    using ErrorCallback = std::function<void(std::string)>;

    virtual ~AudioDevice() = default;
    // The default output device's configuration.
    virtual std::expected<DeviceConfig, OutputError> default_config() = 0;
    // Opens and starts a stream in `config`: `data` is called on the library's thread until
    // stop(), `error` with each failure the library reports while it runs. The library's error
    // text on failure.
    virtual std::expected<void, std::string> start(const DeviceConfig& config, DataCallback data,
                                                   ErrorCallback error) = 0;
    // Ends the stream; returns once no callback runs any more.
    virtual void stop() = 0;
    // Whether the library reports the started stream as no longer running (its device gone).
    virtual bool stopped() const = 0;
};

// The system's audio library (SDL2); a device that has none on builds without it.
std::unique_ptr<AudioDevice> system_audio_device();

class Output {
public:
    // On the system's default device.
    static std::expected<Output, OutputError> open(std::shared_ptr<const SoundBank> bank,
                                                   const std::array<std::uint8_t, kVolumeCount>& volumes,
                                                   std::uint64_t settings);
    // On `device`. On any error nothing stays open.
    static std::expected<Output, OutputError> open(std::unique_ptr<AudioDevice> device,
                                                   std::shared_ptr<const SoundBank> bank,
                                                   const std::array<std::uint8_t, kVolumeCount>& volumes,
                                                   std::uint64_t settings);

    Output(Output&&) noexcept;
    Output& operator=(Output&&) noexcept;
    // Stops the stream, then drops the mixer.
    ~Output();

    // Queues one SoundCommand word; never blocks. Dropped once the stream has stopped.
    void send(std::uint64_t command);
    // Builds the sinc table here first when the word selects it, so the callback never does.
    void apply_settings(std::uint64_t settings);
    // Queues a replacement of the mixer's external stream (none detaches it).
    void set_external(std::shared_ptr<ExternalStream> stream);
    // The stream errors collected so far, oldest first; the list is left empty. The stop of a
    // stream the library does not report as an error is added here once.
    std::vector<std::string> take_errors();

    std::uint64_t settings() const { return settings_; }
    const DeviceConfig& config() const { return config_; }

private:
    struct Shared;
    Output(std::unique_ptr<AudioDevice> device, std::unique_ptr<Shared> shared, DeviceConfig config,
           std::uint64_t settings);
    bool gone() const;
    void close();

    std::unique_ptr<AudioDevice> device_;
    std::unique_ptr<Shared> shared_;
    DeviceConfig config_;
    std::uint64_t settings_ = 0;
    bool stop_reported_ = false;
};

// The text added to the errors once when the library reports the stream stopped.
inline constexpr std::string_view kStreamStoppedText = "audio device: the output stream stopped";

// The format an SDL_AudioFormat word names, by its bit size, sign and float flags (either
// byte order); none for a size no format has.
std::optional<SampleFormat> sample_format_of_sdl(std::uint16_t sdl_format);

}  // namespace vantrel::audio
