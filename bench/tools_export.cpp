// The tavrin program on a one-hour recording at 25.9 frames/s (93,240
// records of the synthetic scene, about 970 MB, written here into a
// temporary directory): `info` (which decodes no frame), and `export` to
// CSV, PNG and Y4M. Each run is the installed-style program as a child
// process, timed from start to exit, its files in the page cache.
// Targets: info under 0.5 s; CSV at least 20,000 frames/s; PNG at least
// 5,000 frames/s.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tavrin.h"
#include "tavrin_virtual.h"

extern char** environ;

namespace {

constexpr size_t kHourRecords = 93240;  // 3600 s at 259/10 frames per second
constexpr size_t kRecordBytes = 10406;
constexpr size_t kDistinctFrames = 259;  // ten seconds of the scene, then again

class ScratchDirectory {
public:
    ScratchDirectory() {
        path_ = std::filesystem::temp_directory_path() / ("tavrin-bench-tools-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

ScratchDirectory& scratch() {
    static ScratchDirectory directory;
    return directory;
}

void putLittle(uint8_t* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The hour, written record by record in the recorder's layout.
const std::string& hourRecording() {
    static const std::string path = [] {
        const std::string file = scratch().file("hour.y4m");
        FILE* out = std::fopen(file.c_str(), "wb");
        if (out == nullptr) std::abort();
        const char header[] = "YUV4MPEG2 W80 H65   F259:10      Ip A0:0 C422 X V00010502 D7A562310\n";
        std::fwrite(header, 1, sizeof header - 1, out);
        TavVirtualScene scene;
        TavVirtual_DefaultScene(&scene, 5);
        std::vector<std::vector<uint8_t>> frames(kDistinctFrames, std::vector<uint8_t>(10240));
        for (size_t k = 0; k < kDistinctFrames; ++k)
            TavVirtual_RenderSceneFrame(&scene, static_cast<uint32_t>(k), static_cast<uint32_t>(600000 + k * 10000 / 259),
                                        frames[k].data(), 10240);
        std::vector<uint8_t> record(kRecordBytes, 0);
        std::memcpy(record.data(), "FRAME\n", 6);
        for (size_t k = 0; k < kHourRecords; ++k) {
            std::memcpy(record.data() + 6, frames[k % kDistinctFrames].data(), 10240);
            uint8_t* time = record.data() + 6 + 10240;
            putLittle(time, k * 10000 / 259, 8);
            putLittle(time + 8, k + 1, 4);
            const uint16_t when[8] = {2024, 5, 5, 3, 9, static_cast<uint16_t>(k / 1554 % 60),
                                      static_cast<uint16_t>(k * 10000 / 259 / 1000 % 60), 0};
            for (int i = 0; i < 8; ++i) putLittle(time + 12 + 2 * i, when[i], 2);
            std::fwrite(record.data(), 1, record.size(), out);
        }
        if (std::fclose(out) != 0) std::abort();
        return file;
    }();
    return path;
}

// Runs the program with `args`, its output thrown away; seconds from start
// to exit, or a negative value when it failed.
double runProgram(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TAVRIN_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void BM_InfoOnTheHour(benchmark::State& state) {
    const std::string& hour = hourRecording();
    runProgram({"info", hour});  // the file in the page cache
    for (auto _ : state) {
        const double seconds = runProgram({"info", hour});
        if (seconds < 0) state.SkipWithError("tavrin info failed");
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_InfoOnTheHour)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// One export of the whole hour; its output removed after each run.
void exportHour(benchmark::State& state, const std::vector<std::string>& options, const std::string& out) {
    const std::string& hour = hourRecording();
    uint64_t bytes = 0;
    for (auto _ : state) {
        std::vector<std::string> args = {"export", hour};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--out", out});
        const double seconds = runProgram(args);
        if (seconds < 0) state.SkipWithError("tavrin export failed");
        state.SetIterationTime(seconds);
        state.PauseTiming();
        std::error_code ignored;
        bytes = 0;
        if (std::filesystem::is_directory(out)) {
            for (const auto& entry : std::filesystem::directory_iterator(out)) bytes += entry.file_size();
        } else {
            bytes = std::filesystem::file_size(out, ignored);
        }
        std::filesystem::remove_all(out, ignored);
        state.ResumeTiming();
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(kHourRecords * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_ExportHourToCsv(benchmark::State& state) {
    exportHour(state, {"--to", "csv"}, scratch().file("hour.csv"));
}
BENCHMARK(BM_ExportHourToCsv)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportHourToPng(benchmark::State& state) {
    exportHour(state, {"--to", "png"}, scratch().file("png") + "/");
}
BENCHMARK(BM_ExportHourToPng)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportHourToY4m(benchmark::State& state) {
    exportHour(state, {"--to", "y4m", "--type", "22"}, scratch().file("video.y4m"));
}
BENCHMARK(BM_ExportHourToY4m)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
