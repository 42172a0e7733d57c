/*
 * Captures the window to private files, stamps pictures in a corner, writes raw RGB as PNG and
 * logs elapsed times. A capture finishes later in a callback, which restricts the file and then
 * queues kCaptureMessage with its path. Stamping is a separate, synchronous step that loads both
 * images, changes the picture's pixels in memory and saves only if something was drawn. The timing
 * functions share two atomic time values, so marks from different threads measure against the same
 * previous mark.
 */
#include "public/kyui/KyCaptureFunctions.h"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/base/Log.h"
#include "engine/platform/Director.h"
#include "engine/platform/GLView.h"
#include "engine/platform/UtilsCapture.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyTimeFunctions.h"

namespace KyUI {
namespace {

std::atomic<uint64_t> s_logStart{0};
std::atomic<uint64_t> s_logMark{0};

uint64_t nowMilliseconds() { return getCurrentMicroseconds() / 1000; }

// Copies every t-th stamp pixel into a c x c square, with c * t equal to 300 in each case, which
// is why a stamp of 300 x 300 is enough. For a picture whose shorter side is 1000, s is 200, so c
// is 150 and t is 2.
bool copyScaled(ge::Image& picture, const ge::Image& stamp) {
  const int w = picture.getWidth();
  const int h = picture.getHeight();
  const int s = static_cast<int>(0.2 * (w < h ? w : h));
  if (s < 100) return false;
  const int c = s < 125 ? 100 : (s < 225 ? 150 : 300);
  const int t = s < 125 ? 3 : (s < 225 ? 2 : 1);
  const int sw = stamp.getWidth();
  if (sw < 300 || stamp.getHeight() < 300) return false;
  unsigned char* dst = picture.getData();
  const unsigned char* src = stamp.getData();
  for (int r = 0; r < c; ++r)
    for (int k = 0; k < c; ++k) {
      // The square covers the last c rows and columns. Picture pixels take 3 bytes and stamp
      // pixels 4; the stamp's alpha is ignored here.
      unsigned char* p = dst + (static_cast<size_t>(h - c + r) * w + (w - c + k)) * 3;
      const unsigned char* q = src + (static_cast<size_t>(r * t) * sw + k * t) * 4;
      p[0] = q[0];
      p[1] = q[1];
      p[2] = q[2];
    }
  return true;
}

bool blend(ge::Image& picture, const ge::Image& stamp) {
  const int w = picture.getWidth();
  const int h = picture.getHeight();
  const int sw = stamp.getWidth();
  const int sh = stamp.getHeight();
  // A stamp larger than the picture would make the row or column offsets below negative.
  if (w < 350 || h < 100 || sw > w || sh > h) return false;
  unsigned char* dst = picture.getData();
  const unsigned char* src = stamp.getData();
  for (int r = 0; r < sh; ++r)
    for (int k = 0; k < sw; ++k) {
      unsigned char* p = dst + (static_cast<size_t>(h - sh + r) * w + (w - sw + k)) * 3;
      const unsigned char* q = src + (static_cast<size_t>(r) * sw + k) * 4;
      // Alpha 255 replaces the picture's pixel and 0 keeps it. With alpha 128, a stamp value of
      // 200 over 100 gives about 150.2, stored as 150.
      const float a = static_cast<float>(q[3] / 255.0);
      for (int i = 0; i < 3; ++i)
        p[i] = static_cast<unsigned char>(static_cast<float>(q[i]) * a + static_cast<float>(p[i]) * (1.0f - a));
    }
  return true;
}

// An image that is written as PNG whatever the file's extension says.
class PngImage : public ge::Image {
 public:
  bool saveAsPNG(const std::string& path) { return saveImageToPNG(path, true); }
};

}  // namespace

std::string getCaptureFolder() {
  return ge::FileUtils::getInstance()->getWritablePath() + "dr/tmp/capture/";
}

void captureScreen(bool asDataObject, int x, int y, int width, int height, std::string path) {
  const std::string folder = getCaptureFolder();
  ge::FileUtils::getInstance()->createDirectory(folder);
  chmod(folder.c_str(), 0700);
  if (path.empty()) path = folder + getTimeStampString() + ".jpg";
  // The rectangle comes in window (design) points; the frame is read in frame points.
  ge::GLView* view = ge::Director::exists() ? ge::Director::getInstance()->getOpenGLView() : nullptr;
  if (view != nullptr && view->getScaleX() > 0.f && view->getScaleY() > 0.f) {
    const ge::Rect& port = view->getViewPortRect();
    // Both edges are rounded and the size is their difference, so adjoining rectangles meet
    // without gap or overlap. At scale 1.5 and origin 0, x 10 and width 5 become 15 and 8 (the
    // right edge 22.5 rounds to 23), and a rectangle starting at 15 also starts at 23.
    auto edge = [](float at, float scale, float origin) { return static_cast<int>(std::lround(at * scale + origin)); };
    const int left = edge(static_cast<float>(x), view->getScaleX(), port.origin.x);
    const int bottom = edge(static_cast<float>(y), view->getScaleY(), port.origin.y);
    // Needs x and y still in points, so they are overwritten only after both sizes are converted.
    // A size of 0 is left alone because it asks for the whole window.
    if (width > 0) width = edge(static_cast<float>(x + width), view->getScaleX(), port.origin.x) - left;
    if (height > 0) height = edge(static_cast<float>(y + height), view->getScaleY(), port.origin.y) - bottom;
    x = left;
    y = bottom;
  }
  ge::utils::captureScreen(
      [asDataObject](bool saved, const std::string& file) {
        if (!saved) return;
        // Restricted before the notification is posted, so observers learn of the file only
        // afterwards.
        chmod(file.c_str(), 0600);
        KyNotificationCenter* centre = KyNotificationCenter::getInstance();
        if (asDataObject) {
          auto* data = new KyNotificationData();
          data->setIntValue(1);
          data->setString(file);
          centre->postNotification(nullptr, kCaptureMessage, data, nullptr, false);
          data->release();
        } else {
          centre->postStringNotification(nullptr, kCaptureMessage, file, nullptr, false);
        }
      },
      path, x, y, width, height);
}

void stampCornerImage(const std::string& picturePath, bool scaledCopy, const std::string& stampPath) {
  ge::Image picture;
  ge::Image stamp;
  if (!picture.initWithImageFile(picturePath) || !stamp.initWithImageFile(stampPath)) return;
  // The pixel loops step by 3 and 4 bytes, so other formats would be read at wrong offsets.
  if (picture.getBitPerPixel() != 24 || stamp.getBitPerPixel() != 32) return;
  const bool changed = scaledCopy ? copyScaled(picture, stamp) : blend(picture, stamp);
  if (!changed) return;
  // The picture is replaced by a new file: it keeps the old one's permissions (a capture
  // is the owner's only).
  struct stat old {};
  // Must be read before the save replaces the file. The mask below drops the file type bits:
  // 0100600 becomes 0600.
  const bool known = ::stat(picturePath.c_str(), &old) == 0;
  if (picture.saveToFile(picturePath, true) && known)
    ::chmod(picturePath.c_str(), old.st_mode & 07777);
}

bool writeRGBToPNG(int width, int height, const unsigned char* pixels, const char* path) {
  if (width <= 0 || height <= 0 || pixels == nullptr || path == nullptr) return false;
  // Multiplied as size_t, since the product of two valid ints can exceed an int.
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<unsigned char> rgba(count * 4);
  for (size_t i = 0; i < count; ++i) {
    rgba[i * 4] = pixels[i * 3];
    rgba[i * 4 + 1] = pixels[i * 3 + 1];
    rgba[i * 4 + 2] = pixels[i * 3 + 2];
    rgba[i * 4 + 3] = 255;
  }
  PngImage image;
  return image.initWithRawData(rgba.data(), static_cast<ssize_t>(rgba.size()), width, height, 8) &&
         image.saveAsPNG(path);
}

void logStart() {
  ge::log("log start");
  s_logStart = s_logMark = nowMilliseconds();
}

// After logStart at 1000 ms, marks at 1040 and 1100 print 40 and 60; logEnd at 1110 prints 10,
// then a total of 110. logStart must come first, as both times are 0 until then.
void logMark(const std::string& label) {
  const uint64_t now = nowMilliseconds();
  ge::log("%s:%i", label.c_str(), static_cast<int>(now - s_logMark.load()));
  s_logMark = now;
}

void logEnd() {
  logMark("end");
  ge::log("Total:%i ms", static_cast<int>(nowMilliseconds() - s_logStart.load()));
}

}  // namespace KyUI
