/*
 * Builds synthetic recordings in memory, byte by byte, and moves them to and from disk for tests.
 * A recording is a text header line followed by records, each made of a tag, a raw frame and a
 * padded time line. The builder methods work on one shared byte buffer and, apart from the final
 * write, return the builder, so calls chain and their order is the order of the bytes. Pixels,
 * times and dates derive from a seed or frame number, so a test can recompute what it expects. The
 * temporary directory owns its files and removes them when it is destroyed.
 */
#include "support/recording_builder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace tavtest {

namespace {

// Overwrites two bytes in place, so the vector must already reach position + 1; the little-endian
// writer below appends instead.
void putBigEndian(std::vector<uint8_t>& out, size_t position, uint16_t value) {
    out[position] = static_cast<uint8_t>(value >> 8);
    out[position + 1] = static_cast<uint8_t>(value & 0xFF);
}

void putLittleEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t getLittleEndian(const uint8_t* in, int bytes) {
    uint64_t value = 0;
    // The cast comes before the shift because a promoted int could not be shifted by 32 or more;
    // bytes may be at most 8.
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return value;
}

// Fills from the right, so short values get leading zeros and excess high digits are dropped: 0x2B
// with 4 digits gives "002B", 0x1A2B with 2 gives "2B".
std::string hexDigits(uint32_t value, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i) {
        text[static_cast<size_t>(i)] = kDigits[value & 0xF];
        value >>= 4;
    }
    return text;
}

std::string padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

std::vector<uint8_t> makeRawFrame(uint32_t seed, bool telemetry) {
    std::vector<uint8_t> frame(kRawFrameSize, 0);
    for (size_t i = 0; i < 4800; ++i) {
        // The mask keeps values within 14 bits, and neighbours differ by 7 modulo 16384: seed 1
        // starts 131, 138, 145.
        putBigEndian(frame, 2 * i, static_cast<uint16_t>((seed * 131u + i * 7u) & 0x3FFF));
    }
    // Without telemetry only this marker word stays 0; the time words and the last footer line are
    // still written.
    if (telemetry) putBigEndian(frame, kTelemetryOffset, 0x0009);
    // TIME, words 1-2 of the footer: low half first.
    putBigEndian(frame, kTelemetryOffset + 2, static_cast<uint16_t>(seed & 0xFFFF));
    putBigEndian(frame, kTelemetryOffset + 4, static_cast<uint16_t>(seed >> 16));
    // The fourth footer line is carried along untouched: fill it too.
    for (size_t i = 9600 + 480; i < kRawFrameSize; ++i) frame[i] = static_cast<uint8_t>(seed + i);
    return frame;
}

void fillPixels(std::vector<uint8_t>& frame, uint16_t value) {
    for (size_t i = 0; i < 4800; ++i) putBigEndian(frame, 2 * i, value);
}

// Padding gives the size and rate fields fixed widths, so the line is 68 bytes long as long as the
// ratio text fits in 11 characters. Height 65 counts 60 image lines, four footer lines and one
// time line.
std::string canonicalHeader(int numerator, int denominator, uint16_t vendor, uint16_t product, uint32_t version) {
    std::string line = "YUV4MPEG2 ";
    line += padded("W80 H65", 9);
    line += " F";
    line += padded(std::to_string(numerator) + ":" + std::to_string(denominator), 11);
    line += " Ip A0:0 C422 X V";
    line += hexDigits(version, 8);
    line += " D";
    line += hexDigits(vendor, 4);
    line += hexDigits(product, 4);
    line += "\n";
    return line;
}

std::vector<uint8_t> timeRecordBytes(uint64_t timeOffset, uint32_t frameNumber, const TavDateTime& dateTime) {
    std::vector<uint8_t> out;
    putLittleEndian(out, timeOffset, 8);
    putLittleEndian(out, frameNumber, 4);
    const uint16_t words[8] = {dateTime.wYear, dateTime.wMonth,  dateTime.wDayOfWeek, dateTime.wDay,
                               dateTime.wHour, dateTime.wMinute, dateTime.wSecond,    dateTime.wMilliseconds};
    for (uint16_t word : words) putLittleEndian(out, word, 2);
    return out;
}

// Reads back the 28 bytes laid out by timeRecordBytes: offset at 0, frame number at 8, eight date
// words from 12. The caller must supply at least that many.
TimeRecordValues parseTimeRecord(const uint8_t* bytes) {
    TimeRecordValues values{};
    values.timeOffset = getLittleEndian(bytes, 8);
    values.frameNumber = static_cast<uint32_t>(getLittleEndian(bytes + 8, 4));
    uint16_t words[8];
    for (int i = 0; i < 8; ++i) words[i] = static_cast<uint16_t>(getLittleEndian(bytes + 12 + 2 * i, 2));
    values.dateTime = TavDateTime{words[0], words[1], words[2], words[3], words[4], words[5], words[6], words[7]};
    return values;
}

// The remainders keep every field in range for any frame number: frame 61 gives day 6, second 1
// and millisecond 61.
TavDateTime RecordingBuilder::dateTimeFor(uint32_t frameNumber) {
    return TavDateTime{2024,
                       5,
                       3,
                       static_cast<uint16_t>(1 + frameNumber % 28),
                       9,
                       7,
                       static_cast<uint16_t>(frameNumber % 60),
                       static_cast<uint16_t>(frameNumber % 1000)};
}

RecordingBuilder& RecordingBuilder::record(uint64_t timeOffset, uint32_t frameNumber, const std::vector<uint8_t>* frame,
                                           const char* tag) {
    // Exactly six bytes are copied, without looking for a terminator, so the tag must have at
    // least six.
    bytes_.insert(bytes_.end(), tag, tag + 6);
    if (frame != nullptr) {
        // A supplied frame goes in at whatever length it has, so a test can make a record too
        // short or too long.
        bytes_.insert(bytes_.end(), frame->begin(), frame->end());
    } else {
        const std::vector<uint8_t> made = makeRawFrame(frameNumber);
        bytes_.insert(bytes_.end(), made.begin(), made.end());
    }
    std::vector<uint8_t> line = timeRecordBytes(timeOffset, frameNumber, dateTimeFor(frameNumber));
    // Zeros extend the 28 bytes of time data to one full line of 80 two-byte words.
    line.resize(160, 0);
    bytes_.insert(bytes_.end(), line.begin(), line.end());
    return *this;
}

RecordingBuilder& RecordingBuilder::records(size_t count, uint64_t firstOffset, uint64_t stepMs, uint32_t firstNumber) {
    for (size_t k = 0; k < count; ++k) {
        record(firstOffset + k * stepMs, firstNumber + static_cast<uint32_t>(k));
    }
    return *this;
}

RecordingBuilder& RecordingBuilder::raw(const std::vector<uint8_t>& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

RecordingBuilder& RecordingBuilder::raw(const std::string& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

RecordingBuilder& RecordingBuilder::cut(size_t count) {
    // Cutting more than there is empties the buffer; without the test the unsigned subtraction
    // would wrap to a huge size.
    bytes_.resize(count > bytes_.size() ? 0 : bytes_.size() - count);
    return *this;
}

RecordingBuilder& RecordingBuilder::patch(size_t position, const std::string& bytes) {
    // A patch past the end first grows the buffer with zeros: 3 bytes at position 12 of a 10-byte
    // buffer make it 15, with bytes 10 and 11 zero.
    if (position + bytes.size() > bytes_.size()) bytes_.resize(position + bytes.size(), 0);
    std::memcpy(bytes_.data() + position, bytes.data(), bytes.size());
    return *this;
}

bool RecordingBuilder::writeTo(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    // A failed open also ends here as false, since writing to a failed stream does nothing.
    return static_cast<bool>(out);
}

TempDir::TempDir() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = base / ("tavrin-test-" + hexDigits(random(), 8));
        std::error_code error;
        // An existing directory yields false too, so a name collision leads to another random name
        // instead of sharing.
        if (std::filesystem::create_directory(candidate, error)) {
            directory_ = candidate.string();
            return;
        }
    }
    std::fprintf(stderr, "cannot create a temporary directory\n");
    std::abort();
}

TempDir::~TempDir() {
    std::error_code error;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(directory_, error);
}

std::string TempDir::path(const std::string& name) const { return directory_ + "/" + name; }

std::wstring TempDir::widePath(const std::string& name) const { return widen(path(name)); }

// Converts char by char without decoding, so it suits ASCII paths only.
std::wstring widen(const std::string& narrow) { return std::wstring(narrow.begin(), narrow.end()); }

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators keep whitespace bytes; a file that cannot be opened gives an empty
    // vector, just like an empty file.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tavtest
