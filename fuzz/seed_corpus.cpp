// Writes the seed corpus of the fuzz targets, made by the project itself:
// header lines, and recordings in the fuzz input format (compact and raw)
// with the operations that reach the playback thread's, the seek's and the
// scan's paths.
//
//   fuzz_seed_corpus <directory>   writes <directory>/{stream_header,playback,time_based_gain}/
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recording_input.h"
#include "support/recording_builder.h"

namespace {

using tavfuzz::InputWriter;
using tavfuzz::Operation;

// Truncates an existing file, so a second run replaces the seeds and two seeds of one folder need
// different names. Binary mode keeps the bytes exactly as built.
void save(const std::filesystem::path& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> text(const std::string& line) { return std::vector<uint8_t>(line.begin(), line.end()); }

// Operation kinds as the playback target reads them, modulo 6. The gain-window target takes kinds
// modulo 4 with other meanings, so scanSeeds writes plain numbers instead.
enum Kind : uint8_t { Seek = 0, Pause = 1, Resume = 2, Speed = 3, Scan = 4, Getters = 5 };

// These seeds are bare lines without flags or operations, because the header target hands its
// whole input to the parser.
void headerSeeds(const std::filesystem::path& folder) {
    const std::string canonical = tavtest::canonicalHeader();
    save(folder, "canonical", text(canonical));
    save(folder, "rate_259_10", text(tavtest::canonicalHeader(259, 10, 0xFFFF, 0x0001)));
    // 999999999 is the largest rate value that the target still writes back and parses again.
    save(folder, "long_rate", text("YUV4MPEG2 W80 H65   F999999999:999999999 Ip A0:0 C422 X V00010502 D12345678\n"));
    save(folder, "single_spaces", text("YUV4MPEG2 W80 H65 F259:30 Ip A0:0 C422 X V00010502 D12345678\n"));
    save(folder, "lower_case", text("YUV4MPEG2 W80 H65   F259:30      Ip A0:0 C422 X V0001050a D12345678\n"));
    save(folder, "trailing_tag", text("YUV4MPEG2 W80 H65   F259:30      Ip A0:0 C422 X V00010502 D12345678 Z\n"));
    save(folder, "other_size", text("YUV4MPEG2 W640 H480 F30:1 Ip A1:1 C420jpeg XYSCSS=420JPEG V1 D1\n"));
}

// Each chain must write flags, operations and file in this order, since parseInput reads the input
// front to back.
void playbackSeeds(const std::filesystem::path& folder) {
    const uint8_t loopOnce = 1 << 1;
    const uint8_t paced = 1 << 3;
    // Records lie at 0, 100, 200, 300 and 400 ms. Seeking 250 therefore lands on 200, 150 lands on
    // 100 while paused, and 1 << 30 runs into the end.
    save(folder, "five_records_seeks",
         InputWriter()
             .byte(loopOnce)
             .operations({{Seek, 0}, {Seek, 250}, {Pause, 0}, {Seek, 150}, {Resume, 0}, {Seek, 1u << 30}, {Getters, 0}})
             .compactRecording(5, 100)
             .bytes());
    // The foreign tag sits on record 7, at 350 ms, so the input does not count as well formed and
    // the target accepts damaged-record results.
    save(folder, "bad_tag",
         InputWriter().byte(0).operations({{Seek, 500}, {Seek, 0}}).compactRecording(20, 50, 0, 7).bytes());
    // The cut of 5000 bytes stays inside the last record, leaving the one at 300 ms as the last
    // whole record. The input still counts as well formed, so seeking 400 must end in TAV_OK or
    // TAV_END_OF_FILE.
    save(folder, "cut_short",
         InputWriter().byte(loopOnce).operations({{Seek, 250}, {Seek, 400}}).compactRecording(5, 100, 5000).bytes());
    // The target halves the speed argument: 4 plays at 2.0, 7 at 3.5, and 0 without pacing.
    save(folder, "paced_speeds",
         InputWriter()
             .byte(paced)
             .operations({{Speed, 4}, {Pause, 0}, {Resume, 0}, {Speed, 0}, {Seek, 20}, {Speed, 7}})
             .compactRecording(8, 3)
             .bytes());
    // The playback target unpacks scans differently from scanSeeds: 0x0103 is linear with step 3
    // (129 % 6). Only the first scan runs; the target turns the second into getters.
    save(folder, "scan_while_playing",
         InputWriter()
             .byte(0)
             .operations({{Scan, 0x0100 | 3}, {Scan, 0x0100 | 2}, {Seek, 100}})
             .compactRecording(12, 100)
             .bytes());
    tavtest::RecordingBuilder small;
    small.records(2, 1000, 40);
    // The flags make 5: a raw file, looped twice from the end-of-file callback. Raw input never
    // counts as well formed.
    save(folder, "raw_recording",
         InputWriter().byte(1 | (2 << 1)).operations({{Seek, 1000}, {Seek, 1040}}).raw(small.bytes()).bytes());
    // A gap: records at 0-900 and from 60000 on.
    InputWriter gap;
    // Written by hand because compactRecording can only space its records evenly.
    gap.byte(0).operations({{Seek, 60500}, {Seek, 0}, {Seek, 60000}});
    gap.byte(0).byte(20);
    for (int k = 0; k < 20; ++k) {
        if (k == 10) {
            // Flag 4 sets an absolute offset; the following steps add to it, so records 11 to 19
            // lie at 60100 to 60900 and seeking 60500 lands on record 15.
            gap.byte(4).little(60000, 8);
        } else {
            gap.byte(0).little(k == 0 ? 0 : 100, 2);
        }
        gap.little(static_cast<uint64_t>(k + 1), 2);
    }
    gap.little(0, 2);
    save(folder, "gap", gap.bytes());
}

void scanSeeds(const std::filesystem::path& folder) {
    // Step in bits 0-3, from in bits 4-23, to in bits 24-47.
    auto window = [](uint64_t step, uint64_t from, uint64_t to) { return step | (from << 4) | (to << 24); };
    // With step 1, a window from 0 to 0 still takes record 0; with step 2 it holds no record, as
    // offsets must lie after 0. Kind 2 then switches to temperatures for the later scans, and kind
    // 3 with argument 3 turns both corrections on.
    save(folder, "steps",
         InputWriter()
             .byte(0)
             .operations({{0, window(1, 0, 0)},
                          {1, window(2, 0, 0)},
                          {1, window(3, 0, 100000)},
                          {0, window(3, 0, 100000)},
                          {2, 0},
                          {1, window(1, 0, 500)},
                          {3, 3},
                          {0, window(5, 200, 1000)}})
             .compactRecording(12, 100)
             .bytes());
    // The window reaches past the last record, so this scan of every record meets the foreign tag
    // at 500 ms.
    save(folder, "bad_tag",
         InputWriter().byte(0).operations({{1, window(1, 0, 100000)}}).compactRecording(12, 100, 0, 5).bytes());
    // Cutting 3000 bytes leaves the record at 500 ms incomplete, inside the requested window.
    save(folder, "cut_short",
         InputWriter().byte(0).operations({{0, window(2, 0, 100000)}}).compactRecording(6, 100, 3000).bytes());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root(argv[1]);
    // Each target has its own folder because the same bytes mean different things to each of them.
    headerSeeds(root / "stream_header");
    playbackSeeds(root / "playback");
    scanSeeds(root / "time_based_gain");
    return 0;
}
