#pragma once
#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "engine/math/Color.h"
#include "engine/renderer/RenderQueue.h"
#include "engine/renderer/RenderTypes.h"

namespace ge {

class GroupCommandManager;
class Mat4;
class MeshCommand;
class QuadCommand;
class RenderCommand;
class Size;
class TrianglesCommand;

/// Turns the render commands queued during a frame into GL calls: sorts them by group and
/// global order, batches triangles and quads of one material id into single draws with
/// positions transformed on the processor, and counts draw calls and vertices.
///
/// The director owns the one instance (create it with new: the batch buffers live
/// inside it) and, per frame, calls clear(), lets the scene queue commands with
/// addCommand, then render() once per camera pass. Main thread only, GL context current.
///
/// Commands over the batch limits (65,536 vertices, 98,304 indices, 16,384 quads) are
/// drawn in several draws; nothing is written past the batch buffers.
class Renderer {
 public:
  static constexpr int VBO_SIZE = 65536;
  static constexpr int INDEX_VBO_SIZE = VBO_SIZE * 6 / 4;
  static constexpr int BATCH_QUADCOMMAND_RESERVED_SIZE = 64;
  static constexpr int MATERIAL_ID_DO_NOT_BATCH = 0;

  Renderer();
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  /// Fills the quad indices, makes the GL buffers and has the GL state cache forget the
  /// depth, blend and cull state (the view's context may be new); called when the GL view
  /// is set.
  void initGLView();

  void addCommand(RenderCommand* command);
  void addCommand(RenderCommand* command, int renderQueue);
  void pushGroup(int renderQueueID);
  void popGroup();
  /// Appends an empty queue; @return its id. Only the group command manager calls it.
  int createRenderQueue();

  /// Sorts every queue, draws queue 0 (and, through group commands, the others), then
  /// empties every queue. Draws nothing before initGLView.
  void render();
  /// Empties all queues and batch state.
  void clean();
  /// Clears colour and depth with the clear colour; leaves depth writes off.
  void clear();

  void setClearColor(const Color4F& clearColor) { clearColor_ = clearColor; }
  const Color4F& getClearColor() const { return clearColor_; }
  void setDepthTest(bool enable);
  bool getDepthTest() const { return isDepthTestFor2D_; }
  void setDrawNegativeGlobalZ(bool draw) { drawNegativeGlobalZ_ = draw; }
  bool isRendering() const { return isRendering_; }

  /// Culling test for 2D nodes; true whenever the default camera is not being visited.
  bool checkVisibility(const Mat4& transform, const Size& size);

  GroupCommandManager* getGroupCommandManager() const { return groupCommandManager_; }
  size_t getRenderQueueCount() const { return renderGroups_.size(); }

  /// Frame counters; the director zeroes them before it renders the running scene.
  uint64_t drawnBatches = 0;
  uint64_t drawnVertices = 0;
  void addDrawnBatches(uint64_t n) { drawnBatches += n; }
  /// Calls of render() so far: the draws queued before it are issued to GL.
  uint64_t getRenderCount() const { return renderCount_; }
  void addDrawnVertices(uint64_t n) { drawnVertices += n; }

  // Steps of render, public for the director's overlays and for tests.
  void processRenderCommand(RenderCommand* command);
  void visitRenderQueue(RenderQueue& queue);
  void flush();
  void flush2D();
  void flush3D();
  void flushQuads();
  void flushTriangles();
  void drawBatchedQuads();
  void drawBatchedTriangles();

 private:
  void setupBuffer();
  void setupVBOAndVAO();
  void setupVBO();
  void mapBuffers();
  void fillQuads(const QuadCommand* cmd, ssize_t first, ssize_t count);
  void fillVerticesAndIndices(const TrianglesCommand* cmd);
  void processQuadCommand(QuadCommand* cmd);
  void processTrianglesCommand(TrianglesCommand* cmd);
  void drawOversizeTriangles(TrianglesCommand* cmd);

  // One command's share of a batch: the material it draws with and the indices it filled.
  struct BatchPart {
    RenderCommand* command;
    uint32_t materialID;
    ssize_t indexCount;
  };
  // The GL objects of one batch buffer; the vertex-array object only where supported.
  struct BatchBuffers {
    unsigned int vao = 0;
    unsigned int vbo[2] = {0, 0};   // vertices, indices
  };
  /// Uploads vertexCount vertices (and indexCount indices unless indices is null: the quad
  /// indices stay in their buffer), then draws the parts in runs of one material id.
  void drawBatch(const BatchBuffers& buffers, const V3F_C4B_T2F* verts, int vertexCount,
                 const unsigned short* indices, int indexCount, std::vector<BatchPart>* parts);
  void drawRun(ssize_t* start, ssize_t* length);
  void setRenderState(bool depthTest, bool depthWrite, bool blend);
  void setRenderState2D();
  void visitGroup(std::vector<RenderCommand*>& commands);

  Color4F clearColor_{0.0f, 0.0f, 0.0f, 1.0f};
  std::vector<int> commandGroupStack_;
  std::vector<RenderQueue> renderGroups_;

  uint32_t lastMaterialID_ = 0;
  MeshCommand* lastBatchedMeshCommand_ = nullptr;
  // A command split over several draws appears once per part it filled.
  std::vector<BatchPart> batchedTriangles_;
  std::vector<BatchPart> batchedQuads_;

  V3F_C4B_T2F verts_[VBO_SIZE];
  unsigned short indices_[INDEX_VBO_SIZE];
  BatchBuffers triangleBuffers_;
  int filledVertex_ = 0;
  int filledIndex_ = 0;

  V3F_C4B_T2F quadVerts_[VBO_SIZE];
  unsigned short quadIndices_[INDEX_VBO_SIZE];
  BatchBuffers quadBuffers_;
  int numberQuads_ = 0;

  bool glViewAssigned_ = false;
  bool isRendering_ = false;
  uint64_t renderCount_ = 0;
  bool isDepthTestFor2D_ = false;
  bool drawNegativeGlobalZ_ = true;
  GroupCommandManager* groupCommandManager_ = nullptr;
};

}  // namespace ge
