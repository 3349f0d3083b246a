#pragma once
// The lines of the built-in stage data files: words split at runs of spaces and tabs, a '#'
// starting a comment to the line's end, blank lines left out.

#include <fmt/format.h>

#include <cstddef>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"

namespace vantrel::play {

inline std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

class DataLines {
public:
    explicit DataLines(std::string_view text) : text_(text) {}
    // Steps to the next line that has words; false at the end of the text.
    bool next() {
        while (!text_.empty()) {
            ++line_no_;
            const std::size_t eol = text_.find('\n');
            std::string_view line = text_.substr(0, eol);
            text_ = eol == std::string_view::npos ? std::string_view{} : text_.substr(eol + 1);
            if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            words_ = words_of(line);
            if (!words_.empty()) return true;
        }
        return false;
    }
    const std::vector<std::string_view>& words() const { return words_; }
    // The refusal of this line of the file `name`.
    Error refusal(std::string_view name, std::string_view why) const {
        return Error(fmt::format("{} line {}: {}", name, line_no_, why));
    }

private:
    std::string_view text_;
    std::size_t line_no_ = 0;
    std::vector<std::string_view> words_;
};

}  // namespace vantrel::play
