#pragma once
#include <string>

// Window captures, corner stamps, RGB pictures as PNG and a millisecond timing log.
// captureScreen and stampCornerImage run on the main thread; writeRGBToPNG and the
// timing log on any thread.
namespace KyUI {

/// Notification announcing a written capture: the file's path as string; int value 1
/// when asked with asDataObject.
constexpr int kCaptureMessage = 1004;

/// The capture folder: writable path + "dr/tmp/capture/".
std::string getCaptureFolder();
/// Captures the window rectangle (points, origin bottom left; 0 x 0 the whole window)
/// after the current frame into a JPEG: `path`, or the capture folder + time stamp +
/// ".jpg" when empty. The capture folder is made private (0700) and the file is made
/// readable by its owner only (0600): captures show patient images. When written,
/// kCaptureMessage is posted (queued); nothing when the capture fails or another one is
/// still pending.
void captureScreen(bool asDataObject, int x, int y, int width, int height, std::string path);
/// Draws the stamp (RGBA) into the bottom-right corner of the picture (RGB) and saves the
/// picture over itself: a sampled copy when scaledCopy (pictures whose shorter side is at
/// least 500 pixels; the stamp must be at least 300 x 300), else alpha blending (pictures
/// at least 350 x 100 that the stamp fits in). Otherwise the file is left as it was. The
/// stamped picture keeps the file's permissions.
void stampCornerImage(const std::string& picturePath, bool scaledCopy, const std::string& stampPath);
/// width x height RGB pixels, rows top to bottom, as an 8-bit RGB PNG (replaced
/// atomically), whatever the path's extension. false for a bad size or when writing fails.
bool writeRGBToPNG(int width, int height, const unsigned char* pixels, const char* path);
/// The same as stampCornerImage; mode 1 is the sampled copy, any other the blending.
inline void stampQRCode(const std::string& picturePath, int mode, const std::string& markPath) {
  stampCornerImage(picturePath, mode == 1, markPath);
}
/// The same as writeRGBToPNG.
inline bool saveRGBToPNG(int width, int height, const unsigned char* pixels,
                         const std::string& path) {
  return writeRGBToPNG(width, height, pixels, path.c_str());
}

/// "log start"; start time and last mark become now.
void logStart();
/// "label:ms since the last mark"; the mark becomes now.
void logMark(const std::string& label);
/// logMark("end"), then "Total:%i ms" since logStart.
void logEnd();

}  // namespace KyUI
