/*
 * Reports on one recording, as JSON or as aligned text rows. The facts come from three sources:
 * the library's handle gives the frame rate, time offsets, start time and camera IDs, readLayout
 * gives the sizes and the record count, and scanRecording walks the records for gaps and
 * telemetry. The scan needs the layout and the frame interval, so both are worked out before it.
 * Playback is never started. Damage found on the way is raised as a failure only after the whole
 * report has been written.
 */
#include "info.h"

#include <cstdio>

#include "json.h"
#include "playback_reader.h"
#include "recording_file.h"
#include "units.h"

namespace tavcli {
namespace {

// Pads to four upper-case digits, so 0x1e prints as "0x001E"; the eight bytes hold that and the
// terminating null.
std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// The major number is in the upper 16 bits, then one byte each for the minor and the patch number:
// 0x00020103 gives "2.1.3".
std::string versionText(uint32_t version) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u", (version >> 16) & 0xFFFF, (version >> 8) & 0xFF, version & 0xFF);
    return text;
}

// Milliseconds to seconds with three decimals, so no millisecond is lost: 12345 gives "12.345".
std::string seconds(uint64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ms) / 1000.0);
    return text;
}

}  // namespace

// Returns kExitOk only for a recording whose records all carry their tag and which ends on a
// record boundary. A bad unit, an unreadable file, a damaged record and a partial last record all
// leave by exception.
int runInfo(const InfoOptions& options, Console& console) {
    // Checked before the file is touched, so a wrong unit is reported as a usage error even if the
    // file is bad too.
    const std::optional<Unit> unit = parseUnit(options.unit);
    if (!unit) throw usageError("--unit: expected C, K or F, not '" + options.unit + "'");
    // The library opens the file and checks its header and first record.
    PlaybackReader reader(options.file);
    TavDevice* handle = reader.handle();
    RecordingLayout layout;
    std::string error;
    if (!readLayout(options.file, layout, error)) throw failure("cannot read " + options.file + ": " + error);
    const int32_t numerator = TavLib_GetFrameRateNumerator(handle);
    const int32_t denominator = TavLib_GetFrameRateDenominator(handle);
    // A denominator of zero or less gives rate 0, and then frameMs is 0 as well, which turns off
    // the gap search in scanRecording. With 10/1 the rate is 10 and frameMs is 100.
    const double rate = denominator > 0 ? static_cast<double>(numerator) / denominator : 0.0;
    const double frameMs = rate > 0 ? 1000.0 / rate : 0.0;
    RecordingScan scan;
    if (!scanRecording(options.file, layout, frameMs, scan, error))
        throw failure("cannot read " + options.file + ": " + error);
    const uint64_t head = TavLib_GetFileHeadTimeOffset(handle);
    const uint64_t length = TavLib_GetFileTimeLength(handle);
    // The time between the first and the last offset: 40 and 10040 give 10000 ms. The values are
    // unsigned, so without the test a length below head would wrap to a huge duration.
    const uint64_t duration = length > head ? length - head : 0;
    TavDateTime start{};
    TavLib_GetFileHeadDateTime(handle, &start);
    // The scan sets its minima and maxima only from records with telemetry. If every record read
    // lacks it, or none was read, they hold no measurement and must not be printed.
    const bool haveTelemetry = scan.recordsRead > scan.withoutTelemetry;
    const auto temperature = [&](uint16_t value) { return hundredthsText(hundredthsIn(*unit, value)); };

    if (options.json) {
        JsonWriter w(console.out);
        w.beginObject()
            .value("file", options.file)
            .value("bytes", layout.fileSize)
            .value("frames", layout.records)
            .value("last_frame_number", static_cast<uint64_t>(TavLib_GetFileFrames(handle)))
            .value("trailing_bytes", layout.trailingBytes)
            .fixed("duration_s", static_cast<double>(duration) / 1000.0, 3)
            .value("first_offset_ms", head)
            .value("last_offset_ms", length)
            .value("start", formatDateTime(start))
            .beginObject("frame_rate")
            .value("numerator", numerator)
            .value("denominator", denominator)
            .fixed("per_second", rate, 4)
            .endObject()
            .beginObject("camera")
            .value("vendor", hex4(TavLib_GetVendorID(handle)))
            .value("product", hex4(TavLib_GetProductID(handle)))
            .value("library_version", versionText(layout.libraryVersion))
            .endObject();
        // The threshold repeats the factor 3 that scanRecording uses for its limit; change both
        // together. The count covers every gap found, while the list may be shorter because the
        // scan keeps a limited number.
        w.beginObject("gaps").fixed("threshold_ms", 3 * frameMs, 1).value("count", scan.gapCount);
        w.beginArray("list");
        // Records count from 0 and frames from 1, so a gap at record 4 is listed as frame 5, the
        // first frame after the jump. The subtraction cannot wrap, because the scan stores a gap
        // only when the offset rose.
        for (const TimeGap& gap : scan.gaps) {
            w.beginObject()
                .value("frame", gap.record + 1)
                .value("from_ms", gap.fromOffset)
                .value("to_ms", gap.toOffset)
                .value("jump_ms", gap.toOffset - gap.fromOffset)
                .endObject();
        }
        w.endArray().value("offsets_backwards", scan.offsetsBackwards).endObject();
        w.beginObject("telemetry").value("unit", unitSymbol(*unit)).value("frames_without", scan.withoutTelemetry);
        // Without telemetry these keys are left out rather than written as null, so a consumer
        // must test for them.
        if (haveTelemetry) {
            w.value("sensor_min", temperature(scan.sensorMin))
                .value("sensor_max", temperature(scan.sensorMax))
                .value("housing_min", temperature(scan.housingMin))
                .value("housing_max", temperature(scan.housingMax))
                .value("ffc_count", scan.ffcCount);
        }
        w.endObject();
        // Present only when the scan stopped at a record without its tag; the gap and telemetry
        // figures then cover just the records before it.
        if (scan.damaged) w.value("damaged_frame", scan.damagedRecord + 1);
        w.endObject().finish();
    } else {
        char line[256];
        // Pads the name to 13 columns so that the values line up. An empty name gives a
        // continuation line under the row before it.
        auto row = [&](const char* name, const std::string& value) {
            std::snprintf(line, sizeof line, "%-13s %s\n", name, value.c_str());
            console.out << line;
        };
        row("file", options.file + " (" + std::to_string(layout.fileSize) + " bytes)");
        row("frames", std::to_string(layout.records) + " (last frame number " +
                          std::to_string(TavLib_GetFileFrames(handle)) + ")");
        row("duration", seconds(duration) + " s (offsets " + std::to_string(head) + " to " + std::to_string(length) +
                            " ms)");
        row("start", formatDateTime(start));
        char rateText[64];
        std::snprintf(rateText, sizeof rateText, "%d/%d (%.3f frames/s)", numerator, denominator, rate);
        row("frame rate", rateText);
        row("camera", "vendor " + hex4(TavLib_GetVendorID(handle)) + ", product " + hex4(TavLib_GetProductID(handle)));
        row("recorded by", "library " + versionText(layout.libraryVersion));
        char gapText[96];
        std::snprintf(gapText, sizeof gapText, "%llu (offsets jumping by more than %.1f ms)",
                      static_cast<unsigned long long>(scan.gapCount), 3 * frameMs);
        row("gaps", gapText);
        for (const TimeGap& gap : scan.gaps) {
            row("", "before frame " + std::to_string(gap.record + 1) + ": " + seconds(gap.fromOffset) + " s to " +
                        seconds(gap.toOffset) + " s (" + std::to_string(gap.toOffset - gap.fromOffset) + " ms)");
        }
        // With 12 gaps counted and 10 kept, this prints "and 2 more".
        if (scan.gapCount > scan.gaps.size())
            row("", "and " + std::to_string(scan.gapCount - scan.gaps.size()) + " more");
        if (scan.offsetsBackwards > 0) row("", std::to_string(scan.offsetsBackwards) + " offsets go backwards");
        const std::string u = std::string(" ") + unitSymbol(*unit);
        if (haveTelemetry) {
            row("sensor", temperature(scan.sensorMin) + " to " + temperature(scan.sensorMax) + u);
            row("housing", temperature(scan.housingMin) + " to " + temperature(scan.housingMax) + u);
            row("FFC", std::to_string(scan.ffcCount) + " corrections during the recording");
        }
        if (scan.withoutTelemetry > 0) row("telemetry", std::to_string(scan.withoutTelemetry) + " frames without it");
    }
    // Thrown after the output is complete, so the reader still gets the report along with the
    // error. Damage is tested first and hides a partial last record, as only one failure can be
    // thrown.
    if (scan.damaged)
        throw failure(options.file + ": frame " + std::to_string(scan.damagedRecord + 1) +
                      " is damaged (no record tag); the frames after it cannot be read");
    if (layout.trailingBytes > 0)
        throw failure(options.file + ": the file ends inside a record (" + std::to_string(layout.trailingBytes) +
                      " bytes after frame " + std::to_string(layout.records) + ")");
    return kExitOk;
}

}  // namespace tavcli
