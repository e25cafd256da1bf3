// Building and releasing a camera handle's capture graph.
#pragma once

#include "platform/capture_graph.h"
#include "tavrin.h"

namespace tavrin {

// The first pin of `filter` whose connection state is `connected` and whose
// direction is `direction`, with the caller's reference: kOk. kNotFound
// (and null) when no pin matches or the search met a failure.
platform::Status findPin(platform::Filter* filter, bool connected, platform::PinDirection direction,
                         platform::Pin** pin);

// Joins the first free output pin of `upstream` to the first free input
// pin of `downstream` through the graph (which may place converters
// between them). The last status of the attempt.
platform::Status connectFilters(platform::CaptureGraph* graph, platform::Filter* upstream,
                                platform::Filter* downstream);

// The release steps of capture, after it was stopped: when a graph is
// present, the handle's capture filter, then the graph (which gives up the
// filters in it and ends every delivery), then the receiver. Nothing when
// no graph was set up. Used by TavLib_CaptureRelease and TavLib_Release.
void releaseCaptureGraph(TavDevice* handle);

struct FrameDelivery;
// A camera handle's frame delivery: run and stop of its capture graph.
extern const FrameDelivery kCameraDelivery;

}  // namespace tavrin
