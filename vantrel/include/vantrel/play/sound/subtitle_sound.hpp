#pragma once
// The sound front as the subtitles' run set-up takes it: the run's sound state, made silent
// when the run has no device, its sequence log switched to match.

#include <expected>
#include <filesystem>
#include <optional>

#include "vantrel/english/subtitles/subtitles.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/play/sound/sound.hpp"

namespace vantrel::subtitles {

// set_up_subtitles over the run's sound state; a silent one reports through `sink`.
std::expected<std::optional<Subtitles>, SubtitleError> set_up_subtitles(
    const SubtitleSettings& settings, const PeImage& exe, const std::filesystem::path& data_folder,
    std::optional<sound::Sound>& sound, const sound::MessageSink& sink = sound::standard_error_sink());

}  // namespace vantrel::subtitles
