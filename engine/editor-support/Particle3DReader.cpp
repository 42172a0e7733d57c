/*
 * Converts a 3D particle element into a Particle3DOptions table and builds a running particle
 * system from such a table. The table nests a complete Node3DOptions, written and applied by the
 * 3D node reader, beside a resource entry that holds the script path. Creation goes from script to
 * placement to start, in that order.
 */
#include "engine/editor-support/Particle3DReader.h"

#include <new>
#include <string>

#include <flatbuffers/flatbuffers.h>
#include <tinyxml2.h>

#include "engine/editor-support/Layout_generated.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/Node3DReader.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/platform/FileUtils.h"

namespace studio {

namespace {

Particle3DReader* s_particle3DReader = nullptr;

// Only reinterprets the pointer, so the table must really be a Particle3DOptions; verifyOptions is
// the check for that.
const fb::Particle3DOptions* asParticle3D(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::Particle3DOptions*>(table);
}

// An empty path is rejected before the file system is asked.
bool particle3DScriptExists(const std::string& path) {
  ge::FileUtils* files = ge::FileUtils::getInstance();
  return !path.empty() && files && files->fileExists(path);
}

}  // namespace

Particle3DReader* Particle3DReader::getInstance() {
  if (!s_particle3DReader) s_particle3DReader = new (std::nothrow) Particle3DReader();
  return s_particle3DReader;
}

void Particle3DReader::destroyInstance() {
  delete s_particle3DReader;
  s_particle3DReader = nullptr;
}

ge::Ref* Particle3DReader::createInstance() {
  ge::ObjectFactory::TInfo("Particle3DReader", &Particle3DReader::createInstance);
  return getInstance();
}

flatbuffers::Offset<flatbuffers::Table> Particle3DReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  // The nested table has to be finished before the outer table builder is opened, because
  // FlatBuffers does not allow one table to be built inside another.
  auto node3D = Node3DReader::getInstance()->createOptionsWithFlatBuffers(element, builder);
  std::string path;
  int type = 0;
  // Every FileData child is read, so with several of them the last Path and the last recognised
  // Type win.
  for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (std::string(child->Name()) != "FileData") continue;
    for (auto* attr = child->FirstAttribute(); attr; attr = attr->Next()) {
      const std::string key = attr->Name();
      const std::string value = attr->Value() ? attr->Value() : "";
      if (key == "Path") {
        path = value;
      } else if (key == "Type") {
        if (value == "Normal") type = 1;
        else if (value == "Default") type = 0;
      }
    }
  }
  // Strings and the resource table are also written ahead of the outer builder, for the same
  // nesting rule.
  auto pathOffset = builder->CreateString(path);
  auto plistOffset = builder->CreateString("");
  auto resource = fb::CreateResourceData(*builder, pathOffset, plistOffset, type);
  fb::Particle3DOptionsBuilder table(*builder);
  // The generic offset regains its concrete type here; the value is passed on as it is.
  table.add_node3DOption(flatbuffers::Offset<fb::Node3DOptions>(node3D.o));
  table.add_fileData(resource);
  return flatbuffers::Offset<flatbuffers::Table>(table.Finish().o);
}

void Particle3DReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  if (!node || !table) return;
  // A table without node3DOption leaves the node as it is.
  if (const fb::Node3DOptions* node3D = asParticle3D(table)->node3DOption())
    Node3DReader::getInstance()->setPropsWithFlatBuffers(
        node, reinterpret_cast<const flatbuffers::Table*>(node3D));
}

ge::Node* Particle3DReader::createNodeWithFlatBuffers(const flatbuffers::Table* table) {
  const fb::Particle3DOptions* options = table ? asParticle3D(table) : nullptr;
  // A null table or one without fileData gives an empty path, which skips the script but still
  // yields a system.
  const std::string path =
      options && options->fileData() ? internal::text(options->fileData()->path()) : std::string();
  ge::PSParticleSystem3D* system = ge::PSParticleSystem3D::create();
  if (!system) return nullptr;
  if (particle3DScriptExists(path)) system->initWithFilePath(path);  // a bad script stays empty
  setPropsWithFlatBuffers(system, table);
  // Started after the properties are set, so the system is already in place when it begins to run.
  system->startParticleSystem();
  return system;
}

bool Particle3DReader::verifyOptions(flatbuffers::Verifier* verifier,
                                     const flatbuffers::Table* options) const {
  return options && asParticle3D(options)->Verify(*verifier);
}

}  // namespace studio
