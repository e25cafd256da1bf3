// The input format of the recording fuzz targets, shared with the seed
// corpus generator. An input is read front to back; what is missing reads
// as zero bytes.
//
//   byte    flags: bit 0 the file follows as raw bytes (else in compact form),
//           bits 1-2 how many times the end-of-file callback loops the
//           recording with a seek, bit 3 play paced (speed 1) instead of at speed 0
//   byte    number of operations (at most 15), then per operation one kind
//           byte and an 8-byte little-endian argument
//   file    raw: every remaining byte. Compact: a header kind byte (0 the
//           recorder's header, 1 the same with the rate from the next two
//           4-byte numbers, 2 a literal line: a length byte and its bytes),
//           a record count byte (at most 40), per record a flags byte (bit 0
//           a tag of the next 6 bytes instead of "FRAME\n", bit 1 no
//           telemetry marker, bit 2 an absolute 8-byte offset instead of a
//           2-byte step from the previous one, bit 3 a bare footer instead
//           of a steady camera's telemetry with an FFC time, so that the
//           frame does not decode to temperatures) and a 2-byte frame
//           number (its pixels are one of 64 patterns chosen by its low
//           bits: see cachedFrame), and last a 2-byte count of bytes cut
//           from the end.
//
// A compact file with the recorder's header (kind 0 or 1) and no foreign
// tag is well formed: its playback must never fail on a damaged record.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/frame_builder.h"
#include "support/recording_builder.h"

namespace tavfuzz {

struct Operation {
    uint8_t kind;
    uint64_t argument;
};

// The file buffer of the input before, kept with its capacity: once it has
// grown, building an input's file allocates nothing (a fresh buffer of some
// hundred kilobytes per input costs the fuzz targets a third of their time
// in the system mapping and clearing pages).
inline std::vector<uint8_t>& spareFileBuffer() {
    static std::vector<uint8_t> spare;
    return spare;
}

struct FuzzInput {
    uint8_t flags = 0;
    std::vector<Operation> operations;
    std::vector<uint8_t> file = std::move(spareFileBuffer());
    bool wellFormed = false;  // see above

    FuzzInput() { file.clear(); }
    ~FuzzInput() { spareFileBuffer() = std::move(file); }
    FuzzInput(const FuzzInput&) = delete;
    FuzzInput& operator=(const FuzzInput&) = delete;

    bool raw() const { return (flags & 1) != 0; }
    int endLoops() const { return (flags >> 1) & 3; }
    bool paced() const { return (flags & 8) != 0; }
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint64_t little(int bytes) {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(byte()) << (8 * i);
        return value;
    }
    void rest(std::vector<uint8_t>& out) {
        out.assign(data_ + at_, data_ + size_);
        at_ = size_;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// The pixels of pattern 0 ... 59: a scene as the camera sees it, a level of
// its own with a gentle slope across the frame and a little noise, about
// 560 counts from darkest to brightest. Most levels lie in the band of a
// room seen by a steady camera, so that the frames of a stretch share their
// span of values as a recording's do; patterns 52-55 lie at the bottom of
// the 14-bit range and 56-59 at its top, where conversion saturates.
inline void fillScene(std::vector<uint8_t>& frame, uint32_t pattern) {
    uint32_t level;
    if (pattern < 52) {
        level = 7000 + pattern * 40;
    } else if (pattern < 56) {
        level = (pattern - 52) * 40;
    } else {
        level = 16383 - 560 - (pattern - 56) * 40;
    }
    for (uint32_t i = 0; i < 4800; ++i) {
        const uint32_t noise = (i * 2654435761u) >> 28;
        const uint32_t value = level + (i % 80) * 3 + (i / 80) * 5 + noise;
        frame[2 * i] = static_cast<uint8_t>(value >> 8);
        frame[2 * i + 1] = static_cast<uint8_t>(value & 0xFF);
    }
}

// The frames of compact files, made once per process: 64 pixel patterns,
// each with a steady camera's telemetry (or a bare footer) and with or
// without the telemetry marker. Patterns 60-63 run through every 14-bit
// count, as a frame of pure noise would; the others are scenes (above).
inline const std::vector<uint8_t>& cachedFrame(uint32_t number, uint8_t recordFlags) {
    static std::vector<uint8_t> frames[64][2][2];
    const uint32_t pattern = number & 63;
    const int marker = (recordFlags & 2) == 0 ? 1 : 0;
    const int steady = (recordFlags & 8) == 0 ? 1 : 0;
    std::vector<uint8_t>& frame = frames[pattern][marker][steady];
    if (frame.empty()) {
        frame = tavtest::makeRawFrame(pattern, marker != 0);
        if (pattern < 60) fillScene(frame, pattern);
        if (steady != 0) {
            tavrin::test::RawFrame footer;
            footer.steadyFooter().marker(marker != 0);
            // The footer's telemetry lines; the fourth line keeps its pattern.
            std::copy(footer.telemetry(), footer.telemetry() + 480, frame.begin() + 9600);
        }
    }
    return frame;
}

inline void parseInput(const uint8_t* data, size_t size, FuzzInput& input) {
    Reader reader(data, size);
    input.flags = reader.byte();
    const int operations = reader.byte() % 16;
    for (int i = 0; i < operations; ++i) {
        const uint8_t kind = reader.byte();
        input.operations.push_back({kind, reader.little(8)});
    }
    if (input.raw()) {
        reader.rest(input.file);
        return;
    }

    std::string header;
    const int headerKind = reader.byte() % 3;
    input.wellFormed = headerKind != 2;
    switch (headerKind) {
        case 0: header = tavtest::canonicalHeader(); break;
        case 1: {
            const int numerator = static_cast<int>(reader.little(4) % 1000000000u);
            const int denominator = static_cast<int>(reader.little(4) % 1000000000u);
            header = tavtest::canonicalHeader(numerator, denominator);
            break;
        }
        default: {
            const int length = reader.byte();
            for (int i = 0; i < length; ++i) header += static_cast<char>(reader.byte());
            break;
        }
    }
    tavtest::RecordingBuilder recording(header, std::move(input.file));
    const int records = reader.byte() % 41;
    uint64_t offset = 0;
    for (int k = 0; k < records; ++k) {
        const uint8_t flags = reader.byte();
        char tag[7] = "FRAME\n";
        if (flags & 1) {
            for (int i = 0; i < 6; ++i) tag[i] = static_cast<char>(reader.byte());
            if (std::string(tag, 6) != "FRAME\n") input.wellFormed = false;
        }
        offset = (flags & 4) ? reader.little(8) : offset + reader.little(2);
        const uint32_t number = static_cast<uint32_t>(reader.little(2));
        recording.record(offset, number, &cachedFrame(number, flags), tag);
    }
    recording.cut(static_cast<size_t>(reader.little(2)) % tavtest::kRecordSize);
    input.file = recording.release();
}

// Writes inputs of the format above, for the seed corpus.
class InputWriter {
public:
    InputWriter& byte(uint8_t value) {
        bytes_.push_back(value);
        return *this;
    }
    InputWriter& little(uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return *this;
    }
    InputWriter& operations(const std::vector<Operation>& list) {
        byte(static_cast<uint8_t>(list.size()));
        for (const Operation& op : list) byte(op.kind).little(op.argument, 8);
        return *this;
    }
    // A compact file: the recorder's header and records `step` ms apart.
    InputWriter& compactRecording(int records, uint16_t step, uint16_t cut = 0, int badTagAt = -1) {
        byte(0).byte(static_cast<uint8_t>(records));
        for (int k = 0; k < records; ++k) {
            if (k == badTagAt) {
                byte(1);
                for (char c : std::string("FRAMX\n")) byte(static_cast<uint8_t>(c));
            } else {
                byte(0);
            }
            little(k == 0 ? 0 : step, 2).little(static_cast<uint64_t>(k + 1), 2);
        }
        return little(cut, 2);
    }
    InputWriter& raw(const std::vector<uint8_t>& bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace tavfuzz
