// System-font text rendered by the device into a texture.
#include <cstdlib>

#include "engine/platform/Device.h"
#include "engine/platform/Director.h"
#include "engine/platform/FontDefinition.h"
#include "engine/platform/GLView.h"
#include "engine/renderer/Texture2D.h"

namespace ge {

bool Texture2D::initWithString(const char* text, const FontDefinition& textDefinition) {
  if (text == nullptr || text[0] == '\0') return false;
  int vertical = 0;
  switch (textDefinition.vertAlignment) {
    case 0: vertical = 1; break;  // top
    case 1: vertical = 3; break;  // centre
    case 2: vertical = 2; break;  // bottom
    default: return false;
  }
  const int horizontal = textDefinition.alignment == 0 ? 1 : textDefinition.alignment == 1 ? 3 : 2;
  const auto align = static_cast<Device::TextAlign>((vertical << 4) | horizontal);

  float scale = 1.0f;
  if (Director::exists())
    if (GLView* view = Director::getInstance()->getOpenGLView()) scale = view->getScaleY();
  textScale_ = scale;
  FontDefinition def = textDefinition;
  def.fontSize = static_cast<int>(def.fontSize * scale);
  def.dimensions.width *= scale;
  def.dimensions.height *= scale;
  def.stroke.strokeSize *= scale;
  def.shadow.shadowEnabled = false;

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
