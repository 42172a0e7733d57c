/*
 * Converts a 2D particle element into a ParticleSystemOptions table and builds a node from it. The
 * common options are nested as a WidgetOptions table and left to NodeReader, while the file and
 * blend function are handled here. Creation picks a particle system when its file can be found and
 * a plain node otherwise, and both go through the same property code.
 */
#include "engine/editor-support/ParticleReader.h"

#include <new>

#include <tinyxml2.h>

#include "engine/2d/Node.h"
#include "engine/2d/ParticleSystemQuad.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/NodeReader.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/platform/FileUtils.h"

namespace studio {

namespace {

ParticleReader* s_particleReader = nullptr;

const fb::ParticleSystemOptions* asParticle(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::ParticleSystemOptions*>(table);
}

}  // namespace

ParticleReader* ParticleReader::getInstance() {
  if (!s_particleReader) s_particleReader = new (std::nothrow) ParticleReader();
  return s_particleReader;
}

void ParticleReader::destroyInstance() {
  delete s_particleReader;
  s_particleReader = nullptr;
}

ge::Ref* ParticleReader::createInstance() {
  ge::ObjectFactory::TInfo("ParticleReader", &ParticleReader::createInstance);
  return getInstance();
}

flatbuffers::Offset<flatbuffers::Table> ParticleReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  // Finished first because its offset goes into the outer table, and FlatBuffers tables cannot be
  // built inside one another.
  auto nodeOptions = NodeReader::getInstance()->createOptionsWithFlatBuffers(element, builder);
  internal::Resource file;
  // These stand for whatever BlendFunc leaves out: an element giving only Src 770 is stored as
  // (770, 771).
  int src = 1, dst = 771;  // GL_ONE, GL_ONE_MINUS_SRC_ALPHA
  // A particle file is always a plain file, whatever its "Type".
  internal::readFileAndBlend(element, &file, &src, &dst, [](const std::string&) { return 0; });
  auto fileOff = internal::writeResource(builder, file);
  // A struct is copied inline into the table, so this local needs to live only until the create
  // call returns.
  const fb::BlendFuncData blend(src, dst);
  return flatbuffers::Offset<flatbuffers::Table>(
      fb::CreateParticleSystemOptions(
          *builder, flatbuffers::Offset<fb::WidgetOptions>(nodeOptions.o), fileOff, &blend)
          .o);
}

void ParticleReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  if (!node || !table) return;
  const fb::ParticleSystemOptions* options = asParticle(table);
  // The cast matters because createNodeWithFlatBuffers also passes its plain fallback node through
  // here, and that one has no particle blend function to set.
  if (auto* particle = dynamic_cast<ge::ParticleSystemQuad*>(node)) {
    if (const auto* blend = options->blendFunc())
      particle->setBlendFunc(ge::BlendFunc{static_cast<unsigned int>(blend->src()),
                                           static_cast<unsigned int>(blend->dst())});
  }
  // The nested options may be absent; NodeReader returns at once on a null table.
  NodeReader::getInstance()->setPropsWithFlatBuffers(
      node, reinterpret_cast<const flatbuffers::Table*>(options->nodeOptions()));
}

ge::Node* ParticleReader::createNodeWithFlatBuffers(const flatbuffers::Table* table) {
  const fb::ParticleSystemOptions* options = asParticle(table);
  const fb::ResourceData* file = options ? options->fileNameData() : nullptr;
  const std::string path = internal::resourcePath(file);
  // Type 0 means a file on disk. Any other type, an empty path or a file that is not found leads
  // to the plain node below.
  if (internal::resourceTypeOf(file) == 0 && !path.empty() &&
      ge::FileUtils::getInstance()->fileExists(path)) {
    ge::ParticleSystemQuad* particle = ge::ParticleSystemQuad::create(path);
    if (particle) {
      setPropsWithFlatBuffers(particle, table);
      // In grouped mode living particles move along with their emitter. It is set after the
      // options, which do not carry a position type.
      particle->setPositionType(ge::ParticleSystem::PositionType::GROUPED);
    }
    // Null when the file exists but the system could not be made; the plain node is not used as a
    // substitute in that case.
    return particle;
  }
  ge::Node* node = ge::Node::create();
  if (node) setPropsWithFlatBuffers(node, table);
  return node;
}

bool ParticleReader::verifyOptions(flatbuffers::Verifier* verifier,
                                   const flatbuffers::Table* options) const {
  return options && asParticle(options)->Verify(*verifier);
}

}  // namespace studio
