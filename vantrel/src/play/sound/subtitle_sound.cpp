/*
 * Lets the subtitle set-up work on the run's sound through the SubtitleSound interface: the
 * overload here wraps the caller's optional and hands it on, so a silent sound made during set-up
 * ends up in that optional.
 */
#include "vantrel/play/sound/subtitle_sound.hpp"

#include <utility>

namespace vantrel::subtitles {
namespace {

// Holds references only, so it must not outlive the optional or the sink.
class RunSound final : public SubtitleSound {
public:
    RunSound(std::optional<sound::Sound>& sound, const sound::MessageSink& sink) : sound_(sound), sink_(sink) {}

    bool present() const override { return sound_.has_value(); }

    // A failure leaves the optional as it was; success destroys a sound already held there.
    std::expected<void, audio::SoundError> make_silent(const PeImage& exe) override {
        auto silent = sound::Sound::silent(exe, sink_);
        if (!silent) return std::unexpected(std::move(silent.error()));
        sound_.emplace(std::move(*silent));
        return {};
    }

    // Reads the optional without a test, so a sound must be present or make_silent must have
    // succeeded first.
    void set_history(std::uint8_t on) override { sound_->set_subtitle_history(on); }

private:
    std::optional<sound::Sound>& sound_;
    const sound::MessageSink& sink_;
};

}  // namespace

std::expected<std::optional<Subtitles>, SubtitleError> set_up_subtitles(const SubtitleSettings& settings,
                                                                         const PeImage& exe,
                                                                         const std::filesystem::path& data_folder,
                                                                         std::optional<sound::Sound>& sound,
                                                                         const sound::MessageSink& sink) {
    RunSound run_sound(sound, sink);
    return set_up_subtitles(settings, exe, data_folder, run_sound);
}

}  // namespace vantrel::subtitles
