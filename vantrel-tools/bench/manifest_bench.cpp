// Hashing speed of the manifest's per-file record against sha256sum on the same file.
//
// The file (256 MiB of pseudo-random bytes, larger than any file of a release) is written
// once to the temporary folder and read from the page cache by every run, so both sides
// measure hashing rather than the disc.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vantrel/base/files.hpp"
#include "data/file_records.hpp"
#include "vantrel/formats/sha256.hpp"

extern char** environ;

namespace {

constexpr std::size_t kFileSize = std::size_t{256} << 20;

class BenchFile {
public:
    BenchFile() {
        dir_ = std::filesystem::temp_directory_path() / ("vantrel-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        path_ = dir_ / "large.bin";
        std::vector<std::uint8_t> data(kFileSize);
        std::uint32_t s = 0x9E3779B9u;
        for (auto& b : data) {
            s = s * 1664525u + 1013904223u;
            b = static_cast<std::uint8_t>(s >> 24);
        }
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    ~BenchFile() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& dir() const { return dir_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path dir_;
    std::filesystem::path path_;
};

const BenchFile& bench_file() {
    static const BenchFile file;
    return file;
}

void set_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kFileSize));
}

// What `manifest` and `inventory` do per file: read whole, hash, entropy, magic. Each run
// reads into fresh memory, as the first (or largest) file of a walk does.
void BM_FileRecord(benchmark::State& state) {
    const auto& file = bench_file();
    for (auto _ : state) {
        auto record = vantrel::tools::file_record(file.dir(), file.path());
        if (!record) state.SkipWithError(record.error().message().c_str());
        benchmark::DoNotOptimize(record);
    }
    set_bytes(state);
}
BENCHMARK(BM_FileRecord)->Unit(benchmark::kMillisecond)->UseRealTime();

// A folder of four such files: the walk reads them one after the other into one buffer.
void BM_CollectFourFileRecords(benchmark::State& state) {
    const auto& file = bench_file();
    const std::vector<std::filesystem::path> paths(4, file.path());
    for (auto _ : state) {
        auto records = vantrel::tools::collect_file_records(file.dir(), paths);
        if (!records) state.SkipWithError(records.error().message().c_str());
        benchmark::DoNotOptimize(records);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4 * static_cast<std::int64_t>(kFileSize));
}
BENCHMARK(BM_CollectFourFileRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

// Only the read and the digest.
void BM_ReadAndSha256(benchmark::State& state) {
    const auto& file = bench_file();
    for (auto _ : state) {
        auto bytes = vantrel::read_whole_file(file.path());
        if (!bytes) state.SkipWithError(bytes.error().message().c_str());
        auto digest = vantrel::sha256(*bytes);
        benchmark::DoNotOptimize(digest);
    }
    set_bytes(state);
}
BENCHMARK(BM_ReadAndSha256)->Unit(benchmark::kMillisecond)->UseRealTime();

// coreutils' sha256sum on the same file, its output thrown away.
void BM_Sha256sum(benchmark::State& state) {
    const auto& file = bench_file();
    const std::string path = file.path().string();
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        char program[] = "sha256sum";
        std::vector<char> arg(path.begin(), path.end());
        arg.push_back('\0');
        char* argv[] = {program, arg.data(), nullptr};
        pid_t pid = 0;
        int status = -1;
        if (posix_spawnp(&pid, program, &actions, nullptr, argv, environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("sha256sum failed");
        posix_spawn_file_actions_destroy(&actions);
    }
    set_bytes(state);
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
