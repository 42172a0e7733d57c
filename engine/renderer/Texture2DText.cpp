// System-font text rendered by the device into a texture.
#include <cstdlib>

#include "engine/platform/Device.h"
#include "engine/platform/Director.h"
#include "engine/platform/FontDefinition.h"
#include "engine/platform/GLView.h"
#include "engine/renderer/TextPages.h"
#include "engine/renderer/Texture2D.h"

namespace ge {

namespace {

// The device's alignment for the definition's; false for a vertical alignment it lacks.
bool deviceAlignment(const FontDefinition& def, Device::TextAlign* align) {
  // The device code packs both directions into one byte, vertical in the high four bits and
  // horizontal in the low four. Centred both ways gives (3 << 4) | 3 = 0x33, top left gives 0x11.
  int vertical = 0;
  switch (def.vertAlignment) {
    case 0: vertical = 1; break;  // top
    case 1: vertical = 3; break;  // centre
    case 2: vertical = 2; break;  // bottom
    // *align stays unset here, so callers must test the result before they use it.
    default: return false;
  }
  // Horizontal values have no failure case: anything but 0 and 1 counts as right.
  const int horizontal = def.alignment == 0 ? 1 : def.alignment == 1 ? 3 : 2;
  *align = static_cast<Device::TextAlign>((vertical << 4) | horizontal);
  return true;
}

// The definition in window pixels.
FontDefinition scaled(const FontDefinition& textDefinition, float scale) {
  FontDefinition def = textDefinition;
  // Truncates to whole pixels: size 15 at scale 1.5 is 22.5 and becomes 22. The dimensions and the
  // stroke keep their fractions.
  def.fontSize = static_cast<int>(def.fontSize * scale);
  def.dimensions.width *= scale;
  def.dimensions.height *= scale;
  def.stroke.strokeSize *= scale;
  // The device is asked for the text without its shadow, whatever the definition says.
  def.shadow.shadowEnabled = false;
  return def;
}

}  // namespace

float Texture2D::textScaleOfView() {
  if (Director::exists())
    if (GLView* view = Director::getInstance()->getOpenGLView()) return view->getScaleY();
  return 1.0f;
}

bool Texture2D::measureString(const char* text, const FontDefinition& textDefinition, float scale,
                              int* pixelsWide, int* pixelsHigh) {
  Device::TextAlign align;
  // The same tests and the same scaled definition as in renderText, so the size measured here
  // belongs to the picture rendered there. On this return the output sizes are untouched.
  if (text == nullptr || text[0] == '\0' || !deviceAlignment(textDefinition, &align)) return false;
  return Device::getTextSizeForText(text, scaled(textDefinition, scale), align, *pixelsWide,
                                    *pixelsHigh);
}

bool Texture2D::initWithString(const char* text, const FontDefinition& textDefinition) {
  return initWithString(text, textDefinition, textScaleOfView());
}

namespace {

// The device's picture of the text at the scale: RGBA8888 rows from the top.
Data renderText(const char* text, const FontDefinition& textDefinition, float scale, int* width,
                int* height, bool* premultiplied) {
  Device::TextAlign align;
  if (text == nullptr || text[0] == '\0' || !deviceAlignment(textDefinition, &align)) return Data();
  return Device::getTextureDataForText(text, scaled(textDefinition, scale), align, *width, *height,
                                       *premultiplied);
}

}  // namespace

bool Texture2D::initWithTextData(const unsigned char* rgba, int width, int height) {
  const PixelFormat wanted = getDefaultAlphaPixelFormat();
  const Size size(static_cast<float>(width), static_cast<float>(height));
  // The cast comes first so that the product is computed in ssize_t and not in int.
  const ssize_t bytes = static_cast<ssize_t>(width) * height * 4;
  if (wanted == PixelFormat::AUTO || wanted == PixelFormat::RGBA8888)
    return initWithData(rgba, bytes, PixelFormat::RGBA8888, width, height, size);
  unsigned char* converted = nullptr;
  ssize_t convertedLen = 0;
  // The upload takes the returned format, not the wanted one, because the pixels stay RGBA8888
  // when no conversion applies.
  const PixelFormat format =
      convertDataToFormat(rgba, bytes, PixelFormat::RGBA8888, wanted, &converted, &convertedLen);
  const bool ok = initWithData(converted, convertedLen, format, width, height, size);
  // Without a conversion this pointer is the caller's own buffer, which must not be freed here.
  if (converted != rgba) free(converted);
  return ok;
}

bool Texture2D::initWithString(const char* text, const FontDefinition& textDefinition, float scale) {
  int width = 0, height = 0;
  bool premultiplied = false;
  Data data = renderText(text, textDefinition, scale, &width, &height, &premultiplied);
  // Text that cannot be rendered leaves the texture as it was; the members change only from here
  // on.
  if (data.isNull()) return false;
  textScale_ = scale;
  const bool ok = initWithTextData(data.getBytes(), width, height);
  // Set after the upload, so the device's answer stands whatever initWithData leaves in the flag.
  hasPremultipliedAlpha_ = premultiplied;
  return ok;
}

bool Texture2D::initWithString(const char* text, const std::string& fontName, float fontSize,
                               const Size& dimensions, int hAlignment, int vAlignment) {
  FontDefinition def;
  def.fontName = fontName;
  def.fontSize = static_cast<int>(fontSize);
  def.dimensions = dimensions;
  def.alignment = hAlignment;
  def.vertAlignment = vAlignment;
  return initWithString(text, def);
}

Texture2D* Texture2D::createTextPicture(const char* text, const FontDefinition& textDefinition,
                                        float scale, bool crisp, TextPages* pages,
                                        unsigned int frame, uint64_t renders) {
  int width = 0, height = 0;
  bool premultiplied = false;
  Data data = renderText(text, textDefinition, scale, &width, &height, &premultiplied);
  if (data.isNull()) return nullptr;
  const PixelFormat wanted = getDefaultAlphaPixelFormat();
  Texture2D* texture = nullptr;
  // Pages hold RGBA8888 only, so another default format goes straight to a texture of its own.
  if (pages != nullptr && (wanted == PixelFormat::AUTO || wanted == PixelFormat::RGBA8888))
    texture = pages->place(data.getBytes(), width, height, premultiplied, crisp, {frame, renders});
  // Reached without pages, with another format, or when the pages declined the picture. The
  // rendered data is still held, so the text is not rendered twice.
  if (texture == nullptr) {
    texture = new Texture2D();
    if (crisp) texture->setAliasTexParameters();  // before the upload, which takes the filter
    if (!texture->initWithTextData(data.getBytes(), width, height)) {
      // Drops the only reference, which destroys the texture.
      texture->release();
      return nullptr;
    }
    texture->hasPremultipliedAlpha_ = premultiplied;
  }
  texture->textScale_ = scale;
  return texture;
}

}  // namespace ge
