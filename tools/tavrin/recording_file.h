// Recordings as files: the layout that the file's size gives (how many whole
// records, what is left over), the header line's fields, and a scan of the
// time lines and telemetry of every record for `info`.
//
// The frames themselves are always read through the library's playback
// handle (playback_reader.h). `info` needs only the 28-byte time record and
// the telemetry line of each record, which the library hands out only
// together with a whole frame delivered on its playback thread; reading
// those few bytes of each record by position, after the library has opened
// the file and vouched for its header, keeps `info` on a long recording
// to a fraction of a second.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavrin.h"

namespace tavcli {

inline constexpr size_t kRawFrameBytes = 10240;
inline constexpr size_t kRecordTagBytes = 6;    // "FRAME\n"
inline constexpr size_t kTimeLineBytes = 160;   // the time record and padding
inline constexpr size_t kRecordBytes = kRecordTagBytes + kRawFrameBytes + kTimeLineBytes;
inline constexpr size_t kTelemetryOffset = 9600;

struct RecordingLayout {
    uint64_t fileSize = 0;
    uint64_t headerBytes = 0;     // the header line with its line feed
    uint64_t records = 0;         // whole records
    uint64_t trailingBytes = 0;   // bytes of a record cut short at the end
    std::string header;           // the header line without its line feed
    uint32_t libraryVersion = 0;  // the header's V field, 0 when it has none
};

// The layout of the recording at `path`. False (with `error`) when the file
// cannot be read or has no header line.
bool readLayout(const std::string& path, RecordingLayout& layout, std::string& error);

struct TelemetryValues {
    bool present = false;  // the marker word is 0x0009
    uint32_t time = 0;     // TIME, the camera's millisecond clock
    uint32_t timeFfc = 0;  // TIME_FFC
    uint16_t fpat = 0;     // sensor temperature, image units
    uint16_t hout = 0;     // housing temperature, image units
    uint32_t fcs = 0;      // FFC status field
};

// The named telemetry words of a raw frame's footer (`frame` + 9600).
TelemetryValues readTelemetry(const unsigned char* footer);

struct TimeGap {
    uint64_t record = 0;      // the record after the gap (0-based)
    uint64_t fromOffset = 0;  // offset of the record before it, ms
    uint64_t toOffset = 0;    // its own offset, ms
};

struct RecordingScan {
    uint64_t recordsRead = 0;
    bool damaged = false;          // a record without its tag
    uint64_t damagedRecord = 0;
    uint64_t firstOffset = 0, lastOffset = 0;
    uint32_t firstFrameNumber = 0, lastFrameNumber = 0;
    std::vector<TimeGap> gaps;     // offsets jumping by more than three frame times
    uint64_t gapCount = 0;
    uint64_t offsetsBackwards = 0; // records whose offset is before the previous one
    uint64_t withoutTelemetry = 0;
    uint16_t sensorMin = 0, sensorMax = 0;
    uint16_t housingMin = 0, housingMax = 0;
    uint64_t ffcCount = 0;         // changes of TIME_FFC from one record to the next
};

// Reads the time record and telemetry of every whole record. `frameMs` is
// one frame time in milliseconds (0: no gaps are looked for). False (with
// `error`) when the file cannot be read.
bool scanRecording(const std::string& path, const RecordingLayout& layout, double frameMs, RecordingScan& scan,
                   std::string& error, size_t gapsKept = 100);

// "2024-05-03 09:00:00.000"
std::string formatDateTime(const TavDateTime& dateTime);

}  // namespace tavcli
