// Win32 backend of the library's threads. _beginthreadex rather than
// CreateThread, so that the C runtime's per-thread state is set up for the
// thread and freed when it ends.
#include "platform/thread.h"

#include <new>

#include <process.h>
#include <windows.h>

namespace tavrin::platform {

struct Thread {
    HANDLE handle;
    DWORD id;
    ThreadFunction function;
    void* argument;
};

namespace {
unsigned __stdcall threadEntry(void* raw) {
    Thread* thread = static_cast<Thread*>(raw);
    thread->function(thread->argument);
    return 0;
}
}  // namespace

Thread* threadCreate(ThreadFunction function, void* argument) {
    Thread* thread = new (std::nothrow) Thread{};
    if (thread == nullptr) return nullptr;
    thread->function = function;
    thread->argument = argument;
    // Created suspended so that the id is stored before the thread can ask
    // threadIsCurrent about itself.
    unsigned id = 0;
    const uintptr_t handle = _beginthreadex(nullptr, 0, threadEntry, thread, CREATE_SUSPENDED, &id);
    if (handle == 0) {
        delete thread;
        return nullptr;
    }
    thread->handle = reinterpret_cast<HANDLE>(handle);
    thread->id = id;
    if (ResumeThread(thread->handle) == static_cast<DWORD>(-1)) {
        TerminateThread(thread->handle, 0);  // never ran a line of `function`
        CloseHandle(thread->handle);
        delete thread;
        return nullptr;
    }
    return thread;
}

void threadJoin(Thread* thread) {
    if (thread == nullptr) return;
    WaitForSingleObject(thread->handle, INFINITE);
}

void threadClose(Thread* thread) {
    if (thread == nullptr) return;
    CloseHandle(thread->handle);
    delete thread;
}

bool threadIsCurrent(const Thread* thread) { return thread != nullptr && thread->id == GetCurrentThreadId(); }

}  // namespace tavrin::platform
