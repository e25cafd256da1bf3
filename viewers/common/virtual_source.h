// The virtual camera that --virtual and --replay plug in before the viewer
// looks for a camera, and that is unplugged again when the viewer ends.
#pragma once

#include <cstdint>
#include <string>

#include "options.h"

namespace viewer {

class VirtualSource {
public:
    VirtualSource() = default;
    ~VirtualSource();
    VirtualSource(const VirtualSource&) = delete;
    VirtualSource& operator=(const VirtualSource&) = delete;

    // Plugs the camera the options ask for (none without --virtual or
    // --replay). False with `error` set when it cannot be plugged.
    bool plug(const ViewerOptions& options, std::string& error);

private:
    void unplug();

    int32_t id_ = 0;  // the plugged virtual camera's id, 0 for none
};

}  // namespace viewer
