/*
 * Keeps attributes in two layers: dict_ takes what the setters write, and doc_ holds the JSON that
 * parse loads. Each getter looks in dict_ first, then in doc_ through jsonMember, and falls back
 * to the caller's default last. serialize fills doc_ by resolving the record's path and handing it
 * to parse. It leaves dict_ alone, so values set earlier still win over the file.
 */
#include "engine/editor-support/scene/ComAttribute.h"

#include <cstdlib>
#include <new>

#include "engine/base/JsonParse.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/BinLoader.h"
#include "engine/editor-support/DictionaryHelper.h"
#include "engine/editor-support/scene/ComBase.h"
#include "engine/editor-support/scene/SceneRecord.h"
#include "engine/platform/FileUtils.h"

namespace studio {

ComAttribute::ComAttribute() {
  setName(kComponentName);
  // A new Document holds JSON null; an empty object gives doc_ the shape jsonMember expects before
  // any file is parsed.
  doc_.SetObject();
}

ComAttribute* ComAttribute::create() {
  auto* component = new (std::nothrow) ComAttribute();
  if (component && component->init()) {
    component->autorelease();
    return component;
  }
  delete component;
  return nullptr;
}

ge::Ref* ComAttribute::createInstance() {
  ge::ObjectFactory::TInfo("ComAttribute", &ComAttribute::createInstance);
  return create();
}

void ComAttribute::setInt(const std::string& key, int value) { dict_[key] = ge::Value(value); }
void ComAttribute::setFloat(const std::string& key, float value) { dict_[key] = ge::Value(value); }
void ComAttribute::setBool(const std::string& key, bool value) { dict_[key] = ge::Value(value); }
void ComAttribute::setString(const std::string& key, const std::string& value) {
  dict_[key] = ge::Value(value);
}

const rapidjson::Value* ComAttribute::jsonMember(const std::string& key) const {
  // FindMember may only be called on an object, so with any other root every key counts as absent.
  if (!doc_.IsObject()) return nullptr;
  auto it = doc_.FindMember(key.c_str());
  return it == doc_.MemberEnd() ? nullptr : &it->value;
}

int ComAttribute::getInt(const std::string& key, int def) const {
  auto it = dict_.find(key);
  if (it != dict_.end()) return it->second.asInt();
  // def serves a key missing from both layers; for a member that is present, the helper gets 0 as
  // its fallback instead.
  if (jsonMember(key)) return DictionaryHelper::getInstance()->getIntValue_json(doc_, key.c_str(), 0);
  return def;
}

float ComAttribute::getFloat(const std::string& key, float def) const {
  auto it = dict_.find(key);
  if (it != dict_.end()) return it->second.asFloat();
  if (jsonMember(key))
    return DictionaryHelper::getInstance()->getFloatValue_json(doc_, key.c_str(), 0.0f);
  return def;
}

bool ComAttribute::getBool(const std::string& key, bool def) const {
  auto it = dict_.find(key);
  if (it != dict_.end()) return it->second.asBool();
  if (jsonMember(key))
    return DictionaryHelper::getInstance()->getBooleanValue_json(doc_, key.c_str(), false);
  return def;
}

std::string ComAttribute::getString(const std::string& key, const std::string& def) const {
  auto it = dict_.find(key);
  if (it != dict_.end()) return it->second.asString();
  if (jsonMember(key)) {
    const char* text = DictionaryHelper::getInstance()->getStringValue_json(doc_, key.c_str(), nullptr);
    // The null fallback marks a member without text, and a std::string must not be built from a
    // null pointer.
    return text ? std::string(text) : def;
  }
  return def;
}

bool ComAttribute::parse(const std::string& jsonFile) {
  auto* files = ge::FileUtils::getInstance();
  const std::string text = files ? files->getStringFromFile(jsonFile) : std::string();
  return ge::parseJson(doc_, text.c_str());
}

bool ComAttribute::serialize(void* source) {
  SceneRecord record;
  if (!readSceneRecord(static_cast<const ComponentSource*>(source), 3, &record)) return false;
  if (!record.hasPath || record.resourceType != 0) return false;
  // Set before the file is read, so the new name stays even when parse fails; a record refused
  // above leaves the old one.
  setName(record.hasName ? record.name : record.className);
  auto* files = ge::FileUtils::getInstance();
  return parse(files ? files->fullPathForFilename(record.path) : std::string());
}

}  // namespace studio
