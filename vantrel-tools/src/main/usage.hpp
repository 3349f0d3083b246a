#pragma once
// The fixed texts of the tools program: its usage and the help texts of the two upscaling
// commands.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::tools {

// 43 lines without a final newline; printed on request and after "missing argument" and
// "unknown command" errors.
std::string_view usage_text();
// Eight lines each, without a final newline.
std::string_view upscale_textures_help();
std::string_view upscale_sprites_help();

// The usage of one command: its lines of the usage text (the command's line and the lines
// under it), or the command's own help where it has one; none for a name that is no command.
std::optional<std::string> command_help(std::string_view command);

}  // namespace vantrel::tools
