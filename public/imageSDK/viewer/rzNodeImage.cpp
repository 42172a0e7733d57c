#include "public/imageSDK/viewer/rzNodeImage.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/2d/Camera.h"
#include "engine/base/Scheduler.h"
#include "engine/platform/Configuration.h"
#include "engine/platform/Director.h"
#include "engine/platform/GLView.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/Texture2D.h"
#include "public/imageSDK/viewer/rzCamera.h"
#include "public/imageSDK/viewer/rzClut.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzImageSlice.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzRenderWindowBase.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/kyui/KyNotificationCenter.h"

namespace rzImageSDK {

namespace {

const char* const kCineKey = "rzNodeImage.cine";

KyUI::KyNotificationCenter* centre() { return KyUI::KyNotificationCenter::getInstance(); }

// The colour index of a float value (the window's ramp between lo and hi).
int floatIndex(float v, float lo, float hi, float width, int ramp) {
  if (ramp == kRampLinear) {
    const float index = (v - lo) / width * 255.0f;
    return index <= 0.0f ? 0 : index >= 255.0f ? 255 : static_cast<int>(index);
  }
  if (v >= hi) return 255;
  if (v <= lo) return 0;
  const float k = 9.0f / (hi - lo);
  const float index = ramp == kRampLog10 ? std::log10((v - lo) * k + 1.0f) * 255.0f
                                         : (1.0f - std::log10((hi - v) * k + 1.0f)) * 255.0f;
  return index <= 0.0f ? 0 : index >= 255.0f ? 255 : static_cast<int>(index);
}

// One step per axis: 1 below the maximum, else the smallest from 2 with size / step below it.
int subsampleStep(int size, int maxSize) {
  if (size < maxSize) return 1;
  int step = 2;
  while (size / step >= maxSize) ++step;
  return step;
}

}  // namespace

rzNodeImage* rzNodeImage::create() {
  rzNodeImage* node = new rzNodeImage();
  if (!node->init()) {
    delete node;
    return nullptr;
  }
  node->autorelease();
  return node;
}

bool rzNodeImage::init() {
  if (!rzNodeSprite::init()) return false;
  setFlippedY(true);
  slice_ = nullptr;
  clut_ = nullptr;
  source_ = nullptr;
  dirty_ = updateRequested_ = frameAdvanced_ = false;
  frame_ = 0;
  playing_ = false;
  tick_ = 0;
  ticksPerFrame_ = 60;
  if (ge::Configuration* config = ge::Configuration::getInstance())
    if (config->getMaxTextureSize() > 0) maxTextureSize_ = config->getMaxTextureSize();
  processorPath_ = true;
  return true;
}

rzNodeImage::~rzNodeImage() { releaseReferences(); }

void rzNodeImage::cleanup() {
  rzNodeSprite::cleanup();
  unschedule(kCineKey);
  playing_ = false;
  releaseReferences();
}

void rzNodeImage::releaseReferences() {
  if (KyUI::KyNotificationCenter* c = centre()) c->removeObserver(this);
  if (clut_) clut_->release();
  clut_ = nullptr;
  if (source_) source_->release();
  source_ = nullptr;
  if (ownTexture_) ownTexture_->release();
  ownTexture_ = nullptr;
}

// The processor path draws the engine's sprite; an opaque slice's texture is drawn
// without blending.
void rzNodeImage::draw(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) {
  if (renderer && texture_ == ownTexture_) queueMagnification(renderer, transform, flags);
  rzNodeSprite::draw(renderer, transform, flags);
  if (renderer && insideBounds_ && texture_ && !useAlpha_ && blendFunc_ == ge::kBlendFuncDisable)
    noteOpaqueCover(transform);
}

rzRenderWindowBase* rzNodeImage::findWindow() {
  rzRenderWindowBase* window = renderWindow_;
  for (ge::Node* n = getParent(); !window && n; n = n->getParent())
    window = dynamic_cast<rzRenderWindowBase*>(n);
  return window;
}

void rzNodeImage::noteOpaqueCover(const ge::Mat4& transform) {
  const ge::Camera* camera = ge::Camera::getVisitingCamera();
  const auto& quad = polyInfo_.triangles;
  rzRenderWindowBase* window = findWindow();
  // The quad writes the cover only within its own scissor, which must be the clear's.
  if (!window || !camera || pixelSnap_ || quad.vertCount != 4 || quad.indexCount != 6 ||
      !quad.verts || (isClippingEnabled() && !getClippingRect().equals(window->getClearRect())))
    return;
  const ge::Mat4 toClip = camera->getViewProjectionMatrix() * transform;
  float xs[4], ys[4];
  for (int i = 0; i < 4; ++i) {
    const ge::Vec3& p = quad.verts[i].vertices;
    ge::Vec4 clip;
    toClip.transformVector(ge::Vec4(p.x, p.y, p.z, 1.0f), &clip);
    // Behind the camera, outside the depth range or on its far edge (not drawn there, or
    // failing the depth test of the 3D commands against the cleared depth), or not a number.
    if (!(clip.w > 1e-6f) || !(std::fabs(clip.z) < clip.w)) return;
    xs[i] = clip.x / clip.w;
    ys[i] = clip.y / clip.w;
  }
  // An axis-aligned rectangle: each corner at its own pair of the two x and two y values.
  const float x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
  const float y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
  const float eps = 1e-5f * std::max({1.0f, x1 - x0, y1 - y0});
  int seen = 0;
  for (int i = 0; i < 4; ++i) {
    const bool left = std::fabs(xs[i] - x0) <= eps, right = std::fabs(xs[i] - x1) <= eps;
    const bool bottom = std::fabs(ys[i] - y0) <= eps, top = std::fabs(ys[i] - y1) <= eps;
    if (left == right || bottom == top) return;
    seen |= 1 << ((right ? 1 : 0) + (top ? 2 : 0));
  }
  if (seen != 15) return;
  window->noteOpaqueCover(x0, y0, x1, y1);
}

unsigned int rzNodeImage::magnificationFor(const ge::Mat4& transform) {
  const auto* camera = dynamic_cast<const rzCamera*>(ge::Camera::getVisitingCamera());
  rzRenderWindowBase* window = findWindow();
  if (!camera || !window) return 0;
  // Framebuffer pixels per point of the window (design scale, screen and window zoom).
  float kx = 1.0f, ky = 1.0f;
  if (const ge::GLView* view = ge::Director::getInstance()->getOpenGLView()) {
    float zx = 1.0f, zy = 1.0f;
    view->getFrameZoomFactor(&zx, &zy);
    kx = view->getScaleX() * static_cast<float>(view->getRetinaFactor()) * zx;
    ky = view->getScaleY() * static_cast<float>(view->getRetinaFactor()) * zy;
  }
  const ge::Size& size = window->getContentSize();
  // Local units are texture pixels (the texture rect is the whole texture); measured at
  // the quad's centre through the plain projection, which spans the window's points, so
  // that it also holds under a perspective camera.
  const ge::Mat4 toClip = camera->getPlainProjection() * camera->getViewMatrix() * transform;
  const float halfWidth = size.width / 2 * kx, halfHeight = size.height / 2 * ky;
  const float cx = contentSize_.width / 2, cy = contentSize_.height / 2;
  ge::Vec2 at[3];
  const float xs[3] = {cx, cx + 1, cx}, ys[3] = {cy, cy, cy + 1};
  for (int i = 0; i < 3; ++i) {
    ge::Vec4 clip;
    toClip.transformVector(ge::Vec4(xs[i], ys[i], 0.0f, 1.0f), &clip);
    if (!(clip.w > 1e-6f)) return 0;
    at[i] = ge::Vec2(clip.x / clip.w * halfWidth, clip.y / clip.w * halfHeight);
  }
  // To a thousandth of a pixel: the matrices' rounding leaves whole covers a hair short.
  const float least = kNearestFromPixels - 1e-3f;
  const bool nearest = at[0].distance(at[1]) >= least && at[0].distance(at[2]) >= least;
  return nearest ? GL_NEAREST : GL_LINEAR;
}

void rzNodeImage::queueMagnification(ge::Renderer* renderer, const ge::Mat4& transform,
                                     uint32_t flags) {
  if (!texture_ || texture_->getName() == 0) return;
  const unsigned int filter = magnificationFor(transform);
  if (filter == 0 || filter == magFilter_) return;
  magFilter_ = filter;
  // Set as the renderer reaches the node's commands, in the node's own group.
  magnifyCommand_.init(globalZOrder_, transform, flags);
  if (clipping3D_) magnifyCommand_.set3D(true);
  magnifyCommand_.func = [this, filter] {
    if (texture_)
      texture_->setTexParameters({GL_LINEAR, filter, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE});
  };
  renderer->addCommand(&magnifyCommand_);
}

void rzNodeImage::setRenderWindow(rzRenderWindowBase* window) {
  if (window == renderWindow_) return;
  centre()->removeObserver(this);
  renderWindow_ = window;
  if (!window) return;
  for (int id : {kMsgCinePlay, kMsgCinePrevious, kMsgCineNext})
    centre()->addObserver(
        this, window,
        [this](ge::Ref*, int messageId, KyUI::KyNotificationData*) { onCineCommand(messageId); },
        id, nullptr);
}

void rzNodeImage::setClut(rzClut* clut) {
  if (clut) clut->retain();
  if (clut_) clut_->release();
  clut_ = clut;
  if (clut_) clut_->setImmediateRebuild(false);
}

void rzNodeImage::setSliceSource(rzImageSlice* source) {
  if (source) source->retain();
  if (source_) source_->release();
  source_ = source;
}

namespace {

// Rows of packed colour entries (red in the top byte) as RGBA bytes, the alpha of 255
// unless `Alpha`; entryAt(i) is the entry of sample i of the slice.
template <bool Alpha, typename EntryAt>
void writeRows(uint8_t* dst, int tw, int th, size_t rowStart, size_t rowStride, size_t step,
               EntryAt entryAt) {
  for (int y = 0; y < th; ++y) {
    size_t i = rowStart + static_cast<size_t>(y) * rowStride;
    for (int x = 0; x < tw; ++x, i += step, dst += 4) {
      const uint32_t e = Alpha ? entryAt(i) : entryAt(i) | 255u;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      const uint32_t bytes = e;
#else
      const uint32_t bytes = __builtin_bswap32(e);  // red, green, blue, alpha in memory
#endif
      std::memcpy(dst, &bytes, 4);
    }
  }
}

template <typename EntryAt>
void writeRows(bool alpha, uint8_t* dst, int tw, int th, size_t rowStart, size_t rowStride,
               size_t step, EntryAt entryAt) {
  if (alpha)
    writeRows<true>(dst, tw, th, rowStart, rowStride, step, entryAt);
  else
    writeRows<false>(dst, tw, th, rowStart, rowStride, step, entryAt);
}

// The texture bytes of the last slice built, kept between slices (main thread only).
std::vector<uint8_t>& textureBytes() {
  static std::vector<uint8_t> bytes;
  return bytes;
}

}  // namespace

bool rzNodeImage::buildColours(const rzSlice& slice, rzClut* clut, int frame, bool alpha,
                               int maxSize, std::vector<uint8_t>* out, int* width, int* height,
                               float* scaleX, float* scaleY) {
  if (!clut || slice.columns <= 0 || slice.rows <= 0 || slice.pixelType < kPixelUInt8 ||
      slice.pixelType > kPixelRGB)
    return false;
  clut->setValueRange(slice.pixelType);
  clut->buildLookupTable();
  const int w = slice.columns, h = slice.rows;
  const int stepX = subsampleStep(w, maxSize), stepY = subsampleStep(h, maxSize);
  const int tw = w / stepX, th = h / stepY;
  out->resize(static_cast<size_t>(tw) * th * 4);  // every byte is written below
  *width = tw;
  *height = th;
  *scaleX = w * slice.spacingX / tw;
  *scaleY = h * slice.spacingY / th;
  if (frame < 0 || frame >= slice.frames) frame = 0;
  const size_t n = static_cast<size_t>(w) * h;
  if (!slice.pixels || !slice.loaded.load(std::memory_order_acquire)) {
    const bool white = slice.modality == kModalityPT || slice.modality == kModalityNM;
    std::fill(out->begin(), out->end(), white ? 255 : 0);
    if (!alpha)
      for (size_t i = 3; i < out->size(); i += 4) (*out)[i] = 255;
    return true;
  }
  const uint32_t* colours = clut->getEntries();
  const uint8_t* lookup = clut->getLookupTable();
  const int minimum = clut->getRangeMinimum();
  float ww = 0, wc = 0;
  clut->getStoredWindow(&ww, &wc);
  // A width of 0 would divide by zero; a negative one reverses the ramp.
  const float rampWidth = ww == 0.0f ? 1e-6f : ww;
  const float lo = wc - rampWidth / 2, hi = wc + rampWidth / 2;
  const int ramp = clut->getRampMode();
  uint8_t* dst = out->data();
  const size_t start = n * frame, rowStride = static_cast<size_t>(stepY) * w;
  const size_t step = static_cast<size_t>(stepX);
  switch (slice.pixelType) {
    case kPixelUInt8: {
      const uint8_t* p = static_cast<const uint8_t*>(slice.pixels);
      writeRows(alpha, dst, tw, th, start, rowStride, step,
                [&](size_t i) { return colours[lookup[p[i] - minimum]]; });
      break;
    }
    case kPixelInt16: {
      const int16_t* p = static_cast<const int16_t*>(slice.pixels);
      writeRows(alpha, dst, tw, th, start, rowStride, step,
                [&](size_t i) { return colours[lookup[p[i] - minimum]]; });
      break;
    }
    case kPixelUInt16: {
      const uint16_t* p = static_cast<const uint16_t*>(slice.pixels);
      writeRows(alpha, dst, tw, th, start, rowStride, step,
                [&](size_t i) { return colours[lookup[p[i] - minimum]]; });
      break;
    }
    case kPixelFloat: {
      const float* p = static_cast<const float*>(slice.pixels);
      writeRows(alpha, dst, tw, th, start, rowStride, step, [&](size_t i) {
        return colours[floatIndex(p[i], lo, hi, rampWidth, ramp)];
      });
      break;
    }
    case kPixelRGB: {
      // Frame f starts at n x 3 x f bytes; the entries carry the bytes and an opaque alpha.
      const uint8_t* p = static_cast<const uint8_t*>(slice.pixels);
      writeRows(alpha, dst, tw, th, start, rowStride, step, [&](size_t i) {
        const uint8_t* q = p + i * 3;
        return (uint32_t{q[0]} << 24) | (uint32_t{q[1]} << 16) | (uint32_t{q[2]} << 8) | 255u;
      });
      break;
    }
  }
  return true;
}

bool rzNodeImage::showTexture() {
  std::vector<uint8_t>& bytes = textureBytes();
  int w = 0, h = 0;
  if (!slice_ || !buildColours(*slice_, clut_, frame_, useAlpha_, maxTextureSize_, &bytes, &w, &h,
                               &textureScaleX_, &textureScaleY_))
    return false;
  if (!ownTexture_) ownTexture_ = new ge::Texture2D();
  // Four bytes a texel even when opaque: a rasteriser stores RGB with a fourth byte, so
  // three-byte rows would be converted on every upload.
  const auto format = ge::Texture2D::PixelFormat::RGBA8888;
  if (!ownTexture_->initWithData(bytes.data(), static_cast<ssize_t>(bytes.size()), format, w, h,
                                 ge::Size(static_cast<float>(w), static_cast<float>(h))))
    return false;
  magFilter_ = 0;
  if (getTexture() != ownTexture_) ge::Sprite::setTexture(ownTexture_);
  // An opaque slice replaces what is under it: no blending, which a software rasteriser
  // would otherwise do for every fragment (the shader node does the same). Set at every
  // upload, as a node may become a layer over others later.
  setBlendFunc(useAlpha_ ? ge::kBlendAlphaNonPremultiplied : ge::kBlendFuncDisable);
  setTextureRect(ge::Rect(0, 0, static_cast<float>(w), static_cast<float>(h)));
  return true;
}

void rzNodeImage::placeOnSlice() {
  ge::Mat4 shift;
  ge::Mat4::createTranslation(-slice_->spacingX / 2, -slice_->spacingY / 2, 0, &shift);
  setTransformMatrix(slice_->matrix * shift);
}

void rzNodeImage::hide() {
  setScaleX(0.0001f);
  setScaleY(0.0001f);
}

void rzNodeImage::setSlice(rzSlice* slice) {
  slice_ = slice;
  if (slice && slice->pixels && slice->loaded.load(std::memory_order_acquire)) {
    if (!showTexture()) return;
    setScaleX(textureScaleX_);
    setScaleY(textureScaleY_);
    placeOnSlice();
  } else {
    hide();
  }
  frame_ = 0;
  stopPlayback();
  if (slice) postFrameButtons();
}

void rzNodeImage::stopPlayback() {
  if (!playing_) return;
  unschedule(kCineKey);
  playing_ = false;
  centre()->postIntNotification(this, kMsgCineState, 0, renderWindow_, true);
}

void rzNodeImage::postFrameButtons() {
  const int several = slice_ && slice_->frames > 1 ? 1 : 0;
  for (int id : {kMsgCinePlayShown, kMsgCinePreviousShown, kMsgCineNextShown})
    centre()->postIntNotification(this, id, several, renderWindow_, true);
}

void rzNodeImage::refreshTexture() {
  if (showTexture())
    setTextureRect(ge::Rect(0, 0, getTexture()->getContentSize().width,
                            getTexture()->getContentSize().height));
}

void rzNodeImage::bringUpToDate() {
  if (!visible_) return;
  if (source_ && (updateRequested_ || source_->checkModified() || source_->checkDataModified())) {
    source_->update();
    rzImageData* out = source_->getOutput();
    setSlice(out && out->getSliceCount() > 0 ? out->getSlice(0) : nullptr);
    updateRequested_ = false;
  } else if (dirty_) {
    setSlice(slice_);
    dirty_ = false;
  }
}

void rzNodeImage::visit(ge::Renderer* renderer, const ge::Mat4& parentTransform,
                        uint32_t parentFlags) {
  if (!visible_ || !isVisitableByVisitingCamera()) return;
  bringUpToDate();
  frameAdvanced_ = false;
  rzNodeSprite::visit(renderer, parentTransform, parentFlags);
}

void rzNodeImage::stepFrame(int delta) {
  if (!slice_ || slice_->frames < 1) return;
  frame_ = (frame_ + delta + slice_->frames) % slice_->frames;
  refreshTexture();
  frameAdvanced_ = true;
}

void rzNodeImage::onCineCommand(int messageId) {
  const bool canPlay = slice_ && slice_->pixels && slice_->frames > 1;
  if (messageId == kMsgCinePlay) {
    if (!playing_ && canPlay) {
      playing_ = true;
      tick_ = 0;
      schedule([this](float dt) { onCineTick(dt); }, 0.005f, ge::kRepeatForever, 0.1f, kCineKey);
    } else if (playing_) {
      playing_ = false;
      unschedule(kCineKey);
    }
    centre()->postIntNotification(this, kMsgCineState, playing_ ? 1 : 0, renderWindow_, true);
  } else if (messageId == kMsgCinePrevious) {
    if (playing_) {
      ticksPerFrame_ = ticksPerFrame_ <= 100 ? ticksPerFrame_ + 20 : 120;
      tick_ = 0;
    } else {
      stepFrame(-1);
    }
  } else if (messageId == kMsgCineNext) {
    if (playing_) {
      ticksPerFrame_ = ticksPerFrame_ >= 25 ? ticksPerFrame_ - 20 : 5;
      tick_ = 0;
    } else {
      stepFrame(1);
    }
  }
}

void rzNodeImage::onCineTick(float) {
  if (!playing_) return;
  if (slice_ && slice_->pixels && slice_->frames > 1 && !frameAdvanced_ &&
      tick_ % ticksPerFrame_ == 0)
    stepFrame(1);
  ++tick_;
}

}  // namespace rzImageSDK
