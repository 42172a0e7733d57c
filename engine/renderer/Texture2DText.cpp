// System-font text rendered by the device into a texture.
#include <cstdlib>

#include "engine/platform/Device.h"
#include "engine/platform/Director.h"
#include "engine/platform/FontDefinition.h"
#include "engine/platform/GLView.h"
#include "engine/renderer/Texture2D.h"

namespace ge {

namespace {

// The device's alignment for the definition's; false for a vertical alignment it lacks.
bool deviceAlignment(const FontDefinition& def, Device::TextAlign* align) {
  int vertical = 0;
  switch (def.vertAlignment) {
    case 0: vertical = 1; break;  // top
    case 1: vertical = 3; break;  // centre
    case 2: vertical = 2; break;  // bottom
    default: return false;
  }
  const int horizontal = def.alignment == 0 ? 1 : def.alignment == 1 ? 3 : 2;
  *align = static_cast<Device::TextAlign>((vertical << 4) | horizontal);
  return true;
}

// The definition in window pixels.
FontDefinition scaled(const FontDefinition& textDefinition, float scale) {
  FontDefinition def = textDefinition;
  def.fontSize = static_cast<int>(def.fontSize * scale);
  def.dimensions.width *= scale;
  def.dimensions.height *= scale;
  def.stroke.strokeSize *= scale;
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
  if (text == nullptr || text[0] == '\0' || !deviceAlignment(textDefinition, &align)) return false;
  return Device::getTextSizeForText(text, scaled(textDefinition, scale), align, *pixelsWide,
                                    *pixelsHigh);
}

bool Texture2D::initWithString(const char* text, const FontDefinition& textDefinition) {
  return initWithString(text, textDefinition, textScaleOfView());
}

bool Texture2D::initWithString(const char* text, const FontDefinition& textDefinition, float scale) {
  Device::TextAlign align;
  if (text == nullptr || text[0] == '\0' || !deviceAlignment(textDefinition, &align)) return false;
  textScale_ = scale;
  const FontDefinition def = scaled(textDefinition, scale);
  int width = 0, height = 0;
  bool premultiplied = false;
  Data data = Device::getTextureDataForText(text, def, align, width, height, premultiplied);
  if (data.isNull()) return false;
  const PixelFormat wanted = getDefaultAlphaPixelFormat();
  bool ok;
  if (wanted == PixelFormat::AUTO || wanted == PixelFormat::RGBA8888) {
    ok = initWithData(data.getBytes(), data.getSize(), PixelFormat::RGBA8888, width, height,
                      Size(static_cast<float>(width), static_cast<float>(height)));
  } else {
    unsigned char* converted = nullptr;
    ssize_t convertedLen = 0;
    const PixelFormat format =
        convertDataToFormat(data.getBytes(), static_cast<ssize_t>(width) * height * 4,
                            PixelFormat::RGBA8888, wanted, &converted, &convertedLen);
    ok = initWithData(converted, convertedLen, format, width, height,
                      Size(static_cast<float>(width), static_cast<float>(height)));
    if (converted != data.getBytes()) free(converted);
  }
  hasPremultipliedAlpha_ = premultiplied;
  return ok;
}

}  // namespace ge
