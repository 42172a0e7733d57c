/*
 * Turns a loaded binary tree into armature, animation and texture records. The entry point opens
 * the buffer, walks the root members in file order and hands finished records to the manager; a
 * second walk then loads the sprite sheets or, in an asynchronous load, queues their names. The
 * decoders nest as the data does, each returning a record its caller owns, or null. What they
 * share travels in the data info: the content scale applies to positions, and the version of the
 * armature last decoded selects between old and new layouts.
 */
#include "engine/editor-support/armature/DataReaderHelper.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/base/Utils.h"
#include "engine/editor-support/BinLoader.h"
#include "engine/editor-support/armature/DataReaderHelperInternal.h"

// The decoder of the binary format (a binary studio image): armatures, animations,
// textures and the sprite sheets the file names.
namespace studio {

using namespace dataReader;

namespace {

// One node of a loaded image with its loader: members, names and value texts.
struct BinNode {
  // Neither pointer is owned. A null node stands for a missing member, for which the accessors
  // give no members and empty texts.
  const BinLoader* loader;
  const stExpBinNode* node;

  int count() const { return node ? node->GetChildNum() : 0; }
  BinNode child(int i) const {
    const stExpBinNode* children = node ? node->GetChildArray(loader) : nullptr;
    // An index out of range gives an empty node, so chains such as record.child(2).child(0) need
    // no checks between steps.
    return {loader, children && i >= 0 && i < count() ? children + i : nullptr};
  }
  const char* name() const { return node ? node->GetName(loader) : ""; }
  const char* value() const { return node ? node->GetValue(loader) : ""; }
  bool is(const char* key) const { return node && std::strcmp(name(), key) == 0; }
  bool isObject() const { return node && node->GetType(loader) == 3; }
  float number() const { return static_cast<float>(real()); }
  /// The value as the conversion gives it, for products narrowed once.
  double real() const { return ge::utils::atof(value()); }
  int integer() const { return std::atoi(value()); }
};

// The channels are stored alpha first. Anything other than an object of four members leaves the
// node's colour as it is.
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
  // The product is formed in double and rounded to float once; rounding the value first and the
  // product again could change the last bits.
  if (m.is("x")) node->x = static_cast<float>(m.real() * info->contentScale);
  else if (m.is("y")) node->y = static_cast<float>(m.real() * info->contentScale);
  else if (m.is("z")) node->zOrder = m.integer();
  else if (m.is("kX")) node->skewX = m.number();
  else if (m.is("kY")) node->skewY = m.number();
  else if (m.is("cX")) node->scaleX = m.number();
  else if (m.is("cY")) node->scaleY = m.number();
  else if (m.is("color")) {
    // The key counts as read for older files too, though its value is ignored there;
    // readBinOldColor supplies their colour.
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
  // The first member is taken by position, whatever its name. Without members of its own it holds
  // no colour, and useColorInfo stays as it was.
  if (first.count() == 0) return;
  readBinColor(first, node);
  node->useColorInfo = true;
}

DisplayData* decodeBinDisplay(const BinNode& record, const DataInfo* info) {
  // The layout goes by position: for a sprite the name comes first, displayType second and the
  // skin list third. A record whose second member has another name is dropped.
  if (record.count() < 2 || !record.child(1).is("displayType")) return nullptr;
  const int type = record.child(1).integer();
  DisplayData* display = nullptr;
  if (type == CS_DISPLAY_SPRITE) {
    auto* sprite = newRecord<SpriteDisplayData>();
    if (!sprite) return nullptr;
    sprite->displayName = record.child(0).value();
    const BinNode skin = record.child(2).child(0);
    const float readScale = DataReaderHelper::getPositionReadScale();
    for (int i = 0; i < skin.count(); ++i) {
      const BinNode m = skin.child(i);
      BaseData& s = sprite->skinData;
      // Skin offsets take the position read scale on top of the content scale, unlike the
      // positions in readBinNodeKey: 10 with a read scale of 0.5 and a content scale of 3 becomes
      // 15.
      if (m.is("x")) s.x = static_cast<float>(m.real() * readScale * info->contentScale);
      else if (m.is("y")) s.y = static_cast<float>(m.real() * readScale * info->contentScale);
      else if (m.is("cX")) s.scaleX = m.number();
      else if (m.is("cY")) s.scaleY = m.number();
      else if (m.is("kX")) s.skewX = m.number();
      else if (m.is("kY")) s.skewY = m.number();
    }
    display = sprite;
  } else if (type == CS_DISPLAY_ARMATURE) {
    display = newRecord<ArmatureDisplayData>();
    if (!display) return nullptr;
    // The record's own value text, not its first member.
    display->displayName = record.value();
  } else if (type == CS_DISPLAY_PARTICLE) {
    display = newRecord<ParticleDisplayData>();
    if (!display) return nullptr;
    // The plist text is joined to the data file's folder: "fx/" and "fire.plist" give
    // "fx/fire.plist".
    const std::string& base =
        info->asyncStruct ? info->asyncStruct->baseFilePath : info->baseFilePath;
    for (int i = 0; i < record.count(); ++i)
      if (record.child(i).is("plist")) display->displayName = base + record.child(i).value();
  } else {
    // An unknown type still gets a record, which keeps its place among the bone's displays and
    // carries the type read.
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
  // Version, name and bones are found at positions 1, 2 and 3. The version must be stored before
  // the bones are decoded, because readBinNodeKey picks the colour layout by it, and it stays in
  // info for the animations that follow.
  armature->dataVersion = record.child(1).number();
  info->fileVersion = armature->dataVersion;
  armature->name = record.child(2).value();
  const BinNode bones = record.child(3);
  for (int i = 0; i < bones.count(); ++i) {
    BoneData* bone = decodeBinBone(bones.child(i), info);
    if (!bone) continue;
    armature->addBoneData(bone);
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
      // Older files give a frame's length and newer ones its index; the key of the other kind is
      // skipped. indexFramesByDuration later turns the lengths into indexes.
      if (info->fileVersion < kVersionCombinedRelative) frame->duration = m.integer();
    } else if (m.is("fi")) {
      if (info->fileVersion >= kVersionCombinedRelative) frame->frameIndex = m.integer();
    } else if (m.is("twEP") && m.count() > 0) {
      // A repeated key replaces the earlier parameters. The count is zeroed before allocating, so
      // a failed allocation leaves a null array with a count of 0.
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
  // This has to run before addClosingFrame, which places its copy at the track duration computed
  // here.
  if (old) indexFramesByDuration(bone);
  // This step has its own version limit: files from 1.0 on keep their rotations as written, full
  // turns included.
  if (info->fileVersion < 1.0f) unwrapRotations(bone);
  if (old) addClosingFrame(bone);
  return bone;
}

MovementData* decodeBinMovement(const BinNode& record, const DataInfo* info) {
  MovementData* movement = newRecord<MovementData>();
  if (!movement) return nullptr;
  for (int i = 0; i < record.count(); ++i) {
    const BinNode m = record.child(i);
    // For lp, only the exact text "1" makes the movement loop; other texts, "true" included, turn
    // looping off.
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
        // A later track of a bone replaces it; one without frames is stored too (the
        // player hides its bone).
        movement->addMovementBoneData(bone);
        bone->release();
      }
  }
  return movement;
}

AnimationData* decodeBinAnimation(const BinNode& record, const DataInfo* info) {
  AnimationData* animation = newRecord<AnimationData>();
  if (!animation) return nullptr;
  for (int i = 0; i < record.count(); ++i) {
    const BinNode m = record.child(i);
    if (m.is("name")) animation->name = m.value();
    if (!m.is("mov_data")) continue;
    for (int v = 0; v < m.count(); ++v)
      if (MovementData* movement = decodeBinMovement(m.child(v), info)) {
        animation->addMovement(movement);
        movement->release();
      }
  }
  return animation;
}

// Works without the data info: sizes, pivots and outline points are stored as written, with no
// content scale applied.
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
          // Points are added from last to first, so a file order of A, B, C is stored as C, B, A.
          for (int v = vertex.count() - 1; v >= 0; --v) {
            const BinNode p = vertex.child(v);
            contour->addVertex(ge::Vec2(p.child(0).number(), p.child(1).number()));
          }
          // Only the first vertex member of an outline is used.
          break;
        }
        texture->addContourData(contour);
        contour->release();
      }
  }
  return texture;
}

}  // namespace

void DataReaderHelper::addDataFromBinaryCache(const char* data, size_t size,
                                              DataInfo* dataInfo) {
  // The nodes and their texts are read through this loader, so it has to live until both walks are
  // done.
  BinLoader loader;
  if (!data || !loader.ReadBinBuff(reinterpret_cast<const unsigned char*>(data), size)) return;
  const BinNode root{&loader, loader.GetRootNode()};
  if (!root.isObject()) return;

  // This value holds until the file gives its own. Members are handled in file order, so
  // content_scale affects the records that come after it.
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
  // A second walk, so that the records are with the manager before their sheets are loaded.
  for (int i = 0; i < root.count(); ++i) {
    const BinNode m = root.child(i);
    if (!m.is("config_file_path")) continue;
    for (int k = 0; k < m.count(); ++k) {
      std::string name;
      if (!sheetName(m.child(k).value(), &name)) continue;  // no extension to replace
      // For an asynchronous request this runs on the loading thread, so the name is left for
      // addDataAsyncCallBack, which loads the sheet on the main thread. An entry "hero0.plist" is
      // cut to "hero0" and loaded as hero0.plist with hero0.png.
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
