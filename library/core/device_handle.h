// The Device handle record: everything the library knows about one opened
// camera or one recording opened for playback. Applications hold it by
// pointer (TavDevice in the public header); its groups stand in a fixed order.
//
// Locks of the record and what they guard:
//   commandMutex  the command channel (group 5) and the camera's controls
//   decodeMutex   the decode state (group 10) and the locked decode settings
//   fileMutex     the recording stream and the recorder and playback state
//                 (group 12); re-entrant for the playback callbacks
// No code path holds two of them at once, except that the time-based gain
// set-up decodes (decodeMutex) with fileMutex held, and an end-of-file
// callback run by a seek (fileMutex held) may decode: the order is always
// fileMutex, then decodeMutex.
//
// Fields marked Relaxed are read without a lock by getters or by another
// thread; the rest are touched under their group's lock or only by the one
// thread that sets the handle up. The guarded fields say so with
// TAV_GUARDED_BY, and functions that run with a lock held with
// TAV_REQUIRES (core/thread_safety.h): clang checks both (-Wthread-safety).
// Fields set once while the handle is made, before any other thread knows
// it, and only read afterwards, carry no annotation.
#pragma once

#include <cstdint>

#include "core/locks.h"
#include "core/relaxed.h"
#include "core/thread_safety.h"
#include "tavrin.h"

namespace tavrin {
class SampleGrabberCB;
struct DecodeCache;
struct FrameDelivery;
namespace platform {
class CaptureFilter;
class KsControl;
class CaptureGraph;
struct Thread;
struct FileStream;
}  // namespace platform

// The camera's 24-byte identity block (extension-unit control 1), a
// little-endian wire format decoded into host order.
struct DeviceIdentity {
    uint16_t vendorID;
    uint16_t productID;
    uint16_t releaseNumber;
    uint16_t firmwareVersion;
    uint8_t serialNumber[8];  // as a number: the little-endian value of these bytes
    uint8_t reserved[8];      // not interpreted; kept across a reconnection
};

// One bin of a gain table: `share` is the bin's part of 1024 display
// levels, `base` the sum of the shares of all lower bins.
struct GainBin {
    uint32_t base;
    uint32_t share;
};

}  // namespace tavrin

struct TavDevice {
    // 1. Camera objects.
    tavrin::platform::CaptureFilter* captureFilter;  // one reference held
    tavrin::platform::KsControl* ksControl;          // one reference held
    uint32_t extensionUnitNode;
    tavrin::platform::CaptureGraph* graph;            // only reference
    tavrin::SampleGrabberCB* grabberCallback;         // owned
    tavrin::platform::Thread* playbackThread TAV_GUARDED_BY(fileMutex);

    // 2. Names (8-bit forms at most 254 characters, wide at most 255).
    char devicePath[256];
    char friendlyName[256];
    wchar_t friendlyNameWide[256];

    // 3. Identity.
    tavrin::DeviceIdentity identity;

    // 4.
    int32_t ready;

    // 5. Command channel.
    int32_t commandPollInterval TAV_GUARDED_BY(commandMutex);  // ms before each status read; under commandMutex
    tavrin::PMutex* commandMutex;

    // 6. Frame rate.
    tavrin::Relaxed<int32_t> frameRateDenominator;
    tavrin::Relaxed<int32_t> frameRateNumerator;

    // 7. Frame delivery: whether it runs, and how it is started and
    // stopped (set when the handle is made; null for a bare record).
    tavrin::Relaxed<int32_t> capturing;
    const tavrin::FrameDelivery* delivery;

    // 8. Geometry.
    int32_t frameWidth;
    int32_t frameHeight;
    int32_t footerLines;
    int32_t telemetryDataLines;
    int32_t pixelCount;
    int32_t imageBytes;

    // 9. Last errors.
    tavrin::Relaxed<int32_t> hostError;
    tavrin::Relaxed<int32_t> sensorError;
    tavrin::Relaxed<uint8_t> firmwareError;

    // 10. Decode settings and buffers; under decodeMutex unless Relaxed.
    tavrin::PMutex* decodeMutex;
    uint16_t* tempImage TAV_GUARDED_BY(decodeMutex);
    uint32_t imageReady TAV_GUARDED_BY(decodeMutex);
    int32_t subtractionTemp TAV_GUARDED_BY(decodeMutex);
    uint16_t* subtractionTable TAV_GUARDED_BY(decodeMutex);
    uint32_t subtractionTableValid TAV_GUARDED_BY(decodeMutex);
    uint16_t* gainBuffer TAV_GUARDED_BY(decodeMutex);
    tavrin::Relaxed<int32_t> decodeRangeLow;   // written under decodeMutex, read without
    tavrin::Relaxed<int32_t> decodeRangeHigh;  // written under decodeMutex, read without
    double* circumferenceMap TAV_GUARDED_BY(decodeMutex);
    uint8_t* correctedFrame TAV_GUARDED_BY(decodeMutex);
    uint16_t* filterBuffer TAV_GUARDED_BY(decodeMutex);
    uint32_t circumferenceMapReady TAV_GUARDED_BY(decodeMutex);
    tavrin::Relaxed<int32_t> circumferenceCorrection;
    tavrin::Relaxed<int32_t> noiseFilter;
    tavrin::Relaxed<uint32_t> noiseFilterThreshold;
    int32_t colorizeByRaw TAV_GUARDED_BY(decodeMutex);
    tavrin::Relaxed<int32_t> timeBasedAGC;
    // Per-pixel results the decoder reuses while the telemetry they depend
    // on is unchanged (circumference raise, temperature of each count); one
    // block from the general heap, allocated on first use.
    tavrin::DecodeCache* decodeCache TAV_GUARDED_BY(decodeMutex);

    // 11. Time-based gain window, computed over a stretch of a recording.
    // Read by decoding under decodeMutex; written only by the window set-up,
    // which holds fileMutex too (and reads them under decodeMutex as well,
    // since the analysis knows one guard per field).
    uint32_t timeBasedLinearValid TAV_GUARDED_BY(decodeMutex);
    uint32_t timeBasedNonLinearValid TAV_GUARDED_BY(decodeMutex);
    uint16_t timeBasedLinearMin TAV_GUARDED_BY(decodeMutex);
    uint16_t timeBasedLinearMax TAV_GUARDED_BY(decodeMutex);
    uint32_t timeBasedLinearStep TAV_GUARDED_BY(decodeMutex);
    uint64_t timeBasedLinearFrom TAV_GUARDED_BY(decodeMutex);
    uint64_t timeBasedLinearTo TAV_GUARDED_BY(decodeMutex);
    uint32_t timeBasedNonLinearStep TAV_GUARDED_BY(decodeMutex);
    uint64_t timeBasedNonLinearFrom TAV_GUARDED_BY(decodeMutex);
    uint64_t timeBasedNonLinearTo TAV_GUARDED_BY(decodeMutex);
    uint16_t timeBasedNonLinearLow TAV_GUARDED_BY(decodeMutex);
    uint16_t timeBasedNonLinearHigh TAV_GUARDED_BY(decodeMutex);
    tavrin::GainBin* timeBasedNonLinearTable TAV_GUARDED_BY(decodeMutex);  // 32 bins

    // 12. Recording and playback; under fileMutex unless Relaxed.
    tavrin::platform::FileStream* recordingFile TAV_GUARDED_BY(fileMutex);
    uint32_t fileWriteReady TAV_GUARDED_BY(fileMutex);
    uint32_t fileWritePassive TAV_GUARDED_BY(fileMutex);
    int32_t isPlayback;
    tavrin::Relaxed<uint32_t> fileReadRunning;
    tavrin::Relaxed<uint32_t> fileReadPaused;
    tavrin::Relaxed<uint32_t> fileReadPauseReached;
    tavrin::Relaxed<uint32_t> fileReadAtEnd;
    tavrin::Relaxed<uint64_t> timeBase;
    uint64_t fileDataOffset;
    uint64_t fileLastFrameOffset;
    uint64_t fileHeadTimeOffset;
    TavDateTime fileHeadDateTime;
    tavrin::Relaxed<uint64_t> fileCurrentTimeOffset;
    tavrin::Relaxed<uint32_t> fileCurrentFrameNumber;
    TavDateTime fileCurrentDateTime;
    tavrin::Relaxed<int32_t> fileError;
    uint64_t fileTimeLength;
    uint8_t* timeLineBuffer TAV_GUARDED_BY(fileMutex);
    uint32_t timeLineSize TAV_GUARDED_BY(fileMutex);
    uint32_t frameCounter TAV_GUARDED_BY(fileMutex);
    uint32_t fileFrames;
    tavrin::Relaxed<double> fileReadSpeed;
    tavrin::PMutex* fileMutex;
    tavrin::PCond* pauseCond;
    tavrin::PCond* wakeCond;
    FrameCallback fileFrameCallback;
    FileEndCallback fileEndCallback;
    void* fileContext;
    // Set by the playback thread as it ends (stopped or on an error), so that
    // a wait for its pause does not outlive it.
    tavrin::Relaxed<uint32_t> fileReadThreadEnded;
    // Set by the playback thread itself while it waits at the end of the
    // file (fileReadAtEnd is also set by a seek that meets the end while the
    // thread is still busy with a frame it read): with fileReadPauseReached,
    // the thread's own word that it keeps off the stream.
    tavrin::Relaxed<uint32_t> fileReadEndReached;
};

namespace tavrin {

using DeviceHandle = ::TavDevice;

// Creation defaults of a new record.
inline constexpr int32_t kDefaultCommandPollInterval = 20;
inline constexpr uint32_t kDefaultNoiseFilterThreshold = 50;
inline constexpr int32_t kDefaultDecodeRangeLow = 28914;   // 15.99 degrees C
inline constexpr int32_t kDefaultDecodeRangeHigh = 32114;  // 47.99 degrees C

// A new zero-filled record with its creation defaults, decodeMutex and
// fileMutex; TAV_NO_MEMORY and no record when it cannot be allocated.
TavResult createHandle(DeviceHandle** out);

// The end of a record whose platform objects (capture graph, capture
// filter, control) are already given back: closes its recording stream,
// deletes its locks, frees its buffers and the record itself.
void destroyHandle(DeviceHandle* handle);

}  // namespace tavrin
