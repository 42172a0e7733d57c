/*
 * Converts 3D model nodes from XML to a FlatBuffers table and builds sprites from it. The table
 * nests the options of Node3DReader, which in turn hold the common node options where colour and
 * opacity are found. createNodeWithFlatBuffers loads the model and then applies the properties;
 * setPropsWithFlatBuffers by itself does not load a model, though it reads the same path again to
 * find the animation.
 */
#include "engine/editor-support/Sprite3DReader.h"

#include <new>
#include <string>

#include <flatbuffers/flatbuffers.h>
#include <tinyxml2.h>

#include "engine/editor-support/Layout_generated.h"
#include "engine/3d/Animate3D.h"
#include "engine/3d/Animation3D.h"
#include "engine/3d/Sprite3D.h"
#include "engine/actions/ActionComposite.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/Node3DReader.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/platform/FileUtils.h"

namespace studio {

namespace {

Sprite3DReader* s_sprite3DReader = nullptr;
constexpr unsigned int kCullFront = 0x0404;  // GL_FRONT

const fb::Sprite3DOptions* asSprite3D(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::Sprite3DOptions*>(table);
}

// Rejects an empty path before asking the file system, so a layout without a model file takes the
// same branch as one whose file is missing.
bool sprite3DFileExists(const std::string& path) {
  ge::FileUtils* files = ge::FileUtils::getInstance();
  return !path.empty() && files && files->fileExists(path);
}

// Tolerates a null table or absent file data by giving an empty path, which sprite3DFileExists
// then refuses.
std::string sprite3DPath(const fb::Sprite3DOptions* options) {
  return options && options->fileData() ? internal::text(options->fileData()->path())
                                        : std::string();
}

}  // namespace

Sprite3DReader* Sprite3DReader::getInstance() {
  if (!s_sprite3DReader) s_sprite3DReader = new (std::nothrow) Sprite3DReader();
  return s_sprite3DReader;
}

void Sprite3DReader::destroyInstance() {
  delete s_sprite3DReader;
  s_sprite3DReader = nullptr;
}

ge::Ref* Sprite3DReader::createInstance() {
  ge::ObjectFactory::TInfo("Sprite3DReader", &Sprite3DReader::createInstance);
  return getInstance();
}

flatbuffers::Offset<flatbuffers::Table> Sprite3DReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  auto node3D = Node3DReader::getInstance()->createOptionsWithFlatBuffers(element, builder);
  bool runAction = false, flipped = false;
  std::string path;
  int type = 0;
  for (auto* attr = element->FirstAttribute(); attr; attr = attr->Next()) {
    const std::string key = attr->Name();
    if (key == "RunAction3D") runAction = internal::xmlFlag(attr->Value());
    else if (key == "IsFlipped") flipped = internal::xmlFlag(attr->Value());
  }
  // With several FileData children, later attributes replace earlier ones one at a time: a second
  // element that has just a Path keeps the Type of the first.
  for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (std::string(child->Name()) != "FileData") continue;
    for (auto* attr = child->FirstAttribute(); attr; attr = attr->Next()) {
      const std::string key = attr->Name();
      const std::string value = attr->Value() ? attr->Value() : "";
      if (key == "Path") {
        path = value;
      } else if (key == "Type") {
        // Words other than these two leave the type as it was, 0 at the start. The type is stored
        // in the table, but loading below uses the path alone.
        if (value == "Normal") type = 1;
        else if (value == "Default") type = 0;
      }
    }
  }
  // Strings and the resource table must be complete before Sprite3DOptionsBuilder starts its
  // table; creating them after that would nest objects, which FlatBuffers does not allow.
  auto pathOffset = builder->CreateString(path);
  auto plistOffset = builder->CreateString("");
  auto resource = fb::CreateResourceData(*builder, pathOffset, plistOffset, type);
  fb::Sprite3DOptionsBuilder table(*builder);
  table.add_node3DOption(flatbuffers::Offset<fb::Node3DOptions>(node3D.o));
  table.add_fileData(resource);
  table.add_runAction(runAction);
  table.add_flipped(flipped);
  return flatbuffers::Offset<flatbuffers::Table>(table.Finish().o);
}

void Sprite3DReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  auto* sprite = dynamic_cast<ge::Sprite3D*>(node);
  if (!sprite || !table) return;
  const fb::Sprite3DOptions* options = asSprite3D(table);
  const std::string path = sprite3DPath(options);
  // The animation is taken from the same file as the model. If either the animation or its action
  // cannot be created, the sprite stays still and the remaining properties are applied as usual.
  if (options->runAction() && sprite3DFileExists(path)) {
    if (ge::Animation3D* animation = ge::Animation3D::create(path, "")) {
      if (ge::Animate3D* animate = ge::Animate3D::create(animation))
        sprite->runAction(ge::RepeatForever::create(animate));
    }
  }
  const fb::Node3DOptions* node3D = options->node3DOption();
  // The colour sits two tables down, and a missing link on the way skips both colour and opacity.
  const fb::WidgetOptions* common = node3D ? node3D->nodeOptions() : nullptr;
  if (const fb::ColorData* color = common ? common->color() : nullptr) {
    // White and 255 count as "not set", so they do not reset a sprite that was tinted before. For
    // example, r 255, g 128, b 255, a 255 sets the colour and leaves the opacity alone.
    if (color->a() != 255) sprite->setOpacity(color->a());
    if (color->r() != 255 || color->g() != 255 || color->b() != 255)
      sprite->setColor(ge::Color3B(color->r(), color->g(), color->b()));
  }
  // Flipping is done by culling front faces, which leaves the back faces visible. A false flag
  // does not touch the sprite's current culling.
  if (options->flipped()) {
    sprite->setCullFaceEnabled(true);
    sprite->setCullFace(kCullFront);
  }
  // The 3D node options come last, so they win over the steps above wherever both set the same
  // property.
  if (node3D)
    Node3DReader::getInstance()->setPropsWithFlatBuffers(
        sprite, reinterpret_cast<const flatbuffers::Table*>(node3D));
}

ge::Node* Sprite3DReader::createNodeWithFlatBuffers(const flatbuffers::Table* table) {
  const std::string path = table ? sprite3DPath(asSprite3D(table)) : std::string();
  // The sprite is created empty and the file loaded into it afterwards, so a load that fails still
  // leaves a node to return. Loading precedes setPropsWithFlatBuffers, so animation, colour and
  // culling are applied to a sprite that already has its model.
  ge::Sprite3D* sprite = ge::Sprite3D::create();
  if (!sprite) return nullptr;
  if (sprite3DFileExists(path)) sprite->initWithFile(path);  // a failed model stays empty
  setPropsWithFlatBuffers(sprite, table);
  return sprite;
}

bool Sprite3DReader::verifyOptions(flatbuffers::Verifier* verifier,
                                   const flatbuffers::Table* options) const {
  return options && asSprite3D(options)->Verify(*verifier);
}

}  // namespace studio
