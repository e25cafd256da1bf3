// tavrin-view's program: the window (or an off-screen surface), the camera
// or recording it shows, keys and mouse, snapshots, recording and the
// status lines.
#pragma once

namespace tavview {

int runViewer(int argc, const char* const* argv);

}  // namespace tavview
