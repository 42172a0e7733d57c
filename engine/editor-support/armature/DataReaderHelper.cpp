#include "engine/editor-support/armature/DataReaderHelper.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include <rapidjson/document.h>
#include <tinyxml2.h>

#include "engine/base/Scheduler.h"
#include "engine/base/Utils.h"
#include "engine/base/Value.h"
#include "engine/editor-support/BinLoader.h"
#include "engine/editor-support/DictionaryHelper.h"
#include "engine/editor-support/armature/ArmatureDataManager.h"
#include "engine/editor-support/armature/ArmatureDatas.h"
#include "engine/editor-support/armature/TransformHelp.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"

namespace studio {

namespace {

DataReaderHelper* s_helper = nullptr;
std::vector<std::string> s_configFileList;
float s_positionReadScale = 1.0f;

constexpr float kDeg2Rad = 0.017453292f;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

std::string basePathOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// 0 XML, 1 JSON, 2 binary, -1 unknown.
int dataTypeOf(const std::string& path) {
  const std::string ext = ge::FileUtils::getInstance()->getFileExtension(path);
  if (ext == ".xml") return 0;
  if (ext == ".json" || ext == ".exportjson") return 1;
  if (ext == ".gsb") return 2;
  return -1;
}

std::string readWholeFile(const std::string& path, int dataType) {
  ssize_t size = 0;
  unsigned char* bytes =
      ge::FileUtils::getInstance()->getFileData(path, dataType == 2 ? "rb" : "r", &size);
  std::string content;
  if (bytes && size > 0) content.assign(reinterpret_cast<const char*>(bytes), size);
  std::free(bytes);
  return content;
}

// Records are made with new, not create: the loading thread has no autorelease pool.
template <typename T>
T* newRecord() {
  return new (std::nothrow) T();
}

using DataInfo = DataReaderHelper::DataInfo;

ArmatureDataManager* dataManager() { return ArmatureDataManager::getInstance(); }

// The manager keeps its own reference; the reader's is dropped either way.
template <typename T>
void addRecord(T* data, const DataInfo* info,
               void (ArmatureDataManager::*add)(const std::string&, T*, const std::string&)) {
  if (!data->name.empty()) (dataManager()->*add)(data->name, data, info->filename);
  data->release();
}
void addArmature(ArmatureData* data, const DataInfo* info) {
  addRecord(data, info, &ArmatureDataManager::addArmatureData);
}
void addAnimation(AnimationData* data, const DataInfo* info) {
  addRecord(data, info, &ArmatureDataManager::addAnimationData);
}
void addTexture(TextureData* data, const DataInfo* info) {
  addRecord(data, info, &ArmatureDataManager::addTextureData);
}

bool autoLoadSprites(const DataInfo* info) {
  return info->asyncStruct ? info->asyncStruct->autoLoadSpriteFile
                           : dataManager()->getAutoLoadSpriteFile();
}

// Durations become frame indices; the bone's duration is their sum.
void indexFramesByDuration(MovementBoneData* bone) {
  long long total = 0;
  for (FrameData* frame : bone->frameList) {
    frame->frameIndex = static_cast<int>(std::clamp<long long>(total, INT32_MIN, INT32_MAX));
    total += frame->duration;
  }
  bone->duration = static_cast<float>(total);
}

// Neighbouring skews never differ by more than half a turn.
void unwrapRotations(MovementBoneData* bone) {
  auto& frames = bone->frameList;
  for (ssize_t j = frames.size() - 1; j > 0; --j) {
    FrameData* next = frames.at(j);
    FrameData* prev = frames.at(j - 1);
    for (float FrameData::*skew : {&FrameData::skewX, &FrameData::skewY}) {
      const double d = static_cast<double>(next->*skew) - prev->*skew;
      if (d < -kPi || d > kPi)
        prev->*skew = static_cast<float>(prev->*skew + (d < 0 ? -kTwoPi : kTwoPi));
    }
  }
}

// A copy of the last frame closes the track at its duration.
void addClosingFrame(MovementBoneData* bone) {
  if (bone->frameList.empty()) return;
  FrameData* closing = newRecord<FrameData>();
  if (!closing) return;
  closing->copy(bone->frameList.back());
  closing->frameIndex = static_cast<int>(
      std::clamp<double>(bone->duration, INT32_MIN, INT32_MAX));
  bone->addFrameData(closing);
  closing->release();
}

// ---- XML ----

int xmlEasing(const tinyxml2::XMLElement* e, int def) {
  const char* text = e->Attribute("twE");
  if (!text) return def;
  if (std::string(text) == "NaN") return 0;
  int v = 0;
  if (e->QueryIntAttribute("twE", &v) != tinyxml2::XML_SUCCESS) return def;
  return v == 2 ? 3 : v;
}

const char* xmlText(const tinyxml2::XMLElement* e, const char* name) {
  const char* text = e->Attribute(name);
  return text ? text : "";
}

BoneData* decodeXmlBone(const tinyxml2::XMLElement* e) {
  BoneData* bone = newRecord<BoneData>();
  if (!bone) return nullptr;
  bone->name = xmlText(e, "name");
  bone->parentName = xmlText(e, "parent");
  e->QueryIntAttribute("z", &bone->zOrder);
  for (auto* d = e->FirstChildElement("d"); d; d = d->NextSiblingElement("d")) {
    int isArmature = 0;
    d->QueryIntAttribute("isArmature", &isArmature);
    DisplayData* display = isArmature ? static_cast<DisplayData*>(newRecord<ArmatureDisplayData>())
                                      : newRecord<SpriteDisplayData>();
    if (!display) continue;
    display->displayName = xmlText(d, "name");
    bone->addDisplayData(display);
    display->release();
  }
  return bone;
}

ArmatureData* decodeXmlArmature(const tinyxml2::XMLElement* e) {
  ArmatureData* armature = newRecord<ArmatureData>();
  if (!armature) return nullptr;
  armature->name = xmlText(e, "name");
  for (auto* b = e->FirstChildElement("b"); b; b = b->NextSiblingElement("b")) {
    BoneData* bone = decodeXmlBone(b);
    if (!bone) continue;
    if (!bone->name.empty()) armature->addBoneData(bone);
    bone->release();
  }
  return armature;
}

void readXmlPosition(const tinyxml2::XMLElement* e, const DataInfo* info, float* x, float* y) {
  const bool v2 = info->xmlVersion >= 2.0f;
  e->QueryFloatAttribute(v2 ? "ge_x" : "x", x);
  e->QueryFloatAttribute(v2 ? "ge_y" : "y", y);
}

FrameData* decodeXmlFrame(const tinyxml2::XMLElement* e, const tinyxml2::XMLElement* parent,
                          const DataInfo* info) {
  FrameData* frame = newRecord<FrameData>();
  if (!frame) return nullptr;
  frame->movementName = xmlText(e, "mov");
  frame->eventName = xmlText(e, "evt");
  frame->soundName = xmlText(e, "sd");
  frame->soundEffectName = xmlText(e, "sdE");

  float x = 0, y = 0, kx = 0, ky = 0;
  readXmlPosition(e, info, &x, &y);
  frame->x = x * s_positionReadScale;
  frame->y = -(y * s_positionReadScale);
  e->QueryFloatAttribute("cX", &frame->scaleX);
  e->QueryFloatAttribute("cY", &frame->scaleY);
  e->QueryFloatAttribute("kX", &kx);
  e->QueryFloatAttribute("kY", &ky);
  frame->skewX = kx * kDeg2Rad;
  frame->skewY = ky * -kDeg2Rad;
  e->QueryIntAttribute("z", &frame->zOrder);
  e->QueryIntAttribute("dr", &frame->duration);
  e->QueryIntAttribute("dI", &frame->displayIndex);
  e->QueryFloatAttribute("twR", &frame->tweenRotate);
  frame->tweenEasing = xmlEasing(e, frame->tweenEasing);
  e->QueryBoolAttribute("tweenFrame", &frame->tweenEnabled);
  int blend = 0;
  if (e->QueryIntAttribute("bd", &blend) == tinyxml2::XML_SUCCESS) {
    switch (blend) {
      case 3: frame->blendFunc = {0x306u, 0x303u}; break;
      case 5: frame->blendFunc = {1u, 0x301u}; break;
      case 8: frame->blendFunc = {0x302u, 1u}; break;
      default: frame->blendFunc = {1u, 0x303u}; break;
    }
  }
  if (auto* ct = e->FirstChildElement("colorTransform")) {
    int offset[4] = {100, 100, 100, 100};
    int percent[4] = {0, 0, 0, 0};
    const char* offsetNames[4] = {"a", "r", "g", "b"};
    const char* percentNames[4] = {"aM", "rM", "gM", "bM"};
    int* channels[4] = {&frame->a, &frame->r, &frame->g, &frame->b};
    for (int i = 0; i < 4; ++i) {
      ct->QueryIntAttribute(offsetNames[i], &offset[i]);
      ct->QueryIntAttribute(percentNames[i], &percent[i]);
      // The percentage of 255 in whole numbers: 100 is exactly 255.
      const long long v = offset[i] + static_cast<long long>(percent[i]) * 255 / 100;
      *channels[i] = static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
    }
    frame->useColorInfo = true;
  }
  if (parent) {
    BaseData helper;
    readXmlPosition(parent, info, &helper.x, &helper.y);
    parent->QueryFloatAttribute("kX", &helper.skewX);
    parent->QueryFloatAttribute("kY", &helper.skewY);
    helper.y = -helper.y;
    helper.skewX *= kDeg2Rad;
    helper.skewY *= -kDeg2Rad;
    TransformHelp::transformFromParent(*frame, helper);
  }
  return frame;
}

MovementBoneData* decodeXmlMovementBone(const tinyxml2::XMLElement* e,
                                        const tinyxml2::XMLElement* parent,
                                        const DataInfo* info) {
  MovementBoneData* bone = newRecord<MovementBoneData>();
  if (!bone) return nullptr;
  bone->name = xmlText(e, "name");
  e->QueryFloatAttribute("sc", &bone->scale);
  float delay = 0;
  if (e->QueryFloatAttribute("dl", &delay) == tinyxml2::XML_SUCCESS)
    bone->delay = delay > 0 ? delay - 1 : delay;

  std::vector<const tinyxml2::XMLElement*> parentFrames;
  if (parent)
    for (auto* f = parent->FirstChildElement("f"); f; f = f->NextSiblingElement("f"))
      parentFrames.push_back(f);

  size_t parentIndex = 0;
  long long parentStart = 0, parentLength = 0, total = 0;
  const tinyxml2::XMLElement* chosen = nullptr;
  for (auto* f = e->FirstChildElement("f"); f; f = f->NextSiblingElement("f")) {
    while (parentIndex < parentFrames.size() &&
           (!chosen || total < parentStart || total >= parentStart + parentLength)) {
      chosen = parentFrames[parentIndex++];
      parentStart += parentLength;
      int length = 0;
      if (chosen->QueryIntAttribute("dr", &length) == tinyxml2::XML_SUCCESS) parentLength = length;
    }
    FrameData* frame = decodeXmlFrame(f, chosen, info);
    if (!frame) continue;
    frame->frameIndex = static_cast<int>(std::clamp<long long>(total, INT32_MIN, INT32_MAX));
    total += frame->duration;
    bone->duration = static_cast<float>(total);
    bone->addFrameData(frame);
    frame->release();
  }
  unwrapRotations(bone);
  addClosingFrame(bone);
  return bone;
}

MovementData* decodeXmlMovement(const tinyxml2::XMLElement* e, ArmatureData* armature,
                                const DataInfo* info) {
  MovementData* movement = newRecord<MovementData>();
  if (!movement) return nullptr;
  movement->name = xmlText(e, "name");
  e->QueryIntAttribute("dr", &movement->duration);
  e->QueryIntAttribute("to", &movement->durationTo);
  e->QueryIntAttribute("drTW", &movement->durationTween);
  int loop = 0;
  if (e->QueryIntAttribute("lp", &loop) == tinyxml2::XML_SUCCESS) movement->loop = loop != 0;
  movement->tweenEasing = xmlEasing(e, movement->tweenEasing);

  for (auto* b = e->FirstChildElement("b"); b; b = b->NextSiblingElement("b")) {
    const std::string name = xmlText(b, "name");
    // Unnamed tracks and second tracks of one bone are left out.
    if (name.empty() || movement->getMovementBoneData(name)) continue;
    const tinyxml2::XMLElement* parent = nullptr;
    if (BoneData* boneData = armature->getBoneData(name); boneData && !boneData->parentName.empty()) {
      for (auto* p = e->FirstChildElement("b"); p; p = p->NextSiblingElement("b"))
        if (boneData->parentName == xmlText(p, "name")) {
          parent = p;
          break;
        }
    }
    MovementBoneData* bone = decodeXmlMovementBone(b, parent, info);
    if (!bone) continue;
    // A track without frames has nothing to play.
    if (!bone->frameList.empty()) movement->addMovementBoneData(bone);
    bone->release();
  }
  return movement;
}

AnimationData* decodeXmlAnimation(const tinyxml2::XMLElement* e, const DataInfo* info) {
  const std::string name = xmlText(e, "name");
  ArmatureData* armature = name.empty() ? nullptr : dataManager()->getArmatureData(name);
  // The movements are read against the armature's bones: none loaded, nothing to read.
  if (!armature) return nullptr;
  AnimationData* animation = newRecord<AnimationData>();
  if (!animation) return nullptr;
  animation->name = name;
  for (auto* m = e->FirstChildElement("mov"); m; m = m->NextSiblingElement("mov")) {
    MovementData* movement = decodeXmlMovement(m, armature, info);
    if (!movement) continue;
    if (!movement->name.empty()) animation->addMovement(movement);
    movement->release();
  }
  return animation;
}

TextureData* decodeXmlTexture(const tinyxml2::XMLElement* e, const DataInfo* info) {
  TextureData* texture = newRecord<TextureData>();
  if (!texture) return nullptr;
  texture->name = xmlText(e, "name");
  const bool v2 = info->xmlVersion >= 2.0f;
  float px = 0, py = 0, width = 0, height = 0;
  e->QueryFloatAttribute(v2 ? "ge_pX" : "pX", &px);
  e->QueryFloatAttribute(v2 ? "ge_pY" : "pY", &py);
  e->QueryFloatAttribute("width", &width);
  e->QueryFloatAttribute("height", &height);
  // An empty size has no pivot fraction; the default stays.
  if (width != 0) texture->pivotX = px / width;
  if (height != 0) texture->pivotY = (height - py) / height;
  for (auto* c = e->FirstChildElement("con"); c; c = c->NextSiblingElement("con")) {
    ContourData* contour = newRecord<ContourData>();
    if (!contour) continue;
    for (auto* v = c->FirstChildElement("con_vt"); v; v = v->NextSiblingElement("con_vt")) {
      float x = 0, y = 0;
      v->QueryFloatAttribute("x", &x);
      v->QueryFloatAttribute("y", &y);
      contour->addVertex(ge::Vec2(x, -y));
    }
    texture->addContourData(contour);
    contour->release();
  }
  return texture;
}

// ---- JSON ----

DictionaryHelper& dict() { return *DictionaryHelper::getInstance(); }

void readJsonNode(const rapidjson::Value& json, BaseData* node, const DataInfo* info) {
  const float scale = s_positionReadScale * info->contentScale;
  node->x = dict().getFloatValue_json(json, "x") * scale;
  node->y = dict().getFloatValue_json(json, "y") * scale;
  node->zOrder = dict().getIntValue_json(json, "z");
  node->skewX = dict().getFloatValue_json(json, "kX");
  node->skewY = dict().getFloatValue_json(json, "kY");
  node->scaleX = dict().getFloatValue_json(json, "cX", 1.0f);
  node->scaleY = dict().getFloatValue_json(json, "cY", 1.0f);
  if (info->fileVersion >= 1.1f && json.IsObject() && json.HasMember("color")) {
    const rapidjson::Value& color = json["color"];
    node->a = dict().getIntValue_json(color, "a", 255);
    node->r = dict().getIntValue_json(color, "r", 255);
    node->g = dict().getIntValue_json(color, "g", 255);
    node->b = dict().getIntValue_json(color, "b", 255);
    node->useColorInfo = true;
  }
}

std::string jsonText(const rapidjson::Value& json, const char* key) {
  const char* text = dict().getStringValue_json(json, key);
  return text ? text : "";
}

int jsonCount(const rapidjson::Value& json, const char* key) {
  return dict().getArrayCount_json(json, key);
}

const rapidjson::Value& jsonItem(const rapidjson::Value& json, const char* key, int i) {
  return dict().getDictionaryFromArray_json(json, key, i);
}

DisplayData* decodeJsonDisplay(const rapidjson::Value& json, const DataInfo* info) {
  const int type = dict().getIntValue_json(json, "displayType");
  DisplayData* display = nullptr;
  if (type == CS_DISPLAY_PARTICLE) {
    display = newRecord<ParticleDisplayData>();
    if (!display) return nullptr;
    if (const char* plist = dict().getStringValue_json(json, "plist")) {
      const std::string& base =
          info->asyncStruct ? info->asyncStruct->baseFilePath : info->baseFilePath;
      display->displayName = base + plist;
    }
  } else if (type == CS_DISPLAY_ARMATURE) {
    display = newRecord<ArmatureDisplayData>();
    if (!display) return nullptr;
    display->displayName = jsonText(json, "name");
  } else {
    auto* sprite = newRecord<SpriteDisplayData>();
    if (!sprite) return nullptr;
    if (type == CS_DISPLAY_SPRITE) {
      sprite->displayName = jsonText(json, "name");
      // Only an array's first object is a skin; anything else leaves the defaults.
      const rapidjson::Value& skin = jsonItem(json, "skin_data", 0);
      if (skin.IsObject()) {
        const float scale = s_positionReadScale * info->contentScale;
        BaseData& s = sprite->skinData;
        s.x = dict().getFloatValue_json(skin, "x") * scale;
        s.y = dict().getFloatValue_json(skin, "y") * scale;
        s.scaleX = dict().getFloatValue_json(skin, "cX", 1.0f);
        s.scaleY = dict().getFloatValue_json(skin, "cY", 1.0f);
        s.skewX = dict().getFloatValue_json(skin, "kX", 1.0f);
        s.skewY = dict().getFloatValue_json(skin, "kY", 1.0f);
      }
    }
    display = sprite;
  }
  display->displayType = type;
  return display;
}

ArmatureData* decodeJsonArmature(const rapidjson::Value& json, DataInfo* info) {
  ArmatureData* armature = newRecord<ArmatureData>();
  if (!armature) return nullptr;
  armature->name = jsonText(json, "name");
  armature->dataVersion = dict().getFloatValue_json(json, "version", 0.1f);
  info->fileVersion = armature->dataVersion;
  for (int i = 0, n = jsonCount(json, "bone_data"); i < n; ++i) {
    const rapidjson::Value& b = jsonItem(json, "bone_data", i);
    if (!b.IsObject()) continue;
    BoneData* bone = newRecord<BoneData>();
    if (!bone) continue;
    readJsonNode(b, bone, info);
    bone->name = jsonText(b, "name");
    bone->parentName = jsonText(b, "parent");
    for (int d = 0, m = jsonCount(b, "display_data"); d < m; ++d) {
      const rapidjson::Value& dv = jsonItem(b, "display_data", d);
      if (!dv.IsObject()) continue;
      if (DisplayData* display = decodeJsonDisplay(dv, info)) {
        bone->addDisplayData(display);
        display->release();
      }
    }
    if (!bone->name.empty()) armature->addBoneData(bone);
    bone->release();
  }
  return armature;
}

FrameData* decodeJsonFrame(const rapidjson::Value& json, const DataInfo* info) {
  FrameData* frame = newRecord<FrameData>();
  if (!frame) return nullptr;
  readJsonNode(json, frame, info);
  frame->tweenEasing = dict().getIntValue_json(json, "twE");
  frame->displayIndex = dict().getIntValue_json(json, "dI");
  frame->blendFunc.src = static_cast<unsigned>(dict().getIntValue_json(json, "bd_src", 1));
  frame->blendFunc.dst = static_cast<unsigned>(dict().getIntValue_json(json, "bd_dst", 0x303));
  frame->tweenEnabled = dict().getBooleanValue_json(json, "tweenFrame", true);
  frame->eventName = jsonText(json, "evt");
  if (info->fileVersion < kVersionCombinedRelative)
    frame->duration = dict().getIntValue_json(json, "dr", 1);
  else
    frame->frameIndex = dict().getIntValue_json(json, "fi");
  const int count = jsonCount(json, "twEP");
  if (count > 0) {
    frame->easingParams = new (std::nothrow) float[count];
    if (frame->easingParams) {
      frame->easingParamCount = count;
      for (int i = 0; i < count; ++i)
        frame->easingParams[i] = dict().getFloatValueFromArray_json(json, "twEP", i);
    }
  }
  return frame;
}

MovementData* decodeJsonMovement(const rapidjson::Value& json, const DataInfo* info) {
  MovementData* movement = newRecord<MovementData>();
  if (!movement) return nullptr;
  movement->name = jsonText(json, "name");
  movement->loop = dict().getBooleanValue_json(json, "lp", true);
  movement->durationTween = dict().getIntValue_json(json, "drTW");
  movement->durationTo = dict().getIntValue_json(json, "to");
  movement->tweenEasing = dict().getIntValue_json(json, "twE");
  if (dict().checkObjectExist_json(json, "dr")) {
    movement->duration = dict().getIntValue_json(json, "dr");
    movement->scale = dict().getFloatValue_json(json, "sc", 1.0f);
  }
  for (int i = 0, n = jsonCount(json, "mov_bone_data"); i < n; ++i) {
    const rapidjson::Value& mb = jsonItem(json, "mov_bone_data", i);
    if (!mb.IsObject()) continue;
    MovementBoneData* bone = newRecord<MovementBoneData>();
    if (!bone) continue;
    bone->name = jsonText(mb, "name");
    bone->delay = dict().getFloatValue_json(mb, "dl");
    for (int f = 0, m = jsonCount(mb, "frame_data"); f < m; ++f) {
      const rapidjson::Value& fv = jsonItem(mb, "frame_data", f);
      if (!fv.IsObject()) continue;
      if (FrameData* frame = decodeJsonFrame(fv, info)) {
        bone->addFrameData(frame);
        frame->release();
      }
    }
    const bool old = info->fileVersion < kVersionCombinedRelative;
    if (old) indexFramesByDuration(bone);
    if (info->fileVersion < 1.0f) unwrapRotations(bone);
    if (old) addClosingFrame(bone);
    if (!bone->name.empty() && !bone->frameList.empty() &&
        !movement->getMovementBoneData(bone->name))
      movement->addMovementBoneData(bone);
    bone->release();
  }
  return movement;
}

AnimationData* decodeJsonAnimation(const rapidjson::Value& json, const DataInfo* info) {
  const std::string name = jsonText(json, "name");
  if (name.empty() || !dataManager()->getArmatureData(name)) return nullptr;
  AnimationData* animation = newRecord<AnimationData>();
  if (!animation) return nullptr;
  animation->name = name;
  for (int i = 0, n = jsonCount(json, "mov_data"); i < n; ++i) {
    const rapidjson::Value& mv = jsonItem(json, "mov_data", i);
    if (!mv.IsObject()) continue;
    if (MovementData* movement = decodeJsonMovement(mv, info)) {
      if (!movement->name.empty()) animation->addMovement(movement);
      movement->release();
    }
  }
  return animation;
}

TextureData* decodeJsonTexture(const rapidjson::Value& json) {
  TextureData* texture = newRecord<TextureData>();
  if (!texture) return nullptr;
  texture->name = jsonText(json, "name");
  texture->width = dict().getFloatValue_json(json, "width");
  texture->height = dict().getFloatValue_json(json, "height");
  texture->pivotX = dict().getFloatValue_json(json, "pX");
  texture->pivotY = dict().getFloatValue_json(json, "pY");
  for (int i = 0, n = jsonCount(json, "contour_data"); i < n; ++i) {
    const rapidjson::Value& c = jsonItem(json, "contour_data", i);
    if (!c.IsObject()) continue;
    ContourData* contour = newRecord<ContourData>();
    if (!contour) continue;
    for (int v = jsonCount(c, "vertex") - 1; v >= 0; --v) {
      const rapidjson::Value& p = jsonItem(c, "vertex", v);
      contour->addVertex(ge::Vec2(dict().getFloatValue_json(p, "x"),
                                  dict().getFloatValue_json(p, "y")));
    }
    texture->addContourData(contour);
    contour->release();
  }
  return texture;
}

// A sheet's plist and image both exist and the plist is not a particle description.
bool isSpriteSheet(const std::string& plist, const std::string& image) {
  auto* files = ge::FileUtils::getInstance();
  if (!files->fileExists(plist) || !files->fileExists(image)) return false;
  return files->getValueMapFromFile(plist).count("particleLifespan") == 0;
}


// ---- binary image ----

// One node of a loaded image with its loader: members, names and value texts.
struct BinNode {
  const BinLoader* loader;
  const stExpBinNode* node;

  int count() const { return node ? node->GetChildNum() : 0; }
  BinNode child(int i) const {
    const stExpBinNode* children = node ? node->GetChildArray(loader) : nullptr;
    return {loader, children && i >= 0 && i < count() ? children + i : nullptr};
  }
  const char* name() const { return node ? node->GetName(loader) : ""; }
  const char* value() const { return node ? node->GetValue(loader) : ""; }
  bool is(const char* key) const { return node && std::strcmp(name(), key) == 0; }
  bool isObject() const { return node && node->GetType(loader) == 3; }
  float number() const { return static_cast<float>(ge::utils::atof(value())); }
  int integer() const { return std::atoi(value()); }
};

void readBinColor(const BinNode& color, BaseData* node) {
  if (color.isObject() && color.count() == 4) {
    node->a = color.child(0).integer();
    node->r = color.child(1).integer();
    node->g = color.child(2).integer();
    node->b = color.child(3).integer();
  }
}

// The node keys; true when the member was one of them.
bool readBinNodeKey(const BinNode& m, BaseData* node, const DataInfo* info) {
  if (m.is("x")) node->x = m.number() * info->contentScale;
  else if (m.is("y")) node->y = m.number() * info->contentScale;
  else if (m.is("z")) node->zOrder = m.integer();
  else if (m.is("kX")) node->skewX = m.number();
  else if (m.is("kY")) node->skewY = m.number();
  else if (m.is("cX")) node->scaleX = m.number();
  else if (m.is("cY")) node->scaleY = m.number();
  else if (m.is("color")) {
    if (info->fileVersion >= 1.1f) {
      readBinColor(m, node);
      node->useColorInfo = true;
    }
  } else {
    return false;
  }
  return true;
}

// Files before the colour member kept the colour as the record's first member.
void readBinOldColor(const BinNode& record, BaseData* node, const DataInfo* info) {
  if (info->fileVersion >= 1.1f || record.count() == 0) return;
  const BinNode first = record.child(0);
  if (first.count() == 0) return;
  readBinColor(first, node);
  node->useColorInfo = true;
}

DisplayData* decodeBinDisplay(const BinNode& record, const DataInfo* info) {
  if (record.count() < 2 || !record.child(1).is("displayType")) return nullptr;
  const int type = record.child(1).integer();
  DisplayData* display = nullptr;
  if (type == CS_DISPLAY_SPRITE) {
    auto* sprite = newRecord<SpriteDisplayData>();
    if (!sprite) return nullptr;
    sprite->displayName = record.child(0).value();
    const BinNode skin = record.child(2).child(0);
    const float scale = s_positionReadScale * info->contentScale;
    for (int i = 0; i < skin.count(); ++i) {
      const BinNode m = skin.child(i);
      BaseData& s = sprite->skinData;
      if (m.is("x")) s.x = m.number() * scale;
      else if (m.is("y")) s.y = m.number() * scale;
      else if (m.is("cX")) s.scaleX = m.number();
      else if (m.is("cY")) s.scaleY = m.number();
      else if (m.is("kX")) s.skewX = m.number();
      else if (m.is("kY")) s.skewY = m.number();
    }
    display = sprite;
  } else if (type == CS_DISPLAY_ARMATURE) {
    display = newRecord<ArmatureDisplayData>();
    if (!display) return nullptr;
    // An object's own value is empty: the name is the first member, as for sprites.
    display->displayName = record.child(0).value();
  } else if (type == CS_DISPLAY_PARTICLE) {
    display = newRecord<ParticleDisplayData>();
    if (!display) return nullptr;
    const std::string& base =
        info->asyncStruct ? info->asyncStruct->baseFilePath : info->baseFilePath;
    for (int i = 0; i < record.count(); ++i)
      if (record.child(i).is("plist")) display->displayName = base + record.child(i).value();
  } else {
    display = newRecord<SpriteDisplayData>();
    if (!display) return nullptr;
  }
  display->displayType = type;
  return display;
}

BoneData* decodeBinBone(const BinNode& record, const DataInfo* info) {
  BoneData* bone = newRecord<BoneData>();
  if (!bone) return nullptr;
  for (int i = 0; i < record.count(); ++i) {
    const BinNode m = record.child(i);
    if (readBinNodeKey(m, bone, info)) continue;
    if (m.is("name")) bone->name = m.value();
    else if (m.is("parent")) bone->parentName = m.value();
    else if (m.is("display_data"))
      for (int d = 0; d < m.count(); ++d)
        if (DisplayData* display = decodeBinDisplay(m.child(d), info)) {
          bone->addDisplayData(display);
          display->release();
        }
  }
  readBinOldColor(record, bone, info);
  return bone;
}

ArmatureData* decodeBinArmature(const BinNode& record, DataInfo* info) {
  ArmatureData* armature = newRecord<ArmatureData>();
  if (!armature) return nullptr;
  armature->dataVersion = record.child(1).number();
  info->fileVersion = armature->dataVersion;
  armature->name = record.child(2).value();
  const BinNode bones = record.child(3);
  for (int i = 0; i < bones.count(); ++i) {
    BoneData* bone = decodeBinBone(bones.child(i), info);
    if (!bone) continue;
    if (!bone->name.empty()) armature->addBoneData(bone);
    bone->release();
  }
  return armature;
}

FrameData* decodeBinFrame(const BinNode& record, const DataInfo* info) {
  FrameData* frame = newRecord<FrameData>();
  if (!frame) return nullptr;
  for (int i = 0; i < record.count(); ++i) {
    const BinNode m = record.child(i);
    if (readBinNodeKey(m, frame, info)) continue;
    if (m.is("twE")) frame->tweenEasing = m.integer();
    else if (m.is("dI")) frame->displayIndex = m.integer();
    else if (m.is("bd_src")) frame->blendFunc.src = static_cast<unsigned>(m.integer());
    else if (m.is("bd_dst")) frame->blendFunc.dst = static_cast<unsigned>(m.integer());
    else if (m.is("tweenFrame")) frame->tweenEnabled = std::strcmp(m.value(), "1") == 0;
    else if (m.is("evt")) frame->eventName = m.value();
    else if (m.is("dr")) {
      if (info->fileVersion < kVersionCombinedRelative) frame->duration = m.integer();
    } else if (m.is("fi")) {
      if (info->fileVersion >= kVersionCombinedRelative) frame->frameIndex = m.integer();
    } else if (m.is("twEP") && m.count() > 0) {
      delete[] frame->easingParams;
      frame->easingParamCount = 0;
      frame->easingParams = new (std::nothrow) float[m.count()];
      if (!frame->easingParams) continue;
      frame->easingParamCount = m.count();
      for (int p = 0; p < m.count(); ++p) frame->easingParams[p] = m.child(p).number();
    }
  }
  readBinOldColor(record, frame, info);
  return frame;
}

MovementBoneData* decodeBinMovementBone(const BinNode& record, const DataInfo* info) {
  MovementBoneData* bone = newRecord<MovementBoneData>();
  if (!bone) return nullptr;
  for (int i = 0; i < record.count(); ++i) {
    const BinNode m = record.child(i);
    if (m.is("name")) bone->name = m.value();
    else if (m.is("dl")) bone->delay = m.number();
    else if (m.is("frame_data"))
      for (int f = 0; f < m.count(); ++f)
        if (FrameData* frame = decodeBinFrame(m.child(f), info)) {
          bone->addFrameData(frame);
          frame->release();
        }
  }
  const bool old = info->fileVersion < kVersionCombinedRelative;
  if (old) indexFramesByDuration(bone);
  if (info->fileVersion < 1.0f) unwrapRotations(bone);
  if (old) addClosingFrame(bone);
  return bone;
}

MovementData* decodeBinMovement(const BinNode& record, const DataInfo* info) {
  MovementData* movement = newRecord<MovementData>();
  if (!movement) return nullptr;
  for (int i = 0; i < record.count(); ++i) {
    const BinNode m = record.child(i);
    if (m.is("name")) movement->name = m.value();
    else if (m.is("lp")) movement->loop = std::strcmp(m.value(), "1") == 0;
    else if (m.is("drTW")) movement->durationTween = m.integer();
    else if (m.is("to")) movement->durationTo = m.integer();
    else if (m.is("dr")) movement->duration = m.integer();
    else if (m.is("sc")) movement->scale = m.number();
    else if (m.is("twE")) movement->tweenEasing = m.integer();
    else if (m.is("mov_bone_data"))
      for (int b = 0; b < m.count(); ++b) {
        MovementBoneData* bone = decodeBinMovementBone(m.child(b), info);
        if (!bone) continue;
        if (!bone->name.empty() && !bone->frameList.empty() &&
            !movement->getMovementBoneData(bone->name))
          movement->addMovementBoneData(bone);
        bone->release();
      }
  }
  return movement;
}

AnimationData* decodeBinAnimation(const BinNode& record, const DataInfo* info) {
  std::string name;
  for (int i = 0; i < record.count(); ++i)
    if (record.child(i).is("name")) name = record.child(i).value();
  if (name.empty() || !dataManager()->getArmatureData(name)) return nullptr;
  AnimationData* animation = newRecord<AnimationData>();
  if (!animation) return nullptr;
  animation->name = name;
  for (int i = 0; i < record.count(); ++i) {
    const BinNode m = record.child(i);
    if (!m.is("mov_data")) continue;
    for (int v = 0; v < m.count(); ++v)
      if (MovementData* movement = decodeBinMovement(m.child(v), info)) {
        if (!movement->name.empty()) animation->addMovement(movement);
        movement->release();
      }
  }
  return animation;
}

TextureData* decodeBinTexture(const BinNode& record) {
  TextureData* texture = newRecord<TextureData>();
  if (!texture) return nullptr;
  for (int i = 0; i < record.count(); ++i) {
    const BinNode m = record.child(i);
    if (m.is("name")) texture->name = m.value();
    else if (m.is("width")) texture->width = m.number();
    else if (m.is("height")) texture->height = m.number();
    else if (m.is("pX")) texture->pivotX = m.number();
    else if (m.is("pY")) texture->pivotY = m.number();
    else if (m.is("contour_data"))
      for (int c = 0; c < m.count(); ++c) {
        const BinNode contourRecord = m.child(c);
        ContourData* contour = newRecord<ContourData>();
        if (!contour) continue;
        for (int k = 0; k < contourRecord.count(); ++k) {
          const BinNode vertex = contourRecord.child(k);
          if (!vertex.is("vertex")) continue;
          for (int v = vertex.count() - 1; v >= 0; --v) {
            const BinNode p = vertex.child(v);
            contour->addVertex(ge::Vec2(p.child(0).number(), p.child(1).number()));
          }
          break;
        }
        texture->addContourData(contour);
        contour->release();
      }
  }
  return texture;
}

// The sheet's name without its extension; empty when it has none.
std::string sheetName(const std::string& entry) {
  const size_t dot = entry.rfind('.');
  return dot == std::string::npos ? std::string() : entry.substr(0, dot);
}

}  // namespace

// ---- the reader ----

DataReaderHelper* DataReaderHelper::getInstance() {
  if (!s_helper) s_helper = new (std::nothrow) DataReaderHelper();
  return s_helper;
}

void DataReaderHelper::purge() {
  s_configFileList.clear();
  if (s_helper) s_helper->release();
  s_helper = nullptr;
}

void DataReaderHelper::setPositionReadScale(float scale) { s_positionReadScale = scale; }
float DataReaderHelper::getPositionReadScale() { return s_positionReadScale; }

const std::vector<std::string>& DataReaderHelper::getLoadedFiles() { return s_configFileList; }

size_t DataReaderHelper::getDecodedCount() {
  std::lock_guard<std::mutex> lock(dataInfoMutex_);
  return dataQueue_ ? dataQueue_->size() : 0;
}

DataReaderHelper::~DataReaderHelper() {
  {
    std::lock_guard<std::mutex> lock(requestMutex_);
    needQuit_ = true;
  }
  sleepCondition_.notify_one();
  if (loadingThread_) {
    loadingThread_->join();
    delete loadingThread_;
    loadingThread_ = nullptr;
  }
  // Results not handed back yet: their targets were retained for the hand-back.
  if (dataQueue_) {
    while (!dataQueue_->empty()) {
      DataInfo* info = dataQueue_->front();
      dataQueue_->pop();
      if (info->asyncStruct && info->asyncStruct->target) info->asyncStruct->target->release();
      delete info->asyncStruct;
      delete info;
    }
  }
  delete asyncStructQueue_;
  delete dataQueue_;
  if (asyncRefCount_ > 0) {
    if (auto* director = ge::Director::getInstance())
      director->getScheduler()->unschedule(
          static_cast<ge::SEL_SCHEDULE>(&DataReaderHelper::addDataAsyncCallBack), this);
  }
  if (s_helper == this) s_helper = nullptr;
}

void DataReaderHelper::removeConfigFile(const std::string& configFile) {
  auto it = std::find(s_configFileList.begin(), s_configFileList.end(), configFile);
  if (it != s_configFileList.end()) s_configFileList.erase(it);
}

void DataReaderHelper::decode(const std::string& content, int dataType, DataInfo* dataInfo) {
  switch (dataType) {
    case 0: addDataFromCache(content, dataInfo); break;
    case 1: addDataFromJsonCache(content, dataInfo); break;
    case 2: addDataFromBinaryCache(content.data(), content.size(), dataInfo); break;
    default: break;
  }
}

void DataReaderHelper::addDataFromFile(const std::string& filePath) {
  if (std::find(s_configFileList.begin(), s_configFileList.end(), filePath) !=
      s_configFileList.end())
    return;
  s_configFileList.push_back(filePath);

  const int dataType = dataTypeOf(filePath);
  std::string content;
  {
    std::lock_guard<std::mutex> lock(getFileMutex_);
    content = readWholeFile(filePath, dataType);
  }
  DataInfo dataInfo;
  dataInfo.filename = filePath;
  dataInfo.baseFilePath = basePathOf(filePath);
  decode(content, dataType, &dataInfo);
}

void DataReaderHelper::addDataFromFileAsync(const std::string& imagePath,
                                            const std::string& plistPath,
                                            const std::string& filePath, ge::Ref* target,
                                            ge::SEL_SCHEDULE selector) {
  if (std::find(s_configFileList.begin(), s_configFileList.end(), filePath) !=
      s_configFileList.end()) {
    if (target && selector) {
      const float progress =
          asyncRefTotalCount_ == 0 && asyncRefCount_ == 0
              ? 1.0f
              : static_cast<float>(asyncRefTotalCount_ - asyncRefCount_) / asyncRefTotalCount_;
      (target->*selector)(progress);
    }
    return;
  }

  if (!asyncStructQueue_) {
    DictionaryHelper::getInstance();  // made here, not first on the loading thread
    {
      std::lock_guard<std::mutex> lock(requestMutex_);
      asyncStructQueue_ = new std::queue<AsyncStruct*>();
      dataQueue_ = new std::queue<DataInfo*>();
      needQuit_ = false;
    }
    try {
      loadingThread_ = new std::thread(&DataReaderHelper::loadData, this);
    } catch (const std::system_error&) {
      loadingThread_ = nullptr;
    }
    if (!loadingThread_) {
      // No loading thread: the file is loaded here and now, and reported done.
      delete asyncStructQueue_;
      delete dataQueue_;
      asyncStructQueue_ = nullptr;
      dataQueue_ = nullptr;
      addDataFromFile(filePath);
      if (!imagePath.empty() && !plistPath.empty())
        dataManager()->addSpriteFrameFromFile(plistPath, imagePath, filePath);
      if (target && selector) (target->*selector)(1.0f);
      return;
    }
  }
  s_configFileList.push_back(filePath);

  if (asyncRefCount_ == 0) {
    ge::Director::getInstance()->getScheduler()->scheduleSelector(
        static_cast<ge::SEL_SCHEDULE>(&DataReaderHelper::addDataAsyncCallBack), this, 0, false);
  }
  ++asyncRefCount_;
  ++asyncRefTotalCount_;
  if (target) target->retain();

  auto* request = new AsyncStruct();
  request->filename = filePath;
  request->baseFilePath = basePathOf(filePath);
  request->target = target;
  request->selector = selector;
  request->autoLoadSpriteFile = dataManager()->getAutoLoadSpriteFile();
  request->imagePath = imagePath;
  request->plistPath = plistPath;

  const int dataType = dataTypeOf(filePath);
  const std::string fullPath = ge::FileUtils::getInstance()->fullPathForFilename(filePath);
  {
    std::lock_guard<std::mutex> lock(getFileMutex_);
    request->fileContent = readWholeFile(fullPath, dataType);
  }
  request->dataType = dataType < 0 ? 0 : dataType;

  {
    std::lock_guard<std::mutex> lock(requestMutex_);
    asyncStructQueue_->push(request);
  }
  sleepCondition_.notify_one();
}

void DataReaderHelper::loadData() {
  for (;;) {
    AsyncStruct* request = nullptr;
    {
      std::unique_lock<std::mutex> lock(requestMutex_);
      sleepCondition_.wait(lock, [this] { return !asyncStructQueue_->empty() || needQuit_; });
      if (asyncStructQueue_->empty()) break;  // quitting with nothing left to decode
      request = asyncStructQueue_->front();
      asyncStructQueue_->pop();
    }
    auto* info = new DataInfo();
    info->asyncStruct = request;
    info->filename = request->filename;
    info->baseFilePath = request->baseFilePath;
    decode(request->fileContent, request->dataType, info);
    std::lock_guard<std::mutex> lock(dataInfoMutex_);
    dataQueue_->push(info);
  }
}

void DataReaderHelper::addDataAsyncCallBack(float) {
  DataInfo* info = nullptr;
  {
    std::lock_guard<std::mutex> lock(dataInfoMutex_);
    if (!dataQueue_ || dataQueue_->empty()) return;
    info = dataQueue_->front();
    dataQueue_->pop();
  }
  AsyncStruct* request = info->asyncStruct;
  if (!request->imagePath.empty() && !request->plistPath.empty()) {
    std::lock_guard<std::mutex> lock(getFileMutex_);
    dataManager()->addSpriteFrameFromFile(request->plistPath, request->imagePath, info->filename);
  }
  while (!info->configFileQueue.empty()) {
    const std::string name = info->configFileQueue.front();
    info->configFileQueue.pop();
    std::lock_guard<std::mutex> lock(getFileMutex_);
    dataManager()->addSpriteFrameFromFile(request->baseFilePath + name + ".plist",
                                      request->baseFilePath + name + ".png", info->filename);
  }
  --asyncRefCount_;
  if (request->target && request->selector)
    (request->target->*request->selector)(
        static_cast<float>(asyncRefTotalCount_ - asyncRefCount_) / asyncRefTotalCount_);
  if (request->target) request->target->release();
  delete request;
  delete info;
  if (asyncRefCount_ == 0) {
    asyncRefTotalCount_ = 0;
    ge::Director::getInstance()->getScheduler()->unschedule(
        static_cast<ge::SEL_SCHEDULE>(&DataReaderHelper::addDataAsyncCallBack), this);
  }
}

// ---- decoders ----

void DataReaderHelper::addDataFromCache(const std::string& xml, DataInfo* dataInfo) {
  tinyxml2::XMLDocument document;
  if (document.Parse(xml.c_str()) != tinyxml2::XML_SUCCESS) return;
  const tinyxml2::XMLElement* root = document.RootElement();
  if (!root) return;
  root->QueryFloatAttribute("version", &dataInfo->xmlVersion);

  if (auto* armatures = root->FirstChildElement("armatures"))
    for (auto* e = armatures->FirstChildElement("armature"); e;
         e = e->NextSiblingElement("armature"))
      if (ArmatureData* armature = decodeXmlArmature(e)) addArmature(armature, dataInfo);
  if (auto* animations = root->FirstChildElement("animations"))
    for (auto* e = animations->FirstChildElement("animation"); e;
         e = e->NextSiblingElement("animation"))
      if (AnimationData* animation = decodeXmlAnimation(e, dataInfo))
        addAnimation(animation, dataInfo);
  if (auto* atlas = root->FirstChildElement("TextureAtlas"))
    for (auto* e = atlas->FirstChildElement("SubTexture"); e;
         e = e->NextSiblingElement("SubTexture"))
      if (TextureData* texture = decodeXmlTexture(e, dataInfo)) addTexture(texture, dataInfo);
}

void DataReaderHelper::addDataFromJsonCache(const std::string& json, DataInfo* dataInfo) {
  size_t start = json.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  rapidjson::Document document;
  document.Parse(json.data() + start, json.size() - start);
  if (document.HasParseError() || !document.IsObject()) return;

  dataInfo->contentScale = dict().getFloatValue_json(document, "content_scale", 1.0f);
  for (int i = 0, n = jsonCount(document, "armature_data"); i < n; ++i) {
    const rapidjson::Value& v = jsonItem(document, "armature_data", i);
    if (!v.IsObject()) continue;
    if (ArmatureData* armature = decodeJsonArmature(v, dataInfo)) addArmature(armature, dataInfo);
  }
  for (int i = 0, n = jsonCount(document, "animation_data"); i < n; ++i) {
    const rapidjson::Value& v = jsonItem(document, "animation_data", i);
    if (!v.IsObject()) continue;
    if (AnimationData* animation = decodeJsonAnimation(v, dataInfo))
      addAnimation(animation, dataInfo);
  }
  for (int i = 0, n = jsonCount(document, "texture_data"); i < n; ++i) {
    const rapidjson::Value& v = jsonItem(document, "texture_data", i);
    if (!v.IsObject()) continue;
    if (TextureData* texture = decodeJsonTexture(v)) addTexture(texture, dataInfo);
  }

  if (!autoLoadSprites(dataInfo)) return;
  for (int i = 0, n = jsonCount(document, "config_file_path"); i < n; ++i) {
    const char* entry = dict().getStringValueFromArray_json(document, "config_file_path", i);
    if (!entry) break;
    const std::string name = sheetName(entry);
    if (name.empty()) continue;  // no extension to replace
    if (dataInfo->asyncStruct) {
      dataInfo->configFileQueue.push(name);
      continue;
    }
    const std::string plist = dataInfo->baseFilePath + name + ".plist";
    const std::string image = dataInfo->baseFilePath + name + ".png";
    if (isSpriteSheet(plist, image))
      dataManager()->addSpriteFrameFromFile(plist, image, dataInfo->filename);
  }
}

void DataReaderHelper::addDataFromBinaryCache(const char* data, size_t size,
                                              DataInfo* dataInfo) {
  BinLoader loader;
  if (!data || !loader.ReadBinBuff(reinterpret_cast<const unsigned char*>(data), size)) return;
  const BinNode root{&loader, loader.GetRootNode()};
  if (!root.isObject()) return;

  dataInfo->contentScale = 1.0f;
  for (int i = 0; i < root.count(); ++i) {
    const BinNode m = root.child(i);
    if (m.is("content_scale")) {
      dataInfo->contentScale = m.number();
    } else if (m.is("armature_data")) {
      for (int k = 0; k < m.count(); ++k)
        if (ArmatureData* armature = decodeBinArmature(m.child(k), dataInfo))
          addArmature(armature, dataInfo);
    } else if (m.is("animation_data")) {
      for (int k = 0; k < m.count(); ++k)
        if (AnimationData* animation = decodeBinAnimation(m.child(k), dataInfo))
          addAnimation(animation, dataInfo);
    } else if (m.is("texture_data")) {
      for (int k = 0; k < m.count(); ++k)
        if (TextureData* texture = decodeBinTexture(m.child(k))) addTexture(texture, dataInfo);
    }
  }

  if (!autoLoadSprites(dataInfo)) return;
  for (int i = 0; i < root.count(); ++i) {
    const BinNode m = root.child(i);
    if (!m.is("config_file_path")) continue;
    for (int k = 0; k < m.count(); ++k) {
      const std::string name = sheetName(m.child(k).value());
      if (name.empty()) continue;  // no extension to replace
      if (dataInfo->asyncStruct) {
        dataInfo->configFileQueue.push(name);
      } else {
        dataManager()->addSpriteFrameFromFile(dataInfo->baseFilePath + name + ".plist",
                                          dataInfo->baseFilePath + name + ".png",
                                          dataInfo->filename);
      }
    }
  }
}

}  // namespace studio
