#pragma once
// The sprite list of the route scenes: the horizon bands a scene's scenery cues name by index.
// The executable's tables as this program reads them do not hold it; the release's list is
// built into the program from data-manifest/scene-sprites.txt when the build has that file (as
// the release manifests are), and without it the list is empty and no scene draws a sprite
// object.
//
// The text, one entry a line in list order; '#' starts a comment, blank lines are skipped:
//   sprite <model> <width> <height> <repeats> <anchor> <word>
// model: the model whose first part gives the picture (0 to 4294967295); width and height in
// texels, repeats around the full circle and the vertical anchor in texels (signed 32-bit
// each); word: bits 0-7 the orientation of the picture, bits 8-31 the scroll phase in 8.8
// fixed point (32-bit, decimal or 0x hexadecimal).

#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/formats/scene_tables.hpp"

namespace vantrel::play {

// Reads the text above; `name` is the file the refusal names.
std::expected<std::vector<SceneSprite>, Error> parse_scene_sprites(std::string_view text, std::string_view name);

// The text built into the program; empty when the build had no data-manifest/scene-sprites.txt.
std::string_view builtin_scene_sprites();

// The list every route scene takes: the built-in text, parsed once (a text that does not read
// warns once and counts as empty), unless use_scene_sprites put another in place.
std::shared_ptr<const std::vector<SceneSprite>> scene_sprites();
// Puts a list in place of the built-in one (none: back to the built-in); the scene jobs read it
// on their own threads, so it is swapped under a lock.
void use_scene_sprites(std::shared_ptr<const std::vector<SceneSprite>> sprites);

}  // namespace vantrel::play
