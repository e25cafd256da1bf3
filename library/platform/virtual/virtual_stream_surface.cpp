// The exported streaming surface of the virtual camera (tavrin_virtual.h):
// what a camera streams, at which rate, the faults of the capture graph,
// and what the stream has delivered.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/file_stream.h"
#include "platform/virtual/virtual_camera.h"
#include "platform/virtual/virtual_scene.h"
#include "platform/virtual/virtual_stream.h"
#include "tavrin_virtual.h"

using namespace tavrin::platform;
using namespace tavrin::platform::virtualcam;

namespace {

// Each setter checks its arguments and prepares what the new source needs, such as a copy of the
// frames or a checked recording, before it touches the camera, so a refused call leaves the stream
// settings as they were. The change itself runs inside withCamera: a new source stores its kind
// and data, advances sourceVersion and calls settingsChanged, while a new rate calls
// settingsChanged alone. Graph faults go to one shared table or to the camera's own, depending on
// the point.
constexpr uint32_t kMaxSuppliedFrameBytes = 1u << 20;
// Bounds one whole call, frame length times count: 256 frames at the largest frame length.
constexpr uint64_t kMaxSuppliedBytes = 256ull << 20;
constexpr uint32_t kMaxRate = 100000;                 // frames per second
constexpr size_t kMaxHeaderLine = 1024;               // the line feed included
constexpr uint32_t kRecordBytes = 6 + kRawFrameBytes + 160;


// Checks that `path` holds a recording and where its records start.
TavResult openRecording(const wchar_t* path, bool paced, std::shared_ptr<const RecordingSource>& out) {
    FileStream* file = fileOpen(path, FileMode::ReadBinary);
    if (file == nullptr) return TAV_FILE_IO_ERROR;
    TavResult result = TAV_OK;
    char line[kMaxHeaderLine + 1];
    // The buffer has one byte more than the longest header, for the terminator. A longer line
    // comes back without its line feed and is refused below.
    const size_t n = fileReadLine(file, line, sizeof line);
    if (n == 0) {
        // An empty file is a format error; a read that failed before the end is an I/O error.
        result = fileAtEnd(file) ? TAV_INVALID_FILE_FORMAT : TAV_FILE_IO_ERROR;
    } else if (line[n - 1] != '\n' || n < 10 || std::memcmp(line, "YUV4MPEG2", 9) != 0) {
        result = TAV_INVALID_FILE_FORMAT;
    } else {
        std::vector<uint8_t> record;
        // Caught here because the stream must be closed before returning and no exception may
        // leave through the C interface.
        try {
            record.resize(kRecordBytes);
        } catch (...) {
            fileClose(file);
            return TAV_NO_MEMORY;
        }
        // Reading a full record, not just its marker, refuses a recording whose first record is
        // cut short: that read ends in EndOfFile.
        const IoResult read = fileRead(file, record.data(), record.size());
        if (read == IoResult::Error) {
            result = TAV_FILE_IO_ERROR;
        } else if (read == IoResult::EndOfFile || std::memcmp(record.data(), "FRAME", 5) != 0) {
            result = TAV_INVALID_FILE_FORMAT;
        }
    }
    // The source keeps only the path and the offset, never this open stream.
    fileClose(file);
    if (result != TAV_OK) return result;
    try {
        auto source = std::make_shared<RecordingSource>();
        source->path = path;
        // The header's length, line feed included, is where the first record starts: 18 for
        // "YUV4MPEG2 W80 H60\n".
        source->dataOffset = n;
        source->paced = paced;
        out = std::move(source);
    } catch (...) {
        return TAV_NO_MEMORY;
    }
    return TAV_OK;
}

void useRecording(VirtualCamera& camera, std::shared_ptr<const RecordingSource> source) {
    camera.stream.source = TAV_VIRTUAL_SOURCE_RECORDING;
    camera.stream.recording = std::move(source);
    // Advances even when the same recording is set again, so that counts as a new source too.
    ++camera.stream.sourceVersion;
    settingsChanged(camera);
}

bool validScene(const TavVirtualScene& scene) {
    // Only the two flags are checked; the scene's other fields are taken as they come.
    return (scene.warmUp == 0 || scene.warmUp == 1) && (scene.telemetry == 0 || scene.telemetry == 1);
}

}  // namespace

extern "C" {

TAV_API void TAV_CALL TavVirtual_DefaultScene(TavVirtualScene* scene, uint32_t seed) {
    if (scene != nullptr) *scene = defaultScene(seed);
}

TAV_API TavResult TAV_CALL TavVirtual_PlugSceneCamera(uint32_t seed, int32_t* id) {
    if (id == nullptr) return TAV_NULL_POINTER;
    TavVirtualCamera camera;
    TavVirtual_DefaultCamera(&camera);
    // Plugging comes first because the scene is set through the id it yields.
    const TavResult plugged = TavVirtual_Plug(&camera, id);
    if (plugged != TAV_OK) return plugged;
    const TavVirtualScene scene = defaultScene(seed);
    return TavVirtual_SetStreamScene(*id, &scene);
}

TAV_API TavResult TAV_CALL TavVirtual_PlugReplayCamera(const wchar_t* path, int32_t* id) {
    if (path == nullptr || id == nullptr) return TAV_NULL_POINTER;
    std::shared_ptr<const RecordingSource> source;
    // Checked before plugging, so an unusable recording leaves no camera behind.
    const TavResult opened = openRecording(path, true, source);
    if (opened != TAV_OK) return opened;
    TavVirtualCamera camera;
    TavVirtual_DefaultCamera(&camera);
    // The caller's id is written only on success; a failed plug leaves it untouched.
    int32_t plugged = 0;
    const TavResult result = TavVirtual_Plug(&camera, &plugged);
    if (result != TAV_OK) return result;
    withCamera(plugged, [&](VirtualCamera& device) {
        useRecording(device, source);
        return TAV_OK;
    });
    *id = plugged;
    return TAV_OK;
}

TAV_API TavResult TAV_CALL TavVirtual_SetStreamScene(int32_t id, const TavVirtualScene* scene) {
    if (scene == nullptr) return TAV_NULL_POINTER;
    if (!validScene(*scene)) return TAV_INVALID_VALUE;
    return withCamera(id, [&](VirtualCamera& camera) {
        camera.stream.source = TAV_VIRTUAL_SOURCE_SCENE;
        camera.stream.scene = *scene;
        ++camera.stream.sourceVersion;
        settingsChanged(camera);
        return TAV_OK;
    });
}

TAV_API TavResult TAV_CALL TavVirtual_SetStreamFrames(int32_t id, const unsigned char* frames, uint32_t frameLength,
                                                      uint32_t count, int32_t loop) {
    if (frames == nullptr) return TAV_NULL_POINTER;
    // The product is taken in 64 bits: 65536 bytes times 65537 frames would wrap to 65536 in 32
    // bits and pass the limit.
    if (frameLength == 0 || count == 0 || frameLength > kMaxSuppliedFrameBytes ||
        static_cast<uint64_t>(frameLength) * count > kMaxSuppliedBytes) {
        return TAV_INVALID_VALUE;
    }
    std::shared_ptr<SuppliedFrames> supplied;
    try {
        supplied = std::make_shared<SuppliedFrames>();
        // The frames are copied, so the caller may free or reuse its array after the call.
        supplied->bytes.assign(frames, frames + static_cast<size_t>(frameLength) * count);
    } catch (...) {
        return TAV_NO_MEMORY;
    }
    supplied->frameLength = frameLength;
    supplied->count = count;
    supplied->loop = loop != 0;
    return withCamera(id, [&](VirtualCamera& camera) {
        camera.stream.source = TAV_VIRTUAL_SOURCE_FRAMES;
        camera.stream.frames = std::move(supplied);
        ++camera.stream.sourceVersion;
        settingsChanged(camera);
        return TAV_OK;
    });
}

TAV_API TavResult TAV_CALL TavVirtual_SetStreamRecording(int32_t id, const wchar_t* path, int32_t paced) {
    if (path == nullptr) return TAV_NULL_POINTER;
    {
        // An unknown id is reported before the file is opened. The lock is let go for the file
        // access, so the camera may vanish meanwhile; withCamera below looks it up again.
        auto lock = lockState();
        if (!findCamera(id)) return TAV_DEVICE_NOT_FOUND;
    }
    std::shared_ptr<const RecordingSource> source;
    const TavResult opened = openRecording(path, paced != 0, source);
    if (opened != TAV_OK) return opened;
    return withCamera(id, [&](VirtualCamera& camera) {
        useRecording(camera, source);
        return TAV_OK;
    });
}

TAV_API TavResult TAV_CALL TavVirtual_SetStreamRate(int32_t id, uint32_t numerator, uint32_t denominator) {
    // Multiplying instead of dividing keeps fractional rates exact: 30000/1001 passes, 100001/1 is
    // refused. With a numerator of 0 the denominator is not looked at.
    if (numerator != 0 &&
        (denominator == 0 || static_cast<uint64_t>(numerator) > static_cast<uint64_t>(kMaxRate) * denominator)) {
        return TAV_INVALID_VALUE;
    }
    return withCamera(id, [&](VirtualCamera& camera) {
        camera.stream.rateNumerator = numerator;
        // A zero numerator is stored as 0/1, so the stored denominator is never 0.
        camera.stream.rateDenominator = numerator == 0 ? 1 : denominator;
        settingsChanged(camera);
        return TAV_OK;
    });
}

TAV_API TavResult TAV_CALL TavVirtual_GetStreamInfo(int32_t id, TavVirtualStreamInfo* info) {
    if (info == nullptr) return TAV_NULL_POINTER;
    return withCamera(id, [&](VirtualCamera& camera) {
        const StreamStats& stats = camera.streamStats;
        *info = TavVirtualStreamInfo{};
        // A runner can stay attached after its thread has ended or its device has gone, so the
        // pointer alone does not mean streaming.
        info->streaming = camera.activeStream && !camera.activeStream->ended() ? 1 : 0;
        info->framesDelivered = stats.framesDelivered;
        info->lastFrame = stats.lastFrame;
        info->lastLength = stats.lastLength;
        info->lastTimesCleared = stats.lastTimesCleared ? 1 : 0;
        info->lastSyncPoint = stats.lastSyncPoint ? 1 : 0;
        info->lastDiscontinuity = stats.lastDiscontinuity ? 1 : 0;
        return TAV_OK;
    });
}

TAV_API TavResult TAV_CALL TavVirtual_RenderSceneFrame(const TavVirtualScene* scene, uint32_t frameIndex,
                                                       uint32_t clockMilliseconds, unsigned char* frame,
                                                       uint32_t size) {
    if (scene == nullptr || frame == nullptr) return TAV_NULL_POINTER;
    // A larger buffer is accepted. No camera is involved: the scene is drawn straight into the
    // caller's memory.
    if (size < kRawFrameBytes) return TAV_NOT_ENOUGH_SIZE;
    if (!validScene(*scene)) return TAV_INVALID_VALUE;
    renderSceneFrame(*scene, frameIndex, clockMilliseconds, frame);
    return TAV_OK;
}

TAV_API TavResult TAV_CALL TavVirtual_SetGraphFault(int32_t id, int32_t point, int32_t status) {
    if (point < TAV_VIRTUAL_GRAPH_CREATE || point > TAV_VIRTUAL_GRAPH_STOP) return TAV_INVALID_VALUE;
    // kFalse is a success code, so failed() does not cover it; it is let through for the run step
    // alone. Other success codes except 0 are refused.
    const bool statusAllowed = status == 0 || failed(status) || (point == TAV_VIRTUAL_GRAPH_RUN && status == kFalse);
    if (!statusAllowed) return TAV_INVALID_VALUE;
    const size_t index = static_cast<size_t>(point);
    // Relies on the order of the point constants: those below TAV_VIRTUAL_GRAPH_ADD_FILTER concern
    // no particular camera and require id 0, the rest require a camera's id.
    if (point < TAV_VIRTUAL_GRAPH_ADD_FILTER) {
        if (id != 0) return TAV_INVALID_VALUE;
        auto lock = lockState();
        state().graphObjectFaults[index] = status;
        return TAV_OK;
    }
    if (id == 0) return TAV_INVALID_VALUE;
    return withCamera(id, [&](VirtualCamera& camera) {
        camera.graphFaults[index] = status;
        return TAV_OK;
    });
}

}  // extern "C"
