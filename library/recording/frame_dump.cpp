// TavLib_DumpFrame: one frame as text, a heading, a telemetry line and the
// image as frameHeight rows of frameWidth numbers, to a file or to the
// standard output.
#include <cstdio>
#include <cstring>

#include "core/device_handle.h"
#include "platform/clock.h"
#include "platform/file_stream.h"
#include "core/telemetry.h"

namespace tavrin {

namespace {

void writeDump(platform::FileStream* stream, const DeviceHandle* handle, const uint8_t* pixels,
               const TelemetryWords& telemetry, const TavDateTime& time, bool asTemperature) {
    // Day of the month and time of day only; the ten leading spaces of the
    // heading stand for the word TELEMETRY and its space.
    char timeText[64];
    std::snprintf(timeText, sizeof timeText, "%02d/%02d:%02d:%02d.%03d", time.wDay, time.wHour, time.wMinute,
                  time.wSecond, time.wMilliseconds);
    platform::filePrint(stream, "          %15s %10s %10s %3s %6s %6s %6s %6s\n", "SYSTIME", "TIME", "TIME_FFC", "FCS",
                        "FPAT", "FPATFC", "HOUT", "HOUTFC");
    platform::filePrint(stream, "TELEMETRY %15s %10d %10d %3d %6.2lf %6.2lf %6.2lf %6.2lf\n", timeText,
                        static_cast<int32_t>(telemetry.time), static_cast<int32_t>(telemetry.timeFfc),
                        static_cast<int>(telemetry.fcs), telemetry.fpat / 100.0, telemetry.fpatfc / 100.0,
                        telemetry.hout / 100.0, telemetry.houtfc / 100.0);
    const int32_t width = handle->frameWidth;
    const int32_t height = handle->frameHeight;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Host-order values at any alignment.
            uint16_t value;
            std::memcpy(&value, pixels + 2 * (static_cast<size_t>(y) * static_cast<size_t>(width) + x), sizeof value);
            if (asTemperature) {
                platform::filePrint(stream, "%.2lf ", value / 100.0);
            } else {
                platform::filePrint(stream, "%d ", static_cast<int>(value));
            }
        }
        platform::filePrint(stream, "\n");
    }
}

}  // namespace

}  // namespace tavrin

using namespace tavrin;

extern "C" {

TAV_API TavResult TAV_CALL TavLib_DumpFrame(TavDevice* handle, const wchar_t* path, const uint16_t* pixels,
                                            unsigned int size, const unsigned char* telemetry,
                                            const TavDateTime* time, int asTemperature) {
    if (handle == nullptr || pixels == nullptr || telemetry == nullptr) return TAV_INVALID_VALUE;
    const TelemetryWords words = readTelemetry(telemetry);
    const int64_t needed = static_cast<int64_t>(handle->frameWidth) * handle->frameHeight * 2;
    if (static_cast<int64_t>(size) < needed) return TAV_NOT_ENOUGH_SIZE;

    platform::FileStream* stream = path != nullptr ? platform::fileOpen(path, platform::FileMode::WriteText)
                                                   : platform::fileStandardOutput();
    if (stream == nullptr) return TAV_FILE_IO_ERROR;
    TavDateTime now;
    if (time == nullptr) {
        platform::localDateTime(&now);
        time = &now;
    }
    // Write errors are not reported: the dump is a diagnostic aid.
    writeDump(stream, handle, reinterpret_cast<const uint8_t*>(pixels), words, *time, asTemperature != 0);
    // Standard output is only flushed, never closed.
    platform::fileClose(stream);
    return TAV_OK;
}

}  // extern "C"
