/*
 * Checks the frame buffer wrapper against real GL state: once for the default object, which adopts
 * the framebuffer already bound, and once for a created one with its own attachments. Both tests
 * note the current binding first, since it is what they compare with afterwards. Results are read
 * back as pixels, so a clear has to reach GL to pass.
 */
#include "engine/renderer/FrameBuffer.h"

#include <gtest/gtest.h>

#include "tests/engine/renderer/DrawFixture.h"

namespace {

using ge::experimental::FrameBuffer;
using ge::experimental::RenderTarget;
using ge::experimental::RenderTargetDepthStencil;

// Stands in for the window's GL view: only its presence is looked at.
ge::GLView* fakeView() {
  // The static gives a non-null address that stays valid for the whole run.
  static int view;
  return reinterpret_cast<ge::GLView*>(&view);
}

class FrameBufferGl : public zxtest::DrawGl {};

TEST_F(FrameBufferGl, DefaultFrameBufferIsTheOneBoundAtCreation) {
  GLint fixture = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fixture);
  EXPECT_EQ(nullptr, FrameBuffer::getOrCreateDefaultFBO(nullptr));
  FrameBuffer* fb = FrameBuffer::getOrCreateDefaultFBO(fakeView());
  ASSERT_NE(nullptr, fb);
  // This reference keeps fb alive through the drainPool() below, so that the release() after it is
  // the last one.
  fb->retain();
  EXPECT_TRUE(fb->isDefaultFBO());
  EXPECT_EQ(static_cast<GLuint>(fixture), fb->getFBO());
  // A different view still yields the existing object. The address 1 is not a real view, so it
  // must not be dereferenced.
  EXPECT_EQ(fb, FrameBuffer::getOrCreateDefaultFBO(reinterpret_cast<ge::GLView*>(1)));
  // Clearing every frame buffer clears this one with its own values.
  fb->setClearColor(ge::Color4F(0, 1, 0, 1));
  FrameBuffer::clearAllFBOs();
  EXPECT_EQ(255, pixel(4, 4).g);
  zxtest::drainPool();
  fb->release();
  // Gone with its last reference; the window's framebuffer itself stays.
  EXPECT_TRUE(glIsFramebuffer(static_cast<GLuint>(fixture)));
}

TEST_F(FrameBufferGl, TargetsOfAnotherSizeAreIgnored) {
  GLint before = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &before);
  FrameBuffer* fb = FrameBuffer::create(1, 8, 8);
  ASSERT_NE(nullptr, fb);
  GLint after = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &after);
  EXPECT_EQ(before, after) << "creation leaves the bound framebuffer";
  fb->attachRenderTarget(RenderTarget::create(4, 4));
  EXPECT_EQ(nullptr, fb->getRenderTarget());
  RenderTarget* colour = RenderTarget::create(8, 8);
  fb->attachRenderTarget(colour);
  // Both dimensions have to match: 8 x 4 agrees with the 8 x 8 buffer in width only.
  fb->attachDepthStencilTarget(RenderTargetDepthStencil::create(8, 4));
  EXPECT_EQ(nullptr, fb->getDepthStencilTarget());
  fb->attachDepthStencilTarget(RenderTargetDepthStencil::create(8, 8));
  EXPECT_NE(nullptr, fb->getDepthStencilTarget());
  fb->setClearColor(ge::Color4F(1, 0, 0, 1));
  fb->setClearStencil(-1);
  fb->clearFBO();
  // The status check and both glReadPixels calls look at the bound framebuffer, so this one must
  // be bound first.
  fb->applyFBO();
  EXPECT_EQ(GLenum(GL_FRAMEBUFFER_COMPLETE), glCheckFramebufferStatus(GL_FRAMEBUFFER));
  uint8_t p[4] = {};
  glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
  EXPECT_EQ(255, p[0]);
  GLint stencil = 0;
  glReadPixels(2, 2, 1, 1, GL_STENCIL_INDEX, GL_INT, &stencil);
  EXPECT_EQ(0xFF, stencil & 0xFF) << "clear stencil -1 sets every stencil bit";
  // Puts the fixture's framebuffer back before TearDown runs.
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(before));
}

}  // namespace
