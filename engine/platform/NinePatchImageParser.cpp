#include "engine/platform/NinePatchImageParser.h"

#include "engine/platform/Director.h"
#include "engine/platform/Image.h"

namespace ge {

NinePatchImageParser::NinePatchImageParser(Image* image) : image_(image) {
  if (image_)
    imageFrame_ = Rect(0, 0, static_cast<float>(image_->getWidth()),
                       static_cast<float>(image_->getHeight()));
}

NinePatchImageParser::NinePatchImageParser(Image* image, const Rect& frame, bool rotated)
    : image_(image), imageFrame_(frame), rotated_(rotated) {}

void NinePatchImageParser::setSpriteFrameInfo(Image* image, const Rect& frame, bool rotated) {
  image_ = image;
  imageFrame_ = frame;
  rotated_ = rotated;
}

bool NinePatchImageParser::hasNinePatchName(const std::string& fileName) {
  static const std::string kSuffix = ".9.png";
  return fileName.size() > kSuffix.size() &&
         fileName.compare(fileName.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

int NinePatchImageParser::frameWidth() const {
  return static_cast<int>(rotated_ ? imageFrame_.size.height : imageFrame_.size.width);
}

int NinePatchImageParser::frameHeight() const {
  return static_cast<int>(rotated_ ? imageFrame_.size.width : imageFrame_.size.height);
}

NinePatchImageParser::Run NinePatchImageParser::scan(int x, int y, int length, int stepX,
                                                     int stepY) const {
  Run run;
  const unsigned char* data = image_->getData();
  const int width = image_->getWidth();
  auto alpha = [&](int i) { return data[((y + i * stepY) * width + x + i * stepX) * 4 + 3]; };
  int previous = alpha(0);
  for (int i = 0; i < length; ++i) {
    const int a = alpha(i);
    if (a != previous) {
      if (a != 0) {
        run.start = i;
      } else {
        run.end = i;
        return run;
      }
    }
    previous = a;
  }
  run.end = 0;  // the run reaches the frame's end
  return run;
}

Rect NinePatchImageParser::parseCapInset() const {
  if (!image_ || !image_->getData() ||
      image_->getRenderFormat() != PixelFormat::RGBA8888)
    return Rect::ZERO;
  const int x = static_cast<int>(imageFrame_.origin.x);
  const int y = static_cast<int>(imageFrame_.origin.y);
  const int w = frameWidth(), h = frameHeight();
  // The frame comes from a sheet's property list: never read outside the decoded pixels.
  // Seen by the parser, a rotated frame already has the width and height it is stored with.
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > image_->getWidth() ||
      y + h > image_->getHeight())
    return Rect::ZERO;

  const Run horizontal = scan(x, y, w, 1, 0);
  const int column = rotated_ ? x + static_cast<int>(imageFrame_.size.height) - 1 : x;
  const Run vertical = scan(column, y, h, 0, 1);

  Rect insets;
  if (!rotated_) {
    insets = Rect(static_cast<float>(horizontal.start), static_cast<float>(vertical.start),
                  static_cast<float>(horizontal.end - horizontal.start),
                  static_cast<float>(vertical.end - vertical.start));
  } else {
    // The stored right column is the picture's top row: its run starts the inset. (Taking
    // the run's end would shift the insets of every rotated frame by the stretch width.)
    insets = Rect(static_cast<float>(vertical.start),
                  imageFrame_.size.height - static_cast<float>(horizontal.end),
                  static_cast<float>(vertical.end - vertical.start),
                  static_cast<float>(horizontal.end - horizontal.start));
  }
  const float factor = Director::exists() ? Director::getInstance()->getContentScaleFactor() : 1.0f;
  return Rect(insets.origin.x / factor, insets.origin.y / factor, insets.size.width / factor,
              insets.size.height / factor);
}

}  // namespace ge
