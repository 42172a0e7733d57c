/*
 * Draws line segments in two ways. Untextured lines collect vertex pairs, queue one custom command
 * in the draw pass, and issue GL calls only when the renderer runs it. The actor holds such a node
 * and appends transformed axes to it. The textured variant stretches a sprite along one segment
 * and builds a matrix from the line and view directions; view changes arrive by notification and
 * are applied on the next visit.
 */
#include "public/imageSDK/viewer/rzNodeLine.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>

#include "engine/2d/SceneGraph.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/Texture2D.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzRenderWindowBase.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"

namespace rzImageSDK {

// ---- line node ---------------------------------------------------------------------------

rzNodeLine* rzNodeLine::create() {
  rzNodeLine* node = new rzNodeLine();
  if (!node->init()) {
    delete node;
    return nullptr;
  }
  node->autorelease();
  return node;
}

bool rzNodeLine::init() {
  if (!ge::Node::init()) return false;
  lineWidth_ = 4;
  setGLProgramState(ge::GLProgramState::getOrCreateWithGLProgramName(
      ge::GLProgramCache::kBuiltInKeys[ge::GLProgramCache::kShaderType_PositionColor]));
  removeCameraMask(1, true);
  return true;
}

void rzNodeLine::addLine(const ge::Vec3& from, const ge::Vec3& to, const ge::Color4F& color) {
  // The cast truncates without clamping, so channels belong in 0 to 1: 0.5 gives 127 and 1.0 gives
  // 255.
  auto b = [](float v) { return static_cast<uint8_t>(static_cast<int>(v * 255)); };
  const ge::Color4B c(b(color.r), b(color.g), b(color.b), b(color.a));
  vertices_.push_back({from, c});
  vertices_.push_back({to, c});
}

void rzNodeLine::draw(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) {
  if (!renderer || vertices_.empty()) return;
  beginClipping(renderer, getGlobalZOrder());
  command_.init(getGlobalZOrder(), transform, flags);
  if (isClipping3D()) command_.set3D(true);
  // The renderer gets the address of a member command and the lambda captures this, so the node
  // must stay alive until the queue has run.
  command_.func = [this, transform]() { onDraw(transform); };
  renderer->addCommand(&command_);
  endClipping(renderer, getGlobalZOrder());
}

void rzNodeLine::onDraw(const ge::Mat4& transform) {
  ge::GLProgram* program = getGLProgram();
  if (!program || vertices_.empty()) return;
  program->use();
  program->setUniformsForBuiltins(transform);
  // With no buffer or vertex array bound, GL reads the attribute pointers below as client memory
  // addresses.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  ge::GL::bindVAO(0);
  ge::GL::enableVertexAttribs((1u << ge::GLProgram::VERTEX_ATTRIB_POSITION) |
                              (1u << ge::GLProgram::VERTEX_ATTRIB_COLOR));
  const char* base = reinterpret_cast<const char*>(vertices_.data());
  glVertexAttribPointer(ge::GLProgram::VERTEX_ATTRIB_POSITION, 3, GL_FLOAT, GL_FALSE,
                        sizeof(Vertex), base);
  // Colour starts at byte 12, after three 4-byte floats; GL_TRUE normalises each byte, so 255
  // reaches the program as 1.0.
  glVertexAttribPointer(ge::GLProgram::VERTEX_ATTRIB_COLOR, 4, GL_UNSIGNED_BYTE, GL_TRUE,
                        sizeof(Vertex), base + 12);
  glLineWidth(static_cast<GLfloat>(lineWidth_));
  glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(vertices_.size()));
  if (ge::Renderer* renderer = ge::getRenderer()) {
    renderer->addDrawnBatches(1);
    renderer->addDrawnVertices(static_cast<int>(vertices_.size()));
  }
}

// ---- line actor --------------------------------------------------------------------------

rzActorLine* rzActorLine::create() {
  rzActorLine* actor = new rzActorLine();
  if (!actor->init()) {
    actor->release();
    return nullptr;
  }
  actor->autorelease();
  return actor;
}

rzActorLine::~rzActorLine() { rzActorLine::clear(); }

bool rzActorLine::init() {
  if (!rzActorObject::init()) return false;
  lineNode_ = rzNodeLine::create();
  if (!lineNode_) return false;
  // This own reference keeps the pointer valid whatever the node list does; clear() gives it back.
  lineNode_->retain();
  addNode(lineNode_);
  return true;
}

// Nulling the pointer lets an explicit call be followed by the destructor's without a second
// release, and turns later drawAxes calls into no-ops.
void rzActorLine::clear() {
  rzActorObject::clear();
  if (lineNode_) lineNode_->release();
  lineNode_ = nullptr;
}

// Appends six vertices per call, so repeated calls accumulate until the line node is cleared. A
// matrix that only translates by (10, 0, 0) puts the red end at (60, 0, 0).
void rzActorLine::drawAxes(const ge::Mat4& matrix) {
  if (!lineNode_) return;
  auto at = [&matrix](float x, float y, float z) {
    ge::Vec3 p;
    matrix.transformPoint(ge::Vec3(x, y, z), &p);
    return p;
  };
  const ge::Vec3 o = at(0, 0, 0);
  lineNode_->addLine(o, at(50, 0, 0), ge::Color4F(1, 0, 0, 1));
  lineNode_->addLine(o, at(0, 0, 50), ge::Color4F(0, 0, 1, 1));
  lineNode_->addLine(o, at(0, 50, 0), ge::Color4F(0, 1, 0, 1));
}

// ---- textured line -----------------------------------------------------------------------

rzNodeLineTexture* rzNodeLineTexture::create() {
  rzNodeLineTexture* node = new rzNodeLineTexture();
  if (!node->init()) {
    delete node;
    return nullptr;
  }
  node->autorelease();
  return node;
}

bool rzNodeLineTexture::init() {
  if (!rzNodeSprite::init()) return false;
  setTexture("imageSDK/whiteLine.png");
  view_ = ge::Vec3(1, 0, 0);
  up_ = ge::Vec3(0, 1, 0);
  reorient_ = false;
  return true;
}

void rzNodeLineTexture::cleanup() {
  // The observer's callback captures this, so it must not outlive the node's active life.
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
  rzNodeSprite::cleanup();
}

void rzNodeLineTexture::setRenderWindow(rzRenderWindowBase* window) {
  rzNodeSprite::setRenderWindow(window);
  KyUI::KyNotificationCenter* centre = KyUI::KyNotificationCenter::getInstance();
  // Unsubscribing first stops the previous window from steering this line; a null window then
  // leaves it unsubscribed.
  centre->removeObserver(this);
  if (!window) return;
  centre->addObserver(
      this, window,
      [this](ge::Ref*, int, KyUI::KyNotificationData* data) {
        if (!data) return;
        const std::string& json = data->getString();
        auto read = [&json](const char* key) {
          return static_cast<float>(std::atof(KyUI::UIJson::getJsonString(json, key).c_str()));
        };
        setViewDirections(ge::Vec3(read("p.x"), read("p.y"), read("p.z")),
                          ge::Vec3(read("up.x"), read("up.y"), read("up.z")));
      },
      kMsgViewDirection, nullptr);
}

// Only stores the vectors and raises the flag, so several messages between two visits cost one
// matrix rebuild.
void rzNodeLineTexture::setViewDirections(const ge::Vec3& view, const ge::Vec3& up) {
  view_ = view;
  up_ = up;
  reorient_ = true;
}

void rzNodeLineTexture::setLine(const ge::Vec3& from, const ge::Vec3& to) {
  from_ = from;
  to_ = to;
  if (ge::Texture2D* texture = getTexture()) {
    // Scale is length over texture width: a 100-unit segment with a 50-pixel texture gets 2. The
    // check avoids dividing by zero.
    if (texture->getPixelsWide() > 0) setScaleX(from.distance(to) / texture->getPixelsWide());
    setScaleY(0.5f);
  }
  orient();
}

void rzNodeLineTexture::orient() {
  ge::Vec3 d = to_ - from_;
  // Too short to normalise reliably, so the matrix is left untouched.
  if (d.length() < 0.01f) return;
  d.normalize();
  // Within 0.5 radian of the view the cross product would nearly vanish, so up_ is the reference
  // instead. Line and view both (1, 0, 0) with up (0, 1, 0) give side (0, 0, -1) and third (0, 1,
  // 0).
  const ge::Vec3 r = ge::Vec3::angle(d, view_) < 0.5f ? up_ : view_;
  ge::Vec3 side, third;
  ge::Vec3::cross(r, d, &side);
  side.normalize();
  ge::Vec3::cross(d, side, &third);
  ge::Mat4 m;
  const ge::Vec3 columns[4] = {d, side, third, from_};
  for (int c = 0; c < 4; ++c) {
    // Storage is column by column: the start point lands in elements 12 to 14 as the translation,
    // with 1 in element 15.
    m.m[c * 4 + 0] = columns[c].x;
    m.m[c * 4 + 1] = columns[c].y;
    m.m[c * 4 + 2] = columns[c].z;
    m.m[c * 4 + 3] = c == 3 ? 1.0f : 0.0f;
  }
  setTransformMatrix(m);
}

void rzNodeLineTexture::visit(ge::Renderer* renderer, const ge::Mat4& parentTransform,
                              uint32_t parentFlags) {
  // A hidden or unvisited node keeps its flag pending; orienting before the base visit lets this
  // pass use the new matrix.
  if (isVisible() && isVisitableByVisitingCamera() && reorient_) {
    orient();
    reorient_ = false;
  }
  rzNodeSprite::visit(renderer, parentTransform, parentFlags);
}

}  // namespace rzImageSDK
