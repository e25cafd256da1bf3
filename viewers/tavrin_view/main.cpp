/*
 * Runs the whole viewer through runViewer and returns its exit status.
 */
#include "viewer_app.h"

int main(int argc, char** argv) { return tavview::runViewer(argc, argv); }
