#pragma once
// What the fuzz targets share: the input as a span, parameters taken from its tail, and a
// file that the readers of paths can open without touching the disk.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::fuzz {

using Bytes = std::span<const std::uint8_t>;

inline Bytes input(const std::uint8_t* data, std::size_t size) { return {data, size}; }

inline std::string_view text(Bytes b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Parameters from the last bytes of an input, for readers whose format ignores what follows
// the data (a PE image, a route file): the format part keeps its offsets, so seeds made by
// the builders stay valid, and the tail still mutates with the rest.
class Tail {
public:
    explicit Tail(Bytes b) : b_(b) {}
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | u8();
        return v;
    }
    std::uint8_t u8() {
        if (used_ >= b_.size()) return 0;
        ++used_;
        return b_[b_.size() - used_];
    }
    float f32() {
        const std::uint32_t v = u32();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }

private:
    Bytes b_;
    std::size_t used_ = 0;
};

// One memory file per process: each input is written into it and readers open it by the
// /proc path of its descriptor, as they would open a file on disk.
class MemoryFile {
public:
    MemoryFile() {
        fd_ = memfd_create("vantrel-fuzz", 0);
        if (fd_ < 0) std::abort();
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    const std::string& write(Bytes b) {
        if (ftruncate(fd_, 0) != 0) std::abort();
        std::size_t done = 0;
        while (done < b.size()) {
            const ssize_t n = pwrite(fd_, b.data() + done, b.size() - done,
                                     static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
        return path_;
    }

private:
    int fd_ = -1;
    std::string path_;
};

// Stops the run where a reader broke a promise of its own (a round trip, a bound): libFuzzer
// reports it as a crash with the input.
inline void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace vantrel::fuzz
