/*
 * Reads scene sprite lists from text and keeps the one in use. parse_scene_sprites refuses the
 * whole text at the first bad line, naming the file and line. scene_sprites returns the list given
 * to use_scene_sprites, or else the built-in one; shared ownership lets a reader keep its list
 * after another is set.
 */
#include "vantrel/play/stage_data/scene_sprites.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <mutex>
#include <string>

#include "play/stage_data/data_words.hpp"

namespace vantrel::play {

namespace {

// The whole word must be a number that fits T: "0x1F" gives 31, while "12x", "0x" alone and values
// out of range fail.
template <class T>
bool number_word(std::string_view word, T& out) {
    int base = 10;
    if (word.starts_with("0x") || word.starts_with("0X")) {
        word.remove_prefix(2);
        base = 16;
    }
    if (word.empty()) return false;
    const char* first = word.data();
    const char* last = first + word.size();
    const auto [end, ec] = std::from_chars(first, last, out, base);
    return ec == std::errc{} && end == last;
}

}  // namespace

std::expected<std::vector<SceneSprite>, Error> parse_scene_sprites(std::string_view text, std::string_view name) {
    std::vector<SceneSprite> sprites;
    for (DataLines lines(text); lines.next();) {
        const std::vector<std::string_view>& words = lines.words();
        const auto refuse = [&](std::string_view why) { return std::unexpected(lines.refusal(name, why)); };
        // The first word exists, since next() returns true only for a line with words.
        if (words[0] != "sprite") return refuse(fmt::format("unknown entry \"{}\"", words[0]));
        if (words.size() != 7)
            return refuse("a sprite entry is a model, a width, a height, repeats, an anchor and a word");
        SceneSprite s;
        if (!number_word(words[1], s.model)) return refuse("the model is not an unsigned 32-bit number");
        // Both arrays follow the order of words 2 to 5, so they must change together.
        std::int32_t* fields[] = {&s.width, &s.height, &s.repeats, &s.anchor};
        const char* what[] = {"width", "height", "repeats", "anchor"};
        for (std::size_t i = 0; i < 4; ++i)
            if (!number_word(words[2 + i], *fields[i]))
                return refuse(fmt::format("the {} is not a signed 32-bit number", what[i]));
        if (!number_word(words[6], s.word)) return refuse("the word is not an unsigned 32-bit number");
        sprites.push_back(s);
    }
    return sprites;
}

namespace {

std::mutex g_sprites_lock;
std::shared_ptr<const std::vector<SceneSprite>> g_sprites;

std::shared_ptr<const std::vector<SceneSprite>> builtin_sprites() {
    // Parsed once, at first need; after a failure the empty list is kept and parsing is not tried
    // again.
    static const std::shared_ptr<const std::vector<SceneSprite>> builtin = [] {
        auto parsed = parse_scene_sprites(builtin_scene_sprites(), "scene-sprites.txt");
        if (parsed) return std::make_shared<const std::vector<SceneSprite>>(std::move(*parsed));
        // A build fault, not the player's: the game runs as without the file.
        fmt::print(stderr, "warning: the built-in sprite list does not read: {}\n", parsed.error().short_form());
        return std::make_shared<const std::vector<SceneSprite>>();
    }();
    return builtin;
}

}  // namespace

std::shared_ptr<const std::vector<SceneSprite>> scene_sprites() {
    {
        // The lock ends with this block, so the built-in list is not parsed while it is held.
        const std::lock_guard lock(g_sprites_lock);
        if (g_sprites) return g_sprites;
    }
    return builtin_sprites();
}

// A null pointer brings the built-in list back.
void use_scene_sprites(std::shared_ptr<const std::vector<SceneSprite>> sprites) {
    const std::lock_guard lock(g_sprites_lock);
    g_sprites = std::move(sprites);
}

}  // namespace vantrel::play
