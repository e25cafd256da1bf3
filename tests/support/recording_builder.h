// Crafted recordings for tests, written here byte by byte and independent of
// the library's recorder, so that a fault in one is not hidden by the same
// fault in the other. Also a small temporary directory and raw frames of the
// camera's layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tavrin.h"

namespace tavtest {

inline constexpr size_t kRawFrameSize = 10240;    // 80 x 64 big-endian words
inline constexpr size_t kTelemetryOffset = 9600;  // the footer, telemetry word 0 first
inline constexpr size_t kRecordSize = 10406;      // "FRAME\n", frame, 160-byte time line
inline constexpr size_t kCanonicalHeaderSize = 68;

// A raw frame whose 4800 pixel words depend on `seed` (so frames differ),
// with the telemetry marker 00 09 in bytes 9600-9601 unless `telemetry` is
// false, and the camera clock TIME = seed.
std::vector<uint8_t> makeRawFrame(uint32_t seed, bool telemetry = true);

// Sets every pixel word of a raw frame to `value` (big-endian).
void fillPixels(std::vector<uint8_t>& frame, uint16_t value);

// The header line the recorder writes, made here piece by piece:
// "YUV4MPEG2 W80 H65   F259:30      Ip A0:0 C422 X V00010502 D<vendor><product>\n".
std::string canonicalHeader(int numerator = 259, int denominator = 30, uint16_t vendor = 0x1234,
                            uint16_t product = 0x5678, uint32_t version = 0x00010502);

// The 28-byte time record, little-endian.
std::vector<uint8_t> timeRecordBytes(uint64_t timeOffset, uint32_t frameNumber, const TavDateTime& dateTime);

struct TimeRecordValues {
    uint64_t timeOffset;
    uint32_t frameNumber;
    TavDateTime dateTime;
};
TimeRecordValues parseTimeRecord(const uint8_t* bytes);

class RecordingBuilder {
public:
    explicit RecordingBuilder(std::string header = canonicalHeader()) : bytes_(header.begin(), header.end()) {}
    // Builds in `storage` (emptied first; its capacity kept), for callers
    // that build many recordings one after another.
    RecordingBuilder(const std::string& header, std::vector<uint8_t>&& storage) : bytes_(std::move(storage)) {
        bytes_.assign(header.begin(), header.end());
    }

    // One record: tag, frame (makeRawFrame(frameNumber) unless given), time line.
    RecordingBuilder& record(uint64_t timeOffset, uint32_t frameNumber, const std::vector<uint8_t>* frame = nullptr,
                             const char* tag = "FRAME\n");
    // `count` records numbered from `firstNumber`, at firstOffset + k * stepMs.
    RecordingBuilder& records(size_t count, uint64_t firstOffset, uint64_t stepMs, uint32_t firstNumber = 1);
    RecordingBuilder& raw(const std::vector<uint8_t>& bytes);
    RecordingBuilder& raw(const std::string& bytes);
    // Drops the last `count` bytes.
    RecordingBuilder& cut(size_t count);

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    // Hands over the bytes; the builder is empty afterwards.
    std::vector<uint8_t> release() { return std::move(bytes_); }
    size_t size() const { return bytes_.size(); }
    // Position of record k, for a builder made with a 68-byte header.
    static size_t recordPosition(size_t k) { return kCanonicalHeaderSize + k * kRecordSize; }
    // Overwrites bytes at `position`.
    RecordingBuilder& patch(size_t position, const std::string& bytes);

    bool writeTo(const std::string& path) const;

    // The date-time every crafted record carries unless changed.
    static TavDateTime dateTimeFor(uint32_t frameNumber);

private:
    std::vector<uint8_t> bytes_;
};

// A fresh directory under the system's temporary directory, removed with
// its files at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path(const std::string& name) const;
    std::wstring widePath(const std::string& name) const;

private:
    std::string directory_;
};

std::wstring widen(const std::string& narrow);
std::vector<uint8_t> readFile(const std::string& path);

}  // namespace tavtest
