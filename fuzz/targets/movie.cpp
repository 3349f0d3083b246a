// A whole movie file: demultiplexed, then its first pictures and sound blocks decoded.
#include "vantrel/mpeg/movie.hpp"
#include "vantrel_fuzz/fuzz.hpp"

// Opens the whole input as one movie, then pulls up to eight pictures and, if there is sound, up
// to eight sound blocks.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::mpeg;
    auto movie = Movie::open(vantrel::fuzz::input(data, size));
    if (!movie) return 0;
    for (int n = 0; n < 8; ++n) {
        auto picture = movie->video.next_picture();
        // An error uses up a turn but does not stop the loop; a successful empty result does.
        if (picture && !*picture) break;
    }
    if (movie->audio) {
        (void)movie->audio->format();
        (void)movie->audio->pts_at();
        for (int n = 0; n < 8; ++n) {
            auto block = movie->audio->decode_next();
            if (block && !*block) break;
        }
    }
    return 0;
}
