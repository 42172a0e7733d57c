/*
 * Makes a display node from a scene record and keeps it under the owner while the component is
 * active. serialize resolves the record's paths, picks a loader by resource type, class name and
 * file extension, and passes the result to setNode. That only stores the node with a reference;
 * attach puts it under the owner on add or enter, and detach takes it out on exit or removal. The
 * component's own reference keeps the node alive in between, so it can be attached again.
 */
#include "engine/editor-support/scene/ComRender.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <string>

#include <rapidjson/document.h>

#include "engine/2d/ParticleSystemQuad.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/2d/TMXObjectGroup.h"
#include "engine/2d/TMXTiledMap.h"
#include "engine/base/Data.h"
#include "engine/base/JsonParse.h"
#include "engine/base/Log.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/BinLoader.h"
#include "engine/editor-support/armature/Armature.h"
#include "engine/editor-support/armature/ArmatureAnimation.h"
#include "engine/editor-support/armature/ArmatureDataManager.h"
#include "engine/editor-support/scene/ComBase.h"
#include "engine/editor-support/scene/SceneRecord.h"
#include "engine/editor-support/ui/GUIReader.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Widget.h"

namespace studio {

namespace {

std::string renderLower(std::string text) {
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char can hold for non-ASCII bytes.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Finds the part anywhere in the text, not only at its end.
bool renderHas(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

Armature* renderArmature(const std::string& fullPath, const std::string& name,
                         const SceneRecord& record) {
  auto* manager = ArmatureDataManager::getInstance();
  if (!manager || name.empty()) return nullptr;
  // Armature::create gets only a name, so the file that defines the armature is registered with
  // the manager first.
  manager->addArmatureFileInfo(fullPath);
  Armature* armature = Armature::create(name);
  if (!armature) return nullptr;
  // Without a selected action the armature is still returned, just not playing.
  if (record.hasSelectedAction && !record.selectedAction.empty() && armature->getAnimation())
    armature->getAnimation()->play(record.selectedAction, -1, -1);
  return armature;
}

}  // namespace

ComRender::ComRender() { setName(kComponentName); }

ComRender::~ComRender() {
  // Gives back the reference that setNode took.
  if (render_) render_->release();
}

ComRender* ComRender::create() {
  auto* component = new (std::nothrow) ComRender();
  if (component && component->init()) {
    component->autorelease();
    return component;
  }
  delete component;
  return nullptr;
}

ComRender* ComRender::create(ge::Node* node, const char* comName) {
  ComRender* component = create();
  if (!component) return nullptr;
  // A null node is accepted and leaves the component with nothing to attach; a null comName keeps
  // the name from the constructor.
  component->setNode(node);
  if (comName) component->setName(comName);
  return component;
}

ge::Ref* ComRender::createInstance() {
  ge::ObjectFactory::TInfo("ComRender", &ComRender::createInstance);
  return create();
}

void ComRender::setNode(ge::Node* node) {
  if (node == render_) return;
  // The new node is retained before the old one is released: if the old node held the last
  // reference to the new one, the other order would destroy it.
  if (node) node->retain();
  if (render_) render_->release();  // a node already added to the owner stays there
  render_ = node;
}

void ComRender::attach() {
  // A node that already has a parent stays where it is. This also lets onAdd and onEnter both call
  // attach, as the second call finds the parent set and does nothing.
  if (owner_ && render_ && !render_->getParent()) owner_->addChild(render_);
}

// The render node leaves its owner with the component, so a removed component leaves
// nothing behind and a re-entered owner gets it back once.
void ComRender::detach(bool cleanup) {
  // A node that has been moved under another parent is left there. Removal does not destroy the
  // node, since render_ still holds a reference.
  if (owner_ && render_ && render_->getParent() == owner_) render_->removeFromParentAndCleanup(cleanup);
}

void ComRender::onEnter() { attach(); }
void ComRender::onAdd() { attach(); }
// Exit asks for no cleanup because the node may be attached again at the next enter; removal asks
// for it.
void ComRender::onExit() { detach(false); }
void ComRender::onRemove() { detach(true); }

bool ComRender::readJson(const std::string& fileName, rapidjson::Document& doc) {
  auto* files = ge::FileUtils::getInstance();
  const std::string text = files ? files->getStringFromFile(fileName) : std::string();
  return ge::parseJson(doc, text.c_str());
}

bool ComRender::serialize(void* source) {
  const auto* src = static_cast<const ComponentSource*>(source);
  SceneRecord record;
  if (!readSceneRecord(src, 4, &record)) return false;
  // Either path is enough here; the branches below decide which one counts. Type 0 loads from
  // path, while type 1 loads frames from plist and uses path as the frame name.
  if (!record.hasPath && !record.hasPlist) return false;
  // The name changes before anything is loaded, so a later failure leaves the component renamed
  // but still holding its previous node.
  setName(record.hasName ? record.name : record.className);
  auto* files = ge::FileUtils::getInstance();
  if (!files) return false;
  const std::string path = record.hasPath ? files->fullPathForFilename(record.path) : std::string();
  const std::string plist =
      record.hasPlist ? files->fullPathForFilename(record.plist) : std::string();

  ge::Node* made = nullptr;
  if (record.resourceType == 0) {
    const std::string& kind = record.className;
    if (kind == "GESprite") {
      if (renderHas(path, ".png") || renderHas(path, ".pvr.gez")) made = ge::Sprite::create(path);
    } else if (kind == "GETMXTiledMap") {
      if (renderHas(path, ".tmx")) made = ge::TMXTiledMap::create(path);
    } else if (kind == "GEParticleSystemQuad") {
      if (renderHas(path, ".plist")) {
        if (auto* particles = ge::ParticleSystemQuad::create(path)) {
          particles->setPosition(ge::Vec2(0, 0));
          made = particles;
        }
      }
    } else if (kind == "GEArmature") {
      const std::string extension = renderLower(files->getFileExtension(path));
      // The extension includes its dot and has been lowered, so ".ExportJson" matches as well.
      if (extension == ".json" || extension == ".exportjson") {
        rapidjson::Document doc;
        if (!readJson(path, doc)) {
          ge::log("read json file[%s] error!\n", path.c_str());
          return false;
        }
        std::string name;
        // Each level is tested before the next is read, because rapidjson asserts on a missing
        // member or a wrong type. {"armature_data":[{"name":"hero"}]} gives "hero"; any other
        // shape leaves the name empty, and renderArmature then returns null.
        if (doc.IsObject() && doc.HasMember("armature_data") && doc["armature_data"].IsArray() &&
            doc["armature_data"].Size() > 0 && doc["armature_data"][0].IsObject() &&
            doc["armature_data"][0].HasMember("name") && doc["armature_data"][0]["name"].IsString())
          name = doc["armature_data"][0]["name"].GetString();
        made = renderArmature(path, name, record);
      } else if (extension == ".gsb") {
        const ge::Data data = files->getDataFromFile(files->fullPathForFilename(path));
        if (data.isNull() || data.getSize() <= 0) return false;
        // Owns the nodes read below, so it has to outlive root, members and items.
        BinLoader loader;
        if (!loader.ReadBinBuff(data.getBytes(), static_cast<size_t>(data.getSize()))) return false;
        const stExpBinNode* root = loader.GetRootNode();
        if (!root || root->GetType(&loader) != 3 || root->GetChildNum() < 1) return false;
        const stExpBinNode* members = root->GetChildArray(&loader);
        // Follows the same way as the JSON branch: armature_data, its first entry, then that
        // entry's name. The !made test ends the search once an armature exists; a name that yields
        // none lets it go on to later members.
        for (int i = 0; members && i < root->GetChildNum() && !made; ++i) {
          if (std::string(members[i].GetName(&loader)) != "armature_data") continue;
          const stExpBinNode* first = members[i].GetChildArray(&loader);
          if (!first || members[i].GetChildNum() < 1) continue;
          const stExpBinNode* items = first[0].GetChildArray(&loader);
          for (int k = 0; items && k < first[0].GetChildNum(); ++k) {
            if (std::string(items[k].GetName(&loader)) != "name") continue;
            made = renderArmature(path, items[k].GetValue(&loader), record);
            break;
          }
        }
      }
    } else if (kind == "GUIComponent") {
      const std::string extension = renderLower(files->getFileExtension(path));
      auto* reader = GUIReader::getInstance();
      // With another extension or no reader, made stays null and the call fails at the end.
      if (reader && (extension == ".json" || extension == ".exportjson"))
        made = reader->widgetFromJsonFile(path.c_str());
      else if (reader && extension == ".gsb")
        made = reader->widgetFromBinaryFile(path.c_str());
    }
  } else if (record.resourceType == 1) {
    if (record.className != "GESprite") return false;
    const size_t at = plist.find(".plist");
    if (at == std::string::npos) return false;
    // The texture is expected beside the plist under the same base name: for "ui/hero.plist", at
    // is 7 and the result is "ui/hero.png".
    const std::string texture = plist.substr(0, at) + ".png";
    auto* cache = ge::SpriteFrameCache::getInstance();
    if (!cache) return false;
    // The frames must be in the cache before the next line, which finds its frame by name alone.
    cache->addSpriteFramesWithFile(plist, texture);
    made = ge::Sprite::createWithSpriteFrameName(path);
  }
  // Nothing made (a missing file, an unknown kind or frame): no node, and a failure.
  if (!made) return false;
  // Takes the reference that keeps the new node alive. The node is not put under the owner here;
  // that waits for the next onAdd or onEnter.
  setNode(made);
  return true;
}

}  // namespace studio
