// The V4L2 backend's capture graph: the camera's capture filter, a sample
// grabber and a null renderer joined by pins, as on every backend. Joining
// the capture pin opens a streaming descriptor on the camera's node and
// sets the 80 x 64 16-bit format; running maps four buffers and starts a
// delivery thread that hands each filled buffer, as it lies in the mapping
// (no copy), to the grabber's receiver; stopping wakes that thread through
// an eventfd, joins it and gives everything back.
//
// Locks: pinMutex() for the pins' connections and the graph's members; the
// graph's run lock serialises run and stop of one graph and is never held
// by the delivery thread.
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/pin_list.h"
#include "platform/v4l2/v4l2_objects.h"
#include "platform/v4l2/v4l2_pins.h"
#include "platform/v4l2/v4l2_status.h"

namespace tavrin::platform::v4l2 {

namespace {

// VFW_E_ALREADY_CONNECTED, VFW_E_INVALID_DIRECTION, VFW_E_NOT_IN_GRAPH.
constexpr Status kAlreadyConnected = static_cast<Status>(0x80040204);
constexpr Status kInvalidDirection = static_cast<Status>(0x80040208);
constexpr Status kNotInGraph = static_cast<Status>(0x8004025F);

constexpr uint32_t kFrameWidth = 80;
constexpr uint32_t kFrameLines = 64;  // 60 image lines and 4 footer lines
constexpr uint32_t kBufferCount = 4;

class V4l2SampleGrabber;
class V4l2CaptureGraph;

// The graph whose frames the calling thread delivers now, if any.
thread_local const V4l2CaptureGraph* deliveringGraph = nullptr;

class V4l2SampleGrabber final : public Counted<Filter> {
public:
    Status enumPins(PinEnumerator** pins) override {
        V4l2Pin* const list[] = {&input_, &output_};
        return enumeratePins(*this, list, 2, pins);
    }
    Status querySampleGrabber(SampleGrabber** grabber) override {
        if (grabber == nullptr) return kBadPointer;
        addRef();
        *grabber = &face_;
        return kOk;
    }

    SampleReceiver* receiver() const { return receiver_.load(std::memory_order_acquire); }
    int32_t whichMethod() const { return whichMethod_.load(std::memory_order_acquire); }
    V4l2Pin& input() { return input_; }

    static V4l2SampleGrabber* from(Filter& filter) { return dynamic_cast<V4l2SampleGrabber*>(&filter); }

private:
    class Face final : public SampleGrabber {
    public:
        explicit Face(V4l2SampleGrabber& owner) : owner_(owner) {}
        uint32_t addRef() override { return owner_.addRef(); }
        uint32_t release() override { return owner_.release(); }
        Status setCallback(SampleReceiver* receiver, int32_t whichMethod) override {
            if (whichMethod != 0 && whichMethod != 1) return kInvalidArgument;
            owner_.whichMethod_.store(whichMethod, std::memory_order_release);
            owner_.receiver_.store(receiver, std::memory_order_release);
            return kOk;
        }
        Status setBufferSamples(bool) override { return kOk; }

    private:
        V4l2SampleGrabber& owner_;
    };

    V4l2Pin input_{*this, PinDirection::Input};
    V4l2Pin output_{*this, PinDirection::Output};
    Face face_{*this};
    std::atomic<SampleReceiver*> receiver_{nullptr};
    std::atomic<int32_t> whichMethod_{0};
};

class V4l2NullRenderer final : public Counted<Filter> {
public:
    Status enumPins(PinEnumerator** pins) override {
        V4l2Pin* const list[] = {&input_};
        return enumeratePins(*this, list, 1, pins);
    }
    Status querySampleGrabber(SampleGrabber** grabber) override {
        if (grabber != nullptr) *grabber = nullptr;
        return kNoInterface;
    }

private:
    V4l2Pin input_{*this, PinDirection::Input};
};

// One delivered buffer, lent to the receiver for the call.
class MappedSample final : public MediaSample {
public:
    MappedSample(uint8_t* data, int32_t length) : data_(data), length_(length) {}
    Status getPointer(uint8_t** buffer) override {
        if (buffer == nullptr) return kBadPointer;
        *buffer = data_;
        return kOk;
    }
    int32_t getActualDataLength() override { return length_; }
    Status setTime(const int64_t*, const int64_t*) override { return kOk; }
    Status setSyncPoint(bool) override { return kOk; }
    Status setDiscontinuity(bool) override { return kOk; }

private:
    uint8_t* const data_;
    const int32_t length_;
};

// The streaming side of one camera node: its own descriptor with the
// format set, and while it streams the mapped buffers and the delivery
// thread. Made when the capture pin is joined (or again at the next run),
// given back at stop.
class StreamSession {
public:
    StreamSession(Kernel& kernel, int fd) : kernel_(kernel), fd_(fd) {}
    StreamSession(const StreamSession&) = delete;
    StreamSession& operator=(const StreamSession&) = delete;

    ~StreamSession() {
        halt();
        releaseBuffers();
        if (wakeFd_ >= 0) ::close(wakeFd_);
        kernel_.closeNode(fd_);
    }

    // Opens `devicePath` for streaming and sets the camera's 80 x 64
    // 16-bit format (YUYV or Y16, as the camera offers it).
    static Status open(Kernel& kernel, const std::string& devicePath, std::unique_ptr<StreamSession>& out) {
        const int fd = kernel.openNode(devicePath);
        if (fd < 0) return statusFromStreamErrno(-fd);
        std::unique_ptr<StreamSession> session(new (std::nothrow) StreamSession(kernel, fd));
        if (!session) {
            kernel.closeNode(fd);
            return kOutOfMemory;
        }
        if (Status status = session->setFormat(); failed(status)) return status;
        out = std::move(session);
        return kOk;
    }

    // Maps the buffers, queues them, starts the stream and the delivery
    // thread, which calls `grabber`'s receiver for each frame.
    Status start(V4l2SampleGrabber* grabber, const V4l2CaptureGraph* graph) {
        v4l2_requestbuffers request{};
        request.count = kBufferCount;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (int r = kernel_.ioctl(fd_, VIDIOC_REQBUFS, &request); r < 0) return statusFromStreamErrno(-r);
        buffersRequested_ = true;
        if (request.count == 0) return kOutOfMemory;
        try {
            for (uint32_t index = 0; index < request.count; ++index) {
                v4l2_buffer buffer{};
                buffer.index = index;
                buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                buffer.memory = V4L2_MEMORY_MMAP;
                if (int r = kernel_.ioctl(fd_, VIDIOC_QUERYBUF, &buffer); r < 0) return statusFromStreamErrno(-r);
                int error = 0;
                void* address = kernel_.mapBuffer(fd_, buffer.length, static_cast<off_t>(buffer.m.offset), &error);
                if (address == nullptr) return statusFromStreamErrno(-error);
                mappings_.push_back(Mapping{static_cast<uint8_t*>(address), buffer.length});
                if (int r = kernel_.ioctl(fd_, VIDIOC_QBUF, &buffer); r < 0) return statusFromStreamErrno(-r);
            }
        } catch (...) {
            return kOutOfMemory;
        }
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) return statusFromStreamErrno(errno);
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (int r = kernel_.ioctl(fd_, VIDIOC_STREAMON, &type); r < 0) return statusFromStreamErrno(-r);
        streaming_ = true;
        grabber->addRef();
        grabber_ = grabber;
        try {
            thread_ = std::thread([this, graph] { deliver(graph); });
        } catch (...) {
            return kOutOfMemory;
        }
        return kOk;
    }

    // Ends the delivery thread and waits for it (not on that thread
    // itself), then ends the stream.
    void halt() {
        stopping_.store(true, std::memory_order_release);
        if (wakeFd_ >= 0) {
            const uint64_t one = 1;
            ssize_t written;
            do {
                written = ::write(wakeFd_, &one, sizeof one);
            } while (written < 0 && errno == EINTR);
        }
        if (thread_.joinable()) thread_.join();
        if (streaming_) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            kernel_.ioctl(fd_, VIDIOC_STREAMOFF, &type);
            streaming_ = false;
        }
        if (grabber_ != nullptr) {
            grabber_->release();
            grabber_ = nullptr;
        }
    }

    bool onDeliveryThread() const { return thread_.joinable() && thread_.get_id() == std::this_thread::get_id(); }

    // For a session given up on its own delivery thread (inside a delivery):
    // the thread ends after the delivery in progress and destroys the
    // session itself.
    void endOnDeliveryThread() {
        stopping_.store(true, std::memory_order_release);
        selfOwned_ = true;
        thread_.detach();
    }

private:
    struct Mapping {
        uint8_t* address;
        uint32_t length;
    };

    Status setFormat() {
        for (uint32_t index = 0;; ++index) {
            v4l2_fmtdesc description{};
            description.index = index;
            description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            const int r = kernel_.ioctl(fd_, VIDIOC_ENUM_FMT, &description);
            if (r < 0) {
                // EINVAL ends the list; anything else is the device's answer.
                return r == -EINVAL ? kNoAcceptableFormat : statusFromStreamErrno(-r);
            }
            const uint32_t format = description.pixelformat;
            if (format != V4L2_PIX_FMT_YUYV && format != V4L2_PIX_FMT_Y16) continue;
            if (!offersFrameSize(format)) continue;
            v4l2_format wanted{};
            wanted.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            wanted.fmt.pix.width = kFrameWidth;
            wanted.fmt.pix.height = kFrameLines;
            wanted.fmt.pix.pixelformat = format;
            wanted.fmt.pix.field = V4L2_FIELD_NONE;
            if (int set = kernel_.ioctl(fd_, VIDIOC_S_FMT, &wanted); set < 0) return statusFromStreamErrno(-set);
            if (wanted.fmt.pix.width == kFrameWidth && wanted.fmt.pix.height == kFrameLines &&
                wanted.fmt.pix.pixelformat == format) {
                return kOk;
            }
        }
    }

    bool offersFrameSize(uint32_t format) {
        for (uint32_t index = 0;; ++index) {
            v4l2_frmsizeenum size{};
            size.index = index;
            size.pixel_format = format;
            if (kernel_.ioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &size) < 0) return false;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                if (size.discrete.width == kFrameWidth && size.discrete.height == kFrameLines) return true;
                continue;
            }
            const v4l2_frmsize_stepwise& s = size.stepwise;
            return s.min_width <= kFrameWidth && kFrameWidth <= s.max_width && s.min_height <= kFrameLines &&
                   kFrameLines <= s.max_height;
        }
    }

    void releaseBuffers() {
        for (const Mapping& mapping : mappings_) kernel_.unmapBuffer(mapping.address, mapping.length);
        mappings_.clear();
        if (buffersRequested_) {
            v4l2_requestbuffers request{};
            request.count = 0;
            request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            request.memory = V4L2_MEMORY_MMAP;
            kernel_.ioctl(fd_, VIDIOC_REQBUFS, &request);
            buffersRequested_ = false;
        }
    }

    // The delivery thread. It ends on a stop, when the device goes (ENODEV,
    // POLLERR or POLLHUP: the camera was unplugged) or on any other failure
    // of the stream, never waiting past the wake-up of a stop.
    void deliver(const V4l2CaptureGraph* graph) {
        deliveringGraph = graph;
        const auto started = std::chrono::steady_clock::now();
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        while (!stopping_.load(std::memory_order_acquire)) {
            fds[0].revents = 0;
            fds[1].revents = 0;
            if (kernel_.poll(fds, 2, -1) < 0) break;
            if (fds[1].revents != 0) break;
            if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
            if ((fds[0].revents & POLLIN) == 0) continue;
            if (!drain(started)) break;
        }
        deliveringGraph = nullptr;
        if (selfOwned_) delete this;
    }

    // Every buffer that is done, delivered and queued again; false when the
    // stream cannot go on.
    bool drain(std::chrono::steady_clock::time_point started) {
        while (!stopping_.load(std::memory_order_acquire)) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            const int r = kernel_.ioctl(fd_, VIDIOC_DQBUF, &buffer);
            if (r == -EAGAIN) return true;
            if (r < 0) return false;
            // A frame the camera marked damaged is not delivered.
            if ((buffer.flags & V4L2_BUF_FLAG_ERROR) == 0 && buffer.index < mappings_.size() && buffer.bytesused > 0) {
                const Mapping& mapping = mappings_[buffer.index];
                const uint32_t length = std::min(buffer.bytesused, mapping.length);
                SampleReceiver* receiver = grabber_->receiver();
                if (receiver != nullptr) {
                    const double seconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                    if (grabber_->whichMethod() == 1) {
                        receiver->BufferCB(seconds, mapping.address, static_cast<int32_t>(length));
                    } else {
                        MappedSample sample(mapping.address, static_cast<int32_t>(length));
                        receiver->SampleCB(seconds, &sample);
                    }
                }
            }
            if (kernel_.ioctl(fd_, VIDIOC_QBUF, &buffer) < 0) return false;
        }
        return true;
    }

    Kernel& kernel_;
    const int fd_;
    int wakeFd_ = -1;
    std::vector<Mapping> mappings_;
    bool buffersRequested_ = false;
    bool streaming_ = false;
    V4l2SampleGrabber* grabber_ = nullptr;  // one reference while streaming
    std::atomic<bool> stopping_{false};
    bool selfOwned_ = false;  // set and read on the delivery thread only
    std::thread thread_;
};

class MediaControlFace final : public MediaControl {
public:
    explicit MediaControlFace(V4l2CaptureGraph& owner) : owner_(owner) {}
    uint32_t addRef() override;
    uint32_t release() override;
    Status run() override;
    Status stop() override;

private:
    V4l2CaptureGraph& owner_;
};

class V4l2CaptureGraph final : public Counted<CaptureGraph> {
public:
    ~V4l2CaptureGraph() override {
        halt();
        std::vector<Filter*> members;
        {
            std::lock_guard<std::mutex> guard(pinMutex());
            for (const auto& [output, input] : connections_) {
                output->setPeer(nullptr);
                input->setPeer(nullptr);
            }
            connections_.clear();
            members.swap(filters_);
        }
        for (Filter* filter : members) filter->release();
    }

    Status addFilter(Filter* filter, const wchar_t*) override {
        if (filter == nullptr) return kBadPointer;
        try {
            std::lock_guard<std::mutex> guard(pinMutex());
            if (std::find(filters_.begin(), filters_.end(), filter) != filters_.end()) return kInvalidArgument;
            filters_.push_back(filter);
        } catch (...) {
            return kOutOfMemory;
        }
        filter->addRef();
        return kOk;
    }

    Status connect(Pin* output, Pin* input) override {
        V4l2Pin* out = output != nullptr ? V4l2Pin::from(output) : nullptr;
        V4l2Pin* in = input != nullptr ? V4l2Pin::from(input) : nullptr;
        if (out == nullptr || in == nullptr) return kBadPointer;
        std::shared_ptr<CameraNode> camera;
        {
            std::lock_guard<std::mutex> guard(pinMutex());
            if (!holds(&out->owner()) || !holds(&in->owner())) return kNotInGraph;
            if (out->direction() != PinDirection::Output || in->direction() != PinDirection::Input) {
                return kInvalidDirection;
            }
            if (out->peer() != nullptr || in->peer() != nullptr) return kAlreadyConnected;
            if (auto* capture = dynamic_cast<V4l2CaptureFilter*>(&out->owner()); capture != nullptr) {
                camera = capture->node();
            }
        }
        // The capture pin is joined once the camera has taken its format.
        if (camera) {
            std::lock_guard<std::mutex> runGuard(runMutex_);
            if (!prepared_) {
                if (Status status = StreamSession::open(camera->kernel, camera->devicePath, prepared_); failed(status)) {
                    return status;
                }
            }
        }
        std::lock_guard<std::mutex> guard(pinMutex());
        if (out->peer() != nullptr || in->peer() != nullptr) return kAlreadyConnected;
        try {
            connections_.emplace_back(out, in);
        } catch (...) {
            return kOutOfMemory;
        }
        out->setPeer(in);
        in->setPeer(out);
        return kOk;
    }

    Status queryMediaControl(MediaControl** control) override {
        if (control == nullptr) return kBadPointer;
        addRef();
        *control = &control_;
        return kOk;
    }

    Status run() {
        std::lock_guard<std::mutex> runGuard(runMutex_);
        if (stream_) return kOk;
        std::shared_ptr<CameraNode> camera;
        V4l2SampleGrabber* grabber = nullptr;
        {
            std::lock_guard<std::mutex> guard(pinMutex());
            for (Filter* member : filters_) {
                auto* capture = dynamic_cast<V4l2CaptureFilter*>(member);
                if (capture == nullptr) continue;
                camera = capture->node();
                V4l2Pin* peer = capture->capturePin().peer();
                grabber = peer != nullptr ? V4l2SampleGrabber::from(peer->owner()) : nullptr;
                break;
            }
        }
        if (!camera || grabber == nullptr) return kOk;  // nothing here makes frames for a receiver

        std::unique_ptr<StreamSession> session = std::move(prepared_);
        if (!session) {
            if (Status status = StreamSession::open(camera->kernel, camera->devicePath, session); failed(status)) {
                return status;
            }
        }
        if (Status status = session->start(grabber, this); failed(status)) return status;  // the session goes
        stream_ = std::move(session);
        return kOk;
    }

    Status stop() {
        if (deliveringGraph == this) return kPossibleDeadlock;
        halt();
        return kOk;
    }

private:
    void halt() {
        std::unique_ptr<StreamSession> session;
        {
            std::lock_guard<std::mutex> runGuard(runMutex_);
            session = std::move(stream_);
        }
        // Destroying the session stops and joins its delivery thread; on
        // that thread itself (the graph's last release from inside a
        // delivery) the thread ends after the delivery and takes the
        // session with it.
        if (session && session->onDeliveryThread()) {
            session.release()->endOnDeliveryThread();
            return;
        }
        session.reset();
    }

    // pinMutex() held.
    bool holds(const Filter* filter) const {
        return std::find(filters_.begin(), filters_.end(), filter) != filters_.end();
    }

    std::vector<Filter*> filters_;                                   // pinMutex()
    std::vector<std::pair<V4l2Pin*, V4l2Pin*>> connections_;        // pinMutex()
    MediaControlFace control_{*this};
    std::mutex runMutex_;
    std::unique_ptr<StreamSession> prepared_;  // run lock: format set, not streaming
    std::unique_ptr<StreamSession> stream_;    // run lock: streaming
};

uint32_t MediaControlFace::addRef() { return owner_.addRef(); }
uint32_t MediaControlFace::release() { return owner_.release(); }
Status MediaControlFace::run() { return owner_.run(); }
Status MediaControlFace::stop() { return owner_.stop(); }

}  // namespace

std::mutex& pinMutex() {
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

Status enumeratePins(Filter& owner, V4l2Pin* const* pins, size_t count, PinEnumerator** out) {
    return makePinList<Counted<PinEnumerator>>(owner, pins, count, out);
}

Status createV4l2CaptureGraph(CaptureGraph** graph) {
    if (graph == nullptr) return kBadPointer;
    *graph = new (std::nothrow) V4l2CaptureGraph;
    return *graph != nullptr ? kOk : kOutOfMemory;
}

Status createV4l2SampleGrabber(Filter** grabber) {
    if (grabber == nullptr) return kBadPointer;
    *grabber = new (std::nothrow) V4l2SampleGrabber;
    return *grabber != nullptr ? kOk : kOutOfMemory;
}

Status createV4l2NullRenderer(Filter** renderer) {
    if (renderer == nullptr) return kBadPointer;
    *renderer = new (std::nothrow) V4l2NullRenderer;
    return *renderer != nullptr ? kOk : kOutOfMemory;
}

}  // namespace tavrin::platform::v4l2
