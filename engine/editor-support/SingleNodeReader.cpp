/*
 * Turns the XML element of a plain group node into a FlatBuffers table and applies such a table to
 * a node. The table just wraps the common node options, so the real work in both directions is
 * handed to NodeReader. createNodeWithFlatBuffers makes an empty node and sends it through
 * setPropsWithFlatBuffers. The shared instance is made on first use and lasts until
 * destroyInstance.
 */
#include "engine/editor-support/SingleNodeReader.h"

#include <new>

#include "engine/2d/Node.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/NodeReader.h"
#include "engine/editor-support/ReaderInternal.h"

namespace studio {

namespace {

SingleNodeReader* s_singleNodeReader = nullptr;

// The cast checks nothing: the caller must pass a table that really is a SingleNodeOptions.
const fb::SingleNodeOptions* asSingleNode(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::SingleNodeOptions*>(table);
}

}  // namespace

SingleNodeReader* SingleNodeReader::getInstance() {
  if (!s_singleNodeReader) s_singleNodeReader = new (std::nothrow) SingleNodeReader();
  return s_singleNodeReader;
}

void SingleNodeReader::destroyInstance() {
  delete s_singleNodeReader;
  // Without this reset the next getInstance would return the deleted object instead of making a
  // new one.
  s_singleNodeReader = nullptr;
}

ge::Ref* SingleNodeReader::createInstance() {
  ge::ObjectFactory::TInfo("SingleNodeReader", &SingleNodeReader::createInstance);
  return getInstance();
}

flatbuffers::Offset<flatbuffers::Table> SingleNodeReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  // The inner table is finished first, because FlatBuffers cannot build one table inside another;
  // the outer one stores its offset.
  auto nodeOptions = NodeReader::getInstance()->createOptionsWithFlatBuffers(element, builder);
  return flatbuffers::Offset<flatbuffers::Table>(
      fb::CreateSingleNodeOptions(*builder, flatbuffers::Offset<fb::WidgetOptions>(nodeOptions.o))
          .o);
}

void SingleNodeReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  if (!node || !table) return;
  NodeReader::getInstance()->setPropsWithFlatBuffers(
      node, reinterpret_cast<const flatbuffers::Table*>(asSingleNode(table)->nodeOptions()));
}

ge::Node* SingleNodeReader::createNodeWithFlatBuffers(const flatbuffers::Table* options) {
  ge::Node* node = ge::Node::create();
  // With null options the node is still returned, keeping its defaults.
  if (node) setPropsWithFlatBuffers(node, options);
  return node;
}

bool SingleNodeReader::verifyOptions(flatbuffers::Verifier* verifier,
                                     const flatbuffers::Table* options) const {
  return options && asSingleNode(options)->Verify(*verifier);
}

}  // namespace studio
