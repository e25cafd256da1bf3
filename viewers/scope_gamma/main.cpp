/*
 * Keeps the program object on main's stack while the viewer runs.
 */
#include "../common/viewer_main.h"
#include "scope_gamma_program.h"

int main(int argc, char** argv) {
    viewer::ScopeGamma app;
    return viewer::viewerMain(argc, argv, viewer::ScopeGamma::kName, app.program());
}
