#pragma once

#include <functional>
#include <string>

namespace ge {
namespace utils {

/// Saves a rectangle of the next drawn frame to a PNG or JPEG file.
/// The rectangle is in frame points (window points at zoom 1), origin at the
/// bottom left; a width or height of 0 or less means the whole frame that way.
/// It is clipped to the frame buffer. Relative names go under the writable path.
/// afterCaptured runs on the main thread with (saved, output path); it does not
/// run when a capture is already waiting for its frame (the call is ignored).
/// Main thread only, with the event dispatcher connected.
void captureScreen(const std::function<void(bool, const std::string&)>& afterCaptured,
                   const std::string& filename, int x = 0, int y = 0, int width = 0,
                   int height = 0);
/// The reading and saving step of captureScreen, run right after the frame
/// was drawn (GL context current). A capture still being saved makes it fail
/// at once with (false, filename).
void onCaptureScreen(const std::function<void(bool, const std::string&)>& afterCaptured,
                     const std::string& filename, int x, int y, int width, int height);

}  // namespace utils
}  // namespace ge
