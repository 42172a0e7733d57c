/*
 * Turns a bone's XML element into a BoneOptions table and builds bone and skeleton nodes from such
 * a table. Both create methods pass their new node to finishNode, which applies the bone's own
 * properties and then hands the nested node options to the common NodeReader. The skeleton reader
 * inherits everything but the node it creates, its instance and its registration.
 */
#include "engine/editor-support/BoneNodeReader.h"

#include <cstring>
#include <new>

#include <tinyxml2.h>

#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/NodeReader.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/editor-support/timeline/BoneNode.h"
#include "engine/editor-support/timeline/SkeletonNode.h"

namespace fb = studio::fb;

namespace {

// Each class keeps its own pointer, since the skeleton reader is a different object with its own
// create method. Both are made on first use, without a lock.
BoneNodeReader* s_boneReader = nullptr;
SkeletonNodeReader* s_skeletonReader = nullptr;

const fb::BoneOptions* asBone(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::BoneOptions*>(table);
}

}  // namespace

BoneNodeReader* BoneNodeReader::getInstance() {
  if (!s_boneReader) s_boneReader = new (std::nothrow) BoneNodeReader();
  return s_boneReader;
}

void BoneNodeReader::destroyInstance() {
  // Deleting null does nothing, so repeated calls are harmless; the next getInstance makes a new
  // reader.
  delete s_boneReader;
  s_boneReader = nullptr;
}

ge::Ref* BoneNodeReader::createInstance() {
  ge::ObjectFactory::TInfo("BoneNodeReader", &BoneNodeReader::createInstance);
  return getInstance();
}

flatbuffers::Offset<flatbuffers::Table> BoneNodeReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  // The nested options must be finished before the bone table starts, because a FlatBuffer builder
  // can't build one table inside another.
  auto nodeOptions =
      studio::NodeReader::getInstance()->createOptionsWithFlatBuffers(element, builder);
  float length = 0;
  int src = 1, dst = 771;  // GL_ONE, GL_ONE_MINUS_SRC_ALPHA
  for (const tinyxml2::XMLAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
    if (std::strcmp(a->Name(), "Length") == 0) length = studio::internal::xmlFloat(a->Value());
  }
  for (const tinyxml2::XMLElement* child = element->FirstChildElement(); child;
       child = child->NextSiblingElement()) {
    // A further BlendFunc element replaces only the factors it names. With Src 770 alone, the pair
    // becomes 770 and 771.
    if (std::strcmp(child->Name(), "BlendFunc") != 0) continue;
    for (const tinyxml2::XMLAttribute* a = child->FirstAttribute(); a; a = a->Next()) {
      if (std::strcmp(a->Name(), "Src") == 0)
        src = studio::internal::xmlInt(a->Value());
      else if (std::strcmp(a->Name(), "Dst") == 0)
        dst = studio::internal::xmlInt(a->Value());
    }
  }
  const fb::BlendFuncData blend(src, dst);
  return flatbuffers::Offset<flatbuffers::Table>(
      fb::CreateBoneOptions(*builder, flatbuffers::Offset<fb::WidgetOptions>(nodeOptions.o),
                            length, &blend)
          .o);
}

void BoneNodeReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  auto* bone = dynamic_cast<studio::timeline::BoneNode*>(node);
  // A node of another class or a missing table leaves everything as it was.
  if (!bone || !table) return;
  const fb::BoneOptions* options = asBone(table);
  bone->setDebugDrawLength(options->length());
  if (const fb::BlendFuncData* blend = options->blendFunc())
    bone->setBlendFunc(ge::BlendFunc{static_cast<unsigned int>(blend->src()),
                                     static_cast<unsigned int>(blend->dst())});
}

// A failed create passes through as null. Without a table the bone keeps its own defaults, and the
// common reader is still called, with null options.
ge::Node* BoneNodeReader::finishNode(ge::Node* node, const flatbuffers::Table* table) {
  if (!node) return nullptr;
  setPropsWithFlatBuffers(node, table);
  const fb::BoneOptions* options = table ? asBone(table) : nullptr;
  studio::NodeReader::getInstance()->setPropsWithFlatBuffers(
      node, options ? reinterpret_cast<const flatbuffers::Table*>(options->nodeOptions())
                    : nullptr);
  return node;
}

ge::Node* BoneNodeReader::createNodeWithFlatBuffers(const flatbuffers::Table* table) {
  return finishNode(studio::timeline::BoneNode::create(), table);
}

bool BoneNodeReader::verifyOptions(flatbuffers::Verifier* verifier,
                                   const flatbuffers::Table* options) const {
  // The accessors follow offsets in the buffer without checking them, so verification belongs
  // before the table is read.
  return options && asBone(options)->Verify(*verifier);
}

SkeletonNodeReader* SkeletonNodeReader::getInstance() {
  if (!s_skeletonReader) s_skeletonReader = new (std::nothrow) SkeletonNodeReader();
  return s_skeletonReader;
}

void SkeletonNodeReader::destroyInstance() {
  delete s_skeletonReader;
  s_skeletonReader = nullptr;
}

ge::Ref* SkeletonNodeReader::createInstance() {
  ge::ObjectFactory::TInfo("SkeletonNodeReader", &SkeletonNodeReader::createInstance);
  return getInstance();
}

ge::Node* SkeletonNodeReader::createNodeWithFlatBuffers(const flatbuffers::Table* table) {
  return finishNode(studio::timeline::SkeletonNode::create(), table);
}
