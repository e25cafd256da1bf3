/*
 * Keeps the program object on main's stack while the viewer runs.
 */
#include "../common/viewer_main.h"
#include "scope_intensity_program.h"

int main(int argc, char** argv) {
    viewer::ScopeIntensity app;
    return viewer::viewerMain(argc, argv, viewer::ScopeIntensity::kName, app.program());
}
