#pragma once
// Fixtures of the translation tests: two fonts cut from the built-in font with fontTools'
// subsetter, holding disjoint characters ('A' and 'B'), and a synthetic install set-up: a
// sprite bank with lettering art, the executable with its sheet tables, and a locale folder.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "sprite_art.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/english/locale/translation.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/lettering_art.hpp"
#include "vantrel/testkit/outside_tools.hpp"
#include "vantrel/testkit/shared_fixture.hpp"
#include "vantrel/testkit/synth_exe.hpp"
#include "vantrel/text/font.hpp"
#include "vantrel/text/renderer.hpp"

namespace vantrel::test {

struct SubsetFonts {
    testkit::TempDir dir;
    std::filesystem::path a = cut("a.otf", "A");
    std::filesystem::path b = cut("b.otf", "B");

private:
    std::filesystem::path cut(const std::string& name, const std::string& text) {
#ifdef _WIN32
        // Cut on the Linux side, where python3 is (testkit/linux_side/make_files.cpp).
        (void)text;
        const auto copied = dir / name;
        std::filesystem::copy_file(testkit::linux_made_file("subset-" + name), copied);
        return copied;
#endif
        const auto source = dir / "builtin.otf";
        if (!std::filesystem::exists(source)) testkit::write_file(source, text::builtin_font_bytes());
        testkit::require_python_module("fontTools");
        const auto out = dir / name;
        int status = -1;
        const std::string log = testkit::run_command("/usr/bin/python3 -m fontTools.subset '" + source.string() +
                                                         "' --text=" + text + " --output-file='" + out.string() +
                                                         "' 2>&1",
                                                     &status);
        if (status != 0 || !std::filesystem::exists(out)) throw std::runtime_error("fontTools.subset failed: " + log);
        return out;
    }
};

inline testkit::SharedFixture<SubsetFonts>& subset_fonts() {
    static testkit::SharedFixture<SubsetFonts> fixture;
    return fixture;
}

// The fonts of a renderer's chain; empty without a renderer.
inline std::vector<std::shared_ptr<const text::FontFace>> chain_of(const sprites::Renderer& renderer) {
    if (!renderer) return {};
    const auto* chain = dynamic_cast<const text::FontChain*>(renderer->font().get());
    if (!chain) throw std::runtime_error("the renderer's font is not a chain");
    return chain->fonts();
}

// Lettering art for entries 1 and 2 of a bank of 4, and the catalogue folder.
struct InstallSetup {
    testkit::TempDir locale;
    sprites::SpriteBank bank = lettered_bank();

    static sprites::SpriteBank lettered_bank() {
        auto bank = empty_bank(4);
        for (std::size_t id : {1, 2}) {
            testkit::LetteringSpec spec;
            spec.text = id == 1 ? "HE" : "TO";
            spec.style.fill = 5;
            spec.style.outline = testkit::DrawnRing{7, 1};
            const auto art = testkit::draw_lettering(spec);
            put_art(bank, id, art.pixels, art.width, art.height);
        }
        return bank;
    }

    // Writes <lang>.toml with the [meta] of that language and the rest of the document.
    void catalogue(const std::string& lang, const std::string& body) const {
        const std::string doc = "[meta]\nlanguage = \"" + lang + "\"\nname = \"" + lang + "\"\n" + body;
        testkit::write_file(locale / (lang + ".toml"), testkit::Bytes(doc.begin(), doc.end()));
    }

    locale::TranslationSettings settings(const std::string& lang) const {
        locale::TranslationSettings s;
        s.lang = lang;
        s.locale_dir = locale.path();
        return s;
    }
};

inline PeImage image_of(const testkit::Bytes& bytes) {
    auto image = PeImage::parse(bytes);
    if (!image) throw std::runtime_error("synthetic executable does not parse");
    return std::move(*image);
}

}  // namespace vantrel::test
