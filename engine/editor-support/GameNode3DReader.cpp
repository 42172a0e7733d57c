/*
 * Writes a 3D scene root's XML into a GameNode3DOptions table and applies such a table to a node.
 * The name and custom property go onto the node, the latter inside a ComExtensionData component.
 * The sky box does not: it goes to a file-level pointer that setSceneBrush alone reassigns and
 * getSceneBrushInstance hands out. Applying reads the table's fields unchecked, so verifyOptions
 * has to pass on it first.
 */
#include "engine/editor-support/GameNode3DReader.h"

#include <new>
#include <string>

#include <tinyxml2.h>

#include "engine/2d/CameraBackgroundBrush.h"
#include "engine/2d/Node.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/ComExtensionData.h"
#include "engine/editor-support/ReaderInternal.h"

namespace studio {

using internal::xmlFlag;
using internal::xmlInt;

ZX_STUDIO_READER_INSTANCE(GameNode3DReader)

namespace {

// The layout root's sky box; held until the next root is applied or the reader goes.
ge::CameraBackgroundSkyBoxBrush* s_sceneBrush = nullptr;

// Takes one reference on the brush it stores and gives back the one on the brush it replaces; null
// just lets go of the current one.
void setSceneBrush(ge::CameraBackgroundSkyBoxBrush* brush) {
  if (brush == s_sceneBrush) return;
  // Retained before the old brush is released, so a release that destroys the old brush cannot
  // take the new one with it.
  if (brush) brush->retain();
  if (s_sceneBrush) s_sceneBrush->release();
  s_sceneBrush = brush;
}

const fb::GameNode3DOptions* asGameNode3D(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::GameNode3DOptions*>(table);
}

}  // namespace

GameNode3DReader::~GameNode3DReader() { setSceneBrush(nullptr); }

// The caller gets a borrowed pointer: the next root applied may release the brush, so whoever
// keeps it must retain it.
ge::CameraBackgroundSkyBoxBrush* GameNode3DReader::getSceneBrushInstance() { return s_sceneBrush; }

flatbuffers::Offset<flatbuffers::Table> GameNode3DReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  std::string name, customProperty, frameEvent;
  // The defaults differ on purpose of the fold below: without SkyBoxEnabled there is no sky box,
  // while a missing SkyBoxValid does not switch one off.
  bool enabled = false, valid = true;
  int mask = 1;
  for (auto* attr = element->FirstAttribute(); attr; attr = attr->Next()) {
    const std::string key = attr->Name();
    const char* value = attr->Value();
    if (key == "Name") name = value;
    else if (key == "SkyBoxEnabled") enabled = xmlFlag(value);
    else if (key == "SkyBoxValid") valid = xmlFlag(value);
    else if (key == "skyBoxMask") mask = xmlInt(value);
    else if (key == "UserData") customProperty = value;
    else if (key == "FrameEvent") frameEvent = value;
  }
  internal::SkyBoxFaces faces;
  for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    faces.read(child);
  }
  flatbuffers::Offset<fb::ResourceData> images[internal::SkyBoxFaces::kCount];
  faces.write(builder, images);
  // FlatBuffers cannot build a string while a table is open, so the faces and strings are all
  // written before the options table starts.
  auto nameOff = builder->CreateString(name);
  auto eventOff = builder->CreateString(frameEvent);
  auto propertyOff = builder->CreateString(customProperty);
  // Both flags fold into one stored field: enabled true with valid false is stored as false, and
  // applying that table clears the scene brush.
  return flatbuffers::Offset<flatbuffers::Table>(
      fb::CreateGameNode3DOptions(*builder, nameOff, mask, enabled && valid, images[0], images[1],
                                  images[2], images[3], images[4], images[5], eventOff,
                                  propertyOff)
          .o);
}

void GameNode3DReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  if (!node || !table) return;
  const fb::GameNode3DOptions* options = asGameNode3D(table);
  node->setName(internal::text(options->name()));
  // A root without a sky box stores null, so the brush of an earlier layout does not carry over.
  setSceneBrush(options->skyBoxEnabled() ? internal::skyBoxOfTable(options) : nullptr);
  ComExtensionData* data = ComExtensionData::create();
  if (!data) return;
  data->setCustomProperty(internal::text(options->customProperty()));
  // Any component already under this name goes first, so applying options twice leaves the node
  // with the latest data alone.
  if (node->getComponent(ComExtensionData::kName)) node->removeComponent(ComExtensionData::kName);
  node->addComponent(data);
}

ge::Node* GameNode3DReader::createNodeWithFlatBuffers(const flatbuffers::Table* options) {
  ge::Node* node = ge::Node::create();
  // With null options the setter returns at once and the caller gets a plain node.
  if (node) setPropsWithFlatBuffers(node, options);
  return node;
}

bool GameNode3DReader::verifyOptions(flatbuffers::Verifier* verifier,
                                     const flatbuffers::Table* options) const {
  return options && asGameNode3D(options)->Verify(*verifier);
}

}  // namespace studio
