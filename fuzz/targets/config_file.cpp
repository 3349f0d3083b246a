// config.toml as the user may have left it: the read onto the settings, and a one-key edit,
// which must give a document that reads back as the old one with that one change.
#include <ostream>
#include <streambuf>

#include "vantrel/storage/config/config_file.hpp"
#include "vantrel/storage/settings/settings_sources.hpp"
#include "vantrel_fuzz/fuzz.hpp"

namespace {

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const auto bytes = fuzz::input(data, size);
    const std::string_view text = fuzz::text(bytes);
    NullBuffer buffer;
    std::ostream err(&buffer);
    if (const auto file = parse_config_document(text)) {
        SwitchSet set;
        apply_config_file(set, file->other, "config.toml", err);
    }

    fuzz::Tail tail(bytes);
    static constexpr std::string_view kKeys[] = {"lang", "fog", "msaa", "window", "data_dir", "a"};
    const std::uint8_t pick = tail.u8();
    const std::string_view key = kKeys[pick % std::size(kKeys)];
    const toml::value<std::string> word("en # \"x\" '''");
    const toml::value<bool> on(true);
    const toml::node* value = nullptr;
    if (pick / 8 % 3 == 1) value = &word;
    if (pick / 8 % 3 == 2) value = &on;

    const std::string edited = edit_config_document(text, key, value);
    const auto after = parse_toml(edited);
    fuzz::check(after.has_value());
    const toml::node* now = after->get(key);
    fuzz::check(value ? now && same_toml_value(*now, *value) : now == nullptr);
    if (auto before = parse_toml(text)) {
        if (value) before->insert_or_assign(key, *value);
        else before->erase(key);
        fuzz::check(same_toml_value(*before, *after));
    }
    return 0;
}
