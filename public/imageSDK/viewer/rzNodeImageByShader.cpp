#include "public/imageSDK/viewer/rzNodeImageByShader.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>

#include "engine/base/Director.h"
#include "engine/base/Log.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"
#include "public/imageSDK/viewer/rzClut.h"
#include "public/imageSDK/viewer/rzSlice.h"

namespace rzImageSDK {

namespace {

bool s_shaderOff = false;
bool s_guard = true;

const char* const kVertex = R"(
attribute vec4 a_position;
attribute vec2 a_texCoord;
attribute vec4 a_color;
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
void main()
{
    gl_Position = GE_PMatrix * a_position;
    v_fragmentColor = a_color;
    v_texCoord = a_texCoord;
}
)";

// Unit 0: 16-bit values (nearest); unit 1: the 256 colours. Values are rebuilt first and
// interpolated afterwards, so neighbouring values never mix into a false one.
const char* const kFragment = R"(
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
uniform sampler2D u_colours;
uniform int u_opacity;
uniform float u_wwMin;
uniform float u_wwLinear;
uniform float u_wwMax;
uniform float u_wwLogRatio;
uniform int u_pt;
uniform int u_fs;
uniform float u_vw;
uniform float u_vh;
float valueAt(vec2 t)
{
    return floor(texture2D(GE_Texture0, t).r * 65535.0 + 0.5);
}
void main()
{
    if (u_pt == 2) {
        gl_FragColor = vec4(texture2D(GE_Texture0, v_texCoord).rgb, 1.0) * v_fragmentColor;
        return;
    }
    vec2 size = vec2(u_vw, u_vh);
    vec2 p = v_texCoord * size - 0.5;
    vec2 f = fract(p);
    vec2 b = (floor(p) + 0.5) / size;
    vec2 d = 1.0 / size;
    float v = mix(mix(valueAt(b), valueAt(b + vec2(d.x, 0.0)), f.x),
                  mix(valueAt(b + vec2(0.0, d.y)), valueAt(b + d), f.x), f.y);
    float index;
    if (u_opacity == 0) {
        index = clamp((v - u_wwMin) * u_wwLinear, 0.0, 255.0);
    } else if (v >= u_wwMax) {
        index = 255.0;
    } else if (v <= u_wwMin) {
        index = 0.0;
    } else if (u_opacity == 1) {
        index = log((v - u_wwMin) * u_wwLogRatio + 1.0) / log(10.0) * 255.0;
    } else {
        index = (1.0 - log((u_wwMax - v) * u_wwLogRatio + 1.0) / log(10.0)) * 255.0;
    }
    index = clamp(floor(index), 0.0, 255.0);
    gl_FragColor = texture2D(u_colours, vec2((index + 0.5) / 256.0, 0.5)) * v_fragmentColor;
}
)";

ge::GLProgram* buildProgram() { return ge::GLProgram::createWithByteArrays(kVertex, kFragment); }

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

bool rzNodeImageByShader::canCompileProgram() { return buildProgram() != nullptr; }

bool rzNodeImageByShader::isShaderSwitchedOff() { return s_shaderOff; }

void rzNodeImageByShader::setFrameTimeGuard(bool enabled) { s_guard = enabled; }

bool rzNodeImageByShader::init() {
  if (!rzNodeImage::init()) return false;
  if (s_shaderOff) return true;
  ge::GLProgram* program = buildProgram();
  if (!program) return false;
  ge::GLProgramState* state = ge::GLProgramState::create(program);
  if (!state) return false;
  setGLProgramState(state);
  glGenTextures(1, &colourTexture_);
  glGenTextures(1, &valueTexture_);
  processorPath_ = false;
  colourDirty_ = false;
  return true;
}

rzNodeImageByShader::~rzNodeImageByShader() { deleteTextures(); }

void rzNodeImageByShader::deleteTextures() {
  if (colourTexture_) ge::GL::deleteTexture(colourTexture_);
  if (valueTexture_) ge::GL::deleteTexture(valueTexture_);
  colourTexture_ = valueTexture_ = 0;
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
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R16, w, h, 0, GL_RED, GL_UNSIGNED_SHORT, samples.data());
    setTextureParameters(GL_NEAREST);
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
  if (processorPath_ || (slice && (slice->columns >= maxTextureSize_ ||
                                   slice->rows >= maxTextureSize_))) {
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
  if (clut_) clut_->getWindowF(&w, &c);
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

void rzNodeImageByShader::draw(ge::Renderer* renderer, const ge::Mat4& transform,
                               uint32_t flags) {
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
  ge::GLProgramState* state = getGLProgramState();
  state->setUniformTexture("u_colours", colourTexture_);
  state->setUniformInt("u_opacity", clut_ ? clut_->getRampMode() : 0);
  state->setUniformFloat("u_wwMin", lo);
  state->setUniformFloat("u_wwLinear", 255.0f / range);
  state->setUniformFloat("u_wwMax", hi);
  state->setUniformFloat("u_wwLogRatio", 9.0f / range);
  state->setUniformInt("u_pt", slice_->pixelType == kPixelRGB ? 2 : 1);
  state->setUniformInt("u_fs", 0);
  state->setUniformFloat("u_vw", static_cast<float>(valueWidth_));
  state->setUniformFloat("u_vh", static_cast<float>(valueHeight_));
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
