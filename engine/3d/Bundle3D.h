#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/3d/AABB.h"
#include "engine/3d/Bundle3DData.h"
#include "engine/3d/BundleReader.h"
#include "engine/base/Data.h"

namespace ge {

/// One entry of a binary model file's section table.
struct BundleReference {
  std::string id;
  uint32_t type = 0;
  uint32_t offset = 0;
};

/// Opens one model file (".g3b" binary or ".g3t" JSON, chosen by extension) and hands its
/// contents out as model records; the file's version picks the layout of every section.
/// Wavefront ".obj" files are imported by the static loadObj instead.
/// Malformed files fail the request that reads them; counts are bounded by the bytes
/// that hold them, node trees nest at most kMaxNodeDepth levels, and every index stays
/// below its mesh's vertex count.
/// Threads: a bundle is used by one thread from creation to destruction; bundles on
/// different threads share nothing but the file source.
class Bundle3D {
 public:
  static constexpr int kMaxNodeDepth = 64;
  /// Components of one vertex attribute and attributes of one mesh; keep strides small.
  static constexpr uint32_t kMaxAttributeSize = 1024;
  static constexpr uint32_t kMaxAttributes = 256;

  static Bundle3D* createBundle();
  /// Null is ignored.
  static void destroyBundle(Bundle3D* bundle);

  /// Releases the open file's buffers; later requests fail (loadNodes still gives its
  /// one model node for the oldest versions).
  virtual void clear();
  /// Opens the file; true at once when path is the one already open.
  virtual bool load(const std::string& path);
  /// The skin of the oldest layouts; the first argument is not used.
  virtual bool loadSkinData(const std::string& id, SkinData* skindata);
  /// The named animation ("" for the first one).
  virtual bool loadAnimationData(const std::string& id, Animation3DData* animationdata);
  /// Empties meshdatas, then reads every mesh.
  virtual bool loadMeshDatas(MeshDatas& meshdatas);
  /// Appends the skeleton and model trees; always true.
  virtual bool loadNodes(NodeDatas& nodedatas);
  /// Empties materialdatas, then reads every material.
  virtual bool loadMaterials(MaterialDatas& materialdatas);
  virtual ~Bundle3D();

  /// Opens a file's contents with the reader of the given extension (".g3b", ".g3t");
  /// load() reads the file and comes here. path is what later loads compare against.
  bool loadData(const std::string& path, const std::string& extension, Data data);

  /// Imports a Wavefront file: one mesh and one node per shape, one part per material
  /// used, one material per library material. materialFolder null: the path's folder.
  /// On failure the containers are empty and error (when given) holds the reason.
  static bool loadObj(MeshDatas& meshdatas, MaterialDatas& materialdatas, NodeDatas& nodedatas,
                      const std::string& fullPath, const char* materialFolder = nullptr,
                      std::string* error = nullptr);
  /// The same from text in memory; the material library is looked up in materialFolder.
  static bool loadObjText(MeshDatas& meshdatas, MaterialDatas& materialdatas,
                          NodeDatas& nodedatas, const std::string& text,
                          const std::string& materialFolder, const std::string& textureFolder,
                          std::string* error = nullptr);

  /// Box of the vertices the indices use (a vertex's first three floats); indices past
  /// the vertex list are skipped.
  static AABB calculateAABB(const std::vector<float>& vertices, int bytesPerVertex,
                            const std::vector<uint16_t>& indices);

  static uint32_t parseGLTypeName(const std::string& name);
  static int parseVertexAttribName(const std::string& name);
  static MaterialTextureData::Usage parseTextureUsageName(const std::string& name);

  const std::string& getVersion() const { return version_; }
  const std::string& getPath() const { return path_; }
  const std::string& getModelFolder() const { return modelFolder_; }
  /// A JSON model's "version" text lies in the file's own bytes (parsed in place).
  bool TEST_jsonStringsInPlace() const;

 protected:
  Bundle3D();

 private:
  struct Json;

  bool isVersion(std::initializer_list<const char*> versions) const;
  bool nodesFromSkin(NodeDatas& nodedatas);

  bool loadBinary(Data data);
  BundleReference* seekToSection(uint32_t type, const std::string& id);
  bool loadMeshDatasBinary(MeshDatas& meshdatas);
  bool loadMaterialsBinary(MaterialDatas& materialdatas);
  bool loadSkinDataBinary(SkinData* skindata);
  bool loadNodesBinary(NodeDatas& nodedatas);
  NodeData* parseNodesRecursivelyBinary(bool& skeleton, bool singleSprite, int depth);
  bool loadAnimationDataBinary(const std::string& id, Animation3DData* animationdata);
  bool readCount(uint32_t* count, int64_t minBytesEach);

  bool loadJson(Data data);
  bool loadMeshDatasJson(MeshDatas& meshdatas);
  bool loadMaterialsJson(MaterialDatas& materialdatas);
  bool loadSkinDataJson(SkinData* skindata);
  bool loadNodesJson(NodeDatas& nodedatas);
  bool loadAnimationDataJson(const std::string& id, Animation3DData* animationdata);

  std::string modelFolder_;
  std::string path_;
  std::string version_;
  std::vector<char> jsonText_;
  std::unique_ptr<Json> jsonDocument_;
  std::unique_ptr<Data> fileData_;
  BundleReader reader_;
  uint32_t referenceCount_ = 0;
  std::vector<BundleReference> references_;
  bool binaryMode_ = false;
};

/// Checks that every index addresses a whole vertex of mesh (stride from its attributes).
bool indicesWithinVertices(const MeshData& mesh, const std::vector<uint16_t>& indices);

}  // namespace ge
