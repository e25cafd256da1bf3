// The system's kernel behind the V4L2 backend: the plain system calls, with
// EINTR retried and every descriptor opened close-on-exec.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/v4l2/kernel.h"

namespace tavrin::platform::v4l2 {

namespace {

// Turns the failures of system calls into negated errno values, null or false, so that callers
// never read errno themselves. The class holds no state, which lets one object serve every thread.
// kernel() hands out that object unless setKernel has installed another through an atomic pointer.
// The sysfs readers catch allocation failures, release what they opened and answer false.
class SystemKernel final : public Kernel {
public:
    int openNode(const std::string& path) override {
        for (;;) {
            const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) return fd;
            if (errno != EINTR) return -errno;
        }
    }

    // Not retried: Linux releases the descriptor even when close is
    // interrupted, and a retry could close a descriptor opened meanwhile.
    int closeNode(int fd) override { return ::close(fd) == 0 ? 0 : -errno; }

    int ioctl(int fd, unsigned long request, void* argument) override {
        for (;;) {
            const int result = ::ioctl(fd, request, argument);
            if (result >= 0) return result;
            if (errno != EINTR) return -errno;
        }
    }

    void* mapBuffer(int fd, size_t length, off_t offset, int* error) override {
        void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
        // mmap reports failure as MAP_FAILED, which is not null, so it is translated here. On
        // success *error is left untouched.
        if (address == MAP_FAILED) {
            if (error != nullptr) *error = -errno;
            return nullptr;
        }
        return address;
    }

    int unmapBuffer(void* address, size_t length) override {
        return ::munmap(address, length) == 0 ? 0 : -errno;
    }

    int poll(struct pollfd* fds, nfds_t count, int timeoutMilliseconds) override {
        for (;;) {
            const int ready = ::poll(fds, count, timeoutMilliseconds);
            if (ready >= 0) return ready;
            if (errno != EINTR) return -errno;
        }
    }

    bool listDirectory(const std::string& path, std::vector<std::string>& names) override {
        names.clear();
        DIR* directory = ::opendir(path.c_str());
        if (directory == nullptr) return false;
        // Building and storing names can throw; the catch closes the directory before answering
        // false. Names already gathered then stay in the vector.
        try {
            while (const dirent* entry = ::readdir(directory)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
        } catch (...) {
            ::closedir(directory);
            return false;
        }
        ::closedir(directory);
        return true;
    }

    bool readFile(const std::string& path, std::string& contents) override {
        contents.clear();
        int fd;
        do {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return false;
        bool ok = true;
        try {
            char buffer[4096];
            // Reads until end of file without asking for a size first: 5000 bytes arrive in at
            // least two reads, then a read of 0 ends the loop.
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n == 0) break;
                if (n < 0) {
                    if (errno == EINTR) continue;
                    ok = false;
                    break;
                }
                // The explicit length keeps zero bytes inside binary data. After a later failure
                // the bytes appended so far remain, so contents counts only when the result is
                // true.
                contents.append(buffer, static_cast<size_t>(n));
            }
        } catch (...) {
            ok = false;
        }
        ::close(fd);
        return ok;
    }

    bool realPath(const std::string& path, std::string& resolved) override {
        // With a null buffer realpath allocates the result itself, so both paths below must free
        // it.
        char* canonical = ::realpath(path.c_str(), nullptr);
        if (canonical == nullptr) return false;
        try {
            resolved = canonical;
        } catch (...) {
            std::free(canonical);
            return false;
        }
        std::free(canonical);
        return true;
    }
};

SystemKernel& systemKernel() {
    // Never deleted, so references from kernel() stay valid while the process exits.
    static SystemKernel* const instance = new SystemKernel;
    return *instance;
}

std::atomic<Kernel*> installed{nullptr};

}  // namespace

Kernel& kernel() {
    // Acquire pairs with the release in setKernel: a thread that sees the replacement also sees
    // what was written to it before installation.
    Kernel* replacement = installed.load(std::memory_order_acquire);
    return replacement != nullptr ? *replacement : systemKernel();
}

// Only the pointer is stored; the caller keeps ownership and must keep the object alive while it
// is in use.
void setKernel(Kernel* replacement) { installed.store(replacement, std::memory_order_release); }

}  // namespace tavrin::platform::v4l2
