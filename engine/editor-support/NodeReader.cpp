/*
 * Writes, checks and applies the options common to plain nodes, with a WidgetOptions table as the
 * form between XML and live node. Writing and checking go to the shared internal helpers, while
 * applying is done here field by field. A node is created first and then passed through the same
 * property code that other readers call for their nested common options.
 */
#include "engine/editor-support/NodeReader.h"

#include <new>

#include "engine/2d/Node.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/ReaderInternal.h"

namespace studio {

namespace {
NodeReader* s_instance = nullptr;
}

NodeReader* NodeReader::getInstance() {
  // A failed allocation leaves the pointer null, so the next call tries again.
  if (!s_instance) s_instance = new (std::nothrow) NodeReader();
  return s_instance;
}

void NodeReader::destroyInstance() {
  delete s_instance;
  s_instance = nullptr;
}

ge::Ref* NodeReader::createInstance() {
  ge::ObjectFactory::TInfo("NodeReader", &NodeReader::createInstance);
  return getInstance();
}

flatbuffers::Offset<flatbuffers::Table> NodeReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  // Rewraps the typed offset as a generic one; the position in the buffer is unchanged.
  return flatbuffers::Offset<flatbuffers::Table>(
      internal::writeWidgetOptions(element, builder, false).o);
}

void NodeReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  if (!node || !table) return;
  const fb::WidgetOptions* options = internal::asWidgetOptions(table);
  node->setName(internal::text(options->name()));
  if (const auto* p = options->position()) node->setPosition(ge::Vec2(p->x(), p->y()));
  if (const auto* s = options->scale()) {
    if (s->scaleX() != 1.0f) node->setScaleX(s->scaleX());
    if (s->scaleY() != 1.0f) node->setScaleY(s->scaleY());
  }
  if (const auto* r = options->rotationSkew()) {
    if (r->rotationSkewX() != 0.0f) node->setRotationSkewX(r->rotationSkewX());
    if (r->rotationSkewY() != 0.0f) node->setRotationSkewY(r->rotationSkewY());
  }
  // An XML element without AnchorPoint is stored as (0, 0), which differs from (0.5, 0.5) and is
  // therefore applied.
  if (const auto* a = options->anchorPoint()) {
    if (a->x() != 0.5f || a->y() != 0.5f) node->setAnchorPoint(ge::Vec2(a->x(), a->y()));
  }
  if (options->zOrder() != 0) node->setLocalZOrder(options->zOrder());
  if (!options->visible()) node->setVisible(false);
  if (const auto* s = options->size()) node->setContentSize(ge::Size(s->width(), s->height()));
  // Opacity comes from alpha alone; the a channel of the colour struct is not used.
  if (options->alpha() != 255) node->setOpacity(options->alpha());
  if (const auto* c = options->color()) node->setColor(ge::Color3B(c->r(), c->g(), c->b()));
  node->setTag(options->tag());
  internal::attachExtensionData(node, options);
  node->setCascadeColorEnabled(true);
  node->setCascadeOpacityEnabled(true);
  // Comes last, so the layout component is set up on a node that already has its position, anchor
  // and size.
  setLayoutComponentPropsWithFlatBuffers(node, table);
}

void NodeReader::setLayoutComponentPropsWithFlatBuffers(ge::Node* node,
                                                        const flatbuffers::Table* table) {
  if (node && table) internal::applyLayoutComponent(node, internal::asWidgetOptions(table));
}

ge::Node* NodeReader::createNodeWithFlatBuffers(const flatbuffers::Table* options) {
  ge::Node* node = ge::Node::create();
  // With a null table the new node is returned with its own defaults.
  if (node) setPropsWithFlatBuffers(node, options);
  return node;
}

bool NodeReader::verifyOptions(flatbuffers::Verifier* verifier,
                               const flatbuffers::Table* options) const {
  return internal::verifyWidgetOptions(verifier, options);
}

}  // namespace studio
