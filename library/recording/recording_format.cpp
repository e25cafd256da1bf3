#include "recording/recording_format.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace tavrin {

size_t formatStreamHeader(char* out, size_t capacity, int32_t width, int32_t height, int32_t rateNumerator,
                          int32_t rateDenominator, uint32_t version, uint16_t vendorID, uint16_t productID) {
    // Each token is made whole; a token longer than its field moves the rest.
    char size[32];
    char rate[32];
    std::snprintf(size, sizeof size, "W%d H%d", width, height);
    std::snprintf(rate, sizeof rate, "%d:%d", rateNumerator, rateDenominator);
    const int written = std::snprintf(out, capacity, "YUV4MPEG2 %-9s F%-11s Ip A0:0 C422 X V%08X D%04X%04X%c", size,
                                      rate, static_cast<unsigned>(version), static_cast<unsigned>(vendorID),
                                      static_cast<unsigned>(productID), '\n');
    if (written <= 0 || static_cast<size_t>(written) >= capacity) return 0;
    return static_cast<size_t>(written);
}

namespace {

// Walks one header line. A position at `end` means the line has ended:
// every further expectation fails there.
class HeaderCursor {
public:
    HeaderCursor(const char* begin, const char* end) : p_(begin), end_(end) {}

    bool atEnd() const { return p_ == end_; }

    void skipSpaces() {
        while (p_ != end_ && *p_ == ' ') ++p_;
    }

    bool expect(char wanted) {
        if (p_ == end_ || *p_ != wanted) return false;
        ++p_;
        return true;
    }

    // Moves just past the first `wanted` from here on; false when there is none.
    bool skipPast(char wanted) {
        while (p_ != end_) {
            if (*p_++ == wanted) return true;
        }
        return false;
    }

    // A number: digits up to a space, ':' or line feed, which is consumed
    // too, or up to the end of the line. Decimal takes 0-9, hexadecimal 0-9
    // and upper-case A-F; any other character, or a tenth digit, rejects.
    // No digits read as 0. `ending` is the character that ended it, 0 for
    // the end of the line.
    bool readNumber(bool hexadecimal, uint32_t& value, char& ending) {
        value = 0;
        int digits = 0;
        for (;;) {
            if (p_ == end_) {
                ending = 0;
                return true;
            }
            const char c = *p_++;
            if (c == ' ' || c == ':' || c == '\n') {
                ending = c;
                return true;
            }
            uint32_t digit;
            if (c >= '0' && c <= '9') {
                digit = static_cast<uint32_t>(c - '0');
            } else if (hexadecimal && c >= 'A' && c <= 'F') {
                digit = static_cast<uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
            if (++digits > 9) return false;
            value = value * (hexadecimal ? 16u : 10u) + digit;  // accumulates in 32 bits
        }
    }

    bool readNumber(bool hexadecimal, uint32_t& value) {
        char ending;
        return readNumber(hexadecimal, value, ending);
    }

private:
    const char* p_;
    const char* end_;
};

constexpr char kMagic[] = "YUV4MPEG2";
constexpr size_t kMagicLength = sizeof kMagic - 1;

}  // namespace

TavResult parseStreamHeader(const char* line, size_t length, StreamHeader* out) {
    if (line == nullptr || length < kStreamHeaderMinLength) return TAV_INVALID_FILE_FORMAT;
    if (std::memcmp(line, kMagic, kMagicLength) != 0) return TAV_INVALID_FILE_FORMAT;

    StreamHeader header{};
    HeaderCursor cursor(line + kMagicLength, line + length);

    cursor.skipSpaces();
    if (!cursor.expect('W') || !cursor.readNumber(false, header.width)) return TAV_INVALID_FILE_FORMAT;
    cursor.skipSpaces();
    if (!cursor.expect('H') || !cursor.readNumber(false, header.height)) return TAV_INVALID_FILE_FORMAT;
    cursor.skipSpaces();
    if (!cursor.expect('F') || !cursor.readNumber(false, header.rateNumerator) ||
        !cursor.readNumber(false, header.rateDenominator)) {
        return TAV_INVALID_FILE_FORMAT;
    }

    // The I, A and C tags are not examined: everything up to the X is skipped.
    cursor.skipSpaces();
    if (cursor.atEnd() || !cursor.skipPast('X')) return TAV_INVALID_FILE_FORMAT;

    cursor.skipSpaces();
    if (!cursor.expect('V') || !cursor.readNumber(true, header.version)) return TAV_INVALID_FILE_FORMAT;
    cursor.skipSpaces();
    uint32_t ids = 0;
    char ending = 0;
    if (!cursor.expect('D') || !cursor.readNumber(true, ids, ending)) return TAV_INVALID_FILE_FORMAT;
    // The D number ends the line: its line feed is the line's last character.
    if (ending != '\n' || !cursor.atEnd()) return TAV_INVALID_FILE_FORMAT;
    header.vendorID = static_cast<uint16_t>(ids >> 16);
    header.productID = static_cast<uint16_t>(ids & 0xFFFFu);

    if (header.width != kRecordingWidth || header.height != kRecordingHeight) return TAV_INVALID_FILE_FORMAT;
    *out = header;
    return TAV_OK;
}

bool isRecordTag(const uint8_t* tag) { return std::memcmp(tag, "FRAME", 5) == 0; }

namespace {

void putLittle(uint8_t* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t getLittle(const uint8_t* in, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return value;
}

// The eight words of a date-time in their stored order.
constexpr uint16_t TavDateTime::*kDateTimeWords[8] = {
    &TavDateTime::wYear, &TavDateTime::wMonth,  &TavDateTime::wDayOfWeek, &TavDateTime::wDay,
    &TavDateTime::wHour, &TavDateTime::wMinute, &TavDateTime::wSecond,    &TavDateTime::wMilliseconds};

}  // namespace

void encodeTimeRecord(const TimeRecord& record, uint8_t* out) {
    putLittle(out, record.timeOffset, 8);
    putLittle(out + 8, record.frameNumber, 4);
    for (int i = 0; i < 8; ++i) putLittle(out + 12 + 2 * i, record.dateTime.*kDateTimeWords[i], 2);
}

TimeRecord decodeTimeRecord(const uint8_t* in) {
    TimeRecord record;
    record.timeOffset = getLittle(in, 8);
    record.frameNumber = static_cast<uint32_t>(getLittle(in + 8, 4));
    for (int i = 0; i < 8; ++i) {
        record.dateTime.*kDateTimeWords[i] = static_cast<uint16_t>(getLittle(in + 12 + 2 * i, 2));
    }
    return record;
}

void storeDateTime(TavDateTime& target, const TavDateTime& value) {
    for (auto word : kDateTimeWords) {
        std::atomic_ref<uint16_t>(target.*word).store(value.*word, std::memory_order_relaxed);
    }
}

TavDateTime loadDateTime(const TavDateTime& source) {
    TavDateTime copy{};
    TavDateTime& shared = const_cast<TavDateTime&>(source);  // atomic_ref needs a mutable object; only loaded
    for (auto word : kDateTimeWords) {
        copy.*word = std::atomic_ref<uint16_t>(shared.*word).load(std::memory_order_relaxed);
    }
    return copy;
}

}  // namespace tavrin
