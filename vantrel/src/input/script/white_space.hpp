#pragma once
// Trimming and splitting at characters of the Unicode White_Space property, for the script's
// lines and words.

#include <string_view>
#include <vector>

namespace vantrel::script {

std::string_view trim_unicode_white_space(std::string_view text);
// The words between runs of white space; `words` is emptied first.
void split_unicode_white_space(std::string_view text, std::vector<std::string_view>& words);

}  // namespace vantrel::script
