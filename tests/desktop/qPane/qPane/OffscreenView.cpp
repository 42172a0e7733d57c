// Process set-up of the drawing tests, before any X call.
#include <X11/Xlib.h>

#include <cstdlib>

namespace {

// Mesa's own rasteriser threads synchronise outside what the thread checker sees.
const int g_oneRasteriser = setenv("LP_NUM_THREADS", "0", 0);
// Several threads use X in these programs.
const Status g_xThreads = XInitThreads();
// One connection held for the program's life keeps the server from resetting whenever the
// last window closes.
Display* const g_keepServer = XOpenDisplay(nullptr);

}  // namespace
