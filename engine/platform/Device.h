#pragma once

#include <string>

#include "engine/base/Data.h"
#include "engine/platform/FontDefinition.h"

namespace ge {

/// Questions about the machine, the clipboard and system-font text.
/// The display and clipboard functions use GLFW (initialised on demand) and
/// belong to the main thread; the text renderer may run on any thread.
class Device {
 public:
  /// Alignment byte: low nibble horizontal (1 left, 2 right, 3 centre), high
  /// nibble vertical (1 top, 2 bottom, 3 centre).
  enum class TextAlign : unsigned char {
    CENTER = 0x33,
    TOP = 0x13,
    TOP_RIGHT = 0x12,
    RIGHT = 0x32,
    BOTTOM_RIGHT = 0x22,
    BOTTOM = 0x23,
    BOTTOM_LEFT = 0x21,
    LEFT = 0x31,
    TOP_LEFT = 0x11,
  };

  /// Pixel density of the main display; 96 when the display reports no
  /// physical size (as virtual displays do); -1 without a display.
  static int getDPI();
  /// The same for display index (an index past the list gives the first
  /// display); -1 when there are no displays.
  static int getDPIOfScreen(int index);
  /// Diagonal in inches; with no physical size it is taken at 96 dpi; -1 when
  /// there are no displays.
  static float getScreenDiagonalInches(int index);

  /// Height in pixels of the primary display's mode; 0 without a display. Main thread
  /// only; the display is asked once a second at most.
  static float getMainScreenHeight();

  /// The clipboard's text as UTF-8, or empty when it holds none.
  static std::string getClipboardString();
  static void setClipboardString(const std::string& text);

  static std::string getDeviceInfo();
  static void setAccelerometerEnabled(bool isEnabled);
  static void setAccelerometerInterval(float interval);

  /// Renders UTF-8 text with a system font at twice the requested size into
  /// RGBA rows (top first, premultiplied). The family is the font name's last
  /// path component without extension, matched through fontconfig ("Arial",
  /// "Helvetica" map to installed families); an unknown family falls back to
  /// "Arial". A box width wraps the text, a box height clips it.
  /// @param width [out], height [out] bitmap size; premultiplied [out] true.
  ///   Out values are written only on success.
  /// @return the bitmap, or an empty Data when the text is empty or not UTF-8,
  ///   no font matches, or memory runs out.
  static Data getTextureDataForText(const char* text, const FontDefinition& textDefinition,
                                    TextAlign align, int& width, int& height,
                                    bool& premultiplied);
  /// The bitmap size getTextureDataForText gives the same text, without drawing it.
  /// @return false where getTextureDataForText would give an empty Data for want of
  ///   text, font or room; width and height are then left as they were.
  static bool getTextSizeForText(const char* text, const FontDefinition& textDefinition,
                                 TextAlign align, int& width, int& height);

  /// The renderer keeps the bitmaps it drew last and copies them out again for the same
  /// text, font, size, box, alignment and colour, and the sizes it measured last for the
  /// same text, font, size, box and alignment. Forgetting drops both.
  static void TEST_forgetTextPictures();
  static size_t TEST_keptTextPictures();
  static size_t TEST_keptTextSizes();

  /// Density for a pixel extent and physical width; 96 when mm is 0 or less.
  static int TEST_dpiFor(int pixels, int millimetres) { return dpiFor(pixels, millimetres); }

 private:
  static int dpiFor(int pixels, int millimetres);
};

}  // namespace ge
