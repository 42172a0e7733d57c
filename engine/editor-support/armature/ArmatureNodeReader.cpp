/*
 * Turns armature entries of a layout into armature nodes in two stages.
 * createOptionsWithFlatBuffers packs the XML attributes into an ArmatureNodeOptions table;
 * createNodeWithFlatBuffers makes an Armature from such a table, lets setPropsWithFlatBuffers load
 * its data and start its movement, then applies the common node options. The data file has to
 * reach ArmatureDataManager before the armature is initialised, because init is given only a name
 * cut from the file name. One shared reader instance, made on first use, does the work, and a
 * static initialiser hands its registration to the layout loader.
 */
#include "engine/editor-support/armature/ArmatureNodeReader.h"

#include <new>

#include <tinyxml2.h>

#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/NodeReader.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/editor-support/ReaderRegistry.h"
#include "engine/editor-support/armature/Armature.h"
#include "engine/editor-support/armature/ArmatureAnimation.h"
#include "engine/editor-support/armature/ArmatureDataManager.h"
#include "engine/platform/FileUtils.h"

namespace fb = studio::fb;

namespace {

ArmatureNodeReader* s_armatureNodeReader = nullptr;

// The cast checks nothing, so the table must really be an ArmatureNodeOptions; verifyOptions is
// the place where the bytes are tested.
const fb::ArmatureNodeOptions* asArmatureNode(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::ArmatureNodeOptions*>(table);
}

}  // namespace

ArmatureNodeReader* ArmatureNodeReader::getInstance() {
  // A failed allocation leaves the pointer null, so the next call tries again.
  if (!s_armatureNodeReader) s_armatureNodeReader = new (std::nothrow) ArmatureNodeReader();
  return s_armatureNodeReader;
}

void ArmatureNodeReader::destroyInstance() {
  delete s_armatureNodeReader;
  // Cleared so that a later getInstance builds a new reader; pointers handed out before are no
  // longer valid.
  s_armatureNodeReader = nullptr;
}

ge::Ref* ArmatureNodeReader::createInstance() {
  ge::ObjectFactory::TInfo("ArmatureNodeReader", &ArmatureNodeReader::createInstance);
  return getInstance();
}

flatbuffers::Offset<flatbuffers::Table> ArmatureNodeReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  auto nodeOptions =
      studio::NodeReader::getInstance()->createOptionsWithFlatBuffers(element, builder);
  // Only the exact text "True" counts: "true", "1" and a missing attribute all give false.
  auto isTrue = [element](const char* name) {
    const char* text = element->Attribute(name);
    return text && std::string(text) == "True";
  };
  const bool loop = isTrue("IsLoop");
  const bool autoPlay = isTrue("IsAutoPlay");
  const char* name = element->Attribute("CurrentAnimationName");
  std::string path;
  for (auto* child = element->FirstChildElement("FileData"); child;
       child = child->NextSiblingElement("FileData")) {
    // The last FileData child with a Path wins; children without one leave the earlier path in
    // place.
    if (const char* p = child->Attribute("Path")) path = p;
  }
  // FlatBuffers cannot nest objects under construction, so the strings and the file table are
  // finished before the options table that holds their offsets is begun.
  auto pathOff = builder->CreateString(path);
  auto fileOff = fb::CreateArmatureNodeFileData(*builder, 0, pathOff);
  auto nameOff = builder->CreateString(name ? name : "");
  return flatbuffers::Offset<flatbuffers::Table>(
      fb::CreateArmatureNodeOptions(*builder,
                                    flatbuffers::Offset<fb::WidgetOptions>(nodeOptions.o),
                                    fileOff, loop, autoPlay, nameOff)
          .o);
}

void ArmatureNodeReader::setPropsWithFlatBuffers(ge::Node* node,
                                                 const flatbuffers::Table* table) {
  auto* armature = dynamic_cast<studio::Armature*>(node);
  if (!armature || !table) return;
  const fb::ArmatureNodeOptions* options = asArmatureNode(table);
  const std::string path =
      options->fileData() ? studio::internal::text(options->fileData()->path()) : "";
  auto* files = ge::FileUtils::getInstance();
  // Without a usable file the armature stays as it was created: nothing is loaded and no movement
  // starts.
  if (path.empty() || !files->fileExists(path)) return;

  // The file's folder joins the search paths (once: nodes of one file would add it again
  // and again), so that its sheets and textures are found by name.
  const std::string fullPath = files->fullPathForFilename(path);
  const size_t slash = fullPath.find_last_of('/');
  // A file directly under the root (slash at 0) has no folder part to add.
  if (slash != std::string::npos && slash > 0) {
    const std::string folder = fullPath.substr(0, slash);
    const std::vector<std::string> searchPaths = files->getSearchPaths();
    // Entries are compared with a trailing "/", while the folder is passed to addSearchPath
    // without it.
    if (std::find(searchPaths.begin(), searchPaths.end(), folder + "/") == searchPaths.end())
      files->addSearchPath(folder);
  }
  studio::ArmatureDataManager::getInstance()->addArmatureFileInfo(fullPath);
  // The data is registered just above, so init can look the armature up by name; the armature
  // inside the file must therefore be named like the file.
  armature->init(getArmatureNameFromFileName(path));
  studio::ArmatureAnimation* animation = armature->getAnimation();
  if (!animation) return;
  const std::string movement = studio::internal::text(options->currentAnimationName());
  if (options->autoPlay()) {
    animation->play(movement, -1, options->loop() ? 1 : 0);
  } else {
    // The movement has to be chosen first, so that gotoAndPause has a clip whose frame 0 it can
    // hold.
    animation->play(movement, -1, -1);
    animation->gotoAndPause(0);
  }
}

ge::Node* ArmatureNodeReader::createNodeWithFlatBuffers(const flatbuffers::Table* table) {
  studio::Armature* armature = studio::Armature::create();
  if (!armature) return nullptr;
  // Runs before the common node options, which are thus set on an armature that is already
  // initialised. A null table gives a bare armature.
  setPropsWithFlatBuffers(armature, table);
  if (table) {
    studio::NodeReader::getInstance()->setPropsWithFlatBuffers(
        armature,
        reinterpret_cast<const flatbuffers::Table*>(asArmatureNode(table)->nodeOptions()));
  }
  return armature;
}

bool ArmatureNodeReader::verifyOptions(flatbuffers::Verifier* verifier,
                                       const flatbuffers::Table* options) const {
  return options && asArmatureNode(options)->Verify(*verifier);
}

std::string ArmatureNodeReader::getArmatureNameFromFileName(const std::string& filePath) {
  const size_t slash = filePath.find_last_of("\\/");
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t end = filePath.rfind('.');
  // A dot in a folder name or at the start of the file name is no extension: "res/v1.2/hero" has
  // start 9 and its last dot at 6, so the end moves to the full length and the result is "hero".
  if (end == std::string::npos || end <= start) end = filePath.size();
  return filePath.substr(start, end - start);
}

namespace studio {

void registerArmatureReaders() {
  ge::ObjectFactory::TInfo("ArmatureNodeReader", &ArmatureNodeReader::createInstance);
}

namespace {
// The layout loader registers the armature reader with its own readers.
[[maybe_unused]] const bool kArmatureReadersAdded =
    (addReaderRegistration(&registerArmatureReaders), true);
}  // namespace

}  // namespace studio
