// The recording file: a YUV4MPEG2 stream whose one-line header carries the
// frame geometry, the frame rate and, behind its X tag, the library version
// (V) and the camera's vendor and product IDs (D). Every record is a
// "FRAME" tag, the camera's raw frame and one extra line, the time line,
// whose first 28 bytes are the time record. All records have the same size,
// so record k is found by arithmetic; there is no index and no trailer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tavrin.h"

namespace tavrin {

// Sizes of one record for the camera's 80 x 64 raw frame (header W80 H65).
inline constexpr int64_t kRecordTagBytes = 6;     // "FRAME" and a line feed
inline constexpr int64_t kRawFrameBytes = 10240;  // 80 x (60 + 4) words
inline constexpr int64_t kTimeLineBytes = 160;    // one line of 80 words
inline constexpr int64_t kTimeRecordBytes = 28;   // the used part of the time line
inline constexpr int64_t kRecordBytes = kRecordTagBytes + kRawFrameBytes + kTimeLineBytes;  // 10406
// Bytes after the header that the first record's tag, frame and time record need.
inline constexpr int64_t kFirstRecordMinimumBytes = kRecordTagBytes + kRawFrameBytes + kTimeRecordBytes;

// The geometry a recording's header must carry.
inline constexpr uint32_t kRecordingWidth = 80;
inline constexpr uint32_t kRecordingHeight = 65;  // 60 image lines + 4 footer lines + the time line

// The header line is read with at most this many characters (line feed included).
inline constexpr size_t kStreamHeaderMaxLength = 254;
// A header line shorter than this (line feed included) is refused.
inline constexpr size_t kStreamHeaderMinLength = 60;
// Room for any header the writer can make (numbers of at most 11 characters each).
inline constexpr size_t kStreamHeaderCapacity = 128;

inline constexpr char kRecordTag[] = "FRAME\n";

// The values of a stream header.
struct StreamHeader {
    uint32_t width;
    uint32_t height;
    uint32_t rateNumerator;
    uint32_t rateDenominator;
    uint32_t version;
    uint16_t vendorID;
    uint16_t productID;
};

// The time record: the first 28 bytes of a record's time line, little-endian.
struct TimeRecord {
    uint64_t timeOffset;   // ms from the recording's time base
    uint32_t frameNumber;  // 1 for the first frame after the recorder's start
    TavDateTime dateTime;  // the host's local date and time when it was written
};

// Writes the header line ("YUV4MPEG2 W80 H65   F259:30      Ip A0:0 C422 X
// V00010502 D...\n", 68 bytes for the usual values) into `out`, terminated.
// Gives its length without the terminator, or 0 when it does not fit.
size_t formatStreamHeader(char* out, size_t capacity, int32_t width, int32_t height, int32_t rateNumerator,
                          int32_t rateDenominator, uint32_t version, uint16_t vendorID, uint16_t productID);

// Reads a header line of `length` characters (as the line reader gave it,
// its line feed included). TAV_OK and the values in `out`, or
// TAV_INVALID_FILE_FORMAT for a line that breaks any of the header's rules,
// the width 80 and height 65 included. Reads nothing outside the line.
TavResult parseStreamHeader(const char* line, size_t length, StreamHeader* out);

// True when the first five bytes of a record's tag read "FRAME".
bool isRecordTag(const uint8_t* tag);

void encodeTimeRecord(const TimeRecord& record, uint8_t* out);  // 28 bytes
TimeRecord decodeTimeRecord(const uint8_t* in);                 // 28 bytes

// The date-time fields are read by getters on other threads while the
// playback thread writes them: word by word, each word atomically.
void storeDateTime(TavDateTime& target, const TavDateTime& value);
TavDateTime loadDateTime(const TavDateTime& source);

}  // namespace tavrin
