/*
 * Draws nodes into a texture instead of the window and hands the pixels back as an image or a
 * saved file. Drawing is deferred: begin, end and the beginWithClear calls queue commands, and
 * onBegin, onClear and onEnd touch GL only when the renderer runs them, reading the member values
 * as they are by then. Each begin needs an end, because the pair also pushes and pops two director
 * matrices. initWithWidthAndHeight must succeed first, since it makes the frame buffer, the
 * texture and the child sprite that the other methods use.
 */
#include "engine/2d/RenderTexture.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/2d/SceneGraph.h"
#include "engine/2d/Sprite.h"
#include "engine/base/Log.h"
#include "engine/platform/Configuration.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"

namespace ge {

namespace {

// Doubles p from 1 until it reaches x, so 600 gives 1024 and 512 stays 512. An x of 1 or less
// gives 1. The cap at 2^30 stops the shift before it could overflow a signed int.
int nextPOT(int x) {
  int p = 1;
  while (p < x && p < (1 << 30)) p <<= 1;
  return p;
}

// A save name may name a subfolder of the writable path but never leave it.
bool isContainedName(const std::string& name) {
  // A leading slash would make the name absolute, and a backslash is refused anywhere because some
  // platforms read it as a separator that the loop below does not split on.
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return false;
  size_t start = 0;
  // Checks the name one slash-separated component at a time. Only a component that is exactly two
  // dots is refused: "a/../b.png" fails, while "a..b.png" passes. The <= lets an empty last
  // component, as in "shots/", go through the loop once and end it.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (end - start == 2 && name.compare(start, 2, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

RenderTexture* RenderTexture::create(int w, int h) {
  return create(w, h, Texture2D::PixelFormat::RGBA8888, 0);
}

RenderTexture* RenderTexture::create(int w, int h, Texture2D::PixelFormat format) {
  return create(w, h, format, 0);
}

RenderTexture* RenderTexture::create(int w, int h, Texture2D::PixelFormat format,
                                     unsigned int depthStencilFormat) {
  auto* rt = new RenderTexture();
  if (rt->initWithWidthAndHeight(w, h, format, depthStencilFormat))
    return static_cast<RenderTexture*>(rt->autorelease());
  // Nothing else refers to the object yet, so it is deleted directly. The destructor then frees
  // whatever a failed init had already stored in the members, such as the frame buffer.
  delete rt;
  return nullptr;
}

RenderTexture::~RenderTexture() {
  // texture_ is not released here: the sprite holds it, so the texture lives no longer than the
  // sprite's own reference to it. The GL names are 0 until init generates them, which lets a
  // half-initialised object pass through.
  if (sprite_ != nullptr) sprite_->release();
  if (textureCopy_ != nullptr) textureCopy_->release();
  if (FBO_ != 0) glDeleteFramebuffers(1, &FBO_);
  if (depthRenderBuffer_ != 0) glDeleteRenderbuffers(1, &depthRenderBuffer_);
}

bool RenderTexture::initWithWidthAndHeight(int w, int h, Texture2D::PixelFormat format) {
  return initWithWidthAndHeight(w, h, format, 0);
}

// Builds the texture, the frame buffer and the sprite for a target of w by h points. The size in
// pixels is the size in points times the content scale factor. It returns false on a bad size, a
// failed texture, an incomplete frame buffer or a missing sprite, and puts the previous GL
// bindings back before it judges the frame buffer.
bool RenderTexture::initWithWidthAndHeight(int w, int h, Texture2D::PixelFormat format,
                                           unsigned int depthStencilFormat) {
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
  const float scale = Director::getInstance()->getContentScaleFactor();
  rtTextureRect_ = Rect(0, 0, static_cast<float>(w), static_cast<float>(h));
  fullRect_ = rtTextureRect_;
  int pw = static_cast<int>(w * scale), ph = static_cast<int>(h * scale);
  // The cast truncates, so a small target can vanish under a scale below 1: 1 point at 0.5 gives 0
  // pixels.
  if (pw <= 0 || ph <= 0) return false;
  fullviewPort_ = Rect(0, 0, static_cast<float>(pw), static_cast<float>(ph));
  GLint oldFBO = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &oldFBO);
  oldFBO_ = oldFBO;
  // Taken before the rounding below, so the texture's content size stays the requested one. Where
  // only power-of-two textures work, a 600 x 400 target gets 1024 x 512 of storage but still
  // reports 600 x 400, the size that adjustProjection and newImage use.
  const Size contentPixels(static_cast<float>(pw), static_cast<float>(ph));
  Configuration* config = Configuration::getInstance();
  if (config != nullptr && !config->supportsNPOT()) {
    pw = nextPOT(pw);
    ph = nextPOT(ph);
  }
  // The buffer takes four bytes per pixel whatever the format, and its zeros are the first content
  // of the texture and of the copy. Both factors are widened before the multiplication so that it
  // is not done in int.
  const size_t bytes = static_cast<size_t>(pw) * static_cast<size_t>(ph) * 4;
  std::vector<unsigned char> zeros;
  zeros.resize(bytes);
  pixelFormat_ = format;
  auto* texture = new Texture2D();
  if (!texture->initWithData(zeros.data(), static_cast<ssize_t>(bytes), format, pw, ph,
                             contentPixels)) {
    texture->release();
    return false;
  }
  // Those drivers keep the target's old content unless a second texture is attached and
  // cleared at each begin.
  if (config != nullptr && config->checkForGLExtension("GL_QCOM")) {
    auto* copy = new Texture2D();
    if (!copy->initWithData(zeros.data(), static_cast<ssize_t>(bytes), format, pw, ph,
                            contentPixels)) {
      copy->release();
      texture->release();
      return false;
    }
    if (textureCopy_ != nullptr) textureCopy_->release();
    textureCopy_ = copy;
  }
  GLint oldRBO = 0;
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &oldRBO);
  glGenFramebuffers(1, &FBO_);
  glBindFramebuffer(GL_FRAMEBUFFER, FBO_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->getName(),
                         0);
  // The storage uses the rounded pw and ph, the same size as the colour texture. Only the packed
  // depth and stencil format is also attached as the stencil buffer; with another format the frame
  // buffer has depth alone.
  if (depthStencilFormat != 0) {
    glGenRenderbuffers(1, &depthRenderBuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, depthRenderBuffer_);
    glRenderbufferStorage(GL_RENDERBUFFER, depthStencilFormat, pw, ph);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                              depthRenderBuffer_);
    if (depthStencilFormat == GL_DEPTH24_STENCIL8)
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                depthRenderBuffer_);
  }
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  texture->setAliasTexParameters();
  // Both bindings are restored before the completeness result is acted on, so a failed init also
  // leaves the caller's frame buffer and render buffer bound.
  glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(oldRBO));
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(oldFBO_));
  if (!complete) {
    log("RenderTexture: frame buffer %dx%d is incomplete", pw, ph);
    texture->release();
    return false;
  }
  Sprite* sprite = Sprite::createWithTexture(texture);
  texture->release();  // the sprite holds it
  if (sprite == nullptr) return false;
  // On a second init the old sprite leaves the child list and loses the reference held here, and
  // with it goes its hold on the old texture. texture_ must therefore change together with
  // sprite_.
  if (sprite_ != nullptr) {
    removeChild(sprite_, true);
    sprite_->release();
  }
  sprite_ = sprite;
  sprite_->retain();
  // GL keeps the bottom row of a rendered texture first, so the sprite is flipped to show it
  // upright. The source factor GL_ONE takes the colours as already multiplied by their alpha;
  // multiplying them again would darken half-transparent edges.
  sprite_->setFlippedY(true);
  sprite_->setBlendFunc({GL_ONE, GL_ONE_MINUS_SRC_ALPHA});
  texture_ = texture;
  autoDraw_ = false;
  addChild(sprite_);
  return true;
}

// Makes the texture a window onto a larger virtual screen. Only the origin of rtTextureRect_
// changes, its size stays. onBegin reads these values when the commands run, so the last call
// before that decides the viewport.
void RenderTexture::setVirtualViewport(const Vec2& rtBegin, const Rect& fullRect,
                                       const Rect& fullViewport) {
  rtTextureRect_.origin = rtBegin;
  fullRect_ = fullRect;
  fullviewPort_ = fullViewport;
}

// Scales the projection so that one window pixel covers one texture pixel. With a window 1000 wide
// and a texture 500 wide the ratio is 2, the range is -0.5 to 0.5, and x grows by 2, which makes
// up for the viewport being half as wide. It multiplies onto the current matrix, so both callers
// set the projection again just before it. An empty window or texture leaves the matrix alone.
void RenderTexture::adjustProjection() {
  Director* director = Director::getInstance();
  const Size win = director->getWinSizeInPixels();
  const Size tex = texture_->getContentSizeInPixels();
  if (win.width <= 0 || win.height <= 0 || tex.width <= 0 || tex.height <= 0) return;
  const float widthRatio = win.width / tex.width, heightRatio = win.height / tex.height;
  Mat4 ortho;
  Mat4::createOrthographicOffCenter(-1.0f / widthRatio, 1.0f / widthRatio, -1.0f / heightRatio,
                                    1.0f / heightRatio, -1, 1, &ortho);
  director->multiplyMatrix(Director::MatrixStackType::MATRIX_STACK_PROJECTION, ortho);
}

// Pushes both matrix stacks, then opens a group in the renderer so that what is visited up to end
// lands in that group's own queue. The matrices are remembered before the projection is adjusted,
// because onBegin loads them and adjusts again when the commands run. The commands are members and
// capture this, so the object must stay alive until the renderer has run them.
void RenderTexture::begin() {
  using MS = Director::MatrixStackType;
  Director* director = Director::getInstance();
  director->pushMatrix(MS::MATRIX_STACK_PROJECTION);
  projectionMatrix_ = director->getMatrix(MS::MATRIX_STACK_PROJECTION);
  director->pushMatrix(MS::MATRIX_STACK_MODELVIEW);
  transformMatrix_ = director->getMatrix(MS::MATRIX_STACK_MODELVIEW);
  if (!keepMatrix_) {
    director->setProjection(director->getProjection());
    adjustProjection();
  }
  Renderer* renderer = getRenderer();
  // The matrices are already pushed at this point. end pops them with or without a renderer, so
  // the stacks still balance.
  if (renderer == nullptr) return;
  groupCommand_.init(getGlobalZOrder());
  renderer->addCommand(&groupCommand_);
  renderer->pushGroup(groupCommand_.getRenderQueueID());
  beginCommand_.init(getGlobalZOrder());
  beginCommand_.func = [this]() { onBegin(); };
  renderer->addCommand(&beginCommand_);
}

void RenderTexture::beginWithClear(float r, float g, float b, float a) {
  beginWithClear(r, g, b, a, 0, 0, GL_COLOR_BUFFER_BIT);
}

void RenderTexture::beginWithClear(float r, float g, float b, float a, float depthValue) {
  beginWithClear(r, g, b, a, depthValue, 0, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void RenderTexture::beginWithClear(float r, float g, float b, float a, float depthValue,
                                   int stencilValue) {
  beginWithClear(r, g, b, a, depthValue, stencilValue,
                 GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

// The other overloads end here and differ only in the flags they pass. The values are stored, not
// captured: onClear reads them when the command runs, so a setter called in between changes this
// clear. The clear is queued after begin, which puts it behind the command that binds the frame
// buffer.
void RenderTexture::beginWithClear(float r, float g, float b, float a, float depthValue,
                                   int stencilValue, unsigned int flags) {
  clearColor_ = Color4F(r, g, b, a);
  clearDepth_ = depthValue;
  clearStencil_ = stencilValue;
  clearFlags_ = flags;
  begin();
  if (Renderer* renderer = getRenderer()) {
    beginWithClearCommand_.init(getGlobalZOrder());
    beginWithClearCommand_.func = [this]() { onClear(); };
    renderer->addCommand(&beginWithClearCommand_);
  }
}

void RenderTexture::end() {
  using MS = Director::MatrixStackType;
  Director* director = Director::getInstance();
  if (Renderer* renderer = getRenderer()) {
    endCommand_.init(getGlobalZOrder());
    endCommand_.func = [this]() { onEnd(); };
    // Added before popGroup so that it closes the same queue that the begin command opened. After
    // the pop it would go to the outer queue.
    renderer->addCommand(&endCommand_);
    renderer->popGroup();
  }
  director->popMatrix(MS::MATRIX_STACK_PROJECTION);
  director->popMatrix(MS::MATRIX_STACK_MODELVIEW);
}

void RenderTexture::clear(float r, float g, float b, float a) {
  beginWithClear(r, g, b, a);
  end();
}

void RenderTexture::clearDepth(float depthValue) {
  clearDepth_ = depthValue;
  begin();
  if (Renderer* renderer = getRenderer()) {
    clearDepthCommand_.init(getGlobalZOrder());
    clearDepthCommand_.func = [this]() { onClearDepth(); };
    renderer->addCommand(&clearDepthCommand_);
  }
  end();
}

void RenderTexture::clearStencil(int stencilValue) {
  GLint old = 0;
  glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &old);
  glClearStencil(stencilValue);
  glClear(GL_STENCIL_BUFFER_BIT);
  GL::forgetDepthStencilCleared();
  glClearStencil(old);
}

// Runs from the queue, when the director's matrices may be others than at begin. It saves those
// for onEnd, loads the ones begin remembered and binds the target. oldFBO_ is read here, so an
// enclosing target that is bound by now is the one onEnd returns to.
void RenderTexture::onBegin() {
  using MS = Director::MatrixStackType;
  Director* director = Director::getInstance();
  oldProjMatrix_ = director->getMatrix(MS::MATRIX_STACK_PROJECTION);
  director->loadMatrix(MS::MATRIX_STACK_PROJECTION, projectionMatrix_);
  oldTransMatrix_ = director->getMatrix(MS::MATRIX_STACK_MODELVIEW);
  director->loadMatrix(MS::MATRIX_STACK_MODELVIEW, transformMatrix_);
  if (!keepMatrix_) {
    director->setProjection(director->getProjection());
    adjustProjection();
  }
  const float w = fullviewPort_.size.width, h = fullviewPort_.size.height;
  // Shifts the viewport by the texture's place in the full rectangle, scaled to pixels. With
  // rtBegin x 100, a full rectangle 1000 wide from 0 and a viewport 2000 wide, x is (0 - 100) *
  // 2000 / 1000 = -200. Without a virtual viewport both origins are equal and x is 0. The size
  // test avoids a division by zero.
  const float x = fullRect_.size.width > 0
                      ? (fullRect_.origin.x - rtTextureRect_.origin.x) * w / fullRect_.size.width
                      : 0;
  const float y = fullRect_.size.height > 0
                      ? (fullRect_.origin.y - rtTextureRect_.origin.y) * h / fullRect_.size.height
                      : 0;
  glViewport(static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(w),
             static_cast<GLsizei>(h));
  GLint old = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &old);
  oldFBO_ = old;
  glBindFramebuffer(GL_FRAMEBUFFER, FBO_);
  swapInTextureCopy();
}

// Expects FBO_ to be bound already. The colour clear hits the copy while it is attached, so the
// pixels of texture_ survive; depth belongs to the frame buffer rather than to either texture, so
// it is cleared for real. Without a copy nothing happens.
void RenderTexture::swapInTextureCopy() {
  if (textureCopy_ == nullptr || texture_ == nullptr) return;
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                         textureCopy_->getName(), 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  GL::forgetDepthStencilCleared();
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_->getName(),
                         0);
}

void RenderTexture::onEnd() {
  using MS = Director::MatrixStackType;
  Director* director = Director::getInstance();
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(oldFBO_));
  director->setViewport();
  director->loadMatrix(MS::MATRIX_STACK_PROJECTION, oldProjMatrix_);
  director->loadMatrix(MS::MATRIX_STACK_MODELVIEW, oldTransMatrix_);
}

// Clears just the buffers named in clearFlags_ and puts the GL clear values back afterwards, so
// later clears elsewhere keep their own. Flags of 0, the initial value, clear nothing.
void RenderTexture::onClear() {
  GLfloat oldColor[4] = {0, 0, 0, 0};
  GLfloat oldDepth = 0;
  GLint oldStencil = 0;
  if (clearFlags_ & GL_COLOR_BUFFER_BIT) {
    glGetFloatv(GL_COLOR_CLEAR_VALUE, oldColor);
    glClearColor(clearColor_.r, clearColor_.g, clearColor_.b, clearColor_.a);
  }
  if (clearFlags_ & GL_DEPTH_BUFFER_BIT) {
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &oldDepth);
    glClearDepth(clearDepth_);
  }
  if (clearFlags_ & GL_STENCIL_BUFFER_BIT) {
    glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &oldStencil);
    glClearStencil(clearStencil_);
  }
  glClear(clearFlags_);
  // The GL state cache may have noted an earlier depth-stencil clear. After a direct glClear that
  // note no longer holds and has to be dropped.
  GL::forgetDepthStencilCleared();
  if (clearFlags_ & GL_COLOR_BUFFER_BIT)
    glClearColor(oldColor[0], oldColor[1], oldColor[2], oldColor[3]);
  if (clearFlags_ & GL_DEPTH_BUFFER_BIT) glClearDepth(oldDepth);
  if (clearFlags_ & GL_STENCIL_BUFFER_BIT) glClearStencil(oldStencil);
}

void RenderTexture::onClearDepth() {
  GLfloat old = 0;
  glGetFloatv(GL_DEPTH_CLEAR_VALUE, &old);
  glClearDepth(clearDepth_);
  glClear(GL_DEPTH_BUFFER_BIT);
  GL::forgetDepthStencilCleared();
  glClearDepth(old);
}

// Shows the sprite in the scene and then lets draw refill the texture. Other children are not
// visited here: they appear only inside the texture, and only with auto draw on.
void RenderTexture::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) {
  if (!visible_) return;
  const uint32_t flags = processParentFlags(parentTransform, parentFlags);
  using MS = Director::MatrixStackType;
  Director* director = Director::getInstance();
  director->pushMatrix(MS::MATRIX_STACK_MODELVIEW);
  director->loadMatrix(MS::MATRIX_STACK_MODELVIEW, modelViewTransform_);
  if (sprite_ != nullptr) sprite_->visit(renderer, modelViewTransform_, flags);
  if (isVisitableByVisitingCamera()) draw(renderer, modelViewTransform_, flags);
  director->popMatrix(MS::MATRIX_STACK_MODELVIEW);
}

void RenderTexture::draw(Renderer* renderer, const Mat4&, uint32_t) {
  if (!autoDraw_ || renderer == nullptr) return;
  begin();
  clearCommand_.init(getGlobalZOrder());
  clearCommand_.func = [this]() { onClear(); };
  renderer->addCommand(&clearCommand_);
  sortAllChildren();
  // The sprite is skipped because it shows this very texture; drawing it here would sample the
  // texture while rendering into it.
  for (Node* child : children_)
    if (child != sprite_) child->visit(renderer, modelViewTransform_, 1);
  end();
}

// Picks the format from the name. isRGBA is passed on only for names with ".png"; the JPEG branch
// forces it to false. The lambda takes unsigned char because tolower is undefined for negative
// values, which a plain char can hold for non-ASCII bytes.
bool RenderTexture::saveToFile(const std::string& fileName, bool isRGBA, SaveCallback callback) {
  std::string lower = fileName;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.find(".png") != std::string::npos)
    return saveToFile(fileName, Format::PNG, isRGBA, std::move(callback));
  return saveToFile(fileName, Format::JPG, false, std::move(callback));
}

bool RenderTexture::saveToFile(const std::string& fileName, Format, bool isRGBA,
                               SaveCallback callback) {
  // A capture name may come from data (a patient name): keep it inside the writable path.
  if (!isContainedName(fileName)) {
    log("RenderTexture: refusing to save outside the writable path: %s", fileName.c_str());
    return false;
  }
  Renderer* renderer = getRenderer();
  if (texture_ == nullptr || renderer == nullptr) return false;
  // The save is queued because begin and end have only queued their drawing by now, so reading at
  // once would miss it. There is one command and one callback slot, so let one save finish before
  // asking for the next. The path is captured by value, as the local string is gone when the
  // command runs.
  saveFileCallback_ = std::move(callback);
  const std::string fullPath = FileUtils::getInstance()->getWritablePath() + fileName;
  saveToFileCommand_.init(getGlobalZOrder());
  saveToFileCommand_.func = [this, fullPath, isRGBA]() { onSaveToFile(fullPath, isRGBA); };
  renderer->addCommand(&saveToFileCommand_);
  return true;
}

// The callback runs on success and on failure, so a caller can wait for it either way. The image
// is released last, after the callback.
void RenderTexture::onSaveToFile(const std::string& fullPath, bool isRGBA) {
  Image* image = newImage(true);
  const bool written = image != nullptr && image->saveToFile(fullPath, !isRGBA);
  if (!written) log("RenderTexture: could not write %s", fullPath.c_str());
  if (saveFileCallback_) saveFileCallback_(this, fullPath, written);
  if (image != nullptr) image->release();
}

// Reads the pixels at once, so drawing that is still queued is not in them. An empty content size
// gives an image without pixels, which the caller must release too.
Image* RenderTexture::newImage(bool flipImage) {
  if (texture_ == nullptr) return nullptr;
  const Size size = texture_->getContentSizeInPixels();
  const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
  auto* image = new Image();
  if (w <= 0 || h <= 0) return image;
  const size_t row = static_cast<size_t>(w) * 4;
  std::vector<unsigned char> pixels(row * static_cast<size_t>(h));
  GLint old = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &old);
  glBindFramebuffer(GL_FRAMEBUFFER, FBO_);
  swapInTextureCopy();
  // Rows are read without padding, to match the row size of w * 4 bytes that the buffer and the
  // flip rely on.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(old));
  // glReadPixels starts with the bottom row. With h = 3, output row 0 takes row 2, row 1 stays and
  // row 2 takes row 0.
  if (flipImage) {
    std::vector<unsigned char> flipped(pixels.size());
    for (int y = 0; y < h; ++y)
      memcpy(&flipped[static_cast<size_t>(y) * row], &pixels[static_cast<size_t>(h - 1 - y) * row],
             row);
    pixels.swap(flipped);
  }
  image->initWithRawData(pixels.data(), static_cast<ssize_t>(pixels.size()), w, h, 8, false);
  return image;
}

}  // namespace ge
