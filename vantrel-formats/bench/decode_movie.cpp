// A whole-process peer of `ffmpeg -threads 1 -i FILE -f null -`: decodes one stream of a file
// and throws the result away, so the two programs can be timed side by side.
//
//   vantrel_decode video FILE    the MPEG-1 video of a program stream
//   vantrel_decode video-digest FILE   the same, printing the SHA-256 of every picture's
//                                visible planes and time stamp in display order, so a change
//                                to the decoder can be shown to give the same pictures
//   vantrel_decode layer2 FILE   its layer II sound
//   vantrel_decode adx FILE      a bare ADX file
//
// Prints the count of pictures or samples decoded, so the work cannot be skipped.

#include <cstdio>
#include <cstring>
#include <string_view>

#include "vantrel/base/files.hpp"
#include "vantrel/base/hex.hpp"
#include "vantrel/formats/sha256.hpp"
#include "vantrel/mpeg/adx.hpp"
#include "vantrel/mpeg/movie.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vantrel_decode video|video-digest|layer2|adx FILE\n");
        return 2;
    }
    const std::string_view what = argv[1];
    auto bytes = vantrel::read_whole_file(argv[2]);
    if (!bytes) {
        std::fprintf(stderr, "%s\n", bytes.error().message().c_str());
        return 1;
    }
    unsigned long long count = 0;
    float check = 0.0f;
    if (what == "adx") {
        vantrel::mpeg::AdxStream adx(std::move(*bytes), std::nullopt);
        for (;;) {
            auto block = adx.decode();
            if (!block) {
                std::fprintf(stderr, "%s\n", block.error().message().c_str());
                return 1;
            }
            if (!*block) break;
            count += (*block)->samples.size();
            check += (*block)->samples.back();
        }
    } else {
        auto movie = vantrel::mpeg::Movie::open(*bytes);
        if (!movie) {
            std::fprintf(stderr, "%s\n", movie.error().message().c_str());
            return 1;
        }
        if (what == "video" || what == "video-digest") {
            const bool digest = what == "video-digest";
            vantrel::Sha256 hash;
            unsigned long long errors = 0;
            for (;;) {
                auto p = movie->video.next_picture();
                if (!p) {
                    ++errors;
                    continue;
                }
                if (!*p) break;
                check += static_cast<float>((*p)->y[0]);
                if (digest) {
                    const std::uint64_t pts = (*p)->pts.value_or(~std::uint64_t{0});
                    hash.update(std::span(reinterpret_cast<const std::uint8_t*>(&pts), sizeof pts));
                    hash.update((*p)->luma());
                    const auto [cb, cr] = (*p)->chroma();
                    hash.update(cb);
                    hash.update(cr);
                }
                movie->video.recycle(std::move(**p));
                ++count;
            }
            if (digest) {
                const vantrel::Sha256Digest d = hash.finish();
                if (std::printf("%s %llu errors\n", vantrel::to_hex(d).c_str(), errors) < 0) return 1;
            }
        } else if (what == "layer2") {
            if (!movie->audio) {
                std::fprintf(stderr, "no sound\n");
                return 1;
            }
            for (;;) {
                auto b = movie->audio->decode_next();
                if (!b) continue;
                if (!*b) break;
                count += (*b)->samples.size();
                check += (*b)->samples.back();
            }
        } else {
            std::fprintf(stderr, "unknown stream %s\n", argv[1]);
            return 2;
        }
    }
    std::printf("%llu %g\n", count, static_cast<double>(check));
    return 0;
}
