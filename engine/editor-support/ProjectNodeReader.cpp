/*
 * Writes the table of a nested layout reference and applies its common options to a node supplied
 * from outside. The nested file name and action speed are only stored here; applying a table
 * touches neither of them. Common options go through NodeReader in both directions.
 */
#include "engine/editor-support/ProjectNodeReader.h"

#include <new>
#include <string>

#include <tinyxml2.h>

#include "engine/editor-support/NodeReader.h"
#include "engine/editor-support/ReaderInternal.h"

namespace studio {

namespace {
ProjectNodeReader* s_instance = nullptr;

const fb::ProjectNodeOptions* asProjectNode(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::ProjectNodeOptions*>(table);
}
}  // namespace

ProjectNodeReader* ProjectNodeReader::getInstance() {
  if (!s_instance) s_instance = new (std::nothrow) ProjectNodeReader();
  return s_instance;
}

void ProjectNodeReader::destroyInstance() {
  delete s_instance;
  s_instance = nullptr;
}

flatbuffers::Offset<flatbuffers::Table> ProjectNodeReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  // The nested common options must be complete before the outer table builder opens.
  auto nodeOptions = NodeReader::getInstance()->createOptionsWithFlatBuffers(element, builder);
  float speed = 1.0f;
  if (const char* text = element->Attribute("InnerActionSpeed")) speed = internal::xmlFloat(text);
  // Stays empty when no FileData child has a Path, and is then stored as an empty string.
  std::string fileName;
  for (auto* child = element->FirstChildElement("FileData"); child;
       child = child->NextSiblingElement("FileData")) {
    for (auto* attr = child->FirstAttribute(); attr; attr = attr->Next()) {
      if (std::string(attr->Name()) != "Path") continue;
      const std::string path = attr->Value();
      // Cuts at the last dot: "ui/Shop.xml" becomes "ui/Shop.gsb", and "Shop" without a dot
      // becomes "Shop.gsb".
      const size_t dot = path.rfind('.');
      fileName = (dot == std::string::npos ? path : path.substr(0, dot)) + ".gsb";
    }
  }
  // Written before the builder below starts, since a string cannot be created while a table is
  // open.
  auto fileOff = builder->CreateString(fileName);
  fb::ProjectNodeOptionsBuilder table(*builder);
  table.add_innerActionSpeed(speed);
  table.add_fileName(fileOff);
  table.add_nodeOptions(flatbuffers::Offset<fb::WidgetOptions>(nodeOptions.o));
  return flatbuffers::Offset<flatbuffers::Table>(table.Finish().o);
}

void ProjectNodeReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  if (!node || !table) return;
  // May be null when the table has no common options; NodeReader then leaves the node alone.
  const fb::WidgetOptions* common = asProjectNode(table)->nodeOptions();
  NodeReader::getInstance()->setPropsWithFlatBuffers(
      node, reinterpret_cast<const flatbuffers::Table*>(common));
}

ge::Node* ProjectNodeReader::createNodeWithFlatBuffers(const flatbuffers::Table*) {
  return nullptr;
}

bool ProjectNodeReader::verifyOptions(flatbuffers::Verifier* verifier,
                                      const flatbuffers::Table* options) const {
  // Null fails here, so the cast is applied to a real pointer only.
  return options && asProjectNode(options)->Verify(*verifier);
}

}  // namespace studio
