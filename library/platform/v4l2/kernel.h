// The V4L2 backend's kernel seam: every system call the backend makes on a
// camera goes through one Kernel object, so that tests can put a fake
// uvcvideo (device nodes, sysfs tree, streaming, extension-unit queries)
// behind the backend and run the library's suites against it.
//
// Conventions of every operation: a result >= 0 is success; a failure is
// the negated errno value (-ENODEV, ...). The system's implementation
// retries EINTR itself and opens every descriptor with O_CLOEXEC. All
// operations may be called from any thread at once.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tavrin::platform::v4l2 {

class Kernel {
public:
    virtual ~Kernel() = default;

    // open(2) of a device node, read-write and non-blocking: the
    // descriptor, or -errno (-EACCES for a node the user may not open,
    // -ENOENT, -EBUSY, ...).
    virtual int openNode(const std::string& path) = 0;
    // close(2). 0 or -errno.
    virtual int closeNode(int fd) = 0;
    // ioctl(2) with the request's argument structure. 0 (or the ioctl's
    // own non-negative answer) or -errno.
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
    // mmap(2) of a streaming buffer of `fd`, shared, read-write, at
    // `offset` (the buffer's m.offset from VIDIOC_QUERYBUF). Null on
    // failure, with the negated errno in *error.
    virtual void* mapBuffer(int fd, size_t length, off_t offset, int* error) = 0;
    // munmap(2). 0 or -errno.
    virtual int unmapBuffer(void* address, size_t length) = 0;
    // poll(2) over descriptors of this kernel and ordinary descriptors
    // (eventfds) alike. The number of ready descriptors, 0 on a timeout,
    // or -errno.
    virtual int poll(struct pollfd* fds, nfds_t count, int timeoutMilliseconds) = 0;

    // sysfs: the entries of a directory (no "." or ".."), in no particular
    // order; false when it cannot be read (it does not exist, permission).
    virtual bool listDirectory(const std::string& path, std::vector<std::string>& names) = 0;
    // sysfs: a whole attribute file, binary-safe (the USB "descriptors"
    // blob is binary); false when it cannot be read.
    virtual bool readFile(const std::string& path, std::string& contents) = 0;
    // sysfs: the canonical path of `path` with every symbolic link
    // resolved (the class node's "device" link leads to its USB interface,
    // "driver" to the driver's directory); false when it does not resolve.
    virtual bool realPath(const std::string& path, std::string& resolved) = 0;
};

// The kernel the backend uses now: the system's unless a test installed
// another. Any thread.
Kernel& kernel();

// Installs `replacement` (null: the system's again) for every later call
// of the backend. Objects made before keep working on the kernel that made
// them. For tests; not thread-safe against a backend call in progress.
void setKernel(Kernel* replacement);

// Where the backend looks for video nodes: "/sys/class/video4linux"; the
// device nodes are "/dev/<name>".
inline constexpr const char* kVideoClassDirectory = "/sys/class/video4linux";
inline constexpr const char* kDeviceDirectory = "/dev";

}  // namespace tavrin::platform::v4l2
