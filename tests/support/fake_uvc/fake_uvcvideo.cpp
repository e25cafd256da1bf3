// The fake uvcvideo: sysfs tree, device nodes, streaming and extension-unit
// queries over the virtual cameras (fake_uvcvideo.h says what it presents).
#include "fake_uvc/fake_uvcvideo.h"

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>

#include "platform/capture_graph.h"
#include "platform/device.h"
#include "platform/virtual/virtual_camera.h"
#include "platform/virtual/virtual_graph.h"
#include "platform/virtual/virtual_objects.h"
#include "support/virtual_graph_tap.h"
#include "tavrin_virtual.h"

namespace tavrin_test {

namespace {

namespace platform = tavrin::platform;
namespace virtualcam = tavrin::platform::virtualcam;
using platform::Ref;
using platform::Status;

// The single frame geometry on offer, at two bytes a pixel in both pixel formats. The format
// answers, the buffer length and the cut in deliver() all derive from it.
constexpr uint32_t kWidth = 80;
constexpr uint32_t kHeight = 64;
constexpr uint32_t kFrameBytes = kWidth * kHeight * 2;  // 10240
// Must stay at least kFrameBytes, and a multiple of 4096 for aligned_alloc. Buffer 2 sits at
// offset 32768, and mapBuffer() divides by this step to get the index back.
constexpr uint32_t kBufferStride = 16384;               // m.offset step, page multiple
// A larger VIDIOC_REQBUFS count is cut to this and the granted count is written back to the
// caller.
constexpr uint32_t kMaxBuffers = 8;
// Extension unit ids are the topology node plus this, so node 0 is unit 3. usbDescriptors() and
// controlQuery() both rely on the mapping.
constexpr uint32_t kFirstUnitId = 3;  // 1 the camera terminal, 2 left free
// openNode() turns nodes 98 and 99 into camera 50, so camera ids from 51 on would run into the
// foreign nodes.
constexpr int kForeignNodeBase = 100;
constexpr const char* kClassDirectory = "/sys/class/video4linux";
constexpr const char* kUvcDriver = "/sys/bus/usb/drivers/uvcvideo";

// HRESULT_FROM_WIN32(ERROR_BUSY): the virtual graph's "another graph streams".
constexpr Status kDeviceBusy = static_cast<Status>(0x800700AA);

// Lengths of the command unit's controls 1..12, as the device reports them.
constexpr uint16_t kCommandControlLengths[13] = {0, 24, 1, 6, 6, 34, 10, 38, 2, 6, 2, 2, 8};
constexpr uint16_t kDecoyControlLength = 2;
// Has to agree with the length table, whose slot 0 is a filler for selectors that start at 1, and
// with the twelve bits of 0x0FFF in usbDescriptors().
constexpr uint8_t kCommandControls = 12;
// Matches the two bits of 0x0003 that usbDescriptors() announces for a decoy unit.
constexpr uint8_t kDecoyControls = 2;

// The camera's command property set (the library's extension-unit set).
constexpr uint8_t kCommandSet[16] = {0xee, 0xc4, 0xa8, 0xec, 0x0a, 0xc9, 0x8f, 0x43,
                                     0xa6, 0x3f, 0xe6, 0x8a, 0xf2, 0x65, 0x93, 0xfe};
constexpr uint32_t kPropertyGet = 0x10000001;
constexpr uint32_t kPropertySet = 0x10000002;

// What the fake needs of one plugged camera, copied under the backend's lock.
struct CameraSnapshot {
    int32_t id = 0;
    int32_t kind = 0;
    std::string name;
    // Bytes 0-5 hold vendor, product and device release, two bytes each with the low byte first;
    // bytes 8-15 make the serial number.
    std::array<uint8_t, 24> identity{};
    uint32_t nodes = 0;
    // Index of the node that carries the command set. It counts for a thermal camera; other kinds
    // get decoy units throughout.
    uint32_t extensionUnitNode = 0;
};

// Encodes one wchar_t as one code point, which fits Linux's 32-bit wchar_t; surrogate pairs are
// not joined. U+00E9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
std::string utf8(const std::wstring& wide) {
    std::string out;
    for (wchar_t c : wide) {
        const uint32_t u = static_cast<uint32_t>(c);
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (u >> 18));
            out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// Text of a sysfs id attribute: four lowercase hex digits and a newline, so 0x1a2 becomes "01a2"
// plus the newline. With the terminator that is six bytes of the eight.
std::string hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x\n", value);
    return text;
}

// Low byte first, whatever the host's byte order: 34 12 reads as 0x1234.
uint16_t le16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

// Counterpart of le16(), for the two-byte fields of USB descriptors, which are little-endian.
void put16(std::string& out, uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

// Takes ints so that descriptor bytes of 0x80 and above can be listed without a cast at each one;
// values are expected to lie in 0..255.
void putBytes(std::string& out, std::initializer_list<int> bytes) {
    for (int b : bytes) out += static_cast<char>(b);
}

// The decoy set of topology node `node`: unique per node, never the command set.
std::array<uint8_t, 16> decoySet(uint32_t node) {
    std::array<uint8_t, 16> set = {0x5a, 0x1e, 0xd0, 0xc0, 0x3b, 0x7f, 0x41, 0x4e,
                                   0x9d, 0x02, 0x6c, 0x11, 0x80, 0x00, 0x00, 0x00};
    // The last byte alone tells decoys apart, so sets stay distinct for nodes 0 to 255.
    set[15] = static_cast<uint8_t>(node);
    return set;
}

// The set is used twice, as the unit's GUID in the descriptors and as the address of the property
// request in controlQuery(). Both must come from here, or a unit found by its GUID would be
// queried under another set.
std::array<uint8_t, 16> unitSet(const CameraSnapshot& camera, uint32_t node) {
    if (camera.kind == TAV_VIRTUAL_THERMAL_CAMERA && node == camera.extensionUnitNode) {
        std::array<uint8_t, 16> set{};
        std::memcpy(set.data(), kCommandSet, 16);
        return set;
    }
    return decoySet(node);
}

// Same condition as in unitSet(). If the two drift apart, a unit would show the command GUID with
// a decoy's control count and lengths, or the reverse.
bool isCommandUnit(const CameraSnapshot& camera, uint32_t node) {
    return camera.kind == TAV_VIRTUAL_THERMAL_CAMERA && node == camera.extensionUnitNode;
}

// The USB descriptors of the camera, as the "descriptors" attribute holds
// them: the device descriptor, then the configuration with the video
// function's association, the VideoControl interface and its units, and
// the VideoStreaming interface's header.
std::string usbDescriptors(const CameraSnapshot& camera, bool hasSerial) {
    // Built from the inside out, because the enclosing descriptors carry the total length of what
    // follows them.
    std::string d;
    putBytes(d, {18, 0x01});
    put16(d, 0x0200);
    putBytes(d, {0xEF, 0x02, 0x01, 64});
    // The same identity bytes feed idVendor, idProduct and bcdDevice in buildTree(), so a reader
    // gets equal ids from the attributes and from the raw descriptors.
    put16(d, le16(&camera.identity[0]));
    put16(d, le16(&camera.identity[2]));
    put16(d, le16(&camera.identity[4]));
    // String indexes for manufacturer, product and serial, then one configuration. Serial index 0
    // means no such string, in step with the missing "serial" attribute.
    putBytes(d, {1, 2, hasSerial ? 3 : 0, 1});

    // Class-specific VideoControl descriptors.
    std::string vc;
    // The output terminal takes the first id after the units: four nodes use 3 to 6 and the
    // terminal gets 7.
    const uint8_t outputId = static_cast<uint8_t>(kFirstUnitId + camera.nodes);
    putBytes(vc, {18, 0x24, 0x02, 1});  // camera input terminal, id 1
    put16(vc, 0x0201);
    putBytes(vc, {0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0});
    // Id of the entity that feeds the next one. The units form a chain 1 -> 3 -> 4 and so on into
    // the output terminal; with no nodes the camera terminal feeds it directly.
    uint8_t source = 1;
    for (uint32_t node = 0; node < camera.nodes; ++node) {
        const bool command = isCommandUnit(camera, node);
        const uint8_t id = static_cast<uint8_t>(kFirstUnitId + node);
        // The length 27 is 4 bytes here, 16 of GUID, 4 for control count, pin count, source and
        // bitmap size, 2 of bitmap and 1 string index. A wider bitmap must change this length and
        // its size byte together.
        putBytes(vc, {27, 0x24, 0x06, id});
        for (uint8_t b : unitSet(camera, node)) vc += static_cast<char>(b);
        putBytes(vc, {command ? kCommandControls : kDecoyControls, 1, source, 2});
        // One bit per selector, bit 0 for selector 1: twelve bits for the command unit, two for a
        // decoy.
        put16(vc, command ? 0x0FFF : 0x0003);
        putBytes(vc, {0});
        source = id;
    }
    putBytes(vc, {9, 0x24, 0x03, outputId});  // output terminal (streaming)
    put16(vc, 0x0101);
    putBytes(vc, {0, source, 0});
    std::string header;
    putBytes(header, {13, 0x24, 0x01});
    put16(header, 0x0110);
    // The total covers this 13-byte header and the terminals and units after it. Two nodes give 18
    // + 2 * 27 + 9 = 81, so 94 is stored.
    put16(header, static_cast<uint16_t>(13 + vc.size()));
    putBytes(header, {0x00, 0x6C, 0xDC, 0x02, 1, 1});  // 48 MHz clock, one streaming interface (1)

    std::string config;
    putBytes(config, {8, 0x0B, 0, 2, 0x0E, 0x03, 0x00, 0});  // interface association
    putBytes(config, {9, 0x04, 0, 0, 1, 0x0E, 0x01, 0x00, 0});
    config += header;
    config += vc;
    putBytes(config, {7, 0x05, 0x83, 0x03, 16, 0, 8});  // status interrupt endpoint
    putBytes(config, {5, 0x25, 0x03, 16, 0});
    putBytes(config, {9, 0x04, 1, 0, 0, 0x0E, 0x02, 0x00, 0});
    putBytes(config, {14, 0x24, 0x01, 1});
    put16(config, 14);
    // The terminal link must name the output terminal's id, which is how a parser ties the
    // streaming interface to the unit chain.
    putBytes(config, {0x81, 0, outputId, 0, 0, 0, 1, 0});

    putBytes(d, {9, 0x02});
    // Counts the configuration descriptor's own 9 bytes as well. With two nodes the rest is 146
    // bytes, so the field holds 155.
    put16(d, static_cast<uint16_t>(9 + config.size()));
    putBytes(d, {2, 1, 0, 0x80, 250});
    d += config;
    return d;
}

// Camera 3 lives at /sys/devices/fake/usb1/1-3. The id makes the path unique, and it stays the
// same when the camera is plugged again.
std::string usbDeviceDirectory(int32_t id) {
    return "/sys/devices/fake/usb1/1-" + std::to_string(id);
}

std::string interfaceDirectory(int32_t id, int number) {
    return usbDeviceDirectory(id) + "/1-" + std::to_string(id) + ":1." + std::to_string(number);
}

// Gives the negative errno the kernel interface returns. Whatever is not listed ends as -EIO, a
// success status included, so callers have to test for success first.
int errnoFromStatus(Status status) {
    if (status == platform::kNotReady) return -EBUSY;
    if (status == virtualcam::kDeviceGone) return -ENODEV;
    if (status == kDeviceBusy) return -EBUSY;
    if (status == virtualcam::kSetNotFound || status == virtualcam::kPropertyNotFound) return -ENOENT;
    if (status == platform::kOutOfMemory) return -ENOMEM;
    return -EIO;
}

// Fixed-size text field, zero-filled and cut so that a terminator remains: a 40-byte name in the
// 32-byte card field keeps 31 bytes. The cut counts bytes and may split a UTF-8 sequence. The size
// must not be 0.
void copyText(uint8_t* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size - 1, text.size()));
}

// Reads until the counter is empty. In semaphore mode a read takes one unit, hence the loop; it
// ends because the descriptor is non-blocking, and would hang on a blocking one.
void drainEventFd(int fd) {
    uint64_t value = 0;
    while (::read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
    }
}

}  // namespace

struct FakeUvcvideo::TreeEntry {
    enum class Kind { Directory, File, Link };
    // Directory is the default so that a plain TreeEntry{} stands for one.
    Kind kind = Kind::Directory;
    std::string contents;  // a file's bytes, a link's canonical target
};

// Held by shared pointer from both the descriptor's list and mappings_, so memory that is still
// mapped survives VIDIOC_REQBUFS and closeNode().
struct FakeUvcvideo::Buffer {
    explicit Buffer(uint32_t i) : index(i) {
        // Null when the allocation fails; requestBuffers() checks it and undoes the whole request.
        memory = static_cast<uint8_t*>(std::aligned_alloc(4096, kBufferStride));
        if (memory != nullptr) std::memset(memory, 0, kBufferStride);
    }
    ~Buffer() { std::free(memory); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    const uint32_t index;
    uint8_t* memory = nullptr;
    // At most one of queued and done is set. Queued waits for a frame, done waits for
    // VIDIOC_DQBUF, and with neither the buffer is in the application's hands.
    bool queued = false;
    bool done = false;
    // Number of mapBuffer() calls not yet undone. It feeds the MAPPED flag and tells unmapBuffer()
    // when to let go.
    uint32_t mappings = 0;
    // Reset to 0 by VIDIOC_QBUF, so a nonzero value on a dequeued buffer means its last frame can
    // still be described.
    uint32_t bytesUsed = 0;
    uint32_t sequence = 0;
    bool error = false;
    struct timeval timestamp {};
};

// One presence of a camera on the bus (id, object and generation): the
// controls whose info uvcvideo has read, and the descriptor that owns the
// streaming buffers.
struct FakeUvcvideo::CameraState {
    // Weak, so that this bookkeeping does not keep a removed camera object alive; cameraState()
    // compares it with the descriptor's own pointer.
    std::weak_ptr<virtualcam::VirtualCamera> camera;
    uint64_t generation = 0;
    std::set<std::pair<uint8_t, uint8_t>> knownControls;  // (unit, selector)
    // File descriptor holding the camera's buffers, -1 when free. While it is set, other
    // descriptors get -EBUSY for VIDIOC_S_FMT and VIDIOC_REQBUFS.
    int owner = -1;
};

// Lock order is streamMutex, then the fake's mutex_, then the virtual backend's lockState(). The
// graph must be started and stopped with mutex_ released, because its frames enter deliver(),
// which takes that mutex.
struct FakeUvcvideo::Descriptor {
    // A real eventfd, so the kernel's poll works on it. Its counter follows the number of buffers
    // in the done queue.
    int fd = -1;
    int node = 0;
    bool metadata = false;
    bool foreign = false;
    int32_t cameraId = 0;
    // Null for a foreign node, which descriptorGone() therefore tests before using it.
    std::shared_ptr<virtualcam::VirtualCamera> camera;
    // The camera's generation when the node was opened. A descriptor from an earlier presence is
    // told from a current one by this number.
    uint64_t generation = 0;
    // Copied at open and not changed afterwards, so control queries read it without a lock.
    CameraSnapshot snapshot;

    std::mutex streamMutex;                  // STREAMON, STREAMOFF, close
    Ref<platform::CaptureFilter> filter;     // stream lock
    Ref<platform::CaptureGraph> graph;       // stream lock
    Ref<platform::MediaControl> media;       // stream lock
    std::unique_ptr<Receiver> receiver;      // stream lock; outlives the graph

    Ref<platform::KsControl> control;               // state mutex
    std::vector<std::shared_ptr<Buffer>> buffers;   // state mutex
    // Buffer indexes in the order they were queued; frames fill them first in, first out.
    std::deque<uint32_t> queued;                    // state mutex
    std::deque<uint32_t> done;                      // state mutex
    bool streaming = false;                         // state mutex
    // Counts the frames that arrived while streaming, dropped ones too, so a drop shows as a gap.
    uint32_t sequence = 0;                          // state mutex
};

// Carries the graph's frames into deliver(). It keeps plain references, so the graph has to be
// gone before the descriptor or this object is; stopStream() releases them in that order.
class FakeUvcvideo::Receiver final : public platform::SampleReceiver {
public:
    Receiver(FakeUvcvideo& fake, Descriptor& descriptor) : fake_(fake), descriptor_(descriptor) {}
    Status SampleCB(double, platform::MediaSample* sample) override {
        uint8_t* bytes = nullptr;
        // A sample without a usable pointer is skipped but still answered with success, so one bad
        // sample is not reported to the graph as an error.
        if (sample == nullptr || platform::failed(sample->getPointer(&bytes))) return platform::kOk;
        fake_.deliver(descriptor_, bytes, sample->getActualDataLength());
        return platform::kOk;
    }
    Status BufferCB(double, uint8_t* buffer, int32_t length) override {
        fake_.deliver(descriptor_, buffer, length);
        return platform::kOk;
    }

private:
    FakeUvcvideo& fake_;
    Descriptor& descriptor_;
};

FakeUvcvideo::FakeUvcvideo() = default;

FakeUvcvideo::~FakeUvcvideo() {
    uninstall();
    // Descriptors are collected first and closed after the lock is released: closeNode() takes
    // mutex_ itself and erases from the map being walked.
    std::vector<int> open;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& [fd, descriptor] : descriptors_) open.push_back(fd);
    }
    for (int fd : open) closeNode(fd);
}

// Makes this object the kernel behind the V4L2 backend and takes the cameras off the virtual
// backend's own list. A second call changes nothing.
void FakeUvcvideo::install() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (installed_) return;
    tavrin::platform::v4l2::setKernel(this);
    virtualcam::setHiddenFromList(true);
    installed_ = true;
}

// Undoes install() but leaves open descriptors alone; closeNode() or the destructor ends those.
// Calling it without install() has no effect.
void FakeUvcvideo::uninstall() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!installed_) return;
    tavrin::platform::v4l2::setKernel(nullptr);
    virtualcam::setHiddenFromList(false);
    installed_ = false;
}

// The node stays visible in sysfs; opening it is what fails, with -EACCES.
void FakeUvcvideo::denyNode(int node) {
    std::lock_guard<std::mutex> guard(mutex_);
    deniedNodes_.insert(node);
}

// Adds a capture node of another driver and returns its number: 100 for the first, 101 for the
// next. It can be opened and answers VIDIOC_QUERYCAP, but no camera stands behind it.
int FakeUvcvideo::addForeignNode() {
    std::lock_guard<std::mutex> guard(mutex_);
    const int node = kForeignNodeBase + static_cast<int>(foreignNodes_.size());
    foreignNodes_.push_back(node);
    return node;
}

// Affects trees built from now on: the "serial" attribute disappears and the device descriptor's
// serial index becomes 0.
void FakeUvcvideo::setNoSerial(int32_t id) {
    std::lock_guard<std::mutex> guard(mutex_);
    noSerial_.insert(id);
}

// Changes the format that is announced. Frame bytes are not converted; deliver() copies them as
// they come.
void FakeUvcvideo::setFormatY16(bool y16) {
    std::lock_guard<std::mutex> guard(mutex_);
    formatY16_ = y16;
}

// The count goes down for frames that reach a buffer; dropped frames do not use it up. A new call
// replaces what was left.
void FakeUvcvideo::flagErrorFrames(uint32_t count) {
    std::lock_guard<std::mutex> guard(mutex_);
    errorFramesLeft_ = count;
}

void FakeUvcvideo::failClassDirectory(bool fail) {
    std::lock_guard<std::mutex> guard(mutex_);
    classDirectoryFails_ = fail;
}

// ioctl() counts before it looks up the descriptor, so failed calls are included. A request not
// seen yet gives 0.
uint64_t FakeUvcvideo::ioctlCount(unsigned long request) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = ioctlCounts_.find(request);
    return found != ioctlCounts_.end() ? found->second : 0;
}

// Frames that found no queued buffer, summed over the descriptors of this fake.
uint64_t FakeUvcvideo::droppedFrames() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return droppedFrames_;
}

size_t FakeUvcvideo::openDescriptors() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return descriptors_.size();
}

// ---------------------------------------------------------------------------
// sysfs

FakeUvcvideo::Tree FakeUvcvideo::buildTree() {
    std::vector<CameraSnapshot> cameras;
    // mutex_ comes before the backend's lock, the order used elsewhere here. Callers must not hold
    // mutex_ when they ask for a tree.
    std::lock_guard<std::mutex> guard(mutex_);
    {
        auto lock = virtualcam::lockState();
        for (const auto& camera : virtualcam::state().cameras) {
            // An unplugged camera has no sysfs entries. As the tree is built afresh for each
            // lookup, a plug or unplug shows at the next one.
            if (!camera->plugged) continue;
            CameraSnapshot s;
            s.id = camera->id;
            s.kind = camera->kind;
            s.name = utf8(camera->friendlyName);
            s.identity = camera->identity;
            s.nodes = static_cast<uint32_t>(camera->nodeTypes.size());
            s.extensionUnitNode = camera->extensionUnitNode;
            cameras.push_back(std::move(s));
        }
    }

    Tree tree;
    // Adds a directory and its parents: "/sys/class" first adds "/sys". The search starts at 1 to
    // pass the leading slash, and emplace leaves existing entries untouched.
    auto directory = [&](const std::string& path) {
        for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            tree.emplace(path.substr(0, slash), TreeEntry{});
        }
        tree.emplace(path, TreeEntry{});
    };
    auto file = [&](const std::string& path, std::string contents) {
        directory(path.substr(0, path.rfind('/')));
        tree[path] = TreeEntry{TreeEntry::Kind::File, std::move(contents)};
    };
    auto link = [&](const std::string& path, const std::string& target) {
        directory(path.substr(0, path.rfind('/')));
        tree[path] = TreeEntry{TreeEntry::Kind::Link, target};
    };

    // Both directories exist even without cameras, so an idle bus lists as empty and not as a
    // failure.
    directory(kClassDirectory);
    directory(kUvcDriver);
    for (const CameraSnapshot& camera : cameras) {
        const std::string usb = usbDeviceDirectory(camera.id);
        const bool hasSerial = noSerial_.count(camera.id) == 0;
        file(usb + "/idVendor", hex4(le16(&camera.identity[0])));
        file(usb + "/idProduct", hex4(le16(&camera.identity[2])));
        file(usb + "/bcdDevice", hex4(le16(&camera.identity[4])));
        if (hasSerial) {
            std::string serial;
            char digits[4];
            // Identity bytes 8 to 15 become 16 uppercase hex digits; digits has room for two of
            // them and the terminator.
            for (size_t i = 0; i < 8; ++i) {
                std::snprintf(digits, sizeof digits, "%02X", camera.identity[8 + i]);
                serial += digits;
            }
            file(usb + "/serial", serial + "\n");
        }
        file(usb + "/busnum", "1\n");
        file(usb + "/devnum", std::to_string(camera.id + 1) + "\n");
        file(usb + "/product", camera.name + "\n");
        file(usb + "/descriptors", usbDescriptors(camera, hasSerial));
        // Interface 0 is VideoControl and interface 1 VideoStreaming, as in the descriptors. Both
        // link to the uvcvideo driver.
        for (int number = 0; number < 2; ++number) {
            const std::string interface = interfaceDirectory(camera.id, number);
            file(interface + "/bInterfaceNumber", number == 0 ? "00\n" : "01\n");
            file(interface + "/bInterfaceClass", "0e\n");
            link(interface + "/driver", kUvcDriver);
        }
        // Two nodes per camera: index 0 captures video and index 1 carries metadata. openNode()
        // tells them apart by the odd node number, so captureNode() must yield even ones.
        for (int index = 0; index < 2; ++index) {
            const int node = captureNode(camera.id) + index;
            const std::string name = "video" + std::to_string(node);
            const std::string real = interfaceDirectory(camera.id, 0) + "/video4linux/" + name;
            // As in real sysfs, the class entry is a link to the node's directory below the
            // interface. Readers climb from there to the USB device's attributes.
            link(std::string(kClassDirectory) + "/" + name, real);
            file(real + "/name", camera.name + "\n");
            file(real + "/index", index == 0 ? "0\n" : "1\n");
            file(real + "/dev", "81:" + std::to_string(node) + "\n");
            link(real + "/device", interfaceDirectory(camera.id, 0));
        }
    }
    // Foreign nodes hang below a platform device with a different driver and no USB parent, so a
    // search for uvcvideo cameras has something to pass over.
    for (int node : foreignNodes_) {
        const std::string name = "video" + std::to_string(node);
        const std::string parent = "/sys/devices/platform/vivid." + std::to_string(node - kForeignNodeBase);
        const std::string real = parent + "/video4linux/" + name;
        link(std::string(kClassDirectory) + "/" + name, real);
        file(real + "/name", "vivid-00" + std::to_string(node - kForeignNodeBase) + "-vid-cap\n");
        file(real + "/index", "0\n");
        link(real + "/device", parent);
        link(parent + "/driver", "/sys/bus/platform/drivers/vivid");
        directory("/sys/bus/platform/drivers/vivid");
    }
    return tree;
}

// Walks the path part by part and follows links on the way, so the result names a real entry.
// Relative paths and missing parts fail, and resolved is then left unchanged.
bool FakeUvcvideo::resolve(const Tree& tree, const std::string& path, std::string& resolved) {
    if (path.empty() || path[0] != '/') return false;
    std::string current;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        // Goes up from the place the links led to, as the kernel does. From
        // /sys/class/video4linux/video0/device the link ends at interface 1-1:1.0 and ".." gives
        // .../usb1/1-1, where idVendor lives. Above the root it stays at the root.
        if (part == "..") {
            const size_t slash = current.rfind('/');
            current = slash == std::string::npos ? std::string() : current.substr(0, slash);
            continue;
        }
        current += "/" + part;
        for (int hops = 0;; ++hops) {
            auto found = tree.find(current);
            // More than eight links in a row fail, which also ends a loop of links.
            if (found == tree.end() || hops > 8) return false;
            if (found->second.kind != TreeEntry::Kind::Link) break;
            // The target replaces the whole path and its parent parts are not walked again, so
            // link targets must be free of links in their parents.
            current = found->second.contents;
        }
    }
    resolved = current.empty() ? "/" : current;
    return true;
}

bool FakeUvcvideo::listDirectory(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    // Built before mutex_ is taken below, since buildTree() locks it.
    const Tree tree = buildTree();
    std::string resolved;
    if (!resolve(tree, path, resolved)) return false;
    if (resolved == kClassDirectory) {
        // A fault set on the virtual device list stands for a bus that
        // cannot be listed at all: the class directory cannot be read.
        {
            auto lock = virtualcam::lockState();
            if (virtualcam::state().deviceListFault != platform::kOk) return false;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        if (classDirectoryFails_) return false;
        // A listing is where a rescan notices that a camera has gone, so the ownership and known
        // controls of departed presences are dropped here; mutex_ is held for it.
        dropGoneCameras();
    }
    auto found = tree.find(resolved);
    if (found == tree.end() || found->second.kind != TreeEntry::Kind::Directory) return false;
    const std::string prefix = resolved == "/" ? "/" : resolved + "/";
    // Paths under one prefix are neighbours in the ordered map. Deeper entries fall in the same
    // range and are filtered out by the slash in the rest: "video0" is kept, "a/b" is not.
    for (auto it = tree.lower_bound(prefix); it != tree.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it) {
        const std::string rest = it->first.substr(prefix.size());
        if (!rest.empty() && rest.find('/') == std::string::npos) names.push_back(rest);
    }
    return true;
}

// Follows links in the path and returns a file's whole contents. A directory or a missing path
// gives false and leaves contents as it was.
bool FakeUvcvideo::readFile(const std::string& path, std::string& contents) {
    const Tree tree = buildTree();
    std::string resolved;
    if (!resolve(tree, path, resolved)) return false;
    auto found = tree.find(resolved);
    if (found == tree.end() || found->second.kind != TreeEntry::Kind::File) return false;
    contents = found->second.contents;
    return true;
}

bool FakeUvcvideo::realPath(const std::string& path, std::string& resolved) {
    const Tree tree = buildTree();
    return resolve(tree, path, resolved);
}

// ---------------------------------------------------------------------------
// Descriptors and camera presence

std::shared_ptr<FakeUvcvideo::Descriptor> FakeUvcvideo::findDescriptor(int fd) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = descriptors_.find(fd);
    return found != descriptors_.end() ? found->second : nullptr;
}

// True once the camera is unplugged or is no longer the presence that was opened. It takes the
// backend's lock itself, so call it without that lock held; mutex_ may be held.
bool FakeUvcvideo::descriptorGone(const Descriptor& descriptor) {
    if (descriptor.foreign) return false;
    auto lock = virtualcam::lockState();
    return !descriptor.camera->isCurrent(descriptor.generation);
}

// The caller holds mutex_. A slot left by another presence of the same id is replaced, so a camera
// plugged again starts with no owner and no known controls. The reference may dangle once mutex_
// is released.
FakeUvcvideo::CameraState& FakeUvcvideo::cameraState(const Descriptor& descriptor) {
    std::unique_ptr<CameraState>& slot = cameras_[descriptor.cameraId];
    if (!slot || slot->camera.lock() != descriptor.camera || slot->generation != descriptor.generation) {
        slot = std::make_unique<CameraState>();
        slot->camera = descriptor.camera;
        slot->generation = descriptor.generation;
    }
    return *slot;
}

// The caller holds mutex_ but not the backend's lock, which is taken here for the whole sweep.
void FakeUvcvideo::dropGoneCameras() {
    auto lock = virtualcam::lockState();
    for (auto it = cameras_.begin(); it != cameras_.end();) {
        const auto camera = it->second->camera.lock();
        if (!camera || !camera->isCurrent(it->second->generation)) {
            it = cameras_.erase(it);
        } else {
            ++it;
        }
    }
}

int FakeUvcvideo::openNode(const std::string& path) {
    const std::string prefix = "/dev/video";
    // Accepts "/dev/video" followed by one to six digits. The limit keeps std::stoi from
    // overflowing, and "/dev/video" or "/dev/video1a" is -ENOENT.
    if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size() ||
        path.find_first_not_of("0123456789", prefix.size()) != std::string::npos || path.size() > prefix.size() + 6) {
        return -ENOENT;
    }
    const int node = std::stoi(path.substr(prefix.size()));
    auto descriptor = std::make_shared<Descriptor>();
    descriptor->node = node;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        dropGoneCameras();
        // Checked before the camera is looked up, so a denied node answers -EACCES even when no
        // camera has that number.
        if (deniedNodes_.count(node) != 0) return -EACCES;
        descriptor->foreign = std::find(foreignNodes_.begin(), foreignNodes_.end(), node) != foreignNodes_.end();
    }
    if (!descriptor->foreign) {
        // Nodes 0 and 1 belong to camera 1, nodes 4 and 5 to camera 3; the odd one is the metadata
        // node.
        descriptor->cameraId = node / 2 + 1;
        descriptor->metadata = node % 2 == 1;
        Status bindFault = platform::kOk;
        {
            auto lock = virtualcam::lockState();
            descriptor->camera = virtualcam::findCamera(descriptor->cameraId);
            // An id unknown to the bus has no node at all (-ENOENT), whereas a known camera that
            // is unplugged answers -ENODEV.
            if (!descriptor->camera) return -ENOENT;
            if (!descriptor->camera->plugged) return -ENODEV;
            // Generation, snapshot and bind fault are read in one hold of the lock, so they
            // describe the same presence of the camera.
            descriptor->generation = descriptor->camera->generation;
            const auto& camera = *descriptor->camera;
            descriptor->snapshot.id = camera.id;
            descriptor->snapshot.kind = camera.kind;
            descriptor->snapshot.name = utf8(camera.friendlyName);
            descriptor->snapshot.identity = camera.identity;
            descriptor->snapshot.nodes = static_cast<uint32_t>(camera.nodeTypes.size());
            descriptor->snapshot.extensionUnitNode = camera.extensionUnitNode;
            bindFault = camera.fault(TAV_VIRTUAL_FAULT_BIND_FILTER);
        }
        // What the virtual moniker's bind does: the filter of this presence,
        // unless a test made binding fail.
        if (bindFault != platform::kOk) return errnoFromStatus(bindFault);
        descriptor->filter = Ref<platform::CaptureFilter>(
            new (std::nothrow) virtualcam::VirtualCaptureFilter(descriptor->camera, descriptor->generation));
        if (!descriptor->filter) return -ENOMEM;
        // A failure here (the control-interface fault) leaves the node
        // without extension-unit access: every query answers EIO.
        descriptor->filter->queryKsControl(descriptor->control.out());
    }
    // Semaphore mode makes a read take one unit, so the counter can match the finished buffers one
    // for one. Non-blocking mode is what lets drainEventFd() end.
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC | EFD_SEMAPHORE);
    if (fd < 0) return -errno;
    descriptor->fd = fd;
    std::lock_guard<std::mutex> guard(mutex_);
    // Registered last, so a failed open leaves nothing behind in the map.
    descriptors_[fd] = descriptor;
    return fd;
}

int FakeUvcvideo::closeNode(int fd) {
    std::shared_ptr<Descriptor> descriptor;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = descriptors_.find(fd);
        if (found == descriptors_.end()) return -EBADF;
        descriptor = found->second;
        // Out of the map first: new calls with this number get -EBADF, while a call already
        // running keeps the object alive through its own shared pointer.
        descriptors_.erase(found);
    }
    // Waits for a VIDIOC_STREAMON or VIDIOC_STREAMOFF in progress before the graph is taken down.
    std::lock_guard<std::mutex> streamGuard(descriptor->streamMutex);
    stopStream(*descriptor);
    descriptor->filter.reset();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        descriptor->buffers.clear();  // a buffer still mapped lives on until unmapped
        descriptor->control.reset();
        auto found = cameras_.find(descriptor->cameraId);
        // Ownership is given up before the number is closed, because the kernel may hand the same
        // number to the next open, which would then pass for the owner.
        if (!descriptor->foreign && found != cameras_.end() && found->second->owner == fd) found->second->owner = -1;
    }
    ::close(fd);
    return 0;
}

// ---------------------------------------------------------------------------
// ioctl

int FakeUvcvideo::ioctl(int fd, unsigned long request, void* argument) {
    std::shared_ptr<Descriptor> descriptor;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++ioctlCounts_[request];
        auto found = descriptors_.find(fd);
        if (found == descriptors_.end()) return -EBADF;
        descriptor = found->second;
        // A camera that has gone answers -ENODEV to whatever is asked, before the argument is
        // looked at.
        if (descriptorGone(*descriptor)) return -ENODEV;
    }
    if (argument == nullptr) return -EFAULT;
    Descriptor& d = *descriptor;
    // The one request that foreign and metadata nodes answer too, since it is how a caller learns
    // what a node is.
    if (request == VIDIOC_QUERYCAP) return queryCapabilities(d, argument);
    if (d.foreign) return -ENOTTY;
    if (d.metadata) return request == UVCIOC_CTRL_QUERY ? -ENOTTY : -EINVAL;
    switch (request) {
        case VIDIOC_ENUM_FMT:
        case VIDIOC_ENUM_FRAMESIZES:
        case VIDIOC_ENUM_FRAMEINTERVALS:
        case VIDIOC_G_FMT:
        case VIDIOC_TRY_FMT:
        case VIDIOC_S_FMT:
        case VIDIOC_G_PARM:
        case VIDIOC_S_PARM:
            return formatIoctl(d, request, argument);
        case VIDIOC_REQBUFS:
            return requestBuffers(d, argument);
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF:
        case VIDIOC_DQBUF:
            return bufferIoctl(d, request, argument);
        case VIDIOC_STREAMON:
            return streamOn(descriptor, argument);
        case VIDIOC_STREAMOFF:
            return streamOff(descriptor, argument);
        case UVCIOC_CTRL_QUERY:
            return controlQuery(d, argument);
        default:
            return -ENOTTY;
    }
}

int FakeUvcvideo::queryCapabilities(Descriptor& d, void* argument) {
    auto* cap = static_cast<v4l2_capability*>(argument);
    std::memset(cap, 0, sizeof *cap);
    // Kernel version encoding, major << 16 | minor << 8: this reads as 6.1.0.
    cap->version = (6u << 16) | (1u << 8);
    if (d.foreign) {
        copyText(cap->driver, sizeof cap->driver, "vivid");
        copyText(cap->card, sizeof cap->card, "vivid");
        copyText(cap->bus_info, sizeof cap->bus_info, "platform:vivid-000");
        cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    copyText(cap->driver, sizeof cap->driver, "uvcvideo");
    copyText(cap->card, sizeof cap->card, d.snapshot.name);
    copyText(cap->bus_info, sizeof cap->bus_info, "usb-fake-1-" + std::to_string(d.cameraId));
    // capabilities describes the whole device and is the same on both nodes, so a caller has to
    // use device_caps to tell the capture node from the metadata node.
    cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_META_CAPTURE | V4L2_CAP_DEVICE_CAPS;
    cap->device_caps = (d.metadata ? V4L2_CAP_META_CAPTURE : V4L2_CAP_VIDEO_CAPTURE) | V4L2_CAP_STREAMING;
    return 0;
}

int FakeUvcvideo::formatIoctl(Descriptor& d, unsigned long request, void* argument) {
    std::lock_guard<std::mutex> guard(mutex_);
    const uint32_t pixelFormat = formatY16_ ? V4L2_PIX_FMT_Y16 : V4L2_PIX_FMT_YUYV;
    switch (request) {
        case VIDIOC_ENUM_FMT: {
            auto* desc = static_cast<v4l2_fmtdesc*>(argument);
            // With one format on offer, index 1 gives -EINVAL, the usual end of an enumeration.
            // Sizes and intervals end the same way.
            if (desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || desc->index != 0) return -EINVAL;
            const uint32_t index = desc->index;
            const uint32_t type = desc->type;
            std::memset(desc, 0, sizeof *desc);
            desc->index = index;
            desc->type = type;
            desc->pixelformat = pixelFormat;
            copyText(desc->description, sizeof desc->description, formatY16_ ? "16-bit Greyscale" : "YUYV 4:2:2");
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* size = static_cast<v4l2_frmsizeenum*>(argument);
            if (size->pixel_format != pixelFormat || size->index != 0) return -EINVAL;
            size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            size->discrete.width = kWidth;
            size->discrete.height = kHeight;
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* interval = static_cast<v4l2_frmivalenum*>(argument);
            if (interval->pixel_format != pixelFormat || interval->width != kWidth || interval->height != kHeight ||
                interval->index != 0) {
                return -EINVAL;
            }
            interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            // An interval is seconds per frame, the inverse of the rate, so numerator and
            // denominator trade places: a rate of 30/1 becomes 1/30.
            interval->discrete.numerator = virtualcam::kDefaultRateDenominator;
            interval->discrete.denominator = virtualcam::kDefaultRateNumerator;
            return 0;
        }
        case VIDIOC_G_PARM:
        case VIDIOC_S_PARM: {
            auto* parm = static_cast<v4l2_streamparm*>(argument);
            if (parm->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
            // The rate asked for by VIDIOC_S_PARM is overwritten with the default, so callers must
            // read back what they got.
            std::memset(&parm->parm.capture, 0, sizeof parm->parm.capture);
            parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            parm->parm.capture.timeperframe.numerator = virtualcam::kDefaultRateDenominator;
            parm->parm.capture.timeperframe.denominator = virtualcam::kDefaultRateNumerator;
            parm->parm.capture.readbuffers = 0;
            return 0;
        }
        // VIDIOC_G_FMT, VIDIOC_TRY_FMT and VIDIOC_S_FMT give the same answer: the requested size
        // and format are replaced by the fixed ones and not refused.
        default: {
            auto* format = static_cast<v4l2_format*>(argument);
            if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
            if (request == VIDIOC_S_FMT) {
                const CameraState& camera = cameraState(d);
                // The format is locked while buffers exist, whether another descriptor holds them
                // or this one does. Releasing them with a count of 0 unlocks it.
                if (camera.owner != -1 && (camera.owner != d.fd || !d.buffers.empty())) return -EBUSY;
            }
            std::memset(&format->fmt.pix, 0, sizeof format->fmt.pix);
            format->fmt.pix.width = kWidth;
            format->fmt.pix.height = kHeight;
            format->fmt.pix.pixelformat = pixelFormat;
            format->fmt.pix.field = V4L2_FIELD_NONE;
            format->fmt.pix.bytesperline = kWidth * 2;
            format->fmt.pix.sizeimage = kFrameBytes;
            format->fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
            return 0;
        }
    }
}

int FakeUvcvideo::requestBuffers(Descriptor& d, void* argument) {
    auto* request = static_cast<v4l2_requestbuffers*>(argument);
    if (request->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || request->memory != V4L2_MEMORY_MMAP) return -EINVAL;
    std::lock_guard<std::mutex> guard(mutex_);
    CameraState& camera = cameraState(d);
    // The first descriptor to get buffers owns the camera's stream until it frees them or closes.
    if (camera.owner != -1 && camera.owner != d.fd) return -EBUSY;
    if (d.streaming) return -EBUSY;
    d.buffers.clear();  // mapped ones stay alive until unmapped
    d.queued.clear();
    d.done.clear();
    // The done queue is empty now, so the counter must be too, or poll would report a frame that
    // VIDIOC_DQBUF cannot find.
    drainEventFd(d.fd);
    const uint32_t count = std::min(request->count, kMaxBuffers);
    for (uint32_t i = 0; i < count; ++i) {
        auto buffer = std::make_shared<Buffer>(i);
        // Out of memory undoes the whole request: the buffers made so far go and ownership is
        // released.
        if (buffer->memory == nullptr) {
            d.buffers.clear();
            camera.owner = -1;
            return -ENOMEM;
        }
        d.buffers.push_back(std::move(buffer));
    }
    // A count of 0 is the way to free buffers and hand the stream to another descriptor.
    camera.owner = count > 0 ? d.fd : -1;
    request->count = count;
    request->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
    return 0;
}

int FakeUvcvideo::bufferIoctl(Descriptor& d, unsigned long request, void* argument) {
    auto* buf = static_cast<v4l2_buffer*>(argument);
    if (buf->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
    std::lock_guard<std::mutex> guard(mutex_);
    auto describe = [&](const Buffer& buffer) {
        const uint32_t index = buffer.index;
        std::memset(buf, 0, sizeof *buf);
        buf->index = index;
        buf->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf->memory = V4L2_MEMORY_MMAP;
        buf->length = kFrameBytes;
        buf->m.offset = index * kBufferStride;
        buf->field = V4L2_FIELD_NONE;
        buf->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
        if (buffer.mappings > 0) buf->flags |= V4L2_BUF_FLAG_MAPPED;
        if (buffer.queued) buf->flags |= V4L2_BUF_FLAG_QUEUED;
        if (buffer.done) buf->flags |= V4L2_BUF_FLAG_DONE;
        // Frame data is reported for a finished buffer, and for a dequeued one that still holds
        // bytes. A queued buffer reports none, as its old frame is about to be overwritten.
        if (buffer.done || (!buffer.queued && buffer.bytesUsed > 0)) {
            buf->bytesused = buffer.bytesUsed;
            buf->sequence = buffer.sequence;
            buf->timestamp = buffer.timestamp;
            if (buffer.error) buf->flags |= V4L2_BUF_FLAG_ERROR;
        }
    };
    if (request == VIDIOC_DQBUF) {
        if (buf->memory != V4L2_MEMORY_MMAP || !d.streaming) return -EINVAL;
        // Does not block: with no finished frame the caller gets -EAGAIN and is expected to poll.
        if (d.done.empty()) return -EAGAIN;
        Buffer& buffer = *d.buffers[d.done.front()];
        d.done.pop_front();
        uint64_t value = 0;
        // Takes one unit off the counter for the buffer just removed, so that poll stays readable
        // exactly while finished buffers remain.
        if (::read(d.fd, &value, sizeof value) < 0) {
        }
        // Cleared before describe(), so the answer shows the buffer as the application's, without
        // the DONE or QUEUED flag.
        buffer.done = false;
        buffer.queued = false;
        describe(buffer);
        return 0;
    }
    if (buf->index >= d.buffers.size()) return -EINVAL;
    Buffer& buffer = *d.buffers[buf->index];
    if (request == VIDIOC_QUERYBUF) {
        describe(buffer);
        return 0;
    }
    // VIDIOC_QBUF
    if (buf->memory != V4L2_MEMORY_MMAP || buffer.queued || buffer.done) return -EINVAL;
    buffer.queued = true;
    buffer.bytesUsed = 0;
    buffer.error = false;
    d.queued.push_back(buffer.index);
    // Wakes deliver(), which may be holding a frame until a buffer comes back.
    bufferQueued_.notify_all();
    describe(buffer);
    return 0;
}

int FakeUvcvideo::streamOn(const std::shared_ptr<Descriptor>& descriptor, void* argument) {
    if (*static_cast<int*>(argument) != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
    Descriptor& d = *descriptor;
    std::lock_guard<std::mutex> streamGuard(d.streamMutex);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Starting a running stream succeeds and leaves it as it is.
        if (d.streaming) return 0;
        if (d.buffers.empty()) return -EINVAL;
        // Buffers alone are not enough: the descriptor must still own the camera's current
        // presence.
        if (cameraState(d).owner != d.fd) return -EBUSY;
        d.streaming = true;  // before the graph runs, so that its first frame finds the stream on
        d.sequence = 0;
    }
    // Takes back the streaming flag set above. It locks mutex_, so it must be called with that
    // mutex released.
    auto fail = [&](Status status) {
        std::lock_guard<std::mutex> guard(mutex_);
        d.streaming = false;
        return errnoFromStatus(status);
    };
    if (!d.filter) return fail(platform::kFail);

    // The three-filter graph of the virtual backend, with this descriptor's
    // receiver: the virtual camera's own frames, rate and faults.
    auto receiver = std::make_unique<Receiver>(*this, d);
    Ref<platform::CaptureGraph> graph;
    Ref<platform::MediaControl> media;
    const Status status = runVirtualGraph(d.filter.get(), receiver.get(), graph, media);
    if (platform::failed(status)) return fail(status);
    d.receiver = std::move(receiver);
    d.graph = std::move(graph);
    d.media = std::move(media);
    return 0;
}

int FakeUvcvideo::streamOff(const std::shared_ptr<Descriptor>& descriptor, void* argument) {
    if (*static_cast<int*>(argument) != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
    std::lock_guard<std::mutex> streamGuard(descriptor->streamMutex);
    // Also succeeds when nothing runs, and takes queued buffers back, so they have to be queued
    // again before the next start.
    stopStream(*descriptor);
    return 0;
}

// The caller holds streamMutex and not mutex_. It may run on a descriptor that was not started.
void FakeUvcvideo::stopStream(Descriptor& d) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // First of all, with the wake-up: a deliver() waiting for a buffer sees the flag and
        // returns, so that the stop below need not sit out its two seconds.
        d.streaming = false;
        bufferQueued_.notify_all();
    }
    // Outside the state mutex: the stop waits for a delivery in progress,
    // which may be waiting for that mutex.
    if (d.media) d.media->stop();
    // The graph is released before the receiver it calls into.
    d.media.reset();
    d.graph.reset();
    d.receiver.reset();
    std::lock_guard<std::mutex> guard(mutex_);
    // All buffers go back to the application, and finished frames that were not dequeued are lost.
    for (const auto& buffer : d.buffers) {
        buffer->queued = false;
        buffer->done = false;
    }
    d.queued.clear();
    d.done.clear();
    if (d.fd >= 0) drainEventFd(d.fd);
}

void FakeUvcvideo::deliver(Descriptor& d, const uint8_t* bytes, int32_t length) {
    std::unique_lock<std::mutex> guard(mutex_);
    if (!d.streaming) return;
    // A virtual camera at stream rate 0 delivers "as fast as the consumer
    // takes them": through the driver that means as fast as buffers come
    // back, so the frame waits for one (a paced camera drops it instead, as
    // a real one does). The wait ends when the stream stops or the camera
    // goes, and after two seconds at most.
    if (d.queued.empty() && !d.foreign && !descriptorGone(d)) {
        bool asFastAsTaken = false;
        {
            auto lock = virtualcam::lockState();
            asFastAsTaken = d.camera->stream.rateNumerator == 0;
        }
        // 400 slices of 5 ms make the two seconds. The short slices are needed because an unplug
        // does not signal bufferQueued_; a stop or a queued buffer does.
        for (int slice = 0; asFastAsTaken && slice < 400 && d.streaming && d.queued.empty(); ++slice) {
            // Releases mutex_ while waiting, so VIDIOC_QBUF and stopStream() can get in; the loop
            // condition is tested again after it.
            bufferQueued_.wait_for(guard, std::chrono::milliseconds(5));
            if (descriptorGone(d)) break;
        }
        if (!d.streaming) return;
    }
    // Advanced before the drop check, so a lost frame leaves a gap: if frame 2 finds no buffer,
    // the application sees 0, 1, 3.
    const uint32_t sequence = d.sequence++;
    if (d.queued.empty()) {
        ++droppedFrames_;
        return;
    }
    Buffer& buffer = *d.buffers[d.queued.front()];
    d.queued.pop_front();
    // A negative length counts as an empty frame; converted directly it would become a huge
    // unsigned size.
    const uint32_t available = length > 0 ? static_cast<uint32_t>(length) : 0;
    const uint32_t n = std::min(available, kFrameBytes);
    if (bytes != nullptr && n > 0) std::memcpy(buffer.memory, bytes, n);
    buffer.bytesUsed = n;
    buffer.sequence = sequence;
    // A 12000-byte frame is stored as its first 10240 bytes and flagged.
    buffer.error = available > kFrameBytes;  // an overflowing payload, as uvcvideo flags it
    if (errorFramesLeft_ > 0) {
        --errorFramesLeft_;
        buffer.error = true;
    }
    struct timespec now {};
    // CLOCK_MONOTONIC, because describe() announces monotonic timestamps.
    clock_gettime(CLOCK_MONOTONIC, &now);
    buffer.timestamp.tv_sec = now.tv_sec;
    buffer.timestamp.tv_usec = now.tv_nsec / 1000;
    buffer.queued = false;
    buffer.done = true;
    d.done.push_back(buffer.index);
    const uint64_t one = 1;
    // One unit per finished buffer, written under mutex_ together with the queue entry; this is
    // what makes poll() report the descriptor readable.
    if (::write(d.fd, &one, sizeof one) < 0) {
    }
}

int FakeUvcvideo::controlQuery(Descriptor& d, void* argument) {
    auto* query = static_cast<uvc_xu_control_query*>(argument);
    const CameraSnapshot& camera = d.snapshot;
    // With four nodes, units 3 to 6 exist. The lower bound is tested first, so that the
    // subtraction below cannot wrap.
    if (query->unit < kFirstUnitId || query->unit - kFirstUnitId >= camera.nodes) return -ENOENT;
    const uint32_t node = query->unit - kFirstUnitId;
    const bool command = isCommandUnit(camera, node);
    const uint8_t controls = command ? kCommandControls : kDecoyControls;
    if (query->selector < 1 || query->selector > controls) return -ENOENT;
    const uint16_t length = command ? kCommandControlLengths[query->selector] : kDecoyControlLength;

    // Size the caller must pass: the control's length for data, 2 bytes for the length query and 1
    // for the info query. Any other size is -ENOBUFS.
    uint16_t wantedSize = length;
    bool write = false;
    bool withBuffer = true;
    switch (query->query) {
        case UVC_GET_LEN:
            wantedSize = 2;
            // Length and info queries send no data buffer to the device; their answer is written
            // from the result further down.
            withBuffer = false;
            break;
        case UVC_GET_INFO:
            wantedSize = 1;
            withBuffer = false;
            break;
        case UVC_SET_CUR:
            write = true;
            break;
        case UVC_GET_CUR:
        case UVC_GET_MIN:
        case UVC_GET_MAX:
        case UVC_GET_RES:
        case UVC_GET_DEF:
            break;
        default:
            return -EBADRQC;
    }
    if (query->size != wantedSize) return -ENOBUFS;
    if (query->data == nullptr) return -EFAULT;

    Ref<platform::KsControl> control;
    bool known = false;
    const std::pair<uint8_t, uint8_t> key(query->unit, query->selector);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (d.control) {
            // An extra reference for the local Ref, which releases it at the end. The request
            // below runs without mutex_, and closeNode() may drop the descriptor's reference
            // meanwhile.
            d.control->addRef();
            control = Ref<platform::KsControl>(d.control.get());
        }
        known = cameraState(d).knownControls.count(key) != 0;
    }
    // The control interface could not be had when the node was opened, or the node was closed in
    // the meantime.
    if (!control) return -EIO;
    if (known && query->query == UVC_GET_INFO) {  // uvcvideo answers it from the info it read
        query->data[0] = UVC_CONTROL_CAP_GET | UVC_CONTROL_CAP_SET;
        return 0;
    }

    uint8_t property[32] = {};
    const std::array<uint8_t, 16> set = unitSet(camera, node);
    std::memcpy(property, set.data(), 16);
    // The 32-byte request is the 16-byte set followed by four words: selector, get or set,
    // topology node, and zero.
    const uint32_t words[4] = {query->selector, write ? kPropertySet : kPropertyGet, node, 0};
    std::memcpy(property + 16, words, sizeof words);
    uint32_t returned = 0;
    // The command unit's firmware answers the length and info of controls
    // 2..12 from its declaration, without a request the camera logs; control
    // 1's length is the probe, which reaches the firmware (and its script).
    const bool reachesDevice = withBuffer || !command || query->selector == 1;
    // Without a data buffer the device is asked for the size, which comes back in returned. When
    // the device is not asked, returned stays 0 and the table's length is used below.
    const Status status = reachesDevice ? control->property(property, sizeof property,
                                                            withBuffer ? query->data : nullptr,
                                                            withBuffer ? query->size : 0, &returned)
                                        : platform::kMoreData;

    // A stall counts as an answer here: the device was there and refused, so the control becomes
    // known even though a data query still returns an error.
    const bool answered = platform::succeeded(status) || status == platform::kMoreData ||
                          status == virtualcam::kStalled;
    if (!known) {
        // This request stood for uvcvideo's read of the control's info. A
        // device not ready to answer leaves the control unknown (ENOENT,
        // asked again next time); so does any other failure, which keeps
        // its own errno so that a refusing unit is not taken for a busy one.
        if (status == platform::kNotReady) return -ENOENT;
        if (!answered) return errnoFromStatus(status);
        std::lock_guard<std::mutex> guard(mutex_);
        // Checked again because the camera may have gone during the request; cameraState() would
        // otherwise replace a newer presence's state with one for this stale descriptor.
        if (!descriptorGone(d)) cameraState(d).knownControls.insert(key);
    }
    switch (query->query) {
        case UVC_GET_LEN: {
            if (!answered) return errnoFromStatus(status);
            // The size the device reported wins over the table. It goes out low byte first: 38 is
            // stored as 26 00 in hex.
            const uint16_t reported = returned > 0 ? static_cast<uint16_t>(returned) : length;
            query->data[0] = static_cast<uint8_t>(reported & 0xFF);
            query->data[1] = static_cast<uint8_t>(reported >> 8);
            return 0;
        }
        case UVC_GET_INFO:
            if (!answered) return errnoFromStatus(status);
            query->data[0] = UVC_CONTROL_CAP_GET | UVC_CONTROL_CAP_SET;
            return 0;
        default:
            // Once the control is known, a device that is not ready gives -EBUSY here, unlike the
            // -ENOENT of the first request.
            return platform::succeeded(status) ? 0 : errnoFromStatus(status);
    }
}

// ---------------------------------------------------------------------------
// Buffers and poll

void* FakeUvcvideo::mapBuffer(int fd, size_t length, off_t offset, int* error) {
    auto fail = [&](int code) -> void* {
        if (error != nullptr) *error = code;
        return nullptr;
    };
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = descriptors_.find(fd);
    if (found == descriptors_.end()) return fail(-EBADF);
    Descriptor& d = *found->second;
    if (descriptorGone(d)) return fail(-ENODEV);
    // The offset has to be one that VIDIOC_QUERYBUF gave out, and the length may not exceed the
    // buffer length reported there, which is the frame and not the stride.
    if (offset < 0 || offset % kBufferStride != 0 || length == 0 || length > kFrameBytes) return fail(-EINVAL);
    const size_t index = static_cast<size_t>(offset / kBufferStride);
    if (index >= d.buffers.size()) return fail(-EINVAL);
    const std::shared_ptr<Buffer>& buffer = d.buffers[index];
    ++buffer->mappings;
    // A shared reference that keeps the memory valid after the descriptor frees its buffers.
    // Mapping the same buffer again returns the same address and raises the count.
    mappings_[buffer->memory] = buffer;
    return buffer->memory;
}

int FakeUvcvideo::unmapBuffer(void* address, size_t length) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = mappings_.find(address);
    if (found == mappings_.end() || length == 0 || length > kFrameBytes) return -EINVAL;
    // The last unmap drops this reference. If the descriptor has already let the buffer go, its
    // memory is freed here and the address must no longer be used.
    if (--found->second->mappings == 0) mappings_.erase(found);
    return 0;
}

int FakeUvcvideo::poll(struct pollfd* fds, nfds_t count, int timeoutMilliseconds) {
    using Clock = std::chrono::steady_clock;
    // A negative timeout means no limit, and the deadline is then not consulted.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds < 0 ? 0 : timeoutMilliseconds);
    for (;;) {
        // The wait is cut into 20 ms slices because an unplug does not touch the eventfd; the
        // descriptors are checked for it after each slice.
        int slice = 20;
        if (timeoutMilliseconds >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // The last slice is shortened to the time left, 7 ms for instance. A timeout of 0
            // gives a slice of 0, which is one check without waiting.
            slice = static_cast<int>(std::clamp<long long>(left, 0, 20));
        }
        int ready = ::poll(fds, count, slice);
        if (ready < 0) {
            // An interrupted wait starts again with the time left recomputed, so the caller does
            // not see -EINTR.
            if (errno == EINTR) continue;
            return -errno;
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            for (nfds_t i = 0; i < count; ++i) {
                auto found = descriptors_.find(fds[i].fd);
                if (found == descriptors_.end() || !descriptorGone(*found->second)) continue;
                // A descriptor the kernel already reported is in the count, so it is added only
                // when it had no events.
                if (fds[i].revents == 0) ++ready;
                // A vanished camera shows as error and hang-up, whether or not frames are still
                // waiting.
                fds[i].revents |= POLLERR | POLLHUP;
            }
        }
        if (ready > 0) return ready;
        if (timeoutMilliseconds >= 0 && Clock::now() >= deadline) return 0;
    }
}

}  // namespace tavrin_test
