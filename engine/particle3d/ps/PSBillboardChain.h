#pragma once
#include <map>
#include <string>
#include <vector>

#include "engine/math/Mat4.h"
#include "engine/math/Quaternion.h"
#include "engine/math/Vec2.h"
#include "engine/math/Vec3.h"
#include "engine/math/Vec4.h"
#include "engine/renderer/RenderState.h"
#include "engine/renderer/RenderTypes.h"

namespace ge {

class GLProgramState;
class IndexBuffer;
class MeshCommand;
class Node;
class ParticleSystem3D;
class Renderer;
class Texture2D;
class VertexBuffer;

/// Chains of elements drawn as camera-facing strips: each chain is a ring of at most
/// maxElements elements (newest at head), every element a pair of vertices across the
/// chain, every neighbouring pair a quad. One vertex and one 16-bit index buffer and one
/// mesh command for all chains. Counts are kept so that 6 x maxElements x chainCount stays
/// within 65,536: the element count gives way (down to 1), then the chain count. Owned by
/// its renderer (plain new/delete); main thread only.
class PSBillboardChain {
 public:
  enum TexCoordDirection : int { TCD_U = 0, TCD_V = 1 };

  struct Element {
    Element() = default;
    Element(const Vec3& position, float width, float texCoord, const Vec4& colour, const Quaternion& orientation)
        : position(position), width(width), texCoord(texCoord), colour(colour), orientation(orientation) {}
    Vec3 position;
    float width = 0.0f;
    float texCoord = 0.0f;
    Vec4 colour{0.0f, 0.0f, 0.0f, 0.0f};
    Quaternion orientation;
  };

  /// Slots of elements[] owned by one chain; head is the newest, tail the oldest.
  struct ChainSegment {
    size_t start = 0;
    size_t head = 0;
    size_t tail = 0;
  };
  static constexpr size_t SEGMENT_EMPTY = static_cast<size_t>(-1);
  /// Index values (and so vertex numbers) stay below this.
  static constexpr size_t kMaxIndices = 65536;

  /// 48 bytes: position at 0, texture coordinate at 12, colour at 32.
  struct Vertex {
    Vec3 position;
    Vec2 uv;
    float unused[3] = {0.0f, 0.0f, 0.0f};
    Vec4 colour{1.0f, 1.0f, 1.0f, 1.0f};
  };

  PSBillboardChain(const std::string& name, const std::string& texFile = "", size_t maxElements = 20,
                   size_t numberOfChains = 1, bool useTextureCoords = true, bool useColours = true,
                   bool dynamic = true);
  virtual ~PSBillboardChain();

  virtual void setMaxElements(size_t maxElements);
  virtual size_t getMaxElements() const { return maxElements_; }
  virtual void setChainCount(size_t count);
  virtual size_t getChainCount() const { return chainCount_; }
  virtual void setUseTextureCoords(bool use);
  virtual bool getUseTextureCoords() const { return useTextureCoords_; }
  virtual void setTexCoordDirection(TexCoordDirection direction);
  virtual TexCoordDirection getTexCoordDirection() const { return texCoordDirection_; }
  virtual void setTexCoordRange(float start, float end);
  virtual const float* getTexCoordRange() const { return texCoordRange_; }
  virtual void setUseVertexColours(bool use);
  virtual bool getUseVertexColours() const { return useVertexColours_; }
  virtual void setDynamic(bool dynamic);
  virtual bool getDynamic() const { return dynamic_; }

  /// A chain index at or above the chain count is ignored (getElement returns a scratch
  /// element).
  virtual void addElement(size_t chainIndex, const Element& element);
  virtual void removeTailElement(size_t chainIndex);
  virtual void updateElement(size_t chainIndex, size_t elementIndex, const Element& element);
  virtual const Element& getElement(size_t chainIndex, size_t elementIndex) const;
  /// 0 for an empty chain.
  virtual size_t getElementCount(size_t chainIndex) const;
  virtual void clearChain(size_t chainIndex);
  virtual void clearAllChains();

  void render(Renderer* renderer, const Mat4& transform, ParticleSystem3D* system);
  void setDepthTest(bool on);
  void setDepthWrite(bool on);
  void setBlendFunc(const BlendFunc& blendFunc);

  const ChainSegment& getSegment(size_t chainIndex) const { return segments_[chainIndex]; }
  const std::vector<Vertex>& getVertices() const { return vertices_; }
  /// Index data of the last update (only what was written).
  const std::vector<unsigned short>& getIndices() const { return indices_; }
  size_t getWrittenIndexCount() const { return writtenIndices_; }
  RenderState::StateBlock* getStateBlock() const { return stateBlock_; }
  Texture2D* getTexture() const { return texture_; }
  GLProgramState* getGLProgramState() const { return glProgramState_; }

  /// Rewrites the vertex data (and uploads it) when elements changed.
  virtual void updateVertices(const Mat4& camera);
  virtual void updateIndices();

 protected:
  virtual void resizeChains();
  virtual void setupVertexLayout() {}
  virtual void rebuildBuffers();
  void initRendering(const std::string& texFile);
  /// Largest chain count whose geometry fits the index range at the current element count.
  size_t fittingChains(size_t elements) const;

  size_t maxElements_;
  size_t chainCount_;
  bool useTextureCoords_;
  bool useVertexColours_;
  bool dynamic_;
  bool vertexLayoutDirty_ = true;
  bool buffersDirty_ = true;
  bool boundsDirty_ = true;
  bool indexContentDirty_ = true;
  bool vertexContentDirty_ = true;
  TexCoordDirection texCoordDirection_ = TCD_U;
  float texCoordRange_[2] = {0.0f, 1.0f};
  std::vector<Element> elements_;
  std::vector<ChainSegment> segments_;
  MeshCommand* meshCommand_ = nullptr;
  RenderState::StateBlock* stateBlock_ = nullptr;
  Texture2D* texture_ = nullptr;
  GLProgramState* glProgramState_ = nullptr;
  IndexBuffer* indexBuffer_ = nullptr;
  VertexBuffer* vertexBuffer_ = nullptr;
  std::vector<Vertex> vertices_;
  std::vector<unsigned short> indices_;
  size_t writtenIndices_ = 0;
};

/// A chain per tracked node, extended one element per segment length as the node moves;
/// older elements shrink and fade. One fade clock serves every trail of the process: past
/// half a second a frame update fades by its own time and starts the clock again.
class PSRibbonTrail : public PSBillboardChain {
 public:
  PSRibbonTrail(const std::string& name, const std::string& texFile = "", size_t maxElements = 20,
                size_t numberOfChains = 1, bool useTextureCoords = true, bool useColours = true);
  ~PSRibbonTrail() override = default;

  /// Does nothing without a free chain.
  virtual void trackNode(Node* node);
  virtual void untrackNode(Node* node);
  /// SEGMENT_EMPTY for a node that is not tracked.
  virtual size_t getChainIndexOfNode(Node* node);
  virtual void setTrailLength(float length);
  virtual float getTrailLength() const { return trailLength_; }
  virtual void setInitialColour(size_t chainIndex, const Vec4& colour);
  virtual void setInitialColour(size_t chainIndex, float r, float g, float b, float a = 1.0f);
  virtual const Vec4& getInitialColour(size_t chainIndex) const { return initialColours_[chainIndex]; }
  virtual void setColourChange(size_t chainIndex, const Vec4& valuePerSecond);
  virtual void setInitialWidth(size_t chainIndex, float width);
  virtual float getInitialWidth(size_t chainIndex) const { return initialWidths_[chainIndex]; }
  virtual void setWidthChange(size_t chainIndex, float widthDeltaPerSecond);
  virtual float getWidthChange(size_t chainIndex) const { return widthChanges_[chainIndex]; }
  virtual void setColourChange(size_t chainIndex, float r, float g, float b, float a);
  virtual const Vec4& getColourChange(size_t chainIndex) const { return colourChanges_[chainIndex]; }

  void setMaxElements(size_t maxElements) override;
  void setChainCount(size_t count) override;
  void clearChain(size_t chainIndex) override;

  /// Fades (every half second of its own clock) and follows every tracked node.
  void frameUpdate(float dt);
  void resetTrail(size_t chainIndex, Node* node);
  void resetAllTrails();
  void updateTrail(size_t chainIndex, Node* node);
  void fadeElements(float dt);
  void refreshNeedTimeUpdate();

  float getElementLength() const { return elementLength_; }
  /// The fade clock, shared by every ribbon trail of the process.
  static float getFadeClock();
  static void TEST_resetFadeClock();
  /// The most segments one updateTrail adds.
  static constexpr size_t kMaxTrailPasses = size_t(1) << 20;
  bool needsTimeUpdate() const { return needTimeUpdate_; }
  const std::vector<size_t>& getFreeChains() const { return freeChains_; }

  /// When set, tracked positions are taken into this node's space. Not retained.
  Node* parentNode = nullptr;

 private:
  Vec3 trackedPosition(Node* node) const;
  void recomputeElementLength();

  std::vector<Node*> nodes_;
  std::vector<size_t> nodeChainIndices_;
  std::vector<size_t> freeChains_;
  std::map<Node*, size_t> nodeToChain_;
  float trailLength_ = 100.0f;
  float elementLength_ = 5.0f;
  float squaredElementLength_ = 25.0f;
  std::vector<Vec4> initialColours_;
  std::vector<Vec4> colourChanges_;
  std::vector<float> initialWidths_;
  std::vector<float> widthChanges_;
  bool needTimeUpdate_ = false;
};

}  // namespace ge
