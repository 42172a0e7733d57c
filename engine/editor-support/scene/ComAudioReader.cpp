/*
 * Turns a sound node's XML into a ComAudioOptions table, and such a table into a live ComAudio.
 * For writing, createOptionsWithFlatBuffers gathers the element's attributes and its FileData
 * child. For loading, verifyOptions checks the table, createComponentWithFlatBuffers builds the
 * component, and setPropsWithFlatBuffers hands the nested common options to NodeReader. One reader
 * instance is made on first use and shared until destroyInstance.
 */
#include "engine/editor-support/scene/ComAudioReader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include <flatbuffers/flatbuffers.h>
#include <tinyxml2.h>

#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/Layout_generated.h"
#include "engine/editor-support/NodeReader.h"
#include "engine/editor-support/ReaderRegistry.h"
#include "engine/editor-support/scene/ComAudio.h"

namespace studio {

namespace {
ComAudioReader* s_comAudioReader = nullptr;

const fb::ComAudioOptions* comAudioTable(const flatbuffers::Table* table) {
  // A cast without a check: a generic Table pointer does not record its type, so the caller must
  // pass a table that really is a ComAudioOptions.
  return reinterpret_cast<const fb::ComAudioOptions*>(table);
}
}  // namespace

ComAudioReader* ComAudioReader::getInstance() {
  // A failed allocation gives null, which is returned; the next call tries again.
  if (!s_comAudioReader) s_comAudioReader = new (std::nothrow) ComAudioReader();
  return s_comAudioReader;
}

void ComAudioReader::destroyInstance() {
  delete s_comAudioReader;
  // Cleared so that the next getInstance makes a new reader and does not return the deleted one.
  s_comAudioReader = nullptr;
}

ge::Ref* ComAudioReader::createInstance() {
  ge::ObjectFactory::TInfo("ComAudioReader", &ComAudioReader::createInstance);
  // Hands out the shared instance without a retain, so the caller does not own a reference to it.
  return getInstance();
}

namespace {
// The layout loader and the converter reach the sound nodes' reader by name, and the JSON
// layouts their component; both are registered with the loader's readers.
void registerSoundNodes() {
  ge::ObjectFactory::TInfo("ComAudioReader", &ComAudioReader::createInstance);
  ge::ObjectFactory::TInfo("ComAudio", &ComAudio::createInstance);
}
// The comma expression makes the registration call during static initialization and then yields
// true; the constant exists only to carry that call.
[[maybe_unused]] const bool kSoundNodesAdded = (addReaderRegistration(&registerSoundNodes), true);
}  // namespace

namespace {

// The volume as the editor stores it (a float), 0 when it is beyond an int.
int volumeOf(const char* text) {
  const double v = std::atof(text);
  // Written as a negated <= so that NaN, which fails every ordered comparison, also gives 0. The
  // test comes before the cast because converting a double beyond the float range is undefined.
  if (!(std::fabs(v) <= static_cast<double>(std::numeric_limits<float>::max()))) return 0;
  const float f = static_cast<float>(v);
  // Both bounds are exclusive, and the cast cuts towards zero: "70.9" gives 70, while "3000000000"
  // gives 0.
  return f > -2147483648.0f && f < 2147483648.0f ? static_cast<int>(f) : 0;
}

}  // namespace

flatbuffers::Offset<flatbuffers::Table> ComAudioReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  if (!element || !builder) return flatbuffers::Offset<flatbuffers::Table>();
  const auto nodeOptions = NodeReader::getInstance()->createOptionsWithFlatBuffers(element, builder);
  bool loop = false;
  int volume = 0;
  std::string name, path, plist;
  for (const auto* a = element->FirstAttribute(); a; a = a->Next()) {
    const std::string key = a->Name();
    const char* value = a->Value();
    // Only the exact text "True" turns looping on; "true" or "1" leaves it off.
    if (key == "Loop") loop = std::strcmp(value, "True") == 0;
    else if (key == "Volume") volume = volumeOf(value);
    else if (key == "Name") name = value;
  }
  for (const auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    // When several FileData children carry the same attribute, the last one decides.
    if (std::strcmp(child->Name(), "FileData") != 0) continue;
    for (const auto* a = child->FirstAttribute(); a; a = a->Next()) {
      if (std::strcmp(a->Name(), "Path") == 0) path = a->Value();
      else if (std::strcmp(a->Name(), "Plist") == 0) plist = a->Value();
    }
  }
  // FlatBuffers does not allow a string or table to be built inside an open table, so all the
  // parts are finished before CreateComAudioOptions starts the parent.
  const auto nameOff = builder->CreateString(name);
  const auto pathOff = builder->CreateString(path);
  const auto plistOff = builder->CreateString(plist);
  // The 0 is the resource type that createComAudioWithFlatBuffers requires before it takes the
  // path.
  const auto resource = fb::CreateResourceData(*builder, pathOff, plistOff, 0);
  const auto table = fb::CreateComAudioOptions(
      *builder, flatbuffers::Offset<fb::WidgetOptions>(nodeOptions.o), nameOff, false, loop,
      volume, resource);
  return flatbuffers::Offset<flatbuffers::Table>(table.o);
}

void ComAudioReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) {
  if (!node || !options) return;
  const auto* table = comAudioTable(options);
  if (const auto* common = table->nodeOptions())
    NodeReader::getInstance()->setPropsWithFlatBuffers(
        node, reinterpret_cast<const flatbuffers::Table*>(common));
}

ge::Node* ComAudioReader::createNodeWithFlatBuffers(const flatbuffers::Table*) { return nullptr; }

bool ComAudioReader::verifyOptions(flatbuffers::Verifier* verifier,
                                   const flatbuffers::Table* options) const {
  if (!verifier || !options) return false;
  const auto* table = comAudioTable(options);
  // The table itself must pass before nodeOptions() is followed, since a damaged offset could lead
  // outside the buffer. Without common options this check alone decides.
  if (!table->Verify(*verifier)) return false;
  if (const auto* common = table->nodeOptions())
    return NodeReader::getInstance()->verifyOptions(
        verifier, reinterpret_cast<const flatbuffers::Table*>(common));
  return true;
}

ge::Component* ComAudioReader::createComponentWithFlatBuffers(const flatbuffers::Table* options) {
  return createComAudioWithFlatBuffers(options);
}

ComAudio* ComAudioReader::createComAudioWithFlatBuffers(const flatbuffers::Table* options) {
  if (!options) return nullptr;
  ComAudio* audio = ComAudio::create();
  if (!audio) return nullptr;
  const auto* table = comAudioTable(options);
  // Tables missing their parts (the converter always writes them) give a component with
  // what is there: no file, no loop, the construction name.
  if (const auto* file = table->fileNameData()) {
    // A file of any other resource type is ignored, and the component is still returned, without a
    // path.
    if (file->resourceType() == 0 && file->path()) audio->setFile(file->path()->c_str());
  }
  audio->setLoop(table->loop());
  if (table->name()) audio->setName(table->name()->str());
  return audio;
}

}  // namespace studio
