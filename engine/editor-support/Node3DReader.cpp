/*
 * Carries a 3D node's position, rotation, scale and camera mask from XML to a Node3DOptions table
 * and on to a node. Each table nests a set of common node options that repeats the X and Y of
 * position and scale. Applying sets the 3D values first and then hands the nested options to
 * NodeReader, so the two copies must agree.
 */
#include "engine/editor-support/Node3DReader.h"

#include <new>
#include <string>

#include <tinyxml2.h>

#include "engine/2d/Node.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/NodeReader.h"
#include "engine/editor-support/ReaderInternal.h"

namespace studio {

using internal::xmlFlag;
using internal::xmlFloat;
using internal::xmlInt;

ZX_STUDIO_READER_INSTANCE(Node3DReader)

namespace {

// The cast trusts the caller to pass a Node3DOptions table; verifyOptions can check the data
// beforehand.
const fb::Node3DOptions* asNode3D(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::Node3DOptions*>(table);
}

}  // namespace

// Takes the first attribute of an element and walks the chain from there, so X, Y and Z may come
// in any order and other names are skipped. A null pointer, from an element without attributes,
// gives a default-constructed vector.
ge::Vec3 Node3DReader::getVec3Attribute(const tinyxml2::XMLAttribute* attr) {
  ge::Vec3 v;
  for (; attr != nullptr; attr = attr->Next()) {
    const std::string key = attr->Name();
    if (key == "X") v.x = xmlFloat(attr->Value());
    else if (key == "Y") v.y = xmlFloat(attr->Value());
    else if (key == "Z") v.z = xmlFloat(attr->Value());
  }
  return v;
}

// Builds the common options nested in the 3D table. Rotation skew, anchor and size have no XML
// source here and are stored as zeros, and the layout component is stored with its switches off.
// Position and scale are taken from the 3D elements, since NodeReader applies these options after
// the 3D values.
flatbuffers::Offset<flatbuffers::Table> Node3DReader::createOptionsWithFlatBuffersForNode(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  std::string name, customProperty, frameEvent;
  int actionTag = 0, tag = 0;
  bool visible = true;
  uint8_t alpha = 255;
  float x = 0, y = 0, scaleX = 1, scaleY = 1;
  uint8_t a = 255, r = 255, g = 255, b = 255;
  for (auto* attr = element->FirstAttribute(); attr; attr = attr->Next()) {
    const std::string key = attr->Name();
    const char* value = attr->Value();
    if (key == "Name") name = value;
    else if (key == "ActionTag") actionTag = static_cast<int>(std::atol(value));
    else if (key == "VisibleForFrame") visible = xmlFlag(value);
    else if (key == "Alpha") alpha = static_cast<uint8_t>(xmlInt(value));
    else if (key == "Tag") tag = xmlInt(value);
    else if (key == "UserData") customProperty = value;
    else if (key == "FrameEvent") frameEvent = value;
  }
  for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    const std::string kind = child->Name();
    if (kind == "Position3D" || kind == "Scale3D") {
      // The conditional picks the variable to assign. A Scale3D with X=2, Y=3, Z=4 sets scaleX to
      // 2 and scaleY to 3; Z has no place in the 2D options and is stored by
      // createOptionsWithFlatBuffers.
      const ge::Vec3 v = getVec3Attribute(child->FirstAttribute());
      (kind == "Position3D" ? x : scaleX) = v.x;
      (kind == "Position3D" ? y : scaleY) = v.y;
    } else if (kind == "CColor") {
      // A channel without an attribute keeps its 255, so a CColor holding just R=0 gives opaque
      // cyan.
      for (auto* attr = child->FirstAttribute(); attr; attr = attr->Next()) {
        const std::string key = attr->Name();
        const auto byte = static_cast<uint8_t>(xmlInt(attr->Value()));
        if (key == "A") a = byte;
        else if (key == "R") r = byte;
        else if (key == "G") g = byte;
        else if (key == "B") b = byte;
      }
    }
  }
  // Both strings must be finished before the component table opens, and the component before the
  // widget options that refer to it.
  auto hEdge = builder->CreateString("");
  auto vEdge = builder->CreateString("");
  auto component = fb::CreateLayoutComponentOptions(*builder, false, false, 0, 0, false, false,
                                                    0, 0, false, false, hEdge, vEdge);
  auto nameOff = builder->CreateString(name);
  auto eventOff = builder->CreateString(frameEvent);
  auto propertyOff = builder->CreateString(customProperty);
  // Structs are copied inline into the table, unlike strings and tables, which are referred to by
  // offset. Locals passed by address are therefore enough.
  const fb::RotationSkewData skew(0, 0);
  const fb::PositionData position(x, y);
  const fb::ScaleData scale(scaleX, scaleY);
  const fb::AnchorPointData anchor(0, 0);
  const fb::ColorData color(a, r, g, b);
  const fb::SizeData size(0, 0);
  return flatbuffers::Offset<flatbuffers::Table>(
      fb::CreateWidgetOptions(*builder, nameOff, actionTag, &skew, 0, visible, alpha, tag,
                              &position, &scale, &anchor, &color, &size, false, false, false,
                              false, eventOff, propertyOff, 0, 0, component)
          .o);
}

flatbuffers::Offset<flatbuffers::Table> Node3DReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  // The nested table must be complete before the outer one starts. The children are then walked a
  // second time for the full three-component values.
  auto nodeOptions = createOptionsWithFlatBuffersForNode(element, builder);
  int cameraMask = 0;
  for (auto* attr = element->FirstAttribute(); attr; attr = attr->Next()) {
    if (std::string(attr->Name()) == "CameraFlagMode") cameraMask = xmlInt(attr->Value());
  }
  // A node without a "Scale3D" keeps its natural size rather than a zero one.
  ge::Vec3 position, rotation, scale(1, 1, 1);
  for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    const std::string kind = child->Name();
    if (kind == "Position3D") position = getVec3Attribute(child->FirstAttribute());
    else if (kind == "Rotation3D") rotation = getVec3Attribute(child->FirstAttribute());
    else if (kind == "Scale3D") scale = getVec3Attribute(child->FirstAttribute());
  }
  const fb::FVec3 p(position.x, position.y, position.z);
  const fb::FVec3 r(rotation.x, rotation.y, rotation.z);
  const fb::FVec3 s(scale.x, scale.y, scale.z);
  return flatbuffers::Offset<flatbuffers::Table>(
      fb::CreateNode3DOptions(*builder, flatbuffers::Offset<fb::WidgetOptions>(nodeOptions.o),
                              &p, &r, &s, cameraMask)
          .o);
}

void Node3DReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  if (!node || !table) return;
  const fb::Node3DOptions* options = asNode3D(table);
  // A struct field missing from the table reads as null, and the node then keeps its current value
  // for it.
  if (const fb::FVec3* p = options->position3D()) node->setPosition3D(ge::Vec3(p->x(), p->y(), p->z()));
  if (const fb::FVec3* r = options->rotation3D()) node->setRotation3D(ge::Vec3(r->x(), r->y(), r->z()));
  if (const fb::FVec3* s = options->scale3D()) {
    node->setScaleX(s->x());
    node->setScaleY(s->y());
    node->setScaleZ(s->z());
  }
  node->addCameraMask(options->cameraMask(), true);
  // Last, so that its 2D position and scale come after the 3D values.
  NodeReader::getInstance()->setPropsWithFlatBuffers(
      node, reinterpret_cast<const flatbuffers::Table*>(options->nodeOptions()));
}

ge::Node* Node3DReader::createNodeWithFlatBuffers(const flatbuffers::Table* options) {
  ge::Node* node = ge::Node::create();
  // With null options the caller gets a plain node without changes.
  if (node) setPropsWithFlatBuffers(node, options);
  return node;
}

bool Node3DReader::verifyOptions(flatbuffers::Verifier* verifier,
                                 const flatbuffers::Table* options) const {
  // The null test must come first, as Verify is called through the pointer.
  return options && asNode3D(options)->Verify(*verifier);
}

}  // namespace studio
