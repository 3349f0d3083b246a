#pragma once
// The error of the sound bank loader and of the executable's sound tables.

#include <string>
#include <variant>

#include "vantrel/formats/format_error.hpp"

namespace vantrel::audio {

class SoundError {
public:
    // A folder that cannot be listed or a file that cannot be read.
    struct Io {
        std::string path;    // the folder or file, as displayed
        std::string source;  // the system's text of the failure
        bool operator==(const Io&) const = default;
    };
    // A reader of the formats library refused the bytes.
    struct Format {
        FormatError error;
        // The archive the bank was reading ("effect.rom", "bgm.rom"), a literal; none for a
        // reader's error given as it is. The ROM2 reader's errors do not say which file.
        const char* file = nullptr;
        bool operator==(const Format&) const = default;
    };
    // No file of that name (regardless of ASCII case) in the folder.
    struct MissingTable {
        std::string name;
        std::string folder;
        bool operator==(const MissingTable&) const = default;
    };
    // A sound table of the executable holds a value the sound code cannot use.
    struct Table {
        std::string text;
        bool operator==(const Table&) const = default;
    };
    // The navigator's tables of a stage did not load; its text as the navigator gives it.
    struct Navigator {
        std::string text;
        bool operator==(const Navigator&) const = default;
    };
    using Variant = std::variant<Io, Format, MissingTable, Table, Navigator>;

    SoundError(Variant v) : v_(std::move(v)) {}  // NOLINT: built from its variants
    SoundError(FormatError e) : v_(Format{std::move(e)}) {}  // NOLINT: a reader's error as-is

    const Variant& variant() const { return v_; }
    template <class T> bool is() const { return std::holds_alternative<T>(v_); }
    template <class T> const T& as() const { return std::get<T>(v_); }

    // "{path}: {source}", the FormatError's own text (after "{file}: " when it has a file),
    // "{name} not found in {folder}",
    // "ravlo3k.exe sound tables: {text}" or the navigator's text.
    std::string message() const;
    // The cause below the message: the system's text for Io, the navigator's for Navigator;
    // none (empty) otherwise.
    std::string source() const;

    bool operator==(const SoundError&) const = default;

private:
    Variant v_;
};

std::string to_string(const SoundError& e);

}  // namespace vantrel::audio
