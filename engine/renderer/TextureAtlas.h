#pragma once
#include <sys/types.h>

#include <string>

#include "engine/base/Ref.h"
#include "engine/renderer/RenderTypes.h"

namespace ge {

class Texture2D;

/// One texture and an array of quads drawn from it with one draw call per 16,384 quads,
/// from GL buffers the atlas owns. The quads persist across frames and are uploaded only
/// when they changed (dirty). Main thread only.
///
/// Operations that would place a quad at or beyond the capacity (or before index 0) do
/// nothing; capacities above 16,384 quads are drawn in parts, since indices are 16-bit.
class TextureAtlas : public Ref {
 public:
  static constexpr ssize_t kQuadsPerDraw = 16384;

  /// Autoreleased; null when the file cannot be loaded or the arrays not allocated.
  static TextureAtlas* create(const std::string& file, ssize_t capacity);
  static TextureAtlas* createWithTexture(Texture2D* texture, ssize_t capacity);

  bool initWithFile(const std::string& file, ssize_t capacity);
  bool initWithTexture(Texture2D* texture, ssize_t capacity);

  ssize_t getTotalQuads() const { return totalQuads_; }
  ssize_t getCapacity() const { return capacity_; }
  Texture2D* getTexture() const { return texture_; }
  void setTexture(Texture2D* texture);
  /// Marks the atlas dirty: the caller may change the quads in place.
  V3F_C4B_T2F_Quad* getQuads();
  /// Replaces the array pointer only (the atlas then owns the new array, malloc'd).
  void setQuads(V3F_C4B_T2F_Quad* quads) { quads_ = quads; }
  bool isDirty() const { return dirty_; }
  void setDirty(bool dirty) { dirty_ = dirty; }

  void updateQuad(const V3F_C4B_T2F_Quad* quad, ssize_t index);
  void insertQuad(const V3F_C4B_T2F_Quad* quad, ssize_t index);
  void insertQuads(const V3F_C4B_T2F_Quad* quads, ssize_t index, ssize_t amount);
  void insertQuadFromIndex(ssize_t fromIndex, ssize_t newIndex);
  void removeQuadAtIndex(ssize_t index);
  void removeQuadsAtIndex(ssize_t index, ssize_t amount);
  void removeAllQuads() { totalQuads_ = 0; }
  /// @return false when an allocation fails (the atlas is then empty, capacity 0).
  bool resizeCapacity(ssize_t newCapacity);
  void increaseTotalQuadsWith(ssize_t amount);
  void moveQuadsFromIndex(ssize_t oldIndex, ssize_t amount, ssize_t newIndex);
  void moveQuadsFromIndex(ssize_t index, ssize_t newIndex);
  void fillWithEmptyQuadsFromIndex(ssize_t index, ssize_t amount);

  void drawQuads() { drawNumberOfQuads(totalQuads_, 0); }
  void drawNumberOfQuads(ssize_t n) { drawNumberOfQuads(n, 0); }
  void drawNumberOfQuads(ssize_t numberOfQuads, ssize_t start);

  const unsigned short* TEST_indices() const { return indices_; }
  int TEST_uploadCount() const { return uploads_; }

  virtual std::string getDescription() const;

 protected:
  TextureAtlas();
  ~TextureAtlas() override;

 private:
  void setupIndices();
  void setupVBOandVAO();
  void setupVBO();
  void mapBuffers();
  void setPointers(ssize_t firstQuad);
  void releaseArrays();

  unsigned short* indices_ = nullptr;
  unsigned int vao_ = 0;
  unsigned int buffersVBO_[2] = {0, 0};
  bool dirty_ = false;
  ssize_t totalQuads_ = 0;
  ssize_t capacity_ = 0;
  V3F_C4B_T2F_Quad* quads_ = nullptr;
  Texture2D* texture_ = nullptr;
  int uploads_ = 0;
};

}  // namespace ge
