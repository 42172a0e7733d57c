/*
 * Draws a slice by uploading its stored values as a texture and letting a GL program map them to
 * colours, so a window change costs new uniforms rather than a new upload. setSlice and
 * refreshTexture fill the value texture; draw picks a program build, queues the colour table's
 * binding where one is needed, sets the window as uniforms and queues the quad. When a slice is
 * too large or frames come too slowly, the node moves to the base class's processor path and stays
 * there. Both paths share slice_, clut_ and frame_, and processorPath_ tells which one is live.
 */
#include "public/imageSDK/viewer/rzNodeImageByShader.h"

#include <GL/gl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/2d/Camera.h"
#include "engine/base/Base64.h"
#include "engine/base/Log.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/Texture2D.h"
#include "public/imageSDK/viewer/rzClut.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/kyui/KyPlatformFunctions.h"

namespace rzImageSDK {

namespace {

// Once on, every node made afterwards stays on the processor path.
bool s_shaderOff = false;
bool s_guard = true;
bool s_greyShortcut = true;

// A frame longer than this, so fewer than about 3.3 a second, makes draw() give up the shader.
constexpr float kSlowFrameSeconds = 0.3f;
const char* const kVertexFile = "imageSDK/i.v";
const char* const kDesktopFragmentFile = "imageSDK/id.f";
const char* const kMobileFragmentFile = "imageSDK/im.f";

// The text of an encoded program file; empty when it is missing or does not decode.
std::string programText(const char* file) {
  ge::FileUtils* files = ge::FileUtils::getInstance();
  if (!files) return std::string();
  return ge::textDecodeToString(files->getStringFromFile(file));
}

// The builds of the mapping program, each with its own entry in the program cache.
struct Variant {
  const char* key;
  const char* defines;
};
// The index is the variant given to useProgramFor(), which also picks the node's entry in states_,
// so the order must match the choice made in draw().
const Variant kVariants[5] = {{"", ""},
                              {":log", "RZ_LOG_RAMP"},
                              {":colour", "RZ_COLOUR_SLICE"},
                              {":grey", "RZ_GREY_TABLE"},
                              {":log:grey", "RZ_LOG_RAMP;RZ_GREY_TABLE"}};

// The program of this device in one of its builds (0 linear ramp, 1 log10 ramps, 2 colour
// slices, 3 and 4 the ramps of the grey table), built once per GL context (the engine's
// program cache is made afresh with each context); null when a file is missing,
// undecodable or does not compile and link.
ge::GLProgram* mappingProgram(int variant) {
  const char* fragmentFile = KyUI::isMobileDevice() ? kMobileFragmentFile : kDesktopFragmentFile;
  // On a desktop, variant 4 gets the key rzImageSDK:imageSDK/id.f:log:grey.
  const std::string key = std::string("rzImageSDK:") + fragmentFile + kVariants[variant].key;
  ge::GLProgramCache* cache = ge::GLProgramCache::getInstance();
  if (ge::GLProgram* program = cache->getGLProgram(key)) return program;
  const std::string vertex = programText(kVertexFile);
  const std::string fragment = programText(fragmentFile);
  if (vertex.empty() || fragment.empty()) {
    ge::log("rzNodeImageByShader: cannot read %s or %s", kVertexFile, fragmentFile);
    return nullptr;
  }
  ge::GLProgram* program = ge::GLProgram::createWithByteArrays(vertex.c_str(), fragment.c_str(),
                                                               kVariants[variant].defines);
  // A failure is not cached, so the next call reads and compiles the files again.
  if (program) cache->addGLProgram(program, key);
  return program;
}

// The values are filtered linearly by the texture unit (16-bit samples interpolate
// exactly); the colour of an index sits at its texel's centre, where a nearest filter gives
// what a linear one would at a quarter of the fetches on a software rasteriser.
void setTextureParameters(GLint filter) {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

}  // namespace

rzNodeImageByShader* rzNodeImageByShader::create() {
  rzNodeImageByShader* node = new rzNodeImageByShader();
  if (!node->init()) {
    delete node;
    return nullptr;
  }
  node->autorelease();
  return node;
}

// Builds the linear variant as a side effect and leaves it in the program cache, where init() then
// finds it; needs a current GL context.
bool rzNodeImageByShader::canCompileProgram() { return mappingProgram(0) != nullptr; }

bool rzNodeImageByShader::isShaderSwitchedOff() { return s_shaderOff; }

void rzNodeImageByShader::TEST_resetShaderSwitch() { s_shaderOff = false; }

void rzNodeImageByShader::TEST_setFrameTimeGuard(bool on) { s_guard = on; }

void rzNodeImageByShader::TEST_setGreyShortcut(bool on) { s_greyShortcut = on; }

bool rzNodeImageByShader::init() {
  if (!rzNodeImage::init()) return false;
  if (s_shaderOff) return true;  // processor path, no colour texture
  glGenTextures(1, &colorTexture_);
  const float z = globalZOrder_;
  enableBlendCommand_.init(z);
  // The functions are set once and must survive init(), which queue() runs on the commands again
  // at each draw. They capture the node, so it has to live until the renderer has run them.
  enableBlendCommand_.func = [this] { enableBlend(); };
  disableBlendCommand_.init(z);
  disableBlendCommand_.func = [this] { disableBlend(); };
  bindCommand_.func = [this] { bindColorTexture(); };
  unbindCommand_.func = [this] { unbindColorTexture(); };
  if (!useProgramFor(0)) return false;  // the destructor deletes the colour texture
  processorPath_ = false;
  colorDirty_ = colorsUnread_ = false;
  return true;
}

rzNodeImageByShader::~rzNodeImageByShader() {
  deleteColorTexture();
  releaseValueTexture();
  for (ge::GLProgramState*& state : states_)
    if (state) state->release();
}

// Makes the node's state for a variant on first use and keeps it until the destructor, so going
// back to an earlier ramp only swaps states. On failure the previous state stays in place.
bool rzNodeImageByShader::useProgramFor(int variant) {
  if (!states_[variant]) {
    ge::GLProgram* program = mappingProgram(variant);
    if (!program) return false;
    // A state of its own: the uniforms are the node's window.
    states_[variant] = ge::GLProgramState::create(program);
    if (!states_[variant]) return false;
    states_[variant]->retain();
  }
  if (glProgramState_ != states_[variant]) setGLProgramState(states_[variant]);
  return true;
}

// Zeroing the name makes a second call do nothing, as cleanup(), the path switch and the
// destructor can all come here.
void rzNodeImageByShader::deleteColorTexture() {
  if (colorTexture_) ge::GL::deleteTexture(colorTexture_);
  colorTexture_ = 0;
}

// The zero sizes make the next upload count as a new texture in makeValueTexture(), which then
// sets the filters again.
void rzNodeImageByShader::releaseValueTexture() {
  if (valueTexture_) valueTexture_->release();
  valueTexture_ = nullptr;
  valueWidth_ = valueHeight_ = 0;
}

unsigned int rzNodeImageByShader::getValueTexture() const {
  return valueTexture_ ? valueTexture_->getName() : 0;
}

void rzNodeImageByShader::cleanup() {
  rzNodeImage::cleanup();
  deleteColorTexture();
}

void rzNodeImageByShader::switchToProcessorPath() {
  if (processorPath_) return;
  // Set first, so that markColorsDirty() below takes the base branch and sets dirty_, which
  // rebuilds the picture at the next visit.
  processorPath_ = true;
  setGLProgramState(
      ge::GLProgramState::getOrCreateWithGLProgramName("ShaderPositionTextureColor_noMVP"));
  deleteColorTexture();
  rzNodeImage::setSlice(slice_);
  markColorsDirty();
  // Released last, after the base class's setSlice() has had the chance to give the sprite its own
  // texture.
  releaseValueTexture();
}

void rzNodeImageByShader::setClut(rzClut* clut) {
  rzNodeImage::setClut(clut);
  // colorsUnread_ makes the next draw read the table; colorDirty_ makes the next bind upload it.
  colorDirty_ = colorsUnread_ = true;
}

// The shader path has nothing to mark: draw() takes the window from the table each time through
// windowBounds().
void rzNodeImageByShader::markWindowDirty() {
  if (processorPath_) rzNodeImage::markWindowDirty();
}

void rzNodeImageByShader::markColorsDirty() {
  if (processorPath_)
    rzNodeImage::markColorsDirty();
  else
    colorDirty_ = colorsUnread_ = true;
}

// Uploads the current frame as 16-bit samples, or as RGB bytes for a colour slice. Loaded unsigned
// 16-bit and colour pixels go straight from the slice; other types are converted in samples_.
// valueScale_ and valueOffset_ record how float values were converted, so that windowBounds() can
// convert the window alike. False when the slice is unusable or the upload fails.
bool rzNodeImageByShader::makeValueTexture() {
  if (!slice_ || slice_->columns <= 0 || slice_->rows <= 0 || slice_->pixelType < kPixelUInt8 ||
      slice_->pixelType > kPixelRGB)
    return false;
  const int w = slice_->columns, h = slice_->rows;
  const size_t n = static_cast<size_t>(w) * h;
  const int frame = frame_ >= 0 && frame_ < slice_->frames ? frame_ : 0;
  const bool loaded = slice_->pixels && slice_->loaded.load(std::memory_order_acquire);
  const bool colour = slice_->pixelType == kPixelRGB;
  const void* upload = nullptr;
  valueOffset_ = 0.0f;
  valueScale_ = 1.0f;
  const size_t start = n * frame;
  if (colour) {
    if (loaded) {
      upload = static_cast<const uint8_t*>(slice_->pixels) + n * 3 * frame;
    } else {
      // Black RGB bytes in a 16-bit buffer, rounded up: 3 pixels need 9 bytes, so 5 elements.
      samples_.assign((n * 3 + 1) / 2, 0);
      upload = samples_.data();
    }
  } else if (loaded && slice_->pixelType == kPixelUInt16) {
    upload = static_cast<const uint16_t*>(slice_->pixels) + start;
  } else {
    samples_.resize(n);
    upload = samples_.data();
    uint16_t* out = samples_.data();
    if (!loaded) {
      std::fill(samples_.begin(), samples_.end(), 0);
    } else {
      switch (slice_->pixelType) {
        case kPixelUInt8: {
          const uint8_t* p = static_cast<const uint8_t*>(slice_->pixels) + start;
          std::copy(p, p + n, out);
          break;
        }
        case kPixelInt16: {
          const int16_t* p = static_cast<const int16_t*>(slice_->pixels) + start;
          // Flipping the top bit adds 32768, which keeps the order of signed values in unsigned
          // samples: -1000 becomes 31768 and 0 becomes 32768.
          for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(p[i] ^ 0x8000);
          break;
        }
        case kPixelFloat: {
          const float* p = static_cast<const float*>(slice_->pixels) + start;
          float lo = 1e8f, hi = -1e8f;
          for (size_t i = 0; i < n; ++i) lo = std::min(lo, p[i]), hi = std::max(hi, p[i]);
          // The frame's own range is stretched over 0 to 65535. Values from -1 to 3 give a scale
          // and an offset of 16383.75, so 1 becomes 32767.5 and is stored as 32767. A constant
          // frame takes a range of 1, which avoids dividing by zero.
          const float range = lo < hi ? hi - lo : 1.0f;
          valueScale_ = 65535.0f / range;
          valueOffset_ = -lo * 65535.0f / range;
          for (size_t i = 0; i < n; ++i) {
            const float s = p[i] * valueScale_ + valueOffset_;
            // Rounding can push the ends just outside the range, and converting such a float to
            // uint16_t is undefined. With the arguments in this order a NaN becomes 0.
            out[i] = static_cast<uint16_t>(std::min(65535.0f, std::max(0.0f, s)));
          }
          break;
        }
        default:
          break;
      }
    }
  }
  // 16-bit luminance (or RGB bytes), replaced in place while the size and kind stay.
  const bool same = valueTexture_ && valueTexture_->getName() != 0 && valueWidth_ == w &&
                    valueHeight_ == h && valueColour_ == colour;
  if (!valueTexture_) valueTexture_ = new ge::Texture2D();
  const ge::Size size(static_cast<float>(w), static_cast<float>(h));
  const ssize_t bytes = static_cast<ssize_t>(n) * (colour ? 3 : 2);
  if (!valueTexture_->initWithData(upload, bytes,
                                   colour ? ge::Texture2D::PixelFormat::RGB888
                                          : ge::Texture2D::PixelFormat::I16,
                                   w, h, size)) {
    valueWidth_ = valueHeight_ = 0;
    return false;
  }
  // An upload of the same size and kind keeps its filters, including a nearest one chosen by
  // queueMagnification(). After a reset, magFilter_ at 0 makes the next draw choose again.
  if (!same) {
    setTextureParameters(GL_LINEAR);
    magFilter_ = 0;
  }
  valueWidth_ = w;
  valueHeight_ = h;
  valueColour_ = colour;
  return true;
}

// A side equal to the limit already goes to the processor path, which subsamples it: with a limit
// of 4096, 4095 columns stay here and 4096 are halved to 2048.
void rzNodeImageByShader::setSlice(rzSlice* slice) {
  if (processorPath_ ||
      (slice && (slice->columns >= maxTextureSize_ || slice->rows >= maxTextureSize_))) {
    if (processorPath_) {
      rzNodeImage::setSlice(slice);
    } else {
      // Must come before the switch, which shows whatever slice_ holds.
      slice_ = slice;
      switchToProcessorPath();
    }
    return;
  }
  slice_ = slice;
  if (slice && slice->pixels && slice->loaded.load(std::memory_order_acquire)) {
    if (!makeValueTexture()) return;
    if (getTexture() != valueTexture_) ge::Sprite::setTexture(valueTexture_);
    setTextureRect(ge::Rect(0, 0, static_cast<float>(slice->columns),
                            static_cast<float>(slice->rows)));
    // Nothing is subsampled on this path, so a texel is a slice pixel and the spacing alone gives
    // millimetres.
    setScaleX(slice->spacingX);
    setScaleY(slice->spacingY);
    placeOnSlice();
  } else {
    hide();
  }
  if (slice) postFrameButtons();
  frame_ = 0;
  stopPlayback();
}

// stepFrame() comes here during playback, so a new frame is uploaded without placing or scaling
// the node again.
void rzNodeImageByShader::refreshTexture() {
  if (processorPath_) {
    rzNodeImage::refreshTexture();
    return;
  }
  if (!makeValueTexture()) return;
  if (getTexture() != valueTexture_) ge::Sprite::setTexture(valueTexture_);
  setTextureRect(ge::Rect(0, 0, static_cast<float>(slice_->columns),
                          static_cast<float>(slice_->rows)));
}

// Gives the window's edges and width in the units of the value texture, following the conversion
// in makeValueTexture(). The range is never 0, as draw() divides by it.
void rzNodeImageByShader::windowBounds(float* lo, float* hi, float* range) const {
  float w = 0, c = 0;
  if (clut_) clut_->getStoredWindow(&w, &c);
  // A width of 0 would divide by zero in the program; a negative one reverses the ramp.
  if (w == 0.0f) w = 1e-6f;
  const int type = slice_ ? slice_->pixelType : kPixelInt16;
  switch (type) {
    case kPixelUInt8:
      *lo = c - w / 2;
      *hi = *lo + w;
      *range = w;
      return;
    // For values from 0 to 2 the scale is 32767.5 and the offset 0, so a window of centre 1 and
    // width 1 gives edges of 16383.75 and 49151.25.
    case kPixelFloat:
      *lo = (c - w / 2) * valueScale_ + valueOffset_;
      *hi = (c + w / 2) * valueScale_ + valueOffset_;
      *range = *hi - *lo;
      if (*range == 0.0f) *range = 1e-6f;
      return;
    // The samples were raised by 32768, so the centre is too: centre 40 and width 400 give edges
    // of 32608 and 33008.
    case kPixelInt16:
      c += 32768.0f;
      break;
    default:
      break;
  }
  *lo = c - w / 2;
  *hi = c + w / 2;
  *range = w;
}

void rzNodeImageByShader::enableBlend() { ge::GL::blendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); }

void rzNodeImageByShader::disableBlend() { ge::GL::setBlend(false); }

// The table counts as grey when each entry holds its own index three times, so bytes 15, 16 and 17
// must all be 5. Without a table greyTable_ stays false.
void rzNodeImageByShader::readColors() {
  colorsUnread_ = false;
  greyTable_ = false;
  if (!clut_) return;
  clut_->getColors(colors_);
  int i = 0;
  while (i < 768 && colors_[i] == i / 3) ++i;
  greyTable_ = i == 768;
}

// Runs when the renderer reaches the command, not inside draw(). A grey table skips the command,
// so colorDirty_ can stay set until a later draw needs the colour texture.
void rzNodeImageByShader::bindColorTexture() {
  if (colorDirty_ && clut_ && colorTexture_) {
    if (colorsUnread_) readColors();
    ge::GL::bindTexture2DN(1, colorTexture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 256, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, colors_);
    setTextureParameters(GL_NEAREST);
    colorDirty_ = false;
  }
  ge::GL::bindTexture2DN(1, colorTexture_);
  // Back to unit 0, so that later texture calls do not land on the colour table's unit.
  ge::GL::activeTexture(GL_TEXTURE0);
}

void rzNodeImageByShader::unbindColorTexture() {
  ge::GL::bindTexture2DN(1, 0);
  ge::GL::activeTexture(GL_TEXTURE0);
}

void rzNodeImageByShader::queue(ge::Renderer* renderer, ge::CustomCommand* command) {
  // The depth and 3D flag of the node's triangles, so that the commands stay together.
  command->init(globalZOrder_, trianglesCommand_.getModelView(), 0);
  command->set3D(trianglesCommand_.is3D());
  command->setDepth(trianglesCommand_.getDepth());
  renderer->addCommand(command);
}

void rzNodeImageByShader::draw(ge::Renderer* renderer, const ge::Mat4& transform,
                               uint32_t flags) {
  // Only the node that meets the slow frame switches here; others already on the shader keep it,
  // because the test needs s_shaderOff to be still false.
  if (s_guard && !processorPath_ && !s_shaderOff &&
      ge::Director::getInstance()->getSecondsPerFrame() > kSlowFrameSeconds) {
    ge::log("Rendering is too slow. Disable cubic shader program.");
    s_shaderOff = true;
    switchToProcessorPath();
  }
  if (processorPath_ || !slice_) {
    rzNodeImage::draw(renderer, transform, flags);
    return;
  }
  if (!renderer || !valueTexture_) return;
  // The default camera reuses the last visibility result while neither the transform nor its
  // projection has changed; another camera needs a fresh test each time.
  const ge::Camera* visiting = ge::Camera::getVisitingCamera();
  if (visiting != ge::Camera::getDefaultCamera() || (flags & FLAGS_TRANSFORM_DIRTY) ||
      (visiting && visiting->isViewProjectionUpdated()))
    insideBounds_ = renderer->checkVisibility(transform, contentSize_);
  if (!insideBounds_) return;

  const int ramp = clut_ ? clut_->getRampMode() : kRampLinear;
  const bool colour = slice_->pixelType == kPixelRGB;
  const bool log = ramp == kRampLog10 || ramp == kRampInverseLog10;
  // The colours are read once per change; the grey table needs no colour texture.
  if (colorsUnread_) readColors();
  const bool grey = !colour && greyTable_ && s_greyShortcut;
  // Both log ramps share a build and are told apart by u_opacity, while a colour slice has one
  // build for every ramp. If the state cannot be made, nothing is drawn.
  if (!useProgramFor(colour ? 2 : grey ? (log ? 4 : 3) : (log ? 1 : 0))) return;
  const ge::BlendFunc blend =
      useAlpha_ ? ge::BlendFunc{GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA} : ge::kBlendFuncDisable;
  // Filled before the calls to queue(), which copy this command's model view, depth and 3D flag.
  trianglesCommand_.init(globalZOrder_, valueTexture_->getName(), glProgramState_, blend,
                         polyInfo_.triangles, transform, flags);
  if (clipping3D_) trianglesCommand_.set3D(true);

  // The order of the calls is the drawing order: clipping, filter, blending and colour table
  // before the quad, and their undoing after it.
  beginClipping(renderer, globalZOrder_);
  queueMagnification(renderer, transform, flags);
  if (useAlpha_) queue(renderer, &enableBlendCommand_);
  if (!grey) queue(renderer, &bindCommand_);
  float lo = 0, hi = 0, range = 1;
  windowBounds(&lo, &hi, &range);
  ge::GLProgramState* state = glProgramState_;
  // Despite its name, u_opacity carries the ramp: 0 linear, 1 log10, 2 inverse log10.
  state->setUniformInt("u_opacity", ramp == kRampLog10 ? 1 : ramp == kRampInverseLog10 ? 2 : 0);
  state->setUniformFloat("u_wwMin", lo);
  // The slopes match those of floatIndex() on the processor path; a range of 400 gives 0.6375
  // colour steps per sample unit.
  state->setUniformFloat("u_wwLinear", 255.0f / range);
  state->setUniformFloat("u_wwMax", hi);
  state->setUniformFloat("u_wwLogRatio", 9.0f / range);
  state->setUniformInt("u_pt", colour ? 2 : 1);
  state->setUniformInt("u_fs", 0);
  state->setUniformFloat("u_vw", static_cast<float>(valueTexture_->getPixelsWide()));
  state->setUniformFloat("u_vh", static_cast<float>(valueTexture_->getPixelsHigh()));
  renderer->addCommand(&trianglesCommand_);
  // The base draw() is bypassed on this path, so the opaque cover is reported here.
  if (!useAlpha_) noteOpaqueCover(transform);
  if (!grey) queue(renderer, &unbindCommand_);
  if (useAlpha_) queue(renderer, &disableBlendCommand_);
  endClipping(renderer, globalZOrder_);
}

}  // namespace rzImageSDK
