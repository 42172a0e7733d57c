/*
 * Parses one JSON text and builds reference-counted records from it, which go to the data manager.
 * addDataFromJsonCache drives nested decoders, each returning one record for its caller to attach
 * and release; a record that cannot be allocated is skipped and reading goes on. The DataInfo
 * carries state between the steps: the content scale is set before any decoding, and each armature
 * sets the file version by which its bones and the later animations are read, so armatures must
 * come before animations. Sprite sheets come last and are loaded at once or, for an asynchronous
 * request, queued by name.
 */
#include "engine/editor-support/armature/DataReaderHelper.h"

#include <string>

#include <rapidjson/document.h>

#include "engine/base/JsonParse.h"
#include "engine/base/Value.h"
#include "engine/editor-support/DictionaryHelper.h"
#include "engine/editor-support/armature/DataReaderHelperInternal.h"
#include "engine/platform/FileUtils.h"

// The decoder of the JSON format: armatures, animations, textures and the sprite sheets
// the file names.
namespace studio {

using namespace dataReader;

namespace {

DictionaryHelper& dict() { return *DictionaryHelper::getInstance(); }

// A position: the value times the read scale, then times the content scale.
float jsonPosition(const rapidjson::Value& json, const char* key, const DataInfo* info) {
  // A stored 10 with a read scale of 1 and a content scale of 2 gives 20. Texture sizes, pivots
  // and contour vertices do not pass through here and stay as stored.
  return dict().getFloatValue_json(json, key) * DataReaderHelper::getPositionReadScale() *
         info->contentScale;
}

// A channel the file leaves out reads as 255, so a colour with only "a" keeps full red, green and
// blue. The flag is raised even if no channel is present.
void readJsonColor(const rapidjson::Value& color, BaseData* node) {
  node->a = dict().getIntValue_json(color, "a", 255);
  node->r = dict().getIntValue_json(color, "r", 255);
  node->g = dict().getIntValue_json(color, "g", 255);
  node->b = dict().getIntValue_json(color, "b", 255);
  node->useColorInfo = true;
}

// Fills the fields that bones and frames share. Skews are kept as read, unlike in the XML decoder,
// which converts them from degrees; a missing scale reads as 1 so that the node keeps its size.
void readJsonNode(const rapidjson::Value& json, BaseData* node, const DataInfo* info) {
  node->x = jsonPosition(json, "x", info);
  node->y = jsonPosition(json, "y", info);
  node->zOrder = dict().getIntValue_json(json, "z");
  node->skewX = dict().getFloatValue_json(json, "kX");
  node->skewY = dict().getFloatValue_json(json, "kY");
  node->scaleX = dict().getFloatValue_json(json, "cX", 1.0f);
  node->scaleY = dict().getFloatValue_json(json, "cY", 1.0f);
  // The version is that of the armature decoded last. Below 1.1, a value that is not an array
  // keeps the record's own colour, because only an array has a first element to take.
  if (info->fileVersion >= 1.1f) {
    if (dict().checkObjectExist_json(json, "color"))
      readJsonColor(dict().getSubDictionary_json(json, "color"), node);
  } else if (json.IsArray() && !json.Empty()) {
    // The older layout: the colour is the value's first element.
    readJsonColor(dict().getSubDictionary_json(json, 0), node);
  }
}

// Turns a null text into an empty string, since a std::string must not be built from a null
// pointer.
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

// Picks the record class from the type number and returns it with one reference that the caller
// must release. A type that is none of the named ones still gets a sprite record, but without a
// name or skin.
DisplayData* decodeJsonDisplay(const rapidjson::Value& json, const DataInfo* info) {
  const int type = dict().getIntValue_json(json, "displayType");
  DisplayData* display = nullptr;
  if (type == CS_DISPLAY_PARTICLE) {
    display = newRecord<ParticleDisplayData>();
    if (!display) return nullptr;
    if (const char* plist = dict().getStringValue_json(json, "plist")) {
      // An asynchronous request carries its own base path, so that one is preferred. The two parts
      // are joined as they are, "fx/" and "fire.plist" giving "fx/fire.plist", so the base has to
      // end in its separator.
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
      // The first element of an array is the skin; a null one, an empty array or a value
      // that is not an array leaves the defaults.
      const rapidjson::Value& skin = jsonItem(json, "skin_data", 0);
      if (dict().checkObjectExist_json(skin)) {
        BaseData& s = sprite->skinData;
        s.x = jsonPosition(skin, "x", info);
        s.y = jsonPosition(skin, "y", info);
        s.scaleX = dict().getFloatValue_json(skin, "cX", 1.0f);
        s.scaleY = dict().getFloatValue_json(skin, "cY", 1.0f);
        s.skewX = dict().getFloatValue_json(skin, "kX", 1.0f);
        s.skewY = dict().getFloatValue_json(skin, "kY", 1.0f);
      }
    }
    display = sprite;
  }
  // The number from the file is stored last and replaces whatever the record's constructor chose,
  // so an unnamed type survives as read.
  display->displayType = type;
  return display;
}

// Besides building the armature it writes to the DataInfo, so it has an effect on everything
// decoded after it. A file without a version counts as 0.1 and takes the branches for old layouts.
ArmatureData* decodeJsonArmature(const rapidjson::Value& json, DataInfo* info) {
  ArmatureData* armature = newRecord<ArmatureData>();
  if (!armature) return nullptr;
  armature->name = jsonText(json, "name");
  armature->dataVersion = dict().getFloatValue_json(json, "version", 0.1f);
  // Has to precede the bone loop, because readJsonNode looks at this version to find the colour of
  // each bone.
  info->fileVersion = armature->dataVersion;
  for (int i = 0, n = jsonCount(json, "bone_data"); i < n; ++i) {
    const rapidjson::Value& b = jsonItem(json, "bone_data", i);
    BoneData* bone = newRecord<BoneData>();
    if (!bone) continue;
    readJsonNode(b, bone, info);
    bone->name = jsonText(b, "name");
    bone->parentName = jsonText(b, "parent");
    for (int d = 0, m = jsonCount(b, "display_data"); d < m; ++d) {
      const rapidjson::Value& dv = jsonItem(b, "display_data", d);
      if (DisplayData* display = decodeJsonDisplay(dv, info)) {
        // The bone gets the display first and the decoder's reference is dropped after; the other
        // order could destroy the record before it is attached.
        bone->addDisplayData(display);
        display->release();
      }
    }
    armature->addBoneData(bone);
    bone->release();
  }
  return armature;
}

// Decodes one key frame. Its place in time depends on the version: old files give a duration,
// which decodeJsonMovement turns into an index once the whole track is read, and newer ones give
// the index directly.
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
    // The count is set only once the array exists, so a failed allocation leaves the frame without
    // parameters instead of with a count that points at nothing.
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
  // Without "dr" both the duration and the scale keep the record's defaults, and an "sc" in the
  // file is not looked at.
  if (dict().checkObjectExist_json(json, "dr")) {
    movement->duration = dict().getIntValue_json(json, "dr");
    movement->scale = dict().getFloatValue_json(json, "sc", 1.0f);
  }
  for (int i = 0, n = jsonCount(json, "mov_bone_data"); i < n; ++i) {
    const rapidjson::Value& mb = jsonItem(json, "mov_bone_data", i);
    MovementBoneData* bone = newRecord<MovementBoneData>();
    if (!bone) continue;
    bone->name = jsonText(mb, "name");
    bone->delay = dict().getFloatValue_json(mb, "dl");
    for (int f = 0, m = jsonCount(mb, "frame_data"); f < m; ++f) {
      const rapidjson::Value& fv = jsonItem(mb, "frame_data", f);
      if (FrameData* frame = decodeJsonFrame(fv, info)) {
        bone->addFrameData(frame);
        frame->release();
      }
    }
    // The order of these steps matters. The closing frame sits at the track's duration, which
    // indexFramesByDuration works out first, and it copies the last frame, so the skews must be
    // unwrapped before the copy is made.
    const bool old = info->fileVersion < kVersionCombinedRelative;
    if (old) indexFramesByDuration(bone);
    if (info->fileVersion < 1.0f) unwrapRotations(bone);
    if (old) addClosingFrame(bone);
    // A later track of a bone replaces it; one without frames is stored too (the player
    // hides its bone).
    movement->addMovementBoneData(bone);
    bone->release();
  }
  return movement;
}

// Reads the movements with the file version left in the DataInfo by the armatures. Unlike the XML
// decoder it does not look the armature up, so an animation without one is still decoded.
AnimationData* decodeJsonAnimation(const rapidjson::Value& json, const DataInfo* info) {
  AnimationData* animation = newRecord<AnimationData>();
  if (!animation) return nullptr;
  animation->name = jsonText(json, "name");
  for (int i = 0, n = jsonCount(json, "mov_data"); i < n; ++i) {
    const rapidjson::Value& mv = jsonItem(json, "mov_data", i);
    if (MovementData* movement = decodeJsonMovement(mv, info)) {
      animation->addMovement(movement);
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
    ContourData* contour = newRecord<ContourData>();
    if (!contour) continue;
    // Vertices are added from last to first, so a stored A, B, C becomes C, B, A. An empty list
    // starts at -1 and adds nothing.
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
  // Both files are checked before the plist is parsed, so a missing one costs no parsing. A
  // particle description is recognised by its "particleLifespan" key.
  auto* files = ge::FileUtils::getInstance();
  if (!files->fileExists(plist) || !files->fileExists(image)) return false;
  return files->getValueMapFromFile(plist).count("particleLifespan") == 0;
}

}  // namespace

// Entry point for one JSON text. The DataInfo is both input, with paths and request, and output,
// with scale, version and queued sheet names.
void DataReaderHelper::addDataFromJsonCache(const std::string& json, DataInfo* dataInfo) {
  // Skips a UTF-8 byte order mark, so parsing starts at byte 3 when it is present. A text shorter
  // than three bytes compares as different and starts at 0.
  size_t start = json.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  rapidjson::Document document;
  // A text that does not parse reads as an empty document: nothing is added.
  if (!ge::parseJson(document, json.data() + start, json.size() - start)) {
    // Resets the scale so that a value from before does not outlive a failed read.
    dataInfo->contentScale = 1.0f;
    return;
  }

  // Must be read before the armatures and animations, whose positions are multiplied by it.
  dataInfo->contentScale = dict().getFloatValue_json(document, "content_scale", 1.0f);
  for (int i = 0, n = jsonCount(document, "armature_data"); i < n; ++i) {
    const rapidjson::Value& v = jsonItem(document, "armature_data", i);
    if (ArmatureData* armature = decodeJsonArmature(v, dataInfo)) addArmature(armature, dataInfo);
  }
  for (int i = 0, n = jsonCount(document, "animation_data"); i < n; ++i) {
    const rapidjson::Value& v = jsonItem(document, "animation_data", i);
    if (AnimationData* animation = decodeJsonAnimation(v, dataInfo))
      addAnimation(animation, dataInfo);
  }
  for (int i = 0, n = jsonCount(document, "texture_data"); i < n; ++i) {
    const rapidjson::Value& v = jsonItem(document, "texture_data", i);
    if (TextureData* texture = decodeJsonTexture(v)) addTexture(texture, dataInfo);
  }

  if (!autoLoadSprites(dataInfo)) return;
  for (int i = 0, n = jsonCount(document, "config_file_path"); i < n; ++i) {
    const char* entry = dict().getStringValueFromArray_json(document, "config_file_path", i);
    // An entry that yields no text ends the whole list, while one without an extension is merely
    // passed over.
    if (!entry) break;
    std::string name;
    if (!sheetName(entry, &name)) continue;  // no extension to replace
    // For an asynchronous request only the bare name is queued, without base path or extension; no
    // file is checked or loaded here.
    if (dataInfo->asyncStruct) {
      dataInfo->configFileQueue.push(name);
      continue;
    }
    // An entry "hero0.png" under the base "res/" leads to "res/hero0.plist" and "res/hero0.png",
    // whichever extension the entry had.
    const std::string plist = dataInfo->baseFilePath + name + ".plist";
    const std::string image = dataInfo->baseFilePath + name + ".png";
    if (isSpriteSheet(plist, image))
      dataManager()->addSpriteFrameFromFile(plist, image, dataInfo->filename);
  }
}

}  // namespace studio
