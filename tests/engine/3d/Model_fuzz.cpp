// Feeds one model reader (chosen at build time) from memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/3d/Bundle3D.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace ge;
#if defined(ZX_FUZZ_FORMAT_obj)
  MeshDatas meshes;
  MaterialDatas materials;
  NodeDatas nodes;
  // The material folder does not exist, so the result depends on the input bytes rather than on
  // libraries found on disk.
  Bundle3D::loadObjText(meshes, materials, nodes,
                        std::string(reinterpret_cast<const char*>(bytes), size), "/nonexistent/",
                        "");
#else
#if defined(ZX_FUZZ_FORMAT_g3b)
  const char* ext = ".g3b";
#else
  const char* ext = ".g3t";
#endif
  Data data;
  // With size 0 the Data stays empty, and loadData still runs on it.
  if (size) data.copy(bytes, static_cast<ssize_t>(size));
  Bundle3D* bundle = Bundle3D::createBundle();
  // Records are read only from a bundle that accepted the data; the bundle is destroyed on either
  // path.
  if (bundle->loadData(std::string("/f/m") + ext, ext, data)) {
    MeshDatas meshes;
    MaterialDatas materials;
    NodeDatas nodes;
    SkinData skin;
    Animation3DData anim;
    bundle->loadMeshDatas(meshes);
    bundle->loadMaterials(materials);
    bundle->loadNodes(nodes);
    bundle->loadSkinData("", &skin);
    bundle->loadAnimationData("", &anim);
  }
  Bundle3D::destroyBundle(bundle);
#endif
  return 0;
}
