/*
 * Redirects drawing into a texture through one frame buffer object of its own. After grab has
 * attached the texture, beforeRender and afterRender bracket each capture: the first saves the
 * bound frame buffer and the clear colour in members, the second puts them back, so the calls must
 * be paired and cannot nest on one object.
 */
#include "engine/2d/Grabber.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include "engine/base/Log.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Texture2D.h"

namespace ge {

Grabber::Grabber() { glGenFramebuffers(1, &FBO_); }

Grabber::~Grabber() {
  if (FBO_ != 0) glDeleteFramebuffers(1, &FBO_);
}

bool Grabber::grab(Texture2D* texture) {
  GLint old = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &old);
  glBindFramebuffer(GL_FRAMEBUFFER, FBO_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->getName(),
                         0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(old));
  if (!complete) log("Grabber: frame buffer incomplete");
  return complete;
}

void Grabber::beforeRender(Texture2D*) {
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &oldFBO_);
  glBindFramebuffer(GL_FRAMEBUFFER, FBO_);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, oldClearColor_);
  // Transparent black, so that pixels left undrawn stay see-through in the texture.
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  GL::forgetDepthStencilCleared();
}

void Grabber::afterRender(Texture2D*) {
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(oldFBO_));
  glClearColor(oldClearColor_[0], oldClearColor_[1], oldClearColor_[2], oldClearColor_[3]);
}

}  // namespace ge
