/*
 * Reads a recording's structure directly from the file, with no help from the library. readLayout
 * takes the header line and works out from the file size how many whole records follow;
 * scanRecording needs that layout to find each record, and reads only its tag, telemetry and time
 * record. Both return false with a text in `error` when the file cannot be read. Telemetry words
 * are big-endian, while the time record is little-endian.
 */
#include "recording_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tavcli {
namespace {

// `index` counts 16-bit words, not bytes: index 1 reads bytes 2 and 3, and 0x12 0x34 there gives
// 0x1234.
uint16_t bigEndianWord(const unsigned char* footer, int index) {
    return static_cast<uint16_t>((footer[2 * index] << 8) | footer[2 * index + 1]);
}

// The low word comes first, though each word is big-endian inside: the words 0x0001, 0x0002 give
// 0x00020001.
uint32_t footerLong(const unsigned char* footer, int index) {
    return static_cast<uint32_t>(bigEndianWord(footer, index)) |
           (static_cast<uint32_t>(bigEndianWord(footer, index + 1)) << 16);
}

// Takes up to 8 bytes. Each is widened before the shift, which would otherwise overflow an int.
// The bytes 0x10 0x27 give 10000.
uint64_t littleEndian(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return value;
}

// Closes the descriptor on every return path. It cannot be copied, as two owners would close it
// twice.
class FileDescriptor {
public:
    explicit FileDescriptor(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

bool readLayout(const std::string& path, RecordingLayout& layout, std::string& error) {
    FileDescriptor file(path);
    if (file.get() < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat status{};
    if (::fstat(file.get(), &status) != 0) {
        error = std::strerror(errno);
        return false;
    }
    layout.fileSize = static_cast<uint64_t>(status.st_size);
    char line[1025];
    const ssize_t got = ::pread(file.get(), line, sizeof line, 0);
    if (got < 0) {
        error = std::strerror(errno);
        return false;
    }
    // The newline must be within the first 1025 bytes, so a header has at most 1024 characters. An
    // empty file reads 0 bytes and ends here too.
    const void* end = std::memchr(line, '\n', static_cast<size_t>(got));
    if (end == nullptr) {
        error = "no header line";
        return false;
    }
    const size_t length = static_cast<size_t>(static_cast<const char*>(end) - line);
    layout.header.assign(line, length);
    layout.headerBytes = length + 1;
    const uint64_t data = layout.fileSize - layout.headerBytes;
    layout.records = data / kRecordBytes;
    // Bytes left after the last whole record; anything but 0 means that the file ends inside a
    // record.
    layout.trailingBytes = data % kRecordBytes;
    const size_t v = layout.header.find(" V");
    // Hexadecimal digits after the first " V": "00020103" gives 0x00020103. Without that mark the
    // caller's value stays as it was.
    if (v != std::string::npos) layout.libraryVersion = static_cast<uint32_t>(std::strtoul(line + v + 2, nullptr, 16));
    return true;
}

// `footer` must hold at least 64 bytes, as the last field read ends with word 31. The fields are
// filled in even when `present` is false, so test that first.
TelemetryValues readTelemetry(const unsigned char* footer) {
    TelemetryValues values;
    values.present = bigEndianWord(footer, 0) == 0x0009;
    values.time = footerLong(footer, 1);
    // Bits 4 and 5 of byte 6: 0x20 gives 2.
    values.fcs = (footer[6] >> 4) & 3u;
    values.fpat = bigEndianWord(footer, 24);
    values.hout = bigEndianWord(footer, 26);
    values.timeFfc = footerLong(footer, 30);
    return values;
}

// Adds to the counters in `scan`, so pass a fresh one. A record without its tag is not an error
// here: the result is true with `damaged` set, and the figures cover the records before it.
bool scanRecording(const std::string& path, const RecordingLayout& layout, double frameMs, RecordingScan& scan,
                   std::string& error, size_t gapsKept) {
    FileDescriptor file(path);
    if (file.get() < 0) {
        error = std::strerror(errno);
        return false;
    }
    // Per record: the tag, then (after the pixels) the three telemetry
    // lines, the rest of the frame and the 28-byte time record.
    constexpr size_t kTelemetryBytes = 3 * 160;
    // From the first telemetry line to the end of the time record, so one read fetches both and
    // the pixels are skipped.
    constexpr size_t kSpan = kRawFrameBytes - kTelemetryOffset + 28;
    unsigned char tag[kRecordTagBytes];
    unsigned char tail[kSpan];
    const double gapLimit = 3.0 * frameMs;
    uint64_t previousOffset = 0;
    uint32_t previousFfc = 0;
    bool sawTelemetry = false;
    for (uint64_t k = 0; k < layout.records; ++k) {
        const off_t at = static_cast<off_t>(layout.headerBytes + k * kRecordBytes);
        if (::pread(file.get(), tag, sizeof tag, at) != static_cast<ssize_t>(sizeof tag) ||
            ::pread(file.get(), tail, sizeof tail, at + static_cast<off_t>(kRecordTagBytes + kTelemetryOffset)) !=
                static_cast<ssize_t>(sizeof tail)) {
            error = errno != 0 ? std::strerror(errno) : "short read";
            return false;
        }
        if (std::memcmp(tag, "FRAME\n", kRecordTagBytes) != 0) {
            scan.damaged = true;
            scan.damagedRecord = k;
            return true;
        }
        const unsigned char* time = tail + (kRawFrameBytes - kTelemetryOffset);
        const uint64_t offset = littleEndian(time, 8);
        const uint32_t number = static_cast<uint32_t>(littleEndian(time + 8, 4));
        if (k == 0) {
            scan.firstOffset = offset;
            scan.firstFrameNumber = number;
        } else {
            // Tested first, so the unsigned subtraction below cannot wrap. At 100 ms a frame the
            // limit is 300: a step of 301 is a gap, 300 is not.
            if (offset < previousOffset) {
                ++scan.offsetsBackwards;
            } else if (frameMs > 0 && static_cast<double>(offset - previousOffset) > gapLimit) {
                if (scan.gaps.size() < gapsKept) scan.gaps.push_back({k, previousOffset, offset});
                ++scan.gapCount;
            }
        }
        // Updated before the telemetry test, whose `continue` would otherwise make the next record
        // compare with an outdated offset.
        previousOffset = offset;
        scan.lastOffset = offset;
        scan.lastFrameNumber = number;
        ++scan.recordsRead;

        const TelemetryValues telemetry = readTelemetry(tail);
        static_assert(kTelemetryBytes <= kSpan);
        if (!telemetry.present) {
            ++scan.withoutTelemetry;
            continue;
        }
        // The first record with telemetry sets the starting values and counts no correction,
        // having nothing to compare with.
        if (!sawTelemetry) {
            scan.sensorMin = scan.sensorMax = telemetry.fpat;
            scan.housingMin = scan.housingMax = telemetry.hout;
            previousFfc = telemetry.timeFfc;
            sawTelemetry = true;
            continue;
        }
        if (telemetry.fpat < scan.sensorMin) scan.sensorMin = telemetry.fpat;
        if (telemetry.fpat > scan.sensorMax) scan.sensorMax = telemetry.fpat;
        if (telemetry.hout < scan.housingMin) scan.housingMin = telemetry.hout;
        if (telemetry.hout > scan.housingMax) scan.housingMax = telemetry.hout;
        // A changed time means a correction since the last record with telemetry: 100, 100, 250
        // counts one.
        if (telemetry.timeFfc != previousFfc) ++scan.ffcCount;
        previousFfc = telemetry.timeFfc;
    }
    return true;
}

std::string formatDateTime(const TavDateTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

}  // namespace tavcli
