// The fake uvcvideo on its own, driven through the kernel seam as the V4L2
// backend drives it: the sysfs tree and USB descriptors it presents for the
// virtual cameras, the node ioctls, streaming into mapped buffers with a
// real eventfd, the extension-unit queries forwarded to the virtual
// camera, and a camera that goes away under an open descriptor.
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/v4l2/kernel.h"
#include "platform/virtual/virtual_camera.h"
#include "support/fake_uvc/fake_uvcvideo.h"
#include "tavrin_virtual.h"

namespace {

using tavrin_test::FakeUvcvideo;
namespace platform = tavrin::platform;

// One frame as the format test negotiates it: 80 pixels x 2 bytes = 160 bytes per line, and 160 x
// 64 lines = 10240. Buffer lengths, supplied frames and unmap calls all have to agree with it.
constexpr uint32_t kFrameBytes = 10240;
// Kept in the byte order of the descriptor, so that memcmp can compare it directly with a unit's
// GUID field and with the set recorded in a logged request.
constexpr uint8_t kCommandSet[16] = {0xee, 0xc4, 0xa8, 0xec, 0x0a, 0xc9, 0x8f, 0x43,
                                     0xa6, 0x3f, 0xe6, 0x8a, 0xf2, 0x65, 0x93, 0xfe};
// A status handed to the virtual camera to make a request fail. The fake turns it into -ENOENT
// while a control is still unread and into -EBUSY once it has been read.
constexpr int32_t kNotReady = static_cast<int32_t>(0x80070015);
constexpr int32_t kUnspecified = static_cast<int32_t>(0x80004005);

// One extension unit as the VideoControl interface's descriptors declare it.
struct Unit {
    uint8_t id = 0;
    std::vector<uint8_t> guid;
    uint8_t controls = 0;
    // Stays 0 when the descriptor's control bitmap is not two bytes wide, which then fails the
    // comparison with 0x0FFF or 0x0003.
    uint16_t bmControls = 0;
};

// The defaults double as the answer for a blob that does not begin with a device descriptor: ids
// 0, no units and both flags false, so the expectations on the result fail instead of the parser.
struct ParsedDescriptors {
    uint16_t vendor = 0;
    uint16_t product = 0;
    bool totalLengthMatches = false;
    std::vector<Unit> units;
    bool sawStreamingHeader = false;
};

// Walks the descriptors blob by bLength: the device descriptor, the
// configuration, and the class-specific descriptors of the VideoControl
// interface up to the next interface descriptor.
ParsedDescriptors parseDescriptors(const std::string& blob) {
    ParsedDescriptors parsed;
    const auto* b = reinterpret_cast<const uint8_t*>(blob.data());
    const size_t size = blob.size();
    // A USB device descriptor is 18 bytes long and has type 1. The vendor and product reads below
    // rely on this check for their range.
    if (size < 18 || b[0] != 18 || b[1] != 1) return parsed;
    // USB fields are little-endian: the bytes 56 7A give 0x7A56. The shift binds tighter than the
    // or, so the high byte is moved before the two are joined.
    parsed.vendor = static_cast<uint16_t>(b[8] | b[9] << 8);
    parsed.product = static_cast<uint16_t>(b[10] | b[11] << 8);
    size_t at = 18;
    if (at + 9 <= size && b[at + 1] == 2) {
        // The configuration's total length counts its own descriptor and all that follow it, so
        // with a single configuration it must equal the blob without the 18 device bytes.
        parsed.totalLengthMatches = static_cast<size_t>(b[at + 2] | b[at + 3] << 8) == size - 18;
    }
    // Holds the subclass of the current interface if that is a video interface (1 control, 2
    // streaming), and -1 before the first interface or inside one of another class.
    int interfaceClass = -1;
    // A length below 2 ends the walk, since a zero length would keep it on the same spot for good.
    // A descriptor that runs past the end of the blob ends it too.
    while (at + 2 <= size && b[at] >= 2 && at + b[at] <= size) {
        const uint8_t* d = b + at;
        // The same class-specific subtype number means different things in the control and the
        // streaming interface, so the interface seen last has to be remembered to read the 0x24
        // descriptors that follow.
        if (d[1] == 0x04) {
            interfaceClass = d[5] == 0x0E ? d[6] : -1;
        } else if (d[1] == 0x24 && interfaceClass == 0x01 && d[2] == 0x06 && d[0] >= 24) {
            // The fields after the pin count shift with the number of input pins. With one pin,
            // the source id is at 22, the bitmap size at 23 and the bitmap itself at 24 and 25,
            // low byte first.
            Unit unit;
            unit.id = d[3];
            unit.guid.assign(d + 4, d + 20);
            unit.controls = d[20];
            const uint8_t pins = d[21];
            const uint8_t controlSize = d[22 + pins];
            if (controlSize == 2) unit.bmControls = static_cast<uint16_t>(d[23 + pins] | d[24 + pins] << 8);
            parsed.units.push_back(unit);
        } else if (d[1] == 0x24 && interfaceClass == 0x02 && d[2] == 0x01) {
            parsed.sawStreamingHeader = true;
        }
        at += d[0];
    }
    return parsed;
}

// Gives each test a fresh fake installed as the kernel seam, with no cameras plugged. The helpers
// use EXPECT rather than ASSERT where they return a value, because a fatal assertion needs a void
// function; a test therefore runs on after a helper has failed.
class FakeUvcTest : public ::testing::Test {
protected:
    void SetUp() override {
        TavVirtual_Reset();
        // Taken after the reset and before the fake exists. TearDown destroys the fake and resets
        // again before it compares, so both counts describe the same idle state and any difference
        // comes from the test.
        baseline_ = TavVirtual_LiveObjects();
        fake_ = std::make_unique<FakeUvcvideo>();
        fake_->install();
    }

    void TearDown() override {
        fake_.reset();  // closes what a test left open
        TavVirtual_Reset();
        EXPECT_EQ(TavVirtual_LiveObjects(), baseline_) << "virtual objects leaked or released twice";
    }

    FakeUvcvideo& fake() { return *fake_; }

    // The default camera with the serial bytes A0 to A7. They come back as the text
    // A0A1A2A3A4A5A6A7 in sysfs and from byte 8 on in the answer of control 1.
    static TavVirtualCamera thermal() {
        TavVirtualCamera camera;
        TavVirtual_DefaultCamera(&camera);
        for (int i = 0; i < 8; ++i) camera.serialNumber[i] = static_cast<uint8_t>(0xA0 + i);
        return camera;
    }

    // Two extension-unit nodes instead of the default three, and none that carries the command
    // set, although extensionUnitNode is 0. It still gets two video nodes, like the thermal
    // camera.
    static TavVirtualCamera webcam() {
        TavVirtualCamera camera = thermal();
        camera.kind = TAV_VIRTUAL_WEBCAM;
        camera.nodeCount = 2;
        camera.extensionUnitNode = 0;
        return camera;
    }

    static int32_t plug(const TavVirtualCamera& camera) {
        int32_t id = 0;
        EXPECT_EQ(TavVirtual_Plug(&camera, &id), TAV_OK);
        return id;
    }

    std::string read(const std::string& path) {
        std::string contents;
        EXPECT_TRUE(fake().readFile(path, contents)) << path;
        return contents;
    }

    // Gives a descriptor of the fake, or a negative errno value, since the seam returns errors
    // directly and does not set errno.
    int open(int node) { return fake().openNode("/dev/video" + std::to_string(node)); }

    // The query's size is the size of `data`, so a test provokes a length error just by passing a
    // vector of the wrong size. Answers are written into the same vector; the result is 0 or a
    // negative errno value.
    int xu(int fd, uint8_t unit, uint8_t selector, uint8_t query, std::vector<uint8_t>& data) {
        uvc_xu_control_query q{};
        q.unit = unit;
        q.selector = selector;
        q.query = query;
        q.size = static_cast<uint16_t>(data.size());
        q.data = data.data();
        return fake().ioctl(fd, UVCIOC_CTRL_QUERY, &q);
    }

    // Allocates, maps and queues `count` buffers; gives their addresses.
    std::vector<uint8_t*> prepareBuffers(int fd, uint32_t count) {
        // The order is the one V4L2 asks for: request, query the length and offset, map, then
        // queue. Streaming is left to the caller, who starts it once frames have somewhere to go.
        v4l2_requestbuffers request{};
        request.count = count;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        EXPECT_EQ(fake().ioctl(fd, VIDIOC_REQBUFS, &request), 0);
        EXPECT_EQ(request.count, count);
        std::vector<uint8_t*> mapped;
        for (uint32_t i = 0; i < request.count; ++i) {
            v4l2_buffer buffer{};
            buffer.index = i;
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            EXPECT_EQ(fake().ioctl(fd, VIDIOC_QUERYBUF, &buffer), 0);
            EXPECT_EQ(buffer.length, kFrameBytes);
            // Buffers lie 16384 bytes apart in the mapping offsets, a multiple of the page size
            // that is larger than a 10240 byte frame. Buffer 3 is therefore at 49152.
            EXPECT_EQ(buffer.m.offset, i * 16384u);
            int error = 0;
            void* address = fake().mapBuffer(fd, buffer.length, buffer.m.offset, &error);
            EXPECT_NE(address, nullptr) << error;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(address) % 4096, 0u);
            mapped.push_back(static_cast<uint8_t*>(address));
            EXPECT_EQ(fake().ioctl(fd, VIDIOC_QBUF, &buffer), 0);
        }
        return mapped;
    }

    // The length has to be the one that was mapped. Unmapping the same address a second time
    // answers -EINVAL, so the list must not be passed here twice.
    void unmapAll(const std::vector<uint8_t*>& mapped) {
        for (uint8_t* address : mapped) EXPECT_EQ(fake().unmapBuffer(address, kFrameBytes), 0);
    }

    // Waits for the next frame and dequeues it.
    v4l2_buffer nextFrame(int fd) {
        // The dequeued buffer belongs to the caller until requeue() gives it back, and the fake
        // cannot fill it in between. If no frame comes within five seconds the expectations fail
        // and the index stays 0.
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(fake().poll(&p, 1, 5000), 1);
        EXPECT_TRUE(p.revents & POLLIN);
        EXPECT_EQ(fake().ioctl(fd, VIDIOC_DQBUF, &buffer), 0);
        return buffer;
    }

    int requeue(int fd, const v4l2_buffer& done) {
        // Starts from an empty structure and takes over the index alone, so that flags, sequence
        // and length from the dequeue are not handed back to the driver.
        v4l2_buffer buffer{};
        buffer.index = done.index;
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        return fake().ioctl(fd, VIDIOC_QBUF, &buffer);
    }

    // STREAMON and STREAMOFF take a pointer to an int, so callers copy this value into a local
    // variable whose address they can pass.
    static int streamType() { return V4L2_BUF_TYPE_VIDEO_CAPTURE; }

    // `count` frames, each filled with its own index byte.
    static std::vector<uint8_t> numberedFrames(uint32_t count) {
        std::vector<uint8_t> frames(count * kFrameBytes);
        // Frame 0 is filled with 0x40, frame 1 with 0x41 and so on. A buffer that mixes two frames
        // or holds the wrong one thus differs from the expected bytes.
        for (uint32_t i = 0; i < count; ++i) std::memset(&frames[i * kFrameBytes], 0x40 + static_cast<int>(i), kFrameBytes);
        return frames;
    }

private:
    // Held by pointer so that TearDown can destroy it before the leak check, not after it as a
    // plain member would be.
    std::unique_ptr<FakeUvcvideo> fake_;
    uint32_t baseline_ = 0;
};

// ---------------------------------------------------------------------------
// sysfs

TEST_F(FakeUvcTest, InstallPutsTheFakeBehindTheBackendAndHidesTheVirtualList) {
    plug(thermal());
    EXPECT_EQ(&platform::v4l2::kernel(), &fake());
    platform::DeviceList* list = nullptr;
    // A camera is plugged throughout, so this refusal is due to the installed fake and not to an
    // empty list. The same call succeeds below once the fake is uninstalled.
    EXPECT_EQ(platform::virtualcam::createVirtualDeviceList(&list, false), platform::kFalse);
    fake().uninstall();
    EXPECT_NE(&platform::v4l2::kernel(), &fake());
    ASSERT_EQ(platform::virtualcam::createVirtualDeviceList(&list, false), platform::kOk);
    list->release();
}

TEST_F(FakeUvcTest, ClassDirectoryListsTwoNodesPerPluggedCamera) {
    const int32_t a = plug(thermal());
    plug(webcam());
    std::vector<std::string> names;
    ASSERT_TRUE(fake().listDirectory("/sys/class/video4linux", names));
    // Sorted because the order in which a directory is listed is not part of what the test checks.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"video0", "video1", "video2", "video3"}));

    // The second camera keeps video2 and video3: node numbers are not closed up when an earlier
    // camera goes.
    TavVirtual_Unplug(a);
    ASSERT_TRUE(fake().listDirectory("/sys/class/video4linux", names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"video2", "video3"}));

    const int foreign = fake().addForeignNode();
    ASSERT_TRUE(fake().listDirectory("/sys/class/video4linux", names));
    EXPECT_EQ(std::count(names.begin(), names.end(), "video" + std::to_string(foreign)), 1);

    fake().failClassDirectory(true);
    EXPECT_FALSE(fake().listDirectory("/sys/class/video4linux", names));
}

TEST_F(FakeUvcTest, RestartingCameraHasNoNodes) {
    const int32_t id = plug(thermal());
    // With -1 the camera is expected to stay away after the restart. The test of failed first use
    // passes 0 and then waits for the camera to return.
    TavVirtual_SetRestart(id, -1, nullptr);
    const int fd = open(0);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> word = {0x00, 0x80};  // configuration bit 15: restart
    // The first use of control 11 reads its info; the write goes through.
    EXPECT_EQ(xu(fd, 5, 11, UVC_SET_CUR, word), 0);
    std::vector<std::string> names;
    ASSERT_TRUE(fake().listDirectory("/sys/class/video4linux", names));
    EXPECT_TRUE(names.empty());
    // A restarting camera answers -ENODEV here, whereas one that was unplugged answers -ENOENT.
    // The descriptor opened before can still be closed in either case.
    EXPECT_EQ(open(0), -ENODEV);
    EXPECT_EQ(fake().closeNode(fd), 0);
}

TEST_F(FakeUvcTest, NodeAttributesAndUsbParent) {
    TavVirtualCamera camera = thermal();
    // The accented letter is one wide character and must come out as the two UTF-8 bytes C3 A9. In
    // the expected strings the escape ends where it should because the r after it is not a hex
    // digit.
    camera.friendlyName = L"Caméra 1";
    camera.releaseNumber = 0x0203;
    plug(camera);
    const std::string usb = "/sys/devices/fake/usb1/1-1";
    struct Case {
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"/sys/class/video4linux/video0/name", "Cam\xc3\xa9ra 1\n"},
        {"/sys/class/video4linux/video1/name", "Cam\xc3\xa9ra 1\n"},
        {"/sys/class/video4linux/video0/index", "0\n"},
        {"/sys/class/video4linux/video1/index", "1\n"},
        {usb + "/1-1:1.0/bInterfaceNumber", "00\n"},
        {usb + "/idVendor", "7a56\n"},
        {usb + "/idProduct", "2310\n"},
        {usb + "/bcdDevice", "0203\n"},
        {usb + "/serial", "A0A1A2A3A4A5A6A7\n"},
        {usb + "/busnum", "1\n"},
        {"/sys/class/video4linux/video0/device/../idVendor", "7a56\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.path), c.expected) << c.path;

    std::string resolved;
    ASSERT_TRUE(fake().realPath("/sys/class/video4linux/video1/device", resolved));
    EXPECT_EQ(resolved, usb + "/1-1:1.0");
    // The concatenation makes a new string for the input, so the result can be written over
    // `resolved`, which then serves as the next link's answer.
    ASSERT_TRUE(fake().realPath(resolved + "/driver", resolved));
    EXPECT_EQ(resolved, "/sys/bus/usb/drivers/uvcvideo");
    ASSERT_TRUE(fake().realPath("/sys/class/video4linux/video0", resolved));
    EXPECT_EQ(resolved, usb + "/1-1:1.0/video4linux/video0");
    EXPECT_FALSE(fake().realPath("/sys/class/video4linux/video7/device", resolved));

    // A camera without a serial number has no readable serial file at all, rather than an empty
    // one, and its other attributes stay as they were.
    fake().setNoSerial(1);
    std::string contents;
    EXPECT_FALSE(fake().readFile(usb + "/serial", contents));
    EXPECT_EQ(read(usb + "/idVendor"), "7a56\n");
}

// Foreign nodes stand for video devices that are not USB cameras: they have a device and a driver
// link, but no usb in the path and no interface number, and they report another driver. A scan
// must be able to pass over them.
TEST_F(FakeUvcTest, ForeignNodeHasNoUsbParent) {
    const int node = fake().addForeignNode();
    const std::string dir = "/sys/class/video4linux/video" + std::to_string(node);
    std::string resolved;
    ASSERT_TRUE(fake().realPath(dir + "/device", resolved));
    EXPECT_EQ(resolved.find("usb"), std::string::npos);
    ASSERT_TRUE(fake().realPath(dir + "/device/driver", resolved));
    EXPECT_NE(resolved, "/sys/bus/usb/drivers/uvcvideo");
    std::string contents;
    EXPECT_FALSE(fake().readFile(dir + "/device/bInterfaceNumber", contents));

    const int fd = open(node);
    ASSERT_GE(fd, 0);
    v4l2_capability cap{};
    ASSERT_EQ(fake().ioctl(fd, VIDIOC_QUERYCAP, &cap), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(cap.driver), "vivid");
    EXPECT_EQ(fake().closeNode(fd), 0);
}

TEST_F(FakeUvcTest, DescriptorsDeclareOneUnitPerNodeWithTheCommandSetOnTheExtensionUnit) {
    struct Case {
        const char* what;
        TavVirtualCamera camera;
        int commandNode;  // -1: none
    };
    TavVirtualCamera five = thermal();
    five.nodeCount = 5;
    five.extensionUnitNode = 1;
    const Case cases[] = {
        {"default thermal camera", thermal(), 2},
        {"five nodes, unit at node 1", five, 1},
        {"webcam", webcam(), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the camera of the case before, so that the fixed path usb1/1-1 refers to the one
        // plugged next.
        TavVirtual_Reset();
        plug(c.camera);
        const ParsedDescriptors parsed = parseDescriptors(read("/sys/devices/fake/usb1/1-1/descriptors"));
        EXPECT_EQ(parsed.vendor, 0x7A56);
        EXPECT_EQ(parsed.product, 0x2310);
        EXPECT_TRUE(parsed.totalLengthMatches);
        EXPECT_TRUE(parsed.sawStreamingHeader);
        ASSERT_EQ(parsed.units.size(), c.camera.nodeCount);
        for (uint32_t node = 0; node < c.camera.nodeCount; ++node) {
            const Unit& unit = parsed.units[node];
            // Unit ids start at 3, so unit = node + 3. The default camera has its command set at
            // node 2, which is why the query tests below address unit 5.
            EXPECT_EQ(unit.id, node + 3);
            const bool command = static_cast<int>(node) == c.commandNode;
            EXPECT_EQ(std::memcmp(unit.guid.data(), kCommandSet, 16) == 0, command) << "node " << node;
            // The bitmap and the count must agree: 0x0FFF has twelve bits set for selectors 1 to
            // 12, and 0x0003 has two for selectors 1 and 2.
            EXPECT_EQ(unit.bmControls, command ? 0x0FFF : 0x0003);
            EXPECT_EQ(unit.controls, command ? 12 : 2);
            for (uint32_t other = 0; other < node; ++other) EXPECT_NE(unit.guid, parsed.units[other].guid);
        }
    }
}

// ---------------------------------------------------------------------------
// Nodes and formats

TEST_F(FakeUvcTest, OpenAnswersByNode) {
    plug(thermal());
    fake().denyNode(1);
    EXPECT_EQ(open(1), -EACCES);
    // One camera takes video0 and video1, so video2 does not exist. That is told apart from node
    // 1, which exists but may not be opened.
    EXPECT_EQ(open(2), -ENOENT);
    EXPECT_EQ(fake().openNode("/dev/null"), -ENOENT);
    const int fd = open(0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fake().closeNode(fd), 0);
    // The fake forgets a descriptor when it is closed, so closing it twice is reported and does
    // not reach whatever opened next.
    EXPECT_EQ(fake().closeNode(fd), -EBADF);
}

TEST_F(FakeUvcTest, QueryCapabilitiesOfCaptureAndMetadataNodes) {
    plug(thermal());
    struct Case {
        int node;
        uint32_t deviceCaps;
    };
    // `capabilities` describes the whole device and is the same on both nodes; what a node itself
    // can do is in `device_caps`. Code that picks the capture node has to look at the latter.
    for (const Case& c : {Case{0, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING},
                          Case{1, V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING}}) {
        const int fd = open(c.node);
        ASSERT_GE(fd, 0);
        v4l2_capability cap{};
        ASSERT_EQ(fake().ioctl(fd, VIDIOC_QUERYCAP, &cap), 0);
        EXPECT_STREQ(reinterpret_cast<const char*>(cap.driver), "uvcvideo");
        EXPECT_STREQ(reinterpret_cast<const char*>(cap.card), "Virtual thermal camera");
        EXPECT_STREQ(reinterpret_cast<const char*>(cap.bus_info), "usb-fake-1-1");
        EXPECT_EQ(cap.capabilities,
                  V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_META_CAPTURE | V4L2_CAP_DEVICE_CAPS);
        EXPECT_EQ(cap.device_caps, c.deviceCaps);
        EXPECT_EQ(fake().closeNode(fd), 0);
    }
}

TEST_F(FakeUvcTest, FormatsAndFrameSizes) {
    plug(thermal());
    const int fd = open(0);
    ASSERT_GE(fd, 0);
    for (bool y16 : {false, true}) {
        SCOPED_TRACE(y16 ? "Y16" : "YUYV");
        // The format is switched while the descriptor is open, and the enumeration and S_FMT calls
        // that follow already answer with the new one. Index 1 fails in both cases, as each offers
        // a single format and size.
        fake().setFormatY16(y16);
        const uint32_t format = y16 ? V4L2_PIX_FMT_Y16 : V4L2_PIX_FMT_YUYV;
        v4l2_fmtdesc desc{};
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        ASSERT_EQ(fake().ioctl(fd, VIDIOC_ENUM_FMT, &desc), 0);
        EXPECT_EQ(desc.pixelformat, format);
        desc.index = 1;
        EXPECT_EQ(fake().ioctl(fd, VIDIOC_ENUM_FMT, &desc), -EINVAL);

        v4l2_frmsizeenum size{};
        size.pixel_format = format;
        ASSERT_EQ(fake().ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size), 0);
        EXPECT_EQ(size.type, static_cast<uint32_t>(V4L2_FRMSIZE_TYPE_DISCRETE));
        EXPECT_EQ(size.discrete.width, 80u);
        EXPECT_EQ(size.discrete.height, 64u);
        size.index = 1;
        EXPECT_EQ(fake().ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size), -EINVAL);

        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Asks for a size the camera does not have. S_FMT corrects the request to 80 x 64 and
        // succeeds, as V4L2 drivers do, so a caller must read the structure back rather than trust
        // its own values.
        f.fmt.pix.width = 640;
        f.fmt.pix.height = 480;
        f.fmt.pix.pixelformat = format;
        ASSERT_EQ(fake().ioctl(fd, VIDIOC_S_FMT, &f), 0);
        EXPECT_EQ(f.fmt.pix.width, 80u);
        EXPECT_EQ(f.fmt.pix.height, 64u);
        EXPECT_EQ(f.fmt.pix.bytesperline, 160u);
        EXPECT_EQ(f.fmt.pix.sizeimage, kFrameBytes);
        EXPECT_EQ(f.fmt.pix.pixelformat, format);
    }
    v4l2_format meta{};
    meta.type = V4L2_BUF_TYPE_META_CAPTURE;
    EXPECT_EQ(fake().ioctl(fd, VIDIOC_G_FMT, &meta), -EINVAL);
    EXPECT_EQ(fake().closeNode(fd), 0);
}

// ---------------------------------------------------------------------------
// Streaming

TEST_F(FakeUvcTest, StreamsSuppliedFramesIntoQueuedBuffers) {
    const int32_t id = plug(thermal());
    const std::vector<uint8_t> frames = numberedFrames(3);
    ASSERT_EQ(TavVirtual_SetStreamFrames(id, frames.data(), kFrameBytes, 3, 1), TAV_OK);
    ASSERT_EQ(TavVirtual_SetStreamRate(id, 200, 1), TAV_OK);
    const int fd = open(0);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t*> mapped = prepareBuffers(fd, 4);
    int type = streamType();
    ASSERT_EQ(fake().ioctl(fd, VIDIOC_STREAMON, &type), 0);
    // Six frames come from three supplied ones, so n = 4 expects frame 1, filled with 0x41. The
    // sequence equals n as long as no frame is dropped, which is why there are four buffers and
    // each is requeued at once.
    for (uint32_t n = 0; n < 6; ++n) {
        const v4l2_buffer done = nextFrame(fd);
        EXPECT_EQ(done.bytesused, kFrameBytes);
        EXPECT_EQ(done.sequence, n);
        EXPECT_FALSE(done.flags & V4L2_BUF_FLAG_ERROR);
        EXPECT_EQ(std::memcmp(mapped[done.index], &frames[(n % 3) * kFrameBytes], kFrameBytes), 0) << n;
        EXPECT_EQ(requeue(fd, done), 0);
    }
    ASSERT_EQ(fake().ioctl(fd, VIDIOC_STREAMOFF, &type), 0);
    // Every buffer is back with the application, none done, the eventfd quiet.
    for (uint32_t i = 0; i < mapped.size(); ++i) {
        v4l2_buffer buffer{};
        buffer.index = i;
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        ASSERT_EQ(fake().ioctl(fd, VIDIOC_QUERYBUF, &buffer), 0);
        EXPECT_EQ(buffer.flags & (V4L2_BUF_FLAG_QUEUED | V4L2_BUF_FLAG_DONE), 0u);
        EXPECT_TRUE(buffer.flags & V4L2_BUF_FLAG_MAPPED);
    }
    // A zero timeout just looks at the state: a readiness signal left over from before STREAMOFF
    // would show up here as a readable descriptor.
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(fake().poll(&p, 1, 0), 0);
    unmapAll(mapped);
    EXPECT_EQ(fake().unmapBuffer(mapped[0], kFrameBytes), -EINVAL);
    EXPECT_EQ(fake().closeNode(fd), 0);
}

TEST_F(FakeUvcTest, StreamsTheSceneAsTheVirtualCameraRendersIt) {
    const int32_t id = plug(thermal());
    TavVirtualScene scene;
    TavVirtual_DefaultScene(&scene, 9);
    ASSERT_EQ(TavVirtual_SetStreamScene(id, &scene), TAV_OK);
    ASSERT_EQ(TavVirtual_SetStreamRate(id, 100, 1), TAV_OK);
    const int fd = open(0);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t*> mapped = prepareBuffers(fd, 8);
    int type = streamType();
    ASSERT_EQ(fake().ioctl(fd, VIDIOC_STREAMON, &type), 0);
    for (int n = 0; n < 3; ++n) {
        const v4l2_buffer done = nextFrame(fd);
        // The footer begins after 60 lines of 160 bytes, 9600 in all, and takes up the last four
        // lines.
        const uint8_t* footer = mapped[done.index] + 9600;
        // The clock is stored as two big-endian halves with the low half first: the bytes 27 C0 00
        // 09 give 0x000927C0 = 600000. It is read from the frame because the test cannot know when
        // the frame was rendered.
        const uint32_t clock = static_cast<uint32_t>(footer[2] << 8 | footer[3]) |
                               static_cast<uint32_t>(footer[4] << 8 | footer[5]) << 16;
        std::vector<uint8_t> expected(kFrameBytes);
        // Rendering with the frame's own sequence and clock makes the comparison exact, and keeps
        // it so even if a frame was dropped in between.
        ASSERT_EQ(TavVirtual_RenderSceneFrame(&scene, done.sequence, clock, expected.data(), kFrameBytes), TAV_OK);
        EXPECT_EQ(std::memcmp(mapped[done.index], expected.data(), kFrameBytes), 0) << n;
        EXPECT_EQ(requeue(fd, done), 0);
    }
    ASSERT_EQ(fake().ioctl(fd, VIDIOC_STREAMOFF, &type), 0);
    unmapAll(mapped);
    EXPECT_EQ(fake().closeNode(fd), 0);
}

TEST_F(FakeUvcTest, FramesWithoutAQueuedBufferAreDroppedAndFlaggedFramesCarryTheErrorFlag) {
    const int32_t id = plug(thermal());
    ASSERT_EQ(TavVirtual_SetStreamRate(id, 500, 1), TAV_OK);
    const int fd = open(0);
    ASSERT_GE(fd, 0);
    // A single buffer makes the drops certain: while the test holds it, the fake has no place for
    // the next frames.
    const std::vector<uint8_t*> mapped = prepareBuffers(fd, 1);
    fake().flagErrorFrames(1);
    int type = streamType();
    ASSERT_EQ(fake().ioctl(fd, VIDIOC_STREAMON, &type), 0);
    const v4l2_buffer first = nextFrame(fd);
    EXPECT_TRUE(first.flags & V4L2_BUF_FLAG_ERROR);
    // The only buffer is with the application: frames go nowhere meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fake().droppedFrames() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(fake().droppedFrames(), 2u);
    ASSERT_EQ(requeue(fd, first), 0);
    const v4l2_buffer second = nextFrame(fd);
    EXPECT_FALSE(second.flags & V4L2_BUF_FLAG_ERROR);
    // At least two frames were dropped while the buffer was held, so with first at 0 the second is
    // 3 or later.
    EXPECT_GT(second.sequence, first.sequence + 1);  // the dropped frames leave a gap
    v4l2_buffer none{};
    none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    none.memory = V4L2_MEMORY_MMAP;
    // The one buffer is again with the application, so nothing can be ready. The dequeue answers
    // at once instead of waiting for a frame.
    EXPECT_EQ(fake().ioctl(fd, VIDIOC_DQBUF, &none), -EAGAIN);
    unmapAll(mapped);
    EXPECT_EQ(fake().closeNode(fd), 0);  // stops the stream itself
    // Two successful dequeues and the one that answered -EAGAIN: failed calls are counted as well.
    EXPECT_GE(fake().ioctlCount(VIDIOC_DQBUF), 3u);
}

TEST_F(FakeUvcTest, OneDescriptorStreamsAtATime) {
    plug(thermal());
    const int first = open(0);
    const int second = open(0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    const std::vector<uint8_t*> mapped = prepareBuffers(first, 2);

    v4l2_requestbuffers request{};
    request.count = 2;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    // Allocating buffers is what makes a descriptor the owner, even before it streams. Others may
    // still read the format but not change it.
    EXPECT_EQ(fake().ioctl(second, VIDIOC_REQBUFS, &request), -EBUSY);
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    EXPECT_EQ(fake().ioctl(second, VIDIOC_S_FMT, &format), -EBUSY);
    EXPECT_EQ(fake().ioctl(second, VIDIOC_G_FMT, &format), 0);
    int type = streamType();
    // The second descriptor has no buffers of its own, and the expected answer is -EINVAL, not the
    // -EBUSY of the calls above.
    EXPECT_EQ(fake().ioctl(second, VIDIOC_STREAMON, &type), -EINVAL);

    // Giving the buffers back frees the camera for the other descriptor.
    unmapAll(mapped);
    // The count is left at 0, which in V4L2 means freeing the buffers. They are unmapped first,
    // and after that the other descriptor's request goes through.
    v4l2_requestbuffers release{};
    release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    release.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(fake().ioctl(first, VIDIOC_REQBUFS, &release), 0);
    EXPECT_EQ(fake().ioctl(second, VIDIOC_REQBUFS, &request), 0);
    EXPECT_EQ(fake().closeNode(first), 0);
    EXPECT_EQ(fake().closeNode(second), 0);
}

TEST_F(FakeUvcTest, RequestBuffersGrantsAtMostEightMmapBuffers) {
    plug(thermal());
    const int fd = open(0);
    ASSERT_GE(fd, 0);
    v4l2_requestbuffers request{};
    request.count = 20;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_USERPTR;
    EXPECT_EQ(fake().ioctl(fd, VIDIOC_REQBUFS, &request), -EINVAL);
    request.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(fake().ioctl(fd, VIDIOC_REQBUFS, &request), 0);
    EXPECT_EQ(request.count, 8u);
    int error = 0;
    // Eight buffers have the offsets 0 to 7 x 16384, so this offset of 131072 is the first one
    // past the last buffer. The errno value comes back negative through `error`.
    EXPECT_EQ(fake().mapBuffer(fd, kFrameBytes, 8 * 16384, &error), nullptr);
    EXPECT_EQ(error, -EINVAL);
    EXPECT_EQ(fake().closeNode(fd), 0);
}

// ---------------------------------------------------------------------------
// Extension-unit queries

TEST_F(FakeUvcTest, ControlQueriesReachTheExtensionUnit) {
    const int32_t id = plug(thermal());
    const int fd = open(0);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> length(2);
    ASSERT_EQ(xu(fd, 5, 1, UVC_GET_LEN, length), 0);
    EXPECT_EQ(length[0] | length[1] << 8, 24);
    std::vector<uint8_t> info(1);
    ASSERT_EQ(xu(fd, 5, 1, UVC_GET_INFO, info), 0);
    // In the UVC info byte, bit 0 says that the control can be read and bit 1 that it can be
    // written.
    EXPECT_EQ(info[0], 0x03);

    std::vector<uint8_t> flagLength(2);
    ASSERT_EQ(xu(fd, 5, 5, UVC_GET_LEN, flagLength), 0);
    EXPECT_EQ(flagLength[0] | flagLength[1] << 8, 34);
    EXPECT_EQ(TavVirtual_GetRequestCount(id), 1u) << "only control 1's length, the probe, reaches the camera";

    // Empties the log so that the read below is its entry 0 and the count after it covers that
    // request alone.
    TavVirtual_ClearRequests(id);
    std::vector<uint8_t> identity(24);
    ASSERT_EQ(xu(fd, 5, 1, UVC_GET_CUR, identity), 0);
    EXPECT_EQ(identity[0] | identity[1] << 8, 0x7A56);
    EXPECT_EQ(identity[2] | identity[3] << 8, 0x2310);
    EXPECT_EQ(identity[8], 0xA0);
    ASSERT_EQ(TavVirtual_GetRequestCount(id), 1u);
    TavVirtualRequest logged{};
    ASSERT_EQ(TavVirtual_GetRequest(id, 0, &logged), TAV_OK);
    EXPECT_EQ(std::memcmp(logged.set, kCommandSet, 16), 0);
    EXPECT_EQ(logged.control, 1u);
    EXPECT_EQ(logged.flags, 0x10000001u);
    // The unit number is translated back into the camera's node: 5 - 3 = 2.
    EXPECT_EQ(logged.node, 2u);
    EXPECT_EQ(logged.length, 24u);

    // The word travels low byte first: 34 12 is stored as 0x1234, and reading it back gives the
    // same two bytes.
    std::vector<uint8_t> word = {0x34, 0x12};
    ASSERT_EQ(xu(fd, 5, 11, UVC_SET_CUR, word), 0);
    uint16_t stored = 0;
    ASSERT_EQ(TavVirtual_GetConfigWord(id, &stored), TAV_OK);
    EXPECT_EQ(stored, 0x1234);
    std::vector<uint8_t> back(2);
    ASSERT_EQ(xu(fd, 5, 11, UVC_GET_CUR, back), 0);
    EXPECT_EQ(back, word);
    // Three length and info queries, two reads and one write, whether or not the camera saw them.
    EXPECT_EQ(fake().ioctlCount(UVCIOC_CTRL_QUERY), 6u);
    EXPECT_EQ(fake().closeNode(fd), 0);
}

TEST_F(FakeUvcTest, LengthOfControlOneIsTheFirmwaresProbe) {
    struct Case {
        const char* what;
        uint32_t notReady;
        int32_t finalStatus;
        int expected;
    };
    // Both a more-data status and plain success count as the control being there, with a length of
    // 24. In the last case the camera answers not ready once, and since a single request is
    // logged, the fake does not retry by itself.
    const Case cases[] = {
        {"more data", 0, static_cast<int32_t>(0x800700EA), 0},
        {"success", 0, 0, 0},
        {"another failure", 0, kUnspecified, -EIO},
        {"not ready", 1, 0, -ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TavVirtual_Reset();
        const int32_t id = plug(thermal());
        ASSERT_EQ(TavVirtual_SetProbe(id, c.notReady, c.finalStatus), TAV_OK);
        const int fd = open(0);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> length(2);
        EXPECT_EQ(xu(fd, 5, 1, UVC_GET_LEN, length), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(length[0] | length[1] << 8, 24);
        }
        ASSERT_EQ(TavVirtual_GetRequestCount(id), 1u);
        TavVirtualRequest probe{};
        ASSERT_EQ(TavVirtual_GetRequest(id, 0, &probe), TAV_OK);
        EXPECT_EQ(probe.hasBuffer, 0);
        EXPECT_EQ(probe.control, 1u);
        EXPECT_EQ(fake().closeNode(fd), 0);
    }
}

TEST_F(FakeUvcTest, ControlQueryErrors) {
    plug(thermal());
    const int fd = open(0);
    ASSERT_GE(fd, 0);
    struct Case {
        const char* what;
        uint8_t unit;
        uint8_t selector;
        uint8_t query;
        size_t size;
        int expected;
    };
    // Selectors are checked against the unit's declared bitmap, which ends at 12 for unit 5 and at
    // 2 for unit 3. Unit 3 does declare selector 1, but its first use fails because the camera
    // does not know the command set at that node.
    const Case cases[] = {
        {"unit below the first", 2, 1, UVC_GET_CUR, 24, -ENOENT},
        {"unit past the last node", 6, 1, UVC_GET_CUR, 24, -ENOENT},
        {"selector not declared", 5, 13, UVC_GET_CUR, 24, -ENOENT},
        {"decoy selector 3 not declared", 3, 3, UVC_GET_LEN, 2, -ENOENT},
        {"decoy unit does not know the command set", 3, 1, UVC_GET_LEN, 2, -ENOENT},
        {"wrong size for GET_CUR", 5, 1, UVC_GET_CUR, 23, -ENOBUFS},
        {"wrong size for SET_CUR", 5, 11, UVC_SET_CUR, 3, -ENOBUFS},
        {"wrong size for GET_LEN", 5, 1, UVC_GET_LEN, 4, -ENOBUFS},
        {"unknown query code", 5, 1, 0x99, 24, -EBADRQC},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data(c.size);
        EXPECT_EQ(xu(fd, c.unit, c.selector, c.query, data), c.expected) << c.what;
    }
    const int metadata = open(1);
    ASSERT_GE(metadata, 0);
    std::vector<uint8_t> data(24);
    // Extension-unit queries belong to the capture node; on the metadata node the ioctl itself is
    // unknown, whatever unit is named.
    EXPECT_EQ(xu(metadata, 5, 1, UVC_GET_CUR, data), -ENOTTY);
    EXPECT_EQ(fake().closeNode(metadata), 0);
    EXPECT_EQ(fake().closeNode(fd), 0);
}

TEST_F(FakeUvcTest, FailedFirstUseAnswersNoEntryUntilTheControlIsRead) {
    const int32_t id = plug(thermal());
    const int fd = open(0);
    ASSERT_GE(fd, 0);
    // Two failures for control 2. Each query below uses up one of them, because a control that
    // could not be read is tried again on the next query.
    ASSERT_EQ(TavVirtual_FailRequests(id, 2, 2, kNotReady), TAV_OK);
    std::vector<uint8_t> flag(1);
    EXPECT_EQ(xu(fd, 5, 2, UVC_GET_CUR, flag), -ENOENT);
    EXPECT_EQ(xu(fd, 5, 2, UVC_GET_CUR, flag), -ENOENT);
    // Another failure keeps its errno, and the control is still unread.
    ASSERT_EQ(TavVirtual_FailRequests(id, 2, 1, kUnspecified), TAV_OK);
    EXPECT_EQ(xu(fd, 5, 2, UVC_GET_CUR, flag), -EIO);
    ASSERT_EQ(TavVirtual_FailRequests(id, 2, 1, kNotReady), TAV_OK);
    EXPECT_EQ(xu(fd, 5, 2, UVC_GET_CUR, flag), -ENOENT);
    // The failures are used up, so this query reads the control and succeeds. From here on it
    // counts as read, and the same not-ready status gives -EBUSY in the cases below.
    EXPECT_EQ(xu(fd, 5, 2, UVC_GET_CUR, flag), 0);

    // Once read, the device's own answers come through as errno values.
    struct Case {
        int32_t status;
        int expected;
    };
    // The last status is not negative and therefore counts as success, even though it is not 0.
    for (const Case& c : {Case{kNotReady, -EBUSY}, Case{kUnspecified, -EIO}, Case{0x12345, 0}}) {
        ASSERT_EQ(TavVirtual_FailRequests(id, 2, 1, c.status), TAV_OK);
        EXPECT_EQ(xu(fd, 5, 2, UVC_GET_CUR, flag), c.expected) << std::hex << c.status;
    }

    // A camera that comes back is a new device: its controls are read again.
    ASSERT_EQ(TavVirtual_SetRestart(id, 0, nullptr), TAV_OK);
    std::vector<uint8_t> word = {0x00, 0x80};
    EXPECT_EQ(xu(fd, 5, 11, UVC_SET_CUR, word), 0);
    // The old descriptor belongs to the device that went away. It stays dead when the camera
    // returns, so it has to be closed and the node opened again.
    EXPECT_EQ(xu(fd, 5, 2, UVC_GET_CUR, flag), -ENODEV);
    EXPECT_EQ(fake().closeNode(fd), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (TavVirtual_IsPlugged(id) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const int again = open(0);
    ASSERT_GE(again, 0);
    // Had the fake kept what it knew from before the restart, this status would give -EBUSY. The
    // -ENOENT shows that the control counts as unread again.
    ASSERT_EQ(TavVirtual_FailRequests(id, 2, 1, kNotReady), TAV_OK);
    EXPECT_EQ(xu(again, 5, 2, UVC_GET_CUR, flag), -ENOENT);
    EXPECT_EQ(fake().closeNode(again), 0);
}

// ---------------------------------------------------------------------------
// A camera that goes away

TEST_F(FakeUvcTest, UnpluggedCameraAnswersNoDeviceAndWakesPollWithErrorAndHangUp) {
    const int32_t id = plug(thermal());
    const int fd = open(0);
    const int metadata = open(1);
    ASSERT_GE(fd, 0);
    ASSERT_GE(metadata, 0);
    const std::vector<uint8_t*> mapped = prepareBuffers(fd, 2);
    int type = streamType();
    ASSERT_EQ(fake().ioctl(fd, VIDIOC_STREAMON, &type), 0);

    // The delay lets streaming get going, so that the camera disappears under a running poll loop.
    // No fatal assertion may stand between here and the join, since destroying a thread that is
    // still joinable ends the process.
    std::thread unplugger([id] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        TavVirtual_Unplug(id);
    });
    int ready = 0;
    pollfd p{fd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Frames may arrive before the unplug, so the loop goes on until the hang-up. It requeues what
    // it dequeues, and does not check the dequeue because the camera can vanish between the poll
    // and the ioctl.
    while (!(p.revents & POLLHUP) && std::chrono::steady_clock::now() < deadline) {
        p.revents = 0;
        ready = fake().poll(&p, 1, 1000);
        if (p.revents & POLLIN) {
            v4l2_buffer done{};
            done.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            done.memory = V4L2_MEMORY_MMAP;
            if (fake().ioctl(fd, VIDIOC_DQBUF, &done) == 0) requeue(fd, done);
        }
    }
    unplugger.join();
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(p.revents & (POLLERR | POLLHUP), POLLERR | POLLHUP);

    v4l2_capability cap{};
    EXPECT_EQ(fake().ioctl(fd, VIDIOC_QUERYCAP, &cap), -ENODEV);
    EXPECT_EQ(fake().ioctl(metadata, VIDIOC_QUERYCAP, &cap), -ENODEV);
    std::vector<uint8_t> identity(24);
    EXPECT_EQ(xu(fd, 5, 1, UVC_GET_CUR, identity), -ENODEV);
    EXPECT_EQ(open(0), -ENOENT);

    // A poll over a gone node and an ordinary descriptor flags only the node.
    const int ordinary = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(ordinary, 0);
    pollfd both[2] = {{ordinary, POLLIN, 0}, {metadata, POLLIN, 0}};
    EXPECT_EQ(fake().poll(both, 2, 1000), 1);
    EXPECT_EQ(both[0].revents, 0);
    EXPECT_EQ(both[1].revents, POLLERR | POLLHUP);
    ::close(ordinary);
    // Mappings and descriptors outlive the camera: the application still has to give them back,
    // and both calls succeed on a gone device.
    unmapAll(mapped);
    EXPECT_EQ(fake().closeNode(fd), 0);
    EXPECT_EQ(fake().closeNode(metadata), 0);
    EXPECT_EQ(fake().openDescriptors(), 0u);
}

TEST_F(FakeUvcTest, ConcurrentQueriesStreamingAndUnplug) {
    const int32_t id = plug(thermal());
    ASSERT_EQ(TavVirtual_SetStreamRate(id, 1000, 1), TAV_OK);
    const int fd = open(0);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t*> mapped = prepareBuffers(fd, 3);
    int type = streamType();
    ASSERT_EQ(fake().ioctl(fd, VIDIOC_STREAMON, &type), 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // Each thread queries through a descriptor of its own while the main thread streams, and
        // falls back to the shared one if its open fails. The loop ends on the stop flag or on the
        // first failed query, which the unplug below brings about.
        threads.emplace_back([&] {
            const int own = open(0);
            std::vector<uint8_t> data(24);
            while (!stop.load() && xu(own >= 0 ? own : fd, 5, 1, UVC_GET_CUR, data) == 0) {
            }
            if (own >= 0) fake().closeNode(own);
        });
    }
    uint32_t frames = 0;
    while (frames < 20) {
        pollfd p{fd, POLLIN, 0};
        // A timeout leaves the loop, so a stalled stream shows up as a wrong frame count instead
        // of a test that hangs.
        if (fake().poll(&p, 1, 2000) <= 0) break;
        v4l2_buffer done{};
        done.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        done.memory = V4L2_MEMORY_MMAP;
        if (fake().ioctl(fd, VIDIOC_DQBUF, &done) == 0 && requeue(fd, done) == 0) ++frames;
    }
    EXPECT_EQ(frames, 20u);
    // Unplugged before the stop flag is set, so the threads may be in the middle of a query when
    // the camera goes. They are joined before the descriptor they may share is closed.
    TavVirtual_Unplug(id);
    stop.store(true);
    for (std::thread& thread : threads) thread.join();
    // Even STREAMOFF answers -ENODEV once the camera is gone, so cleanup cannot depend on it.
    // Unmapping and closing still work.
    EXPECT_EQ(fake().ioctl(fd, VIDIOC_STREAMOFF, &type), -ENODEV);
    unmapAll(mapped);
    EXPECT_EQ(fake().closeNode(fd), 0);
}

}  // namespace
