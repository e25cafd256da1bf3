/*
 * Keeps the program object on main's stack while the viewer runs.
 */
#include "../common/viewer_main.h"
#include "scope_filter_program.h"

int main(int argc, char** argv) {
    viewer::ScopeFilter app;
    return viewer::viewerMain(argc, argv, viewer::ScopeFilter::kName, app.program());
}
