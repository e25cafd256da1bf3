// Platform seam: threads.
#pragma once

namespace tavrin::platform {

using ThreadFunction = void (*)(void* argument);

// A thread of the library's own (the playback thread). Opaque.
struct Thread;

// Starts `function(argument)` on a new thread; null when the system cannot
// create one (nothing was started then). Any thread; does not block.
Thread* threadCreate(ThreadFunction function, void* argument);
// Waits without limit for the thread to end. Must not be called by the
// thread itself. Null is ignored.
void threadJoin(Thread* thread);
// Gives up the thread object after threadJoin. Null is ignored.
void threadClose(Thread* thread);
// True when called on `thread` itself.
bool threadIsCurrent(const Thread* thread);

}  // namespace tavrin::platform
