// The playback reader's internal operations, shared by the playback
// handle's frame delivery, the playback thread, the seek and the time-based
// gain scan.
#pragma once

#include <cstdint>

#include "core/device_handle.h"
#include "core/thread_safety.h"
#include "tavrin.h"

namespace tavrin {

struct FrameDelivery;
// A playback handle's frame delivery: start and stop of its playback thread.
extern const FrameDelivery kPlaybackDelivery;

namespace platform {
struct FileStream;
}

// TavLib_FileReadSetup on an opened stream (the file's, or one over memory),
// which the call takes over: it is closed unless a handle is made. The same
// results as TavLib_FileReadSetup (23 when its size cannot be told).
TavResult openPlaybackStream(TavDevice** outHandle, platform::FileStream* file, FrameCallback frameCallback,
                             FileEndCallback endCallback, void* context);

// Starts the playback thread of a playback handle (from TavLib_CaptureStart).
// 22 for a camera handle, a running playback or a closed recording; 2 when
// the thread cannot be created, the handle then stays stopped.
TavResult startPlayback(TavDevice* handle);

// Stops the playback thread, waits for it to end and closes the recording
// (from TavLib_CaptureStop). 22 when no playback runs, 23 when the close
// fails. Must not be called on the playback thread itself.
TavResult stopPlayback(TavDevice* handle);

// True when called inside one of the handle's callbacks: on its playback
// thread, or on a thread whose seek met the end of the file and runs the
// end-of-file callback (fileMutex is held there). A call that waits for the
// playback thread would wait for itself there.
bool onPlaybackThread(TavDevice* handle);

// The end-of-file handling without its wait, fileMutex held: marks the
// playback at its end, restarts pacing and calls the end-of-file callback
// on the calling thread (marked as inside the handle's callback meanwhile).
void reachEndOfFile(TavDevice* handle) TAV_REQUIRES(handle->fileMutex);

// True while the calling thread runs the handle's end-of-file callback.
bool insideEndCallback(const TavDevice* handle);

// fileMutex held. True when the playback thread keeps off the stream and
// runs no callback until fileMutex is let go: it waits in its pause or at
// the end of the file (by its own word, not the request's), has ended, or
// playback does not run.
bool playbackHeld(const TavDevice* handle) TAV_REQUIRES(handle->fileMutex);

// fileMutex held. Ends a pause request; away from the end of the file
// pacing restarts and the thread is woken. Does not wait for the thread.
void requestResume(TavDevice* handle) TAV_REQUIRES(handle->fileMutex);

// The playback thread's body; `argument` is the handle.
void runPlaybackThread(void* argument);

// Pacing marks. timeBase 0 means "restart pacing at the next frame"; a
// restart stores the frame's offset plus one, so that a frame at offset 0
// (the first of every recording) is a pacing origin like any other.
inline uint64_t pacingMark(uint64_t timeOffset) { return timeOffset == UINT64_MAX ? UINT64_MAX : timeOffset + 1; }
inline uint64_t pacingOrigin(uint64_t mark) { return mark - 1; }

}  // namespace tavrin
