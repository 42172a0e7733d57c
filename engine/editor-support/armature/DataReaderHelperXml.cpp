/*
 * Parses one XML text and builds armature, animation and texture records for the data manager. The
 * root's version is read first, because it selects the attribute names for positions and pivots.
 * Armatures are registered next, since an animation looks up its armature by name to learn the
 * parent of each bone. Each bone track is then decoded alongside the raw track of its parent, so
 * that every frame can be transformed against the parent frame covering its start. Values change
 * convention on the way: y is negated and degrees become radians.
 */
#include "engine/editor-support/armature/DataReaderHelper.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <string>

#include <tinyxml2.h>

#include "engine/editor-support/armature/DataReaderHelperInternal.h"
#include "engine/editor-support/armature/TransformHelp.h"

// The decoder of the XML format: armatures, animations and texture atlases.
namespace studio {

using namespace dataReader;

namespace {

// Reads the tween easing. A missing or non-numeric text gives the default, except "NaN", which
// gives 0 and is tested before the number is parsed. A stored 2 becomes 3; other numbers pass
// unchanged.
int xmlEasing(const tinyxml2::XMLElement* e, int def) {
  const char* text = e->Attribute("twE");
  if (!text) return def;
  if (std::string(text) == "NaN") return 0;
  int v = 0;
  if (e->QueryIntAttribute("twE", &v) != tinyxml2::XML_SUCCESS) return def;
  return v == 2 ? 3 : v;
}

// The pointer refers to the document's own memory or to an empty literal, so callers copy it into
// a string if it is to outlast the document.
const char* xmlText(const tinyxml2::XMLElement* e, const char* name) {
  const char* text = e->Attribute(name);
  return text ? text : "";
}

BoneData* decodeXmlBone(const tinyxml2::XMLElement* e) {
  BoneData* bone = newRecord<BoneData>();
  if (!bone) return nullptr;
  bone->name = xmlText(e, "name");
  bone->parentName = xmlText(e, "parent");
  // A failed tinyxml2 query leaves its target untouched, so a missing "z" keeps the record's
  // default. Most reads in this decoder rely on that.
  e->QueryIntAttribute("z", &bone->zOrder);
  for (auto* d = e->FirstChildElement("d"); d; d = d->NextSiblingElement("d")) {
    int isArmature = 0;
    d->QueryIntAttribute("isArmature", &isArmature);
    // The cast gives both branches of the conditional one common pointer type. The flag alone
    // chooses the class; any nonzero value means an armature.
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
    // A bone without a name is not attached. The release below runs in both cases and then frees
    // such a bone.
    if (!bone->name.empty()) armature->addBoneData(bone);
    bone->release();
  }
  return armature;
}

// From version 2.0 the position is stored under the "ge_" names. A missing coordinate leaves the
// caller's value, so both must be initialised beforehand.
void readXmlPosition(const tinyxml2::XMLElement* e, const DataInfo* info, float* x, float* y) {
  const bool v2 = info->xmlVersion >= 2.0f;
  e->QueryFloatAttribute(v2 ? "ge_x" : "x", x);
  e->QueryFloatAttribute(v2 ? "ge_y" : "y", y);
}

// Decodes one frame; parent is the raw frame element of the parent bone's track that is in force
// at this frame's start, or null for a bone without one. The caller owns the returned reference
// and sets the frame index.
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
  frame->x = x * DataReaderHelper::getPositionReadScale();
  // The y axis is turned over: a stored (10, 20) at a read scale of 1 becomes (10, -20).
  frame->y = -(y * DataReaderHelper::getPositionReadScale());
  e->QueryFloatAttribute("cX", &frame->scaleX);
  e->QueryFloatAttribute("cY", &frame->scaleY);
  e->QueryFloatAttribute("kX", &kx);
  e->QueryFloatAttribute("kY", &ky);
  frame->skewX = kx * kDeg2Rad;
  // Only this skew changes sign: a kX of 90 becomes about 1.571 and a kY of 90 about -1.571.
  frame->skewY = ky * -kDeg2Rad;
  e->QueryIntAttribute("z", &frame->zOrder);
  e->QueryIntAttribute("dr", &frame->duration);
  e->QueryIntAttribute("dI", &frame->displayIndex);
  e->QueryFloatAttribute("twR", &frame->tweenRotate);
  frame->tweenEasing = xmlEasing(e, frame->tweenEasing);
  e->QueryBoolAttribute("tweenFrame", &frame->tweenEnabled);
  int blend = 0;
  // Without "bd" the record's default blending stays; a number with no case of its own takes the
  // last pair.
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
    // Each channel is its offset plus 2.55 for each percent. An "a" of 100 with an "aM" of 10
    // gives 100 + 25.5 = 125.5, stored as 125. The result may lie outside 0 to 255, as only the
    // int range is enforced.
    for (int i = 0; i < 4; ++i) {
      ct->QueryIntAttribute(offsetNames[i], &offset[i]);
      ct->QueryIntAttribute(percentNames[i], &percent[i]);
      // In double precision, truncated; a sum past the int range is held at its end.
      const double v = std::trunc(static_cast<double>(offset[i]) + percent[i] * 2.55);
      *channels[i] = static_cast<int>(std::clamp<double>(v, INT32_MIN, INT32_MAX));
    }
    // Set whenever the element exists, even if it carries no attributes.
    frame->useColorInfo = true;
  }
  if (parent) {
    // The helper holds the parent's frame in the same convention as the child's, with y and the
    // second skew negated and angles in radians; mixed signs would make the transform below
    // meaningless.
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

// Decodes one bone's track. Frames in the XML give durations only, so a running total supplies
// their start indices and the track's duration. The parent's track is read as raw elements, so it
// need not have been decoded earlier.
MovementBoneData* decodeXmlMovementBone(const tinyxml2::XMLElement* e,
                                        const tinyxml2::XMLElement* parent,
                                        const DataInfo* info) {
  MovementBoneData* bone = newRecord<MovementBoneData>();
  if (!bone) return nullptr;
  bone->name = xmlText(e, "name");
  e->QueryFloatAttribute("sc", &bone->scale);
  float delay = 0;
  // A positive delay is stored less one, 0.25 becoming -0.75; zero and negative values are kept,
  // and a missing one leaves the default.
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
    // Advances to the parent frame whose span holds the child's start. With parent durations 10
    // and 5 and child durations 4, 8 and 3, the children start at 0, 4 and 12; the first two use
    // the parent's span 0 to 10, the third the span 10 to 15. The index never goes back, and once
    // the parent frames run out the last one stays chosen.
    while (parentIndex < parentFrames.size() &&
           (!chosen || total < parentStart || total >= parentStart + parentLength)) {
      chosen = parentFrames[parentIndex++];
      parentStart += parentLength;
      int length = 0;
      // A parent frame without a readable duration takes over the length of the one before it.
      if (chosen->QueryIntAttribute("dr", &length) == tinyxml2::XML_SUCCESS) parentLength = length;
    }
    FrameData* frame = decodeXmlFrame(f, chosen, info);
    if (!frame) continue;
    // The index is taken before the frame's own duration is added: durations 4, 8 and 3 give
    // indices 0, 4 and 12 and a track duration of 15. The total is kept in a wider type and
    // clamped, so a long sum cannot overflow the index.
    frame->frameIndex = static_cast<int>(std::clamp<long long>(total, INT32_MIN, INT32_MAX));
    total += frame->duration;
    bone->duration = static_cast<float>(total);
    bone->addFrameData(frame);
    frame->release();
  }
  // Skews are unwrapped first so that the closing copy of the last frame carries the adjusted
  // values.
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

  for (auto* b = e->FirstChildElement("b"); b;) {
    const std::string name = xmlText(b, "name");
    // A second track of a bone is passed over to the next element, whatever its name.
    if (!name.empty() && movement->getMovementBoneData(name)) {
      b = b->NextSiblingElement();
      continue;
    }
    const tinyxml2::XMLElement* element = b;
    // Moves on before the checks below, so that each continue proceeds to the next track instead
    // of repeating this one.
    b = b->NextSiblingElement("b");
    if (name.empty()) continue;  // a track names its bone
    const tinyxml2::XMLElement* parent = nullptr;
    // A bone the armature does not know, or one without a parent name, gets no parent track, and
    // its frames stay as read. The same holds when the parent has no track in this movement.
    if (BoneData* boneData = armature->getBoneData(name); boneData && !boneData->parentName.empty()) {
      for (auto* p = e->FirstChildElement("b"); p; p = p->NextSiblingElement("b"))
        if (boneData->parentName == xmlText(p, "name")) {
          parent = p;
          break;
        }
    }
    MovementBoneData* bone = decodeXmlMovementBone(element, parent, info);
    if (!bone) continue;
    // A track without frames has nothing to play.
    if (!bone->frameList.empty()) movement->addMovementBoneData(bone);
    bone->release();
  }
  return movement;
}

// The armature belongs to the data manager and is only borrowed, so it is not released here. A
// null result means there is nothing to add.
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
    // Movements without a name are dropped in the same way as nameless bones.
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
      // Vertices keep the document's order, and their y is negated like that of the frames.
      contour->addVertex(ge::Vec2(x, -y));
    }
    texture->addContourData(contour);
    contour->release();
  }
  return texture;
}

}  // namespace

void DataReaderHelper::addDataFromCache(const std::string& xml, DataInfo* dataInfo) {
  tinyxml2::XMLDocument document;
  // A text that fails to parse leaves the data manager and the DataInfo as they were.
  if (document.Parse(xml.c_str()) != tinyxml2::XML_SUCCESS) return;
  const tinyxml2::XMLElement* root = document.RootElement();
  if (!root) return;
  // A root without a version keeps the value already in the DataInfo.
  root->QueryFloatAttribute("version", &dataInfo->xmlVersion);

  if (auto* armatures = root->FirstChildElement("armatures"))
    for (auto* e = armatures->FirstChildElement("armature"); e;
         e = e->NextSiblingElement("armature"))
      if (ArmatureData* armature = decodeXmlArmature(e)) {
        // An armature is known by its name only.
        if (armature->name.empty())
          armature->release();
        else
          addArmature(armature, dataInfo);
      }
  // An animation whose armature is not registered yields null and is skipped, while the remaining
  // ones are still read.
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

}  // namespace studio
