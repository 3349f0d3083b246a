/*
 * Connects the game thread to an audio device that asks for sound on a thread of its own. Output
 * pushes commands, settings and external streams into queues, and the device's callback runs
 * Shared::fill, which drains them, mixes and converts the result to the device's sample format.
 * Errors travel the other way through a list guarded by a mutex. The callbacks keep a raw pointer
 * to the shared state, so the device has to be stopped before that state is destroyed.
 */
#include "vantrel/audio/output.hpp"

#include <cstring>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "vantrel/audio/mixer.hpp"
#include "vantrel/audio/resampler.hpp"
#include "vantrel/audio/sinc_table.hpp"
#include "vantrel/audio/spsc_queue.hpp"

namespace vantrel::audio {

std::string OutputError::message() const {
    struct Visit {
        std::string operator()(const NoDevice&) const { return "no default audio output device"; }
        std::string operator()(const Device& e) const { return fmt::format("audio device: {}", e.text); }
        std::string operator()(const UnsupportedFormat& e) const {
            return fmt::format("unsupported output sample format {}", sample_format_name(e.format));
        }
    };
    return std::visit(Visit{}, v_);
}

std::optional<SampleFormat> sample_format_of_sdl(std::uint16_t sdl_format) {
    const unsigned bits = sdl_format & 0xFFu;
    const bool is_float = (sdl_format & 0x100u) != 0;
    const bool is_signed = (sdl_format & 0x8000u) != 0;
    // SDL's float formats carry the signed bit as well, so float is tested first. 0x8120 has 32
    // bits and the float bit and gives F32; 0x8010 has 16 bits and the signed bit and gives I16.
    if (is_float) {
        if (bits == 32) return SampleFormat::F32;
        if (bits == 64) return SampleFormat::F64;
        return std::nullopt;
    }
    switch (bits) {
        case 8: return is_signed ? SampleFormat::I8 : SampleFormat::U8;
        case 16: return is_signed ? SampleFormat::I16 : SampleFormat::U16;
        case 24: return is_signed ? SampleFormat::I24 : SampleFormat::U24;
        case 32: return is_signed ? SampleFormat::I32 : SampleFormat::U32;
        case 64: return is_signed ? SampleFormat::I64 : SampleFormat::U64;
        default: return std::nullopt;
    }
}

namespace {

bool selects_sinc(std::uint64_t settings) {
    return OutputSettings::from_word(settings).resampler == Resampler::Sinc;
}

template <class V>
void put(std::uint8_t* at, V v) {
    // Copying bytes avoids any demand on the alignment of the device's buffer.
    std::memcpy(at, &v, sizeof v);
}

void put_sample(std::uint8_t* at, SampleFormat f, float x) {
    switch (f) {
        case SampleFormat::F32: put(at, x); break;
        case SampleFormat::I16: put(at, to_i16(x)); break;
        case SampleFormat::U16: put(at, to_u16(x)); break;
        case SampleFormat::I32: put(at, to_i32(x)); break;
        // Other formats write nothing; open checks output_writes before the device is started.
        default: break;
    }
}

// Unsigned samples rest at the middle of their range, so silence in U16 is 0x8000 and not 0.
void put_silence(std::uint8_t* at, SampleFormat f) {
    if (f == SampleFormat::U16) put(at, std::uint16_t{0x8000});
    else put_sample(at, f, 0.0f);
}

}  // namespace

// Everything the callback touches, and the game thread's sides of the queues. The mixer,
// the scratch frames and the consuming sides belong to the callback thread alone.
struct Output::Shared {
    Shared(std::shared_ptr<const SoundBank> bank, const std::array<std::uint8_t, kVolumeCount>& volumes,
           const DeviceConfig& device, std::uint64_t first_settings)
        : mixer(std::move(bank), volumes, device.rate, first_settings), config(device) {}

    void fill(std::span<std::uint8_t> buffer, AudioDevice::Clock::time_point callback,
              AudioDevice::Clock::time_point playback);
    void add_error(std::string text) {
        // The device reports errors through its callback while the game thread may be in
        // take_errors, so both sides take this lock.
        const std::lock_guard lock(errors_mutex);
        errors.push_back(std::move(text));
    }

    SpscQueue<std::uint64_t> commands;
    SpscQueue<std::uint64_t> settings;
    SpscQueue<std::shared_ptr<ExternalStream>> externals;
    std::mutex errors_mutex;
    std::vector<std::string> errors;

    Mixer mixer;
    std::vector<float> scratch;
    DeviceConfig config;
};

void Output::Shared::fill(std::span<std::uint8_t> buffer, AudioDevice::Clock::time_point callback,
                          AudioDevice::Clock::time_point playback) {
    // A playback time that is not later than the callback time counts as no latency, which keeps
    // the duration from going negative.
    const std::chrono::nanoseconds latency =
        playback > callback ? std::chrono::duration_cast<std::chrono::nanoseconds>(playback - callback)
                            : std::chrono::nanoseconds(0);
    const AudioDevice::Clock::time_point now = AudioDevice::Clock::now();

    std::uint64_t word = 0;
    while (settings.pop(word)) mixer.set_settings(word);
    std::shared_ptr<ExternalStream> stream;
    while (externals.pop(stream)) mixer.set_external(std::move(stream));
    // Recorded after the newest stream is in place and before mixing, so the count it saves covers
    // the frames consumed before this buffer.
    if (mixer.external()) mixer.external()->record_clock(now, latency);
    while (commands.pop(word)) mixer.apply(word);

    const std::size_t size = sample_bytes(config.format);
    const std::size_t channels = config.channels;
    // Guards the division below. The queues have been drained by now, so changes are not lost when
    // no sound can be written.
    if (size == 0 || channels == 0) return;
    // A buffer of 4096 bytes in 16-bit stereo holds 4096 / 2 / 2 = 1024 frames.
    const std::size_t frames = buffer.size() / size / channels;
    // Grows only when the device asks for more than before; the capacity stays.
    scratch.assign(2 * frames, 0.0f);
    mixer.mix(scratch);

    std::uint8_t* at = buffer.data();
    for (std::size_t i = 0; i < frames; ++i) {
        const float left = scratch[2 * i];
        const float right = scratch[2 * i + 1];
        if (channels == 1) {
            // A single channel gets the average of both sides, so two full-scale sides still fit
            // the range.
            put_sample(at, config.format, (left + right) * 0.5f);
            at += size;
            continue;
        }
        put_sample(at, config.format, left);
        put_sample(at + size, config.format, right);
        // Left and right go to the first two channels; further ones are written as silence so that
        // they do not keep old buffer contents.
        for (std::size_t c = 2; c < channels; ++c) put_silence(at + c * size, config.format);
        at += channels * size;
    }
}

std::expected<Output, OutputError> Output::open(std::shared_ptr<const SoundBank> bank,
                                                const std::array<std::uint8_t, kVolumeCount>& volumes,
                                                std::uint64_t settings) {
    return open(system_audio_device(), std::move(bank), volumes, settings);
}

std::expected<Output, OutputError> Output::open(std::unique_ptr<AudioDevice> device,
                                                std::shared_ptr<const SoundBank> bank,
                                                const std::array<std::uint8_t, kVolumeCount>& volumes,
                                                std::uint64_t settings) {
    auto config = device->default_config();
    if (!config) return std::unexpected(std::move(config.error()));
    // Built here, off the callback thread, so the first buffer does not wait for it.
    if (selects_sinc(settings)) (void)sinc_table();
    auto shared = std::make_unique<Shared>(std::move(bank), volumes, *config, settings);
    if (!output_writes(config->format)) return std::unexpected(OutputError(OutputError::UnsupportedFormat{config->format}));

    // The pointer stays good when an Output is moved, because moving a unique_ptr passes on
    // ownership and leaves the object where it is.
    Shared* s = shared.get();
    AudioDevice::DataCallback data = [s](std::span<std::uint8_t> buffer, AudioDevice::Clock::time_point callback,
                                         AudioDevice::Clock::time_point playback) {
        // Nothing may leave the library's thread: a failure plays silence.
        try {
            s->fill(buffer, callback, playback);
        } catch (...) {
            std::memset(buffer.data(), 0, buffer.size());
        }
    };
    AudioDevice::ErrorCallback error = [s](std::string text) {
        try {
            s->add_error(std::move(text));
        } catch (...) {
            // An error that cannot be stored is lost rather than thrown into the library.
        }
    };
    if (auto started = device->start(*config, std::move(data), std::move(error)); !started) {
        // The callbacks may already hold the shared state, which is destroyed on return, so the
        // device is stopped first.
        device->stop();
        return std::unexpected(OutputError(OutputError::Device{std::move(started.error())}));
    }
    return Output(std::move(device), std::move(shared), *config, settings);
}

Output::Output(std::unique_ptr<AudioDevice> device, std::unique_ptr<Shared> shared, DeviceConfig config,
               std::uint64_t settings)
    : device_(std::move(device)), shared_(std::move(shared)), config_(config), settings_(settings) {}

// The source is left with null pointers, so its destructor closes nothing.
Output::Output(Output&&) noexcept = default;

Output& Output::operator=(Output&& o) noexcept {
    if (this != &o) {
        // Stops this object's own device before its shared state is replaced. The test for
        // self-assignment keeps an Output from closing itself here.
        close();
        device_ = std::move(o.device_);
        shared_ = std::move(o.shared_);
        config_ = o.config_;
        settings_ = o.settings_;
        stop_reported_ = o.stop_reported_;
    }
    return *this;
}

Output::~Output() { close(); }

void Output::close() {
    // The callback holds the shared state: it must have returned for good before that goes.
    if (device_) device_->stop();
    // Both pointers end up null, so calling this twice does no harm, and gone then reports true.
    device_.reset();
    shared_.reset();
}

bool Output::gone() const { return !device_ || device_->stopped(); }

void Output::send(std::uint64_t command) {
    // Once the device is gone nothing drains the queue, so commands are dropped instead of piling
    // up.
    if (!gone()) shared_->commands.push(command);
}

void Output::apply_settings(std::uint64_t settings) {
    // Builds the table on the calling thread before the word is queued, so the callback does not
    // have to build it when it switches to Sinc.
    if (selects_sinc(settings)) (void)sinc_table();
    settings_ = settings;
    if (!gone()) shared_->settings.push(settings);
}

void Output::set_external(std::shared_ptr<ExternalStream> stream) {
    // A null stream is passed on as well and removes the current one.
    if (!gone()) shared_->externals.push(std::move(stream));
}

std::vector<std::string> Output::take_errors() {
    std::vector<std::string> taken;
    // After close or a move there is no shared state and no device, so this test also protects the
    // use of device_ below.
    if (!shared_) return taken;
    {
        const std::lock_guard lock(shared_->errors_mutex);
        // Swapping keeps the lock short and empties the shared list, so an error is handed out
        // once.
        taken.swap(shared_->errors);
    }
    // A stopped device is reported once; the flag moves along in move assignment, so the text is
    // not repeated by the new owner.
    if (!stop_reported_ && device_->stopped()) {
        stop_reported_ = true;
        taken.emplace_back(kStreamStoppedText);
    }
    return taken;
}

}  // namespace vantrel::audio
