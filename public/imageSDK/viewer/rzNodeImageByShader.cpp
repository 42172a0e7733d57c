#include "public/imageSDK/viewer/rzNodeImageByShader.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/base/Log.h"
#include "engine/platform/Director.h"
#include "engine/renderer/BuiltinShaders.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"
#include "public/imageSDK/viewer/rzClut.h"
#include "public/imageSDK/viewer/rzSlice.h"

namespace rzImageSDK {

namespace {

bool s_shaderOff = false;
bool s_guard = true;

// Unit 0: the values as one 16-bit channel, filtered as whole values (no byte of a value is
// ever mixed with a byte of another, so edges show no false values); unit 1: the colours.
const char* const kFragment = R"(
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
uniform sampler2D u_colours;
uniform float u_wwMin;
uniform float u_wwLinear;
uniform float u_wwMax;
uniform float u_wwLogRatio;
void main()
{
#ifdef RZ_RGB
    gl_FragColor = vec4(texture2D(GE_Texture0, v_texCoord).rgb, 1.0) * v_fragmentColor;
#else
    float v = texture2D(GE_Texture0, v_texCoord).r * 65535.0;
#if RZ_RAMP == 0
    float index = (v - u_wwMin) * u_wwLinear;
#else
    float index;
    if (v >= u_wwMax) {
        index = 255.0;
    } else if (v <= u_wwMin) {
        index = 0.0;
    } else {
#if RZ_RAMP == 1
        index = log((v - u_wwMin) * u_wwLogRatio + 1.0) / log(10.0) * 255.0;
#else
        index = (1.0 - log((u_wwMax - v) * u_wwLogRatio + 1.0) / log(10.0)) * 255.0;
#endif
    }
#endif
    index = clamp(floor(index), 0.0, 255.0);
    gl_FragColor = texture2D(u_colours, vec2((index + 0.5) / 256.0, 0.5)) * v_fragmentColor;
#endif
}
)";

// One program per ramp (0 linear, 1 log10, 2 inverse log10) and one for colour slices
// (kRgbVariant), so that no fragment runs code of another ramp. Kept in the engine's
// program cache of the current context.
constexpr int kRgbVariant = 3;

ge::GLProgram* programFor(int variant) {
  const std::string key = "rzImageSDK.slice." + std::to_string(variant);
  ge::GLProgramCache* cache = ge::GLProgramCache::getInstance();
  if (ge::GLProgram* program = cache->getGLProgram(key)) return program;
  const std::string defines =
      variant == kRgbVariant ? "RZ_RGB" : "RZ_RAMP " + std::to_string(variant);
  ge::GLProgram* program = ge::GLProgram::createWithByteArrays(
      ge::shaders::kPositionTextureColorNoMVPVert, kFragment, defines);
  if (program) cache->addGLProgram(program, key);
  return program;
}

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

bool rzNodeImageByShader::canCompileProgram() { return programFor(kRampLinear) != nullptr; }

bool rzNodeImageByShader::isShaderSwitchedOff() { return s_shaderOff; }

void rzNodeImageByShader::TEST_setFrameTimeGuard(bool enabled) { s_guard = enabled; }

bool rzNodeImageByShader::init() {
  if (!rzNodeImage::init()) return false;
  if (s_shaderOff) return true;
  if (!useVariant(kRampLinear)) return false;
  glGenTextures(1, &colourTexture_);
  glGenTextures(1, &valueTexture_);
  processorPath_ = false;
  colourDirty_ = false;
  return true;
}

rzNodeImageByShader::~rzNodeImageByShader() {
  deleteTextures();
  for (ge::GLProgramState*& state : states_)
    if (state) state->release();
}

bool rzNodeImageByShader::useVariant(int variant) {
  if (!states_[variant]) {
    ge::GLProgram* program = programFor(variant);
    if (!program) return false;
    states_[variant] = ge::GLProgramState::create(program);
    if (!states_[variant]) return false;
    states_[variant]->retain();
  }
  if (getGLProgramState() != states_[variant]) setGLProgramState(states_[variant]);
  return true;
}

void rzNodeImageByShader::deleteTextures() {
  if (colourTexture_) ge::GL::deleteTexture(colourTexture_);
  if (valueTexture_) ge::GL::deleteTexture(valueTexture_);
  colourTexture_ = valueTexture_ = 0;
  valueWidth_ = valueHeight_ = 0;
}

void rzNodeImageByShader::cleanup() {
  rzNodeImage::cleanup();
  deleteTextures();
}

void rzNodeImageByShader::switchToProcessorPath() {
  if (processorPath_) return;
  processorPath_ = true;
  setGLProgramState(
      ge::GLProgramState::getOrCreateWithGLProgramName("ShaderPositionTextureColor_noMVP"));
  deleteTextures();
  rzNodeImage::setSlice(slice_);
  markColorsDirty();
}

void rzNodeImageByShader::setClut(rzClut* clut) {
  rzNodeImage::setClut(clut);
  colourDirty_ = true;
}

void rzNodeImageByShader::markColorsDirty() {
  if (processorPath_)
    rzNodeImage::markColorsDirty();
  else
    colourDirty_ = true;
}

bool rzNodeImageByShader::makeValueTexture() {
  if (!slice_ || slice_->columns <= 0 || slice_->rows <= 0 || slice_->pixelType > kPixelRGB)
    return false;
  const int w = slice_->columns, h = slice_->rows;
  const size_t n = static_cast<size_t>(w) * h;
  const int frame = frame_ < slice_->frames ? frame_ : 0;
  const bool loaded = slice_->pixels && slice_->loaded.load(std::memory_order_acquire);
  ge::GL::bindTexture2D(valueTexture_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (slice_->pixelType == kPixelRGB) {
    std::vector<uint8_t> black;
    const void* bytes = loaded ? static_cast<const uint8_t*>(slice_->pixels) + n * 3 * frame
                               : (black.assign(n * 3, 0), black.data());
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, w, h, 0, GL_RGB, GL_UNSIGNED_BYTE, bytes);
    setTextureParameters(GL_LINEAR);
    valueFormat_ = GL_RGB8;
  } else {
    std::vector<uint16_t> samples(n, 0);
    valueOffset_ = 0.0f;
    valueScale_ = 1.0f;
    if (loaded) {
      const size_t start = n * frame;
      switch (slice_->pixelType) {
        case kPixelUInt8: {
          const uint8_t* p = static_cast<const uint8_t*>(slice_->pixels) + start;
          std::copy(p, p + n, samples.begin());
          break;
        }
        case kPixelInt16: {
          const int16_t* p = static_cast<const int16_t*>(slice_->pixels) + start;
          for (size_t i = 0; i < n; ++i) samples[i] = static_cast<uint16_t>(p[i] + 32768);
          break;
        }
        case kPixelUInt16: {
          const uint16_t* p = static_cast<const uint16_t*>(slice_->pixels) + start;
          std::copy(p, p + n, samples.begin());
          break;
        }
        case kPixelFloat: {
          const float* p = static_cast<const float*>(slice_->pixels) + start;
          float lo = 1e8f, hi = -1e8f;
          for (size_t i = 0; i < n; ++i) lo = std::min(lo, p[i]), hi = std::max(hi, p[i]);
          const float range = lo < hi ? hi - lo : 1.0f;
          valueScale_ = 65535.0f / range;
          valueOffset_ = -lo * 65535.0f / range;
          for (size_t i = 0; i < n; ++i) {
            const float s = p[i] * valueScale_ + valueOffset_;
            samples[i] = static_cast<uint16_t>(std::min(65535.0f, std::max(0.0f, s)));
          }
          break;
        }
        default:
          break;
      }
    }
    if (w == valueWidth_ && h == valueHeight_ && valueFormat_ == GL_R16) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RED, GL_UNSIGNED_SHORT, samples.data());
    } else {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_R16, w, h, 0, GL_RED, GL_UNSIGNED_SHORT, samples.data());
      setTextureParameters(GL_LINEAR);
    }
    valueFormat_ = GL_R16;
  }
  valueWidth_ = w;
  valueHeight_ = h;
  // The quad: top left, bottom left, top right, bottom right; image row r at local y = r.
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float xs[4] = {0, 0, fw, fw}, ys[4] = {fh, 0, fh, 0};
  for (int i = 0; i < 4; ++i) {
    quad_[i].vertices = ge::Vec3(xs[i], ys[i], 0);
    quad_[i].colors = ge::Color4B(255, 255, 255, 255);
    quad_[i].texCoords = ge::Tex2F{xs[i] / fw, ys[i] / fh};
  }
  setContentSize(ge::Size(fw, fh));
  return true;
}

void rzNodeImageByShader::setSlice(rzSlice* slice) {
  if (processorPath_ ||
      (slice && (slice->columns >= maxTextureSize_ || slice->rows >= maxTextureSize_))) {
    rzNodeImage::setSlice(slice);
    switchToProcessorPath();
    return;
  }
  slice_ = slice;
  if (slice && slice->pixels && slice->loaded.load(std::memory_order_acquire)) {
    if (!makeValueTexture()) return;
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

void rzNodeImageByShader::refreshTexture() {
  if (processorPath_)
    rzNodeImage::refreshTexture();
  else
    makeValueTexture();
}

void rzNodeImageByShader::uploadColours() {
  if (!colourDirty_ || !clut_) return;
  unsigned char rgb[768];
  clut_->getColors(rgb);
  ge::GL::bindTexture2D(colourTexture_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, 256, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  setTextureParameters(GL_NEAREST);
  colourDirty_ = false;
}

void rzNodeImageByShader::windowBounds(float* lo, float* hi, float* range) const {
  float w = 0, c = 0;
  if (clut_) clut_->getStoredWindow(&w, &c);
  w = std::max(w, 1e-6f);
  const int type = slice_ ? slice_->pixelType : kPixelInt16;
  if (type == kPixelFloat) {
    *lo = (c - w / 2) * valueScale_ + valueOffset_;
    *hi = (c + w / 2) * valueScale_ + valueOffset_;
    *range = std::max(*hi - *lo, 1e-6f);
    return;
  }
  if (type == kPixelInt16) c += 32768.0f;
  *lo = c - w / 2;
  *hi = c + w / 2;
  *range = w;
}

void rzNodeImageByShader::draw(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) {
  ge::Director* director = ge::Director::getInstance();
  if (s_guard && !processorPath_ && !s_shaderOff && director->getSecondsPerFrame() > 0.3f) {
    ge::log("Rendering is too slow. Disable cubic shader program.");
    s_shaderOff = true;
    switchToProcessorPath();
  }
  if (processorPath_ || !slice_) {
    rzNodeImage::draw(renderer, transform, flags);
    return;
  }
  if (!renderer || valueWidth_ <= 0) return;
  uploadColours();
  float lo, hi, range;
  windowBounds(&lo, &hi, &range);
  const int ramp = clut_ ? clut_->getRampMode() : kRampLinear;
  if (!useVariant(slice_->pixelType == kPixelRGB ? kRgbVariant
                                                 : (ramp >= 0 && ramp <= 2 ? ramp : kRampLinear)))
    return;
  ge::GLProgramState* state = getGLProgramState();
  state->setUniformTexture("u_colours", colourTexture_);
  state->setUniformFloat("u_wwMin", lo);
  state->setUniformFloat("u_wwLinear", 255.0f / range);
  state->setUniformFloat("u_wwMax", hi);
  state->setUniformFloat("u_wwLogRatio", 9.0f / range);
  beginClipping(renderer, globalZOrder_);
  const ge::BlendFunc blend =
      useAlpha_ ? ge::BlendFunc{GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA} : ge::kBlendFuncDisable;
  ge::TrianglesCommand::Triangles triangles;
  triangles.verts = quad_;
  triangles.vertCount = 4;
  triangles.indices = indices_;
  triangles.indexCount = 6;
  command_.init(globalZOrder_, valueTexture_, state, blend, triangles, transform, flags);
  renderer->addCommand(&command_);
  endClipping(renderer, globalZOrder_);
}

}  // namespace rzImageSDK
