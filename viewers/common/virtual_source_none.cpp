// The virtual camera source of a build whose library has no virtual camera:
// only a real camera can be shown.
#include "virtual_source.h"

namespace viewer {

VirtualSource::~VirtualSource() { unplug(); }

bool VirtualSource::plug(const ViewerOptions& options, std::string& error) {
    if (!options.virtualCamera) return true;
    error = "this build of the library has no virtual camera";
    return false;
}

void VirtualSource::unplug() { id_ = 0; }

}  // namespace viewer
