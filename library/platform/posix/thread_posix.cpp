// POSIX backend of the library's threads.
#include "platform/thread.h"

#include <new>
#include <pthread.h>

namespace tavrin::platform {

// Carries a function and its argument into a pthread. threadCreate allocates the record,
// threadEntry runs the function from it on the new thread, and threadClose frees it, so threadJoin
// must come before threadClose.
struct Thread {
    pthread_t id;
    ThreadFunction function;
    void* argument;
};

namespace {
void* threadEntry(void* raw) {
    Thread* thread = static_cast<Thread*>(raw);
    thread->function(thread->argument);
    return nullptr;
}
}  // namespace

Thread* threadCreate(ThreadFunction function, void* argument) {
    Thread* thread = new (std::nothrow) Thread{};
    if (thread == nullptr) return nullptr;
    thread->function = function;
    thread->argument = argument;
    // When this fails no thread has started, so nothing else uses the record and it can be deleted
    // here.
    if (pthread_create(&thread->id, nullptr, threadEntry, thread) != 0) {
        delete thread;
        return nullptr;
    }
    return thread;
}

void threadJoin(Thread* thread) {
    if (thread == nullptr) return;
    pthread_join(thread->id, nullptr);
}

void threadClose(Thread* thread) { delete thread; }

bool threadIsCurrent(const Thread* thread) {
    return thread != nullptr && pthread_equal(thread->id, pthread_self()) != 0;
}

}  // namespace tavrin::platform
