// Platform seam: the capture graph through which a camera delivers frames.
//
// Live capture is a three-filter graph: the device's capture filter, a
// Sample Grabber that hands every sample to the library's receiver, and a
// Null Renderer that ends the chain. Each operation below is one platform
// call (on Windows: CoCreateInstance of CLSID_FilterGraph, CLSID_SampleGrabber
// and CLSID_NullRenderer, IFilterGraph::AddFilter, IBaseFilter::EnumPins,
// IPin::ConnectedTo and QueryDirection, IGraphBuilder::Connect,
// ISampleGrabber::SetCallback and SetBufferSamples, IMediaControl::Run and
// Stop, the IMediaSample calls). The logic around them stays above the seam,
// in library/device/: the order in which the graph is built, the pin search,
// what a failure releases, which statuses count as success.
//
// Objects are reference counted as in platform/device.h (Ref<T> holds one
// reference for a scope). A pin, the sample-grabber interface of a grabber
// filter and the media control of a graph are faces of their owner: a
// reference to one keeps the owner alive.
//
// Ownership in a graph: addFilter gives the graph a reference of its own on
// the filter; releasing the last reference to the graph stops it if it
// runs (returning only when no delivery is in progress, like stop), breaks
// the connections of its pins and gives those references back.
//
// Threads: the graph's operations are called from application threads,
// one at a time for one graph (the capture exports are not called
// concurrently on one handle). Deliveries run on a thread of the platform.
// No operation calls back into the library except the deliveries, which
// hold no lock of the backend while they run; so a delivery may call any
// operation of the seam except stopping or releasing its own graph.
#pragma once

#include <cstdint>

#include "platform/device.h"
#include "platform/status.h"

namespace tavrin::platform {

// HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK): stop (or the last release) of
// a graph asked for on that graph's own delivery thread, which would wait
// for itself.
inline constexpr Status kPossibleDeadlock = static_cast<Status>(0x8007046B);

enum class PinDirection { Input, Output };

// A pin of a filter (IPin).
class Pin : public Object {
public:
    // The pin this one is connected to: kOk with *peer set (the caller's
    // reference), or kNotConnected with *peer null. Any thread; never
    // blocks. Another failure leaves *peer null.
    virtual Status connectedTo(Pin** peer) = 0;
    // The pin's direction. Any thread; never blocks.
    virtual Status queryDirection(PinDirection* direction) = 0;
};

// The pins of a filter, in the platform's order (IEnumPins).
class PinEnumerator : public Object {
public:
    // The next pin: kOk and the pin (the caller's reference); kFalse and
    // null after the last one. Any thread; never blocks.
    virtual Status next(Pin** pin) = 0;
};

// One sample, lent to the receiver for the duration of one delivery
// (IMediaSample). Its memory is the platform's own; it is not reference
// counted by the receiver and must not be used after the call returns.
class MediaSample {
public:
    // The first byte of the sample's data. Never blocks.
    virtual Status getPointer(uint8_t** buffer) = 0;
    // The number of valid bytes in the sample. Never blocks.
    virtual int32_t getActualDataLength() = 0;
    // Sets the start and stop times (100 ns units); both null clear them.
    virtual Status setTime(const int64_t* start, const int64_t* stop) = 0;
    virtual Status setSyncPoint(bool isSyncPoint) = 0;
    virtual Status setDiscontinuity(bool isDiscontinuity) = 0;

protected:
    ~MediaSample() = default;
};

// The receiver that a Sample Grabber calls for every sample
// (ISampleGrabberCB). The grabber takes no reference on it: whoever sets it
// keeps it alive until the graph that holds the grabber has been released.
class SampleReceiver {
public:
    // Called once per sample on the platform's delivery thread when the
    // receiver was set with whichMethod 0. `sampleTime` is the sample's
    // stream time in seconds.
    virtual Status SampleCB(double sampleTime, MediaSample* sample) = 0;
    // Called once per sample with the sample's bytes when the receiver was
    // set with whichMethod 1.
    virtual Status BufferCB(double sampleTime, uint8_t* buffer, int32_t length) = 0;

protected:
    ~SampleReceiver() = default;
};

// The sample-grabber interface of a Sample Grabber filter (ISampleGrabber).
class SampleGrabber : public Object {
public:
    // Sets the receiver (null: none) and which of its operations is called:
    // 0 SampleCB, 1 BufferCB. Any application thread; never blocks; takes
    // effect from the next sample on.
    virtual Status setCallback(SampleReceiver* receiver, int32_t whichMethod) = 0;
    // Whether the grabber keeps a copy of each sample for later reading
    // (the library never asks for one). Never blocks.
    virtual Status setBufferSamples(bool bufferSamples) = 0;
};

// The running state of a graph (IMediaControl, asked of the graph).
class MediaControl : public Object {
public:
    // Starts the stream. kOk; kFalse when the graph is still changing state
    // (it then runs as soon as it can); a failure when it cannot run (the
    // device has gone, is in use, or refuses). Running a running graph
    // answers kOk. Application thread; may block briefly.
    virtual Status run() = 0;
    // Stops the stream and returns only when no delivery is in progress;
    // none starts after it returned kOk. kOk also for a graph that does not
    // run; a failure when the graph could not be stopped (deliveries may
    // then go on until the graph is released); kPossibleDeadlock on the
    // graph's own delivery thread. Application thread; blocks for as long
    // as a delivery in progress takes.
    virtual Status stop() = 0;
};

// A filter graph (IGraphBuilder).
class CaptureGraph : public Object {
public:
    // Adds `filter` under `name` (the graph takes its own reference). A
    // failure when the filter is null (kBadPointer), already in a graph, or
    // its device refuses. Application thread; never blocks on the device.
    virtual Status addFilter(Filter* filter, const wchar_t* name) = 0;
    // Connects an output pin to an input pin of filters in this graph,
    // placing converting filters between them where the formats need it.
    // A failure when a pin is null, not in this graph, already connected,
    // of the wrong direction, or the formats cannot be joined. Application
    // thread; may block briefly while the device negotiates its format.
    virtual Status connect(Pin* output, Pin* input) = 0;
    // The graph's media control (the caller's reference). Never blocks.
    virtual Status queryMediaControl(MediaControl** control) = 0;
};

// The graph objects are made by the backend of the capture filter they
// serve: Backend::createCaptureGraph, createSampleGrabber and
// createNullRenderer (platform/backend.h).

}  // namespace tavrin::platform
