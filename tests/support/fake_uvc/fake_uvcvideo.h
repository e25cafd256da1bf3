// A fake uvcvideo behind the V4L2 backend's kernel seam: every plugged
// virtual camera appears as a USB video device with a capture node and a
// metadata node, its sysfs tree (names, USB attributes, the binary
// descriptors) and its extension units; controls and frames go to the
// virtual camera itself, so that the library's suites run over the V4L2
// backend with the virtual camera's faults, scene and request log.
//
// Presented system, for a virtual camera with id N:
//   /sys/class/video4linux/video<2N-2>   capture node, index 0
//   /sys/class/video4linux/video<2N-1>   metadata node, index 1
//   both "device" links lead to /sys/devices/fake/usb1/1-N/1-N:1.0 (the
//   VideoControl interface), whose "driver" is /sys/bus/usb/drivers/uvcvideo;
//   the USB device directory /sys/devices/fake/usb1/1-N holds idVendor,
//   idProduct, bcdDevice, serial (16 hex digits, upper case, byte 0 of the
//   serial first), busnum, devnum and descriptors. In the descriptors,
//   virtual topology node i is extension unit i + 3; the camera's own unit
//   carries the command property set and controls 1..12, every other node a
//   decoy set (unique per node) with controls 1..2.
//
// Extension-unit queries (UVCIOC_CTRL_QUERY) become node-property requests
// to the camera's KsControl with the unit's set, id = selector, node =
// unit - 3: GET_CUR (and MIN/MAX/RES/DEF) a get of `size` bytes, SET_CUR a
// set, GET_LEN and GET_INFO a get without a buffer -- except that the
// command unit answers GET_LEN/GET_INFO of controls 2..12 from its own
// declaration (the virtual control does not report lengths) without a
// request, so that only control 1's length, the probe, reaches the
// firmware and its probe script. Once a control's info is read, GET_INFO
// is answered from it (0x03). The first query of a control since the
// camera appeared is where uvcvideo reads the control's info from the
// device: that query's own request stands for it, so the request log is
// the same as over the virtual backend. When that request fails (other
// than "more data" or a direction stall) the control stays unread, to be
// tried again by the next query; a device not ready (kNotReady) answers
// ENOENT then, as uvcvideo does, any other failure its errno below.
// Statuses: kNotReady -> EBUSY, kDeviceGone -> ENODEV, set or property not
// found -> ENOENT, "more data" on a get without a buffer is the normal
// GET_LEN answer, any other failure (an arbitrary status a test injects
// included) -> EIO, which the backend turns into 0x8007001F.
//
// Locks, in the order they may be taken: a descriptor's stream lock (its
// STREAMON, STREAMOFF and close), then the fake's state mutex, then the
// virtual backend's lock. The state mutex is never held while a virtual
// capture graph is stopped or released (the stop waits for a delivery,
// which takes the state mutex), nor while a request goes to the KsControl.
// The delivery thread takes only the state mutex.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/v4l2/kernel.h"

namespace tavrin_test {

class FakeUvcvideo final : public tavrin::platform::v4l2::Kernel {
public:
    FakeUvcvideo();
    ~FakeUvcvideo() override;
    FakeUvcvideo(const FakeUvcvideo&) = delete;
    FakeUvcvideo& operator=(const FakeUvcvideo&) = delete;

    // Makes the backend use this fake and hides the virtual cameras from the
    // virtual backend's own list; uninstall (and the destructor) undo both.
    void install();
    void uninstall();

    // The capture node of virtual camera `id` (its metadata node is one more).
    static int captureNode(int32_t id) { return 2 * id - 2; }

    // Test knobs.
    void denyNode(int node);               // openNode answers EACCES
    int addForeignNode();                  // a "vivid" node without USB parent; gives its number
    void setNoSerial(int32_t id);          // no "serial" attribute for that camera
    void setFormatY16(bool y16);           // ENUM_FMT/G_FMT answer Y16 instead of YUYV
    void flagErrorFrames(uint32_t count);  // the next `count` frames carry V4L2_BUF_FLAG_ERROR
    void failClassDirectory(bool fail);    // listDirectory of the class directory fails

    // Observations.
    uint64_t ioctlCount(unsigned long request) const;
    uint64_t droppedFrames() const;  // frames that found no queued buffer
    size_t openDescriptors() const;

    // The kernel seam.
    int openNode(const std::string& path) override;
    int closeNode(int fd) override;
    int ioctl(int fd, unsigned long request, void* argument) override;
    void* mapBuffer(int fd, size_t length, off_t offset, int* error) override;
    int unmapBuffer(void* address, size_t length) override;
    int poll(struct pollfd* fds, nfds_t count, int timeoutMilliseconds) override;
    bool listDirectory(const std::string& path, std::vector<std::string>& names) override;
    bool readFile(const std::string& path, std::string& contents) override;
    bool realPath(const std::string& path, std::string& resolved) override;

    struct Descriptor;
    struct Buffer;
    struct CameraState;
    class Receiver;

private:
    struct TreeEntry;
    using Tree = std::map<std::string, TreeEntry>;

    Tree buildTree();
    static bool resolve(const Tree& tree, const std::string& path, std::string& resolved);

    std::shared_ptr<Descriptor> findDescriptor(int fd);
    bool descriptorGone(const Descriptor& descriptor);  // state mutex held
    CameraState& cameraState(const Descriptor& descriptor);  // state mutex held
    void dropGoneCameras();  // state mutex held

    int queryCapabilities(Descriptor& descriptor, void* argument);
    int formatIoctl(Descriptor& descriptor, unsigned long request, void* argument);
    int requestBuffers(Descriptor& descriptor, void* argument);
    int bufferIoctl(Descriptor& descriptor, unsigned long request, void* argument);
    int streamOn(const std::shared_ptr<Descriptor>& descriptor, void* argument);
    int streamOff(const std::shared_ptr<Descriptor>& descriptor, void* argument);
    int controlQuery(Descriptor& descriptor, void* argument);
    void stopStream(Descriptor& descriptor);  // stream lock held, state mutex not
    void deliver(Descriptor& descriptor, const uint8_t* bytes, int32_t length);

    mutable std::mutex mutex_;
    // Signalled when a buffer is queued or a stream stops (with mutex_).
    std::condition_variable bufferQueued_;
    bool installed_ = false;
    std::map<int, std::shared_ptr<Descriptor>> descriptors_;
    std::map<int32_t, std::unique_ptr<CameraState>> cameras_;  // by virtual id
    std::map<void*, std::shared_ptr<Buffer>> mappings_;       // by mapped address
    std::set<int> deniedNodes_;
    std::vector<int> foreignNodes_;
    std::set<int32_t> noSerial_;
    bool formatY16_ = false;
    uint32_t errorFramesLeft_ = 0;
    bool classDirectoryFails_ = false;
    std::map<unsigned long, uint64_t> ioctlCounts_;
    uint64_t droppedFrames_ = 0;
};

}  // namespace tavrin_test
