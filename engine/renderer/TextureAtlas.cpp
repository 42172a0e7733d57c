/*
 * Keeps an array of textured quads in memory, mirrors it in a GL vertex buffer and draws ranges of
 * it with one texture. Edits such as updateQuad and insertQuads change only the memory copy and
 * set dirty_; the next drawNumberOfQuads uploads the first totalQuads_ quads and clears the flag.
 * The index buffer depends on the capacity alone and is rebuilt only when that changes.
 * Initialisation must come first, with a GL context current, since it creates the buffers that
 * resizing and drawing reuse. With vertex array objects the attribute setup is recorded once,
 * without them it is repeated at each draw.
 */
#include "engine/renderer/TextureAtlas.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/platform/Configuration.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureCache.h"

namespace ge {
namespace {

// Chooses between the two GL paths at setup, draw and destruction, so the answer has to stay the
// same for an atlas's whole life.
bool haveVAO() { return Configuration::getInstance()->supportsShareableVAO(); }

}  // namespace

TextureAtlas* TextureAtlas::create(const std::string& file, ssize_t capacity) {
  auto* atlas = new (std::nothrow) TextureAtlas();
  if (atlas && atlas->initWithFile(file, capacity)) {
    atlas->autorelease();
    return atlas;
  }
  // The atlas enters the autorelease pool only after a successful initialisation, so a failed one
  // can be deleted directly.
  delete atlas;
  return nullptr;
}

TextureAtlas* TextureAtlas::createWithTexture(Texture2D* texture, ssize_t capacity) {
  auto* atlas = new (std::nothrow) TextureAtlas();
  if (atlas && atlas->initWithTexture(texture, capacity)) {
    atlas->autorelease();
    return atlas;
  }
  delete atlas;
  return nullptr;
}

TextureAtlas::TextureAtlas() = default;

TextureAtlas::~TextureAtlas() {
  releaseArrays();
  // Zero names are ignored by glDeleteBuffers, so one test for either name is enough.
  if (buffersVBO_[0] || buffersVBO_[1]) glDeleteBuffers(2, buffersVBO_);
  if (vao_ && haveVAO()) {
    glDeleteVertexArrays(1, &vao_);
    // GL unbinds a deleted vertex array that was bound; going through GL::bindVAO keeps the state
    // cache in step with that.
    GL::bindVAO(0);
  }
  if (texture_) texture_->release();
}

void TextureAtlas::releaseArrays() {
  std::free(quads_);
  std::free(indices_);
  // Cleared so that a second call, as from the destructor after a failed initialisation, frees
  // nothing.
  quads_ = nullptr;
  indices_ = nullptr;
}

bool TextureAtlas::initWithFile(const std::string& file, ssize_t capacity) {
  TextureCache* cache = linkedTextureCache();
  Texture2D* texture = cache ? cache->addImage(file) : nullptr;
  // Covers both a missing cache and an image that could not be loaded.
  if (!texture) return false;
  return initWithTexture(texture, capacity);
}

bool TextureAtlas::initWithTexture(Texture2D* texture, ssize_t capacity) {
  capacity_ = capacity;
  totalQuads_ = 0;
  // Retain before release: if the same texture is passed again, the reverse order could destroy it
  // in between.
  if (texture) texture->retain();
  if (texture_) texture_->release();
  texture_ = texture;
  // A capacity of 0 is accepted and leaves both arrays null; resizeCapacity can allocate them
  // later, since realloc of null acts as malloc.
  if (capacity > 0) {
    quads_ = static_cast<V3F_C4B_T2F_Quad*>(std::calloc(capacity, sizeof(V3F_C4B_T2F_Quad)));
    indices_ = static_cast<unsigned short*>(std::calloc(capacity * 6, sizeof(unsigned short)));
    if (!quads_ || !indices_) {
      releaseArrays();
      if (texture_) texture_->release();
      texture_ = nullptr;
      capacity_ = 0;
      return false;
    }
  }
  setupIndices();
  if (haveVAO())
    setupVBOandVAO();
  else
    setupVBO();
  dirty_ = true;
  return true;
}

void TextureAtlas::setupIndices() {
  if (!indices_) return;
  // Quads past the first 16,384 are drawn with the vertex pointers moved forward, so the
  // index pattern repeats per part.
  for (ssize_t i = 0; i < capacity_; ++i) {
    // Two triangles share the middle vertices: quad 5 has base 20 and gets 20, 21, 22 and 23, 22,
    // 21. The modulo keeps indices within 16 bits: quad 16,383 ends at 65,535, and quad 16,384
    // starts again at 0.
    const unsigned short base = static_cast<unsigned short>((i % kQuadsPerDraw) * 4);
    unsigned short* q = indices_ + i * 6;
    q[0] = base;
    q[1] = base + 1;
    q[2] = base + 2;
    q[3] = base + 3;
    q[4] = base + 2;
    q[5] = base + 1;
  }
}

void TextureAtlas::setPointers(ssize_t firstQuad) {
  const GLsizei stride = sizeof(V3F_C4B_T2F);
  // With a buffer bound to GL_ARRAY_BUFFER the pointer arguments are byte offsets into it. GL
  // stores that binding with each attribute, so the quad buffer must be bound before this is
  // called.
  const uintptr_t base = static_cast<uintptr_t>(firstQuad) * sizeof(V3F_C4B_T2F_Quad);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<const void*>(base + offsetof(V3F_C4B_T2F, vertices)));
  // GL_TRUE normalises the colour bytes, so 255 reaches the shader as 1.0.
  glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                        reinterpret_cast<const void*>(base + offsetof(V3F_C4B_T2F, colors)));
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<const void*>(base + offsetof(V3F_C4B_T2F, texCoords)));
}

void TextureAtlas::setupVBOandVAO() {
  glGenVertexArrays(1, &vao_);
  GL::bindVAO(vao_);
  glGenBuffers(2, buffersVBO_);
  glBindBuffer(GL_ARRAY_BUFFER, buffersVBO_[0]);
  glBufferData(GL_ARRAY_BUFFER, sizeof(V3F_C4B_T2F_Quad) * capacity_, quads_, GL_DYNAMIC_DRAW);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glEnableVertexAttribArray(2);
  setPointers(0);
  // The element buffer binding belongs to the bound vertex array, so binding it here lets later
  // draws find the indices through vao_ alone.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffersVBO_[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(unsigned short) * capacity_ * 6, indices_,
               GL_STATIC_DRAW);
  // The vertex array is unbound first; clearing the element buffer while it was bound would detach
  // the indices from it.
  GL::bindVAO(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void TextureAtlas::setupVBO() {
  glGenBuffers(2, buffersVBO_);
  mapBuffers();
}

void TextureAtlas::mapBuffers() {
  // Unbinds any vertex array, so the element buffer bindings below do not alter one. The buffer
  // names stay the same, so a vertex array set up earlier still refers to them after their storage
  // is replaced.
  GL::bindVAO(0);
  glBindBuffer(GL_ARRAY_BUFFER, buffersVBO_[0]);
  glBufferData(GL_ARRAY_BUFFER, sizeof(V3F_C4B_T2F_Quad) * capacity_, quads_, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffersVBO_[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(unsigned short) * capacity_ * 6, indices_,
               GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void TextureAtlas::setTexture(Texture2D* texture) {
  if (texture) texture->retain();
  if (texture_) texture_->release();
  texture_ = texture;
}

V3F_C4B_T2F_Quad* TextureAtlas::getQuads() {
  // The caller may write through the pointer, so the quads count as changed already. A draw clears
  // the flag, so later writes need a new call, and resizeCapacity may move the array and leave an
  // old pointer dangling.
  dirty_ = true;
  return quads_;
}

void TextureAtlas::updateQuad(const V3F_C4B_T2F_Quad* quad, ssize_t index) {
  if (!quad || index < 0 || index >= capacity_) return;
  // Writing past the end extends the count: index 7 in an atlas of 3 quads makes it 8, and quads 3
  // to 6 keep what the array held.
  totalQuads_ = std::max(index + 1, totalQuads_);
  quads_[index] = *quad;
  dirty_ = true;
}

void TextureAtlas::insertQuad(const V3F_C4B_T2F_Quad* quad, ssize_t index) {
  if (!quad || index < 0 || index >= capacity_ || totalQuads_ >= capacity_) return;
  const ssize_t oldTotal = totalQuads_;
  ++totalQuads_;
  // With 5 quads and index 2, quads 2 to 4 move to 3 to 5. The ranges overlap, hence memmove; an
  // append moves nothing.
  if (index < oldTotal)
    std::memmove(static_cast<void*>(&quads_[index + 1]), &quads_[index], sizeof(quads_[0]) * (oldTotal - index));
  quads_[index] = *quad;
  dirty_ = true;
}

void TextureAtlas::insertQuads(const V3F_C4B_T2F_Quad* quads, ssize_t index, ssize_t amount) {
  // Both limits are needed: the new quads must fit at their index, and the shifted tail must fit
  // behind them.
  if (!quads || amount <= 0 || index < 0 || index + amount > capacity_ ||
      totalQuads_ + amount > capacity_)
    return;
  const ssize_t oldTotal = totalQuads_;
  totalQuads_ += amount;
  if (index < oldTotal)
    std::memmove(static_cast<void*>(&quads_[index + amount]), &quads_[index], sizeof(quads_[0]) * (oldTotal - index));
  std::memcpy(static_cast<void*>(&quads_[index]), quads, sizeof(quads_[0]) * amount);
  dirty_ = true;
}

void TextureAtlas::insertQuadFromIndex(ssize_t fromIndex, ssize_t newIndex) {
  if (fromIndex == newIndex) return;
  if (fromIndex < 0 || newIndex < 0 || fromIndex >= capacity_ || newIndex >= capacity_) return;
  // Copied out first, because the shift overwrites its slot. Moving 1 to 4 shifts quads 2 to 4
  // down to 1 to 3 and then writes the copy at 4; the count does not change.
  const V3F_C4B_T2F_Quad quad = quads_[fromIndex];
  if (fromIndex < newIndex)
    std::memmove(static_cast<void*>(&quads_[fromIndex]), &quads_[fromIndex + 1],
                 sizeof(quads_[0]) * (newIndex - fromIndex));
  else
    std::memmove(static_cast<void*>(&quads_[newIndex + 1]), &quads_[newIndex],
                 sizeof(quads_[0]) * (fromIndex - newIndex));
  quads_[newIndex] = quad;
  dirty_ = true;
}

void TextureAtlas::removeQuadAtIndex(ssize_t index) {
  if (index < 0 || index >= totalQuads_) return;
  // Quads behind the removed one: with 5 quads and index 1 there are 3, which move from 2 to 4
  // down to 1 to 3. The old last slot keeps its data but is no longer counted.
  const ssize_t after = totalQuads_ - 1 - index;
  if (after > 0) std::memmove(static_cast<void*>(&quads_[index]), &quads_[index + 1], sizeof(quads_[0]) * after);
  --totalQuads_;
  dirty_ = true;
}

void TextureAtlas::removeQuadsAtIndex(ssize_t index, ssize_t amount) {
  if (index < 0 || amount <= 0 || index + amount > totalQuads_) return;
  // Must be taken before the count is reduced, or the tail would come out too short.
  const ssize_t after = totalQuads_ - (index + amount);
  totalQuads_ -= amount;
  if (after > 0)
    std::memmove(static_cast<void*>(&quads_[index]), &quads_[index + amount], sizeof(quads_[0]) * after);
  dirty_ = true;
}

bool TextureAtlas::resizeCapacity(ssize_t newCapacity) {
  if (newCapacity == capacity_) return true;
  if (newCapacity < 0) return false;
  const ssize_t oldCapacity = capacity_;
  totalQuads_ = std::min(totalQuads_, newCapacity);
  capacity_ = newCapacity;
  // At least one element is requested, because realloc with size 0 may return null, which would be
  // taken for a failure below.
  const size_t count = static_cast<size_t>(newCapacity ? newCapacity : 1);
  auto* quads = static_cast<V3F_C4B_T2F_Quad*>(std::realloc(quads_, sizeof(quads_[0]) * count));
  // Each pointer is stored as soon as its realloc succeeds, since the old block is then gone.
  // After a failure the old block is still valid and releaseArrays frees it.
  if (quads) quads_ = quads;
  auto* indices = static_cast<unsigned short*>(std::realloc(indices_, sizeof(indices_[0]) * 6 * count));
  if (indices) indices_ = indices;
  if (!quads || !indices) {
    releaseArrays();
    capacity_ = 0;
    totalQuads_ = 0;
    return false;
  }
  // realloc leaves the added part uninitialised; zeroing it matches the calloc at initialisation.
  if (newCapacity > oldCapacity)
    std::memset(static_cast<void*>(&quads_[oldCapacity]), 0, sizeof(quads_[0]) * (newCapacity - oldCapacity));
  setupIndices();
  // Gives both GL buffers storage of the new size, which the uploads at draw time rely on.
  mapBuffers();
  dirty_ = true;
  return true;
}

void TextureAtlas::increaseTotalQuadsWith(ssize_t amount) {
  // Changes only the count and writes no quads. With 8 quads and a capacity of 10, adding 5 gives
  // 10.
  totalQuads_ = std::min(totalQuads_ + amount, capacity_);
}

void TextureAtlas::moveQuadsFromIndex(ssize_t oldIndex, ssize_t amount, ssize_t newIndex) {
  if (oldIndex == newIndex || amount <= 0) return;
  if (oldIndex < 0 || newIndex < 0 || oldIndex + amount > capacity_ ||
      newIndex + amount > capacity_)
    return;
  // Saves the block, shifts the quads between the two places, then puts the block back. Moving 2
  // quads from 5 to 1 shifts quads 1 to 4 to 3 to 6 and writes the saved ones at 1 and 2.
  std::vector<V3F_C4B_T2F_Quad> saved(quads_ + oldIndex, quads_ + oldIndex + amount);
  if (newIndex < oldIndex)
    std::memmove(static_cast<void*>(&quads_[newIndex + amount]), &quads_[newIndex],
                 sizeof(quads_[0]) * (oldIndex - newIndex));
  else
    std::memmove(static_cast<void*>(&quads_[oldIndex]), &quads_[oldIndex + amount],
                 sizeof(quads_[0]) * (newIndex - oldIndex));
  std::memcpy(static_cast<void*>(&quads_[newIndex]), saved.data(), sizeof(quads_[0]) * amount);
  dirty_ = true;
}

void TextureAtlas::moveQuadsFromIndex(ssize_t index, ssize_t newIndex) {
  if (index < 0 || newIndex < 0 || index > totalQuads_) return;
  // Moves the whole tail from index on, as counted by totalQuads_ now, so changing the count
  // beforehand changes what is moved. The count itself is left to the caller.
  ssize_t count = totalQuads_ - index;
  // Quads that would pass the capacity are dropped: with 10 quads and a capacity of 11, moving 4
  // to 6 takes 5 of the 6.
  if (newIndex + count > capacity_) count = capacity_ - newIndex;
  if (count <= 0) return;
  std::memmove(static_cast<void*>(&quads_[newIndex]), &quads_[index], sizeof(quads_[0]) * count);
}

void TextureAtlas::fillWithEmptyQuadsFromIndex(ssize_t index, ssize_t amount) {
  if (index < 0 || amount <= 0) return;
  if (index + amount > capacity_) amount = capacity_ - index;
  if (amount <= 0) return;
  // All corners of a zeroed quad coincide, so its triangles have no area and draw nothing.
  std::memset(static_cast<void*>(&quads_[index]), 0, sizeof(quads_[0]) * amount);
}

void TextureAtlas::drawNumberOfQuads(ssize_t numberOfQuads, ssize_t start) {
  if (numberOfQuads <= 0 || start < 0) return;
  if (start + numberOfQuads > capacity_) numberOfQuads = capacity_ - start;
  if (numberOfQuads <= 0) return;
  GL::bindTexture2D(texture_ ? texture_->getName() : 0);
  const bool vao = haveVAO();
  if (vao) {
    if (dirty_) {
      glBindBuffer(GL_ARRAY_BUFFER, buffersVBO_[0]);
      // Null data replaces the old storage, so the driver need not wait for draws that still read
      // it before the buffer is mapped.
      glBufferData(GL_ARRAY_BUFFER, sizeof(quads_[0]) * capacity_, nullptr, GL_DYNAMIC_DRAW);
      void* buffer = glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY);
      if (buffer) std::memcpy(buffer, quads_, sizeof(quads_[0]) * totalQuads_);
      glUnmapBuffer(GL_ARRAY_BUFFER);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      dirty_ = false;
      ++uploads_;
    }
    GL::bindVAO(vao_);
  } else {
    // Stays bound past the upload, because setPointers below needs it even when nothing is dirty.
    glBindBuffer(GL_ARRAY_BUFFER, buffersVBO_[0]);
    if (dirty_) {
      glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(quads_[0]) * totalQuads_, quads_);
      dirty_ = false;
      ++uploads_;
    }
    GL::enableVertexAttribs(kVertexAttribFlagPosColorTex);
    setPointers(0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffersVBO_[1]);
  }
  ssize_t base = 0;  // first quad the vertex pointers address
  // Splits the range where the index pattern restarts. With start 16,000 and 1,000 quads, the
  // first pass draws 384 quads of part 0, the second moves the pointers to quad 16,384 and draws
  // the other 616.
  for (ssize_t first = start; first < start + numberOfQuads;) {
    const ssize_t part = first / kQuadsPerDraw * kQuadsPerDraw;
    const ssize_t count = std::min(start + numberOfQuads - first, part + kQuadsPerDraw - first);
    if (part != base) {
      // The vertex array path has no array buffer bound at this point, and setPointers needs one.
      glBindBuffer(GL_ARRAY_BUFFER, buffersVBO_[0]);
      setPointers(part);
      base = part;
    }
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(count * 6), GL_UNSIGNED_SHORT,
                   reinterpret_cast<const void*>((first - part) * 6 * sizeof(unsigned short)));
    if (Renderer* renderer = linkedRenderer()) {
      // Counted per glDrawElements call, so a range split in two adds two batches.
      renderer->addDrawnBatches(1);
      renderer->addDrawnVertices(static_cast<uint64_t>(count * 6));
    }
    first += count;
  }
  if (vao) {
    // Moved pointers are recorded in the vertex array, and the next draw assumes they address quad
    // 0, so they are put back.
    if (base != 0) {
      glBindBuffer(GL_ARRAY_BUFFER, buffersVBO_[0]);
      setPointers(0);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    GL::bindVAO(0);
  } else {
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  }
}

std::string TextureAtlas::getDescription() const {
  // The longest int takes 11 characters, which makes 41 in all, so the text is not cut.
  char text[64];
  std::snprintf(text, sizeof(text), "<TextureAtlas | totalQuads = %d>",
                static_cast<int>(totalQuads_));
  return text;
}

}  // namespace ge
