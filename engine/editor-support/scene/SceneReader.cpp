/*
 * Loads a scene file into a node tree, choosing the JSON or the compact form by file extension.
 * Both forms take the same path: component records are created through the object factory and
 * serialized, a node is made or taken from the render component, properties are set, components
 * are attached and child objects follow recursively. The JSON form looks members up by name, while
 * the compact form mostly goes by fixed positions, which must match the file layout. The root of
 * the last load is retained in node_, where getNodeByTag starts its search.
 */
#include "engine/editor-support/scene/SceneReader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <new>
#include <vector>

#include <rapidjson/document.h>

#include "engine/2d/Component.h"
#include "engine/2d/Node.h"
#include "engine/audio/SimpleAudioEngine.h"
#include "engine/base/Data.h"
#include "engine/base/JsonParse.h"
#include "engine/base/Log.h"
#include "engine/base/ObjectFactory.h"
#include "engine/base/Utils.h"
#include "engine/base/Vector.h"
#include "engine/editor-support/BinLoader.h"
#include "engine/editor-support/DictionaryHelper.h"
#include "engine/editor-support/scene/ComAttribute.h"
#include "engine/editor-support/scene/ComAudio.h"
#include "engine/editor-support/scene/ComBase.h"
#include "engine/editor-support/scene/ComController.h"
#include "engine/editor-support/scene/ComRender.h"
#include "engine/editor-support/scene/TriggerMng.h"
#include "engine/platform/FileUtils.h"

namespace studio {

namespace {

SceneReader* s_sceneReader = nullptr;

// Several file class names share one component type: "GESprite" and "GEArmature" both give
// "ComRender". An unknown name gives an empty string, which createComponent turns into null.
std::string sceneFactoryType(const std::string& className) {
  if (className == "GESprite" || className == "GETMXTiledMap" ||
      className == "GEParticleSystemQuad" || className == "GEArmature" ||
      className == "GUIComponent")
    return "ComRender";
  if (className == "GEComAudio" || className == "GEBackgroundAudio") return "ComAudio";
  if (className == "GEComController") return "ComController";
  if (className == "GEComAttribute") return "ComAttribute";
  if (className == "GEScene") return "Scene";
  return std::string();
}

// A member of a compact object node by position, when it carries that name.
const stExpBinNode* sceneMember(BinLoader* loader, const stExpBinNode* object, int index,
                                const char* name) {
  // A null object, a missing child array or an index past the end gives null, so callers can use
  // the result as the test for presence. A null name skips the name check and accepts whatever
  // stands at that position.
  const stExpBinNode* members = object ? object->GetChildArray(loader) : nullptr;
  if (!members || index >= object->GetChildNum()) return nullptr;
  const char* memberName = members[index].GetName(loader);
  if (name && (!memberName || std::string(memberName) != name)) return nullptr;
  return &members[index];
}

bool sceneIsGameObject(BinLoader* loader, const stExpBinNode* object) {
  const stExpBinNode* classMember = sceneMember(loader, object, 1, "classname");
  if (!classMember) return false;
  const char* value = classMember->GetValue(loader);
  return value && std::string(value) == "GENode";
}

// The node of a game object once its components are known (algorithm shared by both
// forms): the render node itself, or a new plain node that gets the render component last.
ge::Node* sceneObjectNode(ComRender* render, ge::Vector<ge::Component*>* attach,
                          ge::Node* parent, SceneReader::AttachComponentType mode) {
  ge::Node* node = nullptr;
  // The render node is reused only when the mode asks for it and the component really holds one;
  // otherwise a plain node is made, even in USE_RENDER_NODE mode.
  if (mode == SceneReader::AttachComponentType::USE_RENDER_NODE && render && render->getNode()) {
    node = render->getNode();
    // Our own reference keeps the node alive while the component lets go of it; autorelease then
    // hands that reference to the pool. The emptied component is not added to the attach list.
    node->retain();
    render->setNode(nullptr);
    node->autorelease();
  } else {
    node = ge::Node::create();
    // The render component joins the list only here, so its node becomes a child of the new plain
    // node once sceneAttach adds it.
    if (render) attach->pushBack(render);
  }
  if (node && parent) parent->addChild(node);
  return node;
}

void sceneAttach(ge::Node* node, const ge::Vector<ge::Component*>& components) {
  if (!node) return;
  for (ge::Component* component : components) node->addComponent(component);
}

// Each child before its own subtree; a subtree completely before the next sibling.
ge::Node* sceneFindByTag(ge::Node* parent, int tag) {
  // The parent itself is not tested, so a caller that wants it included must check it first, as
  // getNodeByTag does.
  for (ge::Node* child : parent->getChildren()) {
    if (child->getTag() == tag) return child;
    if (ge::Node* found = sceneFindByTag(child, tag)) return found;
  }
  return nullptr;
}

}  // namespace

// Registers the component types under the names that sceneFactoryType returns. The two sets of
// strings must agree, or createComponent finds no creator for the type.
SceneReader::SceneReader() {
  ge::ObjectFactory::TInfo("ComAttribute", &ComAttribute::createInstance);
  ge::ObjectFactory::TInfo("ComRender", &ComRender::createInstance);
  ge::ObjectFactory::TInfo("ComAudio", &ComAudio::createInstance);
  ge::ObjectFactory::TInfo("ComController", &ComController::createInstance);
}

SceneReader* SceneReader::getInstance() {
  // Created on first use; with nothrow a failed allocation gives null instead of an exception.
  if (!s_sceneReader) s_sceneReader = new (std::nothrow) SceneReader();
  return s_sceneReader;
}

void SceneReader::destroyInstance() {
  // The kept root goes first, while the facades its components may call are still there.
  if (s_sceneReader) s_sceneReader->keepNode(nullptr);
  DictionaryHelper::destroyInstance();
  TriggerMng::destroyInstance();
  sound::SimpleAudioEngine::end();
  // Clearing the pointer after the delete lets a later getInstance build a new reader. Pointers
  // obtained earlier are dangling from here on.
  delete s_sceneReader;
  s_sceneReader = nullptr;
}

bool SceneReader::readJson(const std::string& fileName, rapidjson::Document& doc) {
  ge::FileUtils* files = ge::FileUtils::getInstance();
  if (!files) return false;
  // The whole file is held as text, and c_str() hands it over as a C string, so a zero byte would
  // end the JSON there.
  const std::string text = files->getStringFromFile(files->fullPathForFilename(fileName));
  return ge::parseJson(doc, text.c_str());
}

ge::Node* SceneReader::createNodeWithSceneFile(const std::string& fileName,
                                               AttachComponentType mode) {
  // The previous root is let go before anything is read, so a load that fails leaves no current
  // scene node.
  keepNode(nullptr);
  ge::FileUtils* files = ge::FileUtils::getInstance();
  if (!files) return nullptr;
  std::string extension = files->getFileExtension(fileName);
  // Lower case makes "Main.JSON" load like "main.json". The unsigned char parameter matters
  // because tolower is undefined for negative values other than EOF.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".json") {
    rapidjson::Document doc;
    if (!readJson(fileName, doc)) return nullptr;
    // The root becomes current only when the whole tree is built, so during a JSON load
    // getNodeByTag finds nothing. The compact form below sets it earlier.
    keepNode(createObject(doc, nullptr, mode));
    // The triggers stay registered after the scene is gone.
    if (TriggerMng* manager = TriggerMng::getInstance()) manager->parse(doc);
    return node_;
  }
  if (extension == ".gsb") {
    ge::Data data = files->getDataFromFile(files->fullPathForFilename(fileName));
    if (data.isNull() || data.getSize() <= 0) return nullptr;
    BinLoader loader;
    if (!loader.ReadBinBuff(data.getBytes(), static_cast<size_t>(data.getSize())))
      return nullptr;
    const stExpBinNode* root = loader.GetRootNode();
    // Everything below reads the root's members by position, so it must be an object with at least
    // one child.
    if (!root || root->GetType(&loader) != rapidjson::kObjectType || root->GetChildNum() < 1)
      return nullptr;
    ge::Node* scene = ge::Node::create();
    if (!scene) return nullptr;
    keepNode(scene);  // current while its components and children are read

    ge::Vector<ge::Component*> attach;
    // Components stand at position 15 in the root but at 13 in a nested object; createObject has
    // its own indexes for that reason.
    if (const stExpBinNode* list = sceneMember(&loader, root, 15, "components")) {
      const stExpBinNode* items = list->GetChildArray(&loader);
      ComponentSource source;
      for (int i = 0; items && i < list->GetChildNum(); ++i) {
        const stExpBinNode* item = &items[i];
        // An empty record is passed over entirely: no component is made and the callback is not
        // called for it.
        if (item->GetChildNum() == 0 || !item->GetChildArray(&loader)) continue;
        ge::Component* component = nullptr;
        if (const stExpBinNode* cls = sceneMember(&loader, item, 1, "classname")) {
          const char* className = cls->GetValue(&loader);
          if (className && *className) component = createComponent(className);
        }
        if (component) {
          source.json = nullptr;
          source.node = item;
          source.loader = &loader;
          // A component that fails to serialize is dropped, and the callback then receives null in
          // its place.
          if (!component->serialize(&source)) {
            component = nullptr;
          } else if (!dynamic_cast<ComRender*>(component)) {
            attach.pushBack(component);
          }
        }
        if (callback_) callback_(component, &source);
      }
    }
    // Properties come before the components, so a component being added meets a node that already
    // has its position, name and tag.
    setPropertyFromJsonDict(&loader, root, scene);
    sceneAttach(scene, attach);
    // Child objects are at position 11 of the root, accepted under whatever name they carry. Each
    // adds itself to the scene, and one that is rejected does not stop the rest.
    if (const stExpBinNode* list = sceneMember(&loader, root, 11, nullptr)) {
      const stExpBinNode* items = list->GetChildArray(&loader);
      for (int i = 0; items && i < list->GetChildNum(); ++i)
        createObject(&loader, &items[i], scene, mode);
    }
    // The trigger manager gets the root's own members and their count, and picks the triggers out
    // itself.
    if (TriggerMng* manager = TriggerMng::getInstance())
      manager->parse(&loader, root->GetChildArray(&loader), root->GetChildNum());
    return scene;
  }
  ge::log("read file [%s] error!\n", fileName.c_str());
  return nullptr;
}

// Works in two steps: "GEComAudio" becomes "ComAudio", and the factory creates the object for that
// type. The cast gives null both for a failed creation and for an object that is no component.
ge::Component* SceneReader::createComponent(const std::string& className) {
  const std::string type = sceneFactoryType(className);
  if (type.empty()) return nullptr;
  ge::ObjectFactory* factory = ge::ObjectFactory::getInstance();
  ge::Ref* object = factory ? factory->createObject(type) : nullptr;
  return dynamic_cast<ge::Component*>(object);
}

ge::Node* SceneReader::createObject(const rapidjson::Value& record, ge::Node* parent,
                                    AttachComponentType mode) {
  DictionaryHelper* json = DictionaryHelper::getInstance();
  if (!json || !record.IsObject()) return nullptr;
  const char* className = json->getStringValue_json(record, "classname", nullptr);
  // Only "GENode" records become nodes; other class names end this branch, including the children
  // below it.
  if (!className || std::string(className) != "GENode") return nullptr;

  // A root gets its plain node at once. A child has to wait until its components are read, because
  // in USE_RENDER_NODE mode the node comes out of one of them. For the root itself the mode
  // therefore has no effect; it is only handed on to the children.
  ge::Node* node = parent ? nullptr : ge::Node::create();
  if (!parent && !node) return nullptr;
  ComRender* render = nullptr;
  ge::Vector<ge::Component*> attach;
  const int count = json->getArrayCount_json(record, "components");
  for (int i = 0; i < count; ++i) {
    const rapidjson::Value& item = json->getSubDictionary_json(record, "components", i);
    // The first missing item ends the list, so components after it are not read.
    if (!json->checkObjectExist_json(item)) break;
    ge::Component* component = nullptr;
    if (const char* name = json->getStringValue_json(item, "classname", nullptr))
      component = createComponent(name);
    if (component) {
      ComponentSource source;
      source.json = &item;
      if (!component->serialize(&source)) {
        component = nullptr;
      } else if (auto* r = dynamic_cast<ComRender*>(component)) {
        // Render components are kept apart from the others because sceneObjectNode decides what
        // becomes of them. With two in one record the later one is used.
        render = r;
      } else {
        attach.pushBack(component);
      }
    }
    // For a child object this runs before its node exists, so a callback can't count on the
    // component having an owner yet.
    if (callback_) callback_(component, nullptr);
  }

  if (parent) {
    node = sceneObjectNode(render, &attach, parent, mode);
    if (!node) return nullptr;
  }
  // In USE_RENDER_NODE mode these values land directly on the sprite, armature or other node that
  // the component held.
  setPropertyFromJsonDict(record, node);
  sceneAttach(node, attach);

  const int children = json->getArrayCount_json(record, "gameobjects");
  for (int i = 0; i < children; ++i) {
    const rapidjson::Value& child = json->getSubDictionary_json(record, "gameobjects", i);
    if (!json->checkObjectExist_json(child)) break;
    createObject(child, node, mode);
  }

  // An absent or null size leaves the node's content size alone. A value that is no object sets 0
  // by 0, while _width 960 with _height 640 sets 960 by 640.
  if (record.HasMember("CanvasSize") && !record["CanvasSize"].IsNull()) {
    const rapidjson::Value& size = record["CanvasSize"];
    const int width = size.IsObject() ? json->getIntValue_json(size, "_width", 0) : 0;
    const int height = size.IsObject() ? json->getIntValue_json(size, "_height", 0) : 0;
    node->setContentSize(ge::Size(static_cast<float>(width), static_cast<float>(height)));
  }
  return node;
}

ge::Node* SceneReader::createObject(BinLoader* loader, const stExpBinNode* object,
                                    ge::Node* parent, AttachComponentType mode) {
  // Unlike the JSON overload this one needs a parent, because createNodeWithSceneFile builds the
  // compact root itself.
  if (!loader || !object || !parent || !sceneIsGameObject(loader, object)) return nullptr;
  ComRender* render = nullptr;
  ge::Vector<ge::Component*> attach;
  if (const stExpBinNode* list = sceneMember(loader, object, 13, "components")) {
    const stExpBinNode* items = list->GetChildArray(loader);
    ComponentSource source;
    for (int i = 0; items && i < list->GetChildNum(); ++i) {
      const stExpBinNode* item = &items[i];
      if (item->GetChildNum() == 0 || !item->GetChildArray(loader)) continue;
      ge::Component* component = nullptr;
      if (const stExpBinNode* cls = sceneMember(loader, item, 1, "classname")) {
        const char* className = cls->GetValue(loader);
        if (className && *className) component = createComponent(className);
      }
      if (component) {
        source.json = nullptr;
        // The source refers to the record and the loader only for the time of serialize and the
        // callback; both belong to the running load.
        source.node = item;
        source.loader = loader;
        if (!component->serialize(&source)) {
          component = nullptr;
        } else if (auto* r = dynamic_cast<ComRender*>(component)) {
          render = r;
        } else {
          attach.pushBack(component);
        }
      }
      if (callback_) callback_(component, &source);
    }
  }
  ge::Node* node = sceneObjectNode(render, &attach, parent, mode);
  if (!node) return nullptr;
  setPropertyFromJsonDict(loader, object, node);
  sceneAttach(node, attach);
  // Nested objects keep their children at position 12, one further than in the root, and the name
  // is again not checked.
  if (const stExpBinNode* list = sceneMember(loader, object, 12, nullptr)) {
    const stExpBinNode* items = list->GetChildArray(loader);
    for (int i = 0; items && i < list->GetChildNum(); ++i)
      createObject(loader, &items[i], node, mode);
  }
  return node;
}

// Every property is written, with a default where the key is absent: a record without "scalex"
// sets 1, one without "objecttag" sets -1. On a reused render node this replaces the values it
// had.
void SceneReader::setPropertyFromJsonDict(const rapidjson::Value& record, ge::Node* node) {
  DictionaryHelper* json = DictionaryHelper::getInstance();
  if (!json || !node) return;
  const float x = json->getFloatValue_json(record, "x", 0.0f);
  const float y = json->getFloatValue_json(record, "y", 0.0f);
  node->setPosition(x, y);
  node->setVisible(json->getIntValue_json(record, "visible", 1) != 0);
  node->setTag(json->getIntValue_json(record, "objecttag", -1));
  node->setLocalZOrder(json->getIntValue_json(record, "zorder", 0));
  node->setScaleX(json->getFloatValue_json(record, "scalex", 1.0f));
  node->setScaleY(json->getFloatValue_json(record, "scaley", 1.0f));
  node->setRotation(json->getFloatValue_json(record, "rotation", 0.0f));
  node->setName(json->getStringValue_json(record, "name", ""));
}

void SceneReader::setPropertyFromJsonDict(BinLoader* loader, const stExpBinNode* object,
                                          ge::Node* node) {
  if (!loader || !object || !node) return;
  const stExpBinNode* members = object->GetChildArray(loader);
  // Goes by member name, so the order in the file does not matter and a repeated key takes its
  // last value. Absent keys leave the node as it is, where the JSON overload would write defaults.
  for (int i = 0; members && i < object->GetChildNum(); ++i) {
    const char* nameText = members[i].GetName(loader);
    const char* value = members[i].GetValue(loader);
    if (!nameText || !value) continue;
    const std::string key = nameText;
    if (key == "x") {
      node->setPositionX(static_cast<float>(ge::utils::atof(value)));
    } else if (key == "y") {
      node->setPositionY(static_cast<float>(ge::utils::atof(value)));
    } else if (key == "visible") {
      // Values are stored as text even for numbers and flags: "0" hides the node and "1" shows it.
      node->setVisible(std::atoi(value) != 0);
    } else if (key == "objecttag") {
      node->setTag(std::atoi(value));
    } else if (key == "zorder") {
      node->setLocalZOrder(std::atoi(value));
    } else if (key == "scalex") {
      node->setScaleX(static_cast<float>(ge::utils::atof(value)));
    } else if (key == "scaley") {
      node->setScaleY(static_cast<float>(std::atof(value)));
    } else if (key == "rotation") {
      node->setRotation(static_cast<float>(ge::utils::atof(value)));
    } else if (key == "name") {
      node->setName(value);
    }
  }
}

void SceneReader::keepNode(ge::Node* node) {
  // The old root may go with the release: it is no longer current by then.
  ge::Node* old = node_;
  // The new node is retained before the old one is released, so passing the node already held
  // can't destroy it.
  if (node) node->retain();
  node_ = node;
  if (old) old->release();
}

ge::Node* SceneReader::getNodeByTag(int tag) {
  if (!node_) return nullptr;
  // With equal tags the first in depth-first order wins: if child A has a child tagged 5 and A's
  // next sibling is tagged 5 too, the one under A is returned.
  if (node_->getTag() == tag) return node_;
  return sceneFindByTag(node_, tag);
}

}  // namespace studio
