// libFuzzer target: any bytes as a layout holding bones and skeletons. Text that starts with
// "<" is a layout source, put through the converter first; anything else is a binary layout.
// The loaded tree is walked: bone maps, bone lists, skins and bounds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/2d/Node.h"
#include "engine/2d/SceneGraph.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/Data.h"
#include "engine/base/PoolManager.h"
#include "engine/editor-support/FlatBuffersSerialize.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/editor-support/timeline/BoneNode.h"
#include "engine/editor-support/timeline/SkeletonNode.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"

namespace {

// Each input becomes layout bytes, either as given or by way of the converter's two files in a
// private folder, and the loader turns them into a node tree. walkBones then visits the tree,
// aborting when a skeleton's map and its lookup disagree. What it measures is added to this
// volatile, so that the results count as used. The one-time setup has to come before the first
// load, and the pool is cleared only after the walk is done with the nodes.
volatile float g_skeletonSink = 0;

void walkBones(ge::Node* node) {
  if (auto* skeleton = dynamic_cast<studio::timeline::SkeletonNode*>(node)) {
    // Looking up a mapped name must give back the mapped bone; the abort makes libFuzzer report
    // the input.
    for (const auto& entry : skeleton->getAllSubBonesMap())
      if (skeleton->getBoneNode(entry.first) != entry.second) std::abort();
    g_skeletonSink = g_skeletonSink + skeleton->getBoundingBox().size.width;
  }
  if (auto* bone = dynamic_cast<studio::timeline::BoneNode*>(node)) {
    g_skeletonSink = g_skeletonSink + bone->getDebugDrawLength() +
                     static_cast<float>(bone->getAllSubBones().size() + bone->getSkins().size());
    g_skeletonSink = g_skeletonSink + bone->getVisibleSkinsRect().size.height;
  }
  for (ge::Node* child : node->getChildren()) walkBones(child);
}

// The run's own folder for the converter's files, removed at exit.
char g_skeletonFuzzDir[] = "/tmp/zx-skeleton-fuzz-XXXXXX";

// rmdir removes only an empty folder, so both files go first.
void removeSkeletonFuzzDir() {
  const std::string dir = g_skeletonFuzzDir;
  std::remove((dir + "/in.gsd").c_str());
  std::remove((dir + "/out.gsb").c_str());
  ::rmdir(dir.c_str());
}

// mkdtemp writes the final name over the X's in place, so the exit handler is registered only
// after it.
std::string skeletonFuzzDir() {
  if (!::mkdtemp(g_skeletonFuzzDir)) std::abort();
  std::atexit(removeSkeletonFuzzDir);
  return g_skeletonFuzzDir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    ge::connectEventDispatcher();
    ge::Director::getInstance();
    ge::connectSceneGraph();
    return skeletonFuzzDir();
  }();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (size > 0 && data[0] == '<') {
    const std::string source = dir + "/in.gsd", target = dir + "/out.gsb";
    std::ofstream(source, std::ios::binary) << bytes;
    // Removes the output of an earlier input, which would otherwise be read if the converter wrote
    // nothing.
    std::remove(target.c_str());
    // A non-empty result means the conversion failed, and the input ends there.
    if (!studio::FlatBuffersSerialize::getInstance()->serializeFlatBuffersWithXMLFile(source, target)
             .empty())
      return 0;
    std::ifstream in(target, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    bytes = out.str();
  }
  ge::Data layout;
  layout.copy(reinterpret_cast<const unsigned char*>(bytes.data()),
              static_cast<ssize_t>(bytes.size()));
  if (ge::Node* root = ge::LayoutLoader::getInstance()->createNode(layout, nullptr)) walkBones(root);
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
  return 0;
}
