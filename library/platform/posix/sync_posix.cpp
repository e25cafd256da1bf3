// POSIX backend of the critical sections and events.
//
// Events are eventfd counters: set adds 1, reset drains the counter. A
// manual-reset event is set while its counter is non-zero; an auto-reset
// event releases the one waiter whose non-blocking read takes the counter
// to 0, and the others go back to waiting. poll() waits for either of two.
#include "platform/sync.h"

#include <cerrno>
#include <ctime>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/clock.h"

namespace tavrin::platform {

static_assert(sizeof(pthread_mutex_t) <= 64, "critical section storage too small");

namespace {
pthread_mutex_t* mutexIn(unsigned char* storage) {
    return reinterpret_cast<pthread_mutex_t*>(storage);
}
}  // namespace

CriticalSection::CriticalSection() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(new (storage_) pthread_mutex_t, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(mutexIn(storage_)); }

void CriticalSection::enter() { pthread_mutex_lock(mutexIn(storage_)); }

void CriticalSection::leave() { pthread_mutex_unlock(mutexIn(storage_)); }

struct Event {
    int fd;
    bool manualReset;
};

Event* eventCreate(bool manualReset) {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return nullptr;
    Event* event = new (std::nothrow) Event{fd, manualReset};
    if (event == nullptr) close(fd);
    return event;
}

void eventClose(Event* event) {
    if (event == nullptr) return;
    close(event->fd);
    delete event;
}

void eventSet(Event* event) {
    if (event == nullptr) return;
    const uint64_t one = 1;
    // The counter cannot overflow in practice; a failed write leaves it set.
    ssize_t written;
    do {
        written = write(event->fd, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
}

void eventReset(Event* event) {
    if (event == nullptr) return;
    uint64_t count;
    ssize_t got;
    do {
        got = read(event->fd, &count, sizeof count);
    } while (got < 0 && errno == EINTR);
}

namespace {

// Takes an event that poll() reported readable: an auto-reset event must be
// consumed by this waiter, a manual-reset one stays set.
bool claim(Event* event) {
    if (event->manualReset) return true;
    uint64_t count;
    for (;;) {
        ssize_t got = read(event->fd, &count, sizeof count);
        if (got == sizeof count) return true;
        if (got < 0 && errno == EINTR) continue;
        return false;  // another waiter took it first
    }
}

}  // namespace

WaitResult waitForEither(Event* first, Event* second, uint32_t timeoutMs) {
    if (first == nullptr || second == nullptr) return WaitResult::Failed;
    const bool forever = timeoutMs == kWaitForever;
    const uint64_t deadline = tickMilliseconds() + timeoutMs;
    for (;;) {
        int waitMs = -1;
        if (!forever) {
            uint64_t now = tickMilliseconds();
            waitMs = now >= deadline ? 0 : static_cast<int>(deadline - now);
        }
        pollfd fds[2] = {{first->fd, POLLIN, 0}, {second->fd, POLLIN, 0}};
        int ready = poll(fds, 2, waitMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return WaitResult::Failed;
        }
        if ((fds[0].revents & POLLIN) && claim(first)) return WaitResult::First;
        if ((fds[1].revents & POLLIN) && claim(second)) return WaitResult::Second;
        if ((fds[0].revents | fds[1].revents) & (POLLERR | POLLNVAL)) return WaitResult::Failed;
        if (ready == 0 && waitMs == 0) return WaitResult::Timeout;
    }
}

}  // namespace tavrin::platform
