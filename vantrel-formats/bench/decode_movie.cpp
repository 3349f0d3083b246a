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
//
// The file is mapped rather than read where the system can: a read fills as many fresh pages
// as the file has, and on a machine where the first touch of a page is dear that cost as much
// as a twentieth of the decoding, where ffmpeg reads through one small buffer it reuses.

#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#if defined(__unix__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "vantrel/base/files.hpp"
#include "vantrel/base/hex.hpp"
#include "vantrel/formats/sha256.hpp"
#include "vantrel/mpeg/adx.hpp"
#include "vantrel/mpeg/movie.hpp"

namespace {

// The file's bytes, mapped read-only where that works, read whole otherwise. The mapping is
// left for the process's end to undo.
struct FileBytes {
    std::vector<std::uint8_t> read;
    std::span<const std::uint8_t> bytes;
};

#if defined(MAP_POPULATE)
// The whole mapping's pages are set up at once rather than a few at each first touch.
constexpr int kPopulate = MAP_POPULATE;
#elif defined(__unix__)
constexpr int kPopulate = 0;
#endif

bool load(const char* path, bool map, FileBytes& out) {
#if defined(__unix__)
    const int fd = map ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const auto size = static_cast<std::size_t>(st.st_size);
        void* m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | kPopulate, fd, 0);
        ::close(fd);
        if (m != MAP_FAILED) {
            out.bytes = std::span(static_cast<const std::uint8_t*>(m), size);
            return true;
        }
    } else if (fd >= 0) {
        ::close(fd);
    }
#else
    (void)map;
#endif
    auto bytes = vantrel::read_whole_file(path);
    if (!bytes) {
        std::fprintf(stderr, "%s\n", bytes.error().message().c_str());
        return false;
    }
    out.read = std::move(*bytes);
    out.bytes = out.read;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vantrel_decode video|video-digest|layer2|adx FILE\n");
        return 2;
    }
    const std::string_view what = argv[1];
    FileBytes file;
    // The ADX stream keeps the bytes it is given: read whole, they are moved to it.
    if (!load(argv[2], what != "adx", file)) return 1;
    unsigned long long count = 0;
    float check = 0.0f;
    if (what == "adx") {
        vantrel::mpeg::AdxStream adx(std::move(file.read), std::nullopt);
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
        auto movie = vantrel::mpeg::Movie::open(file.bytes);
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
