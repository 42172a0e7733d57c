/*
 * Builds the node for a display slot according to its record's type and keeps the shown node in
 * step with its bone. The add functions put a new copy of the given record into the slot and then
 * run the matching create function, which reads it back from there, so the record has to be set
 * first. Updates start from the bone's display manager: the render node is moved or stepped, then
 * the collider follows from the node's resulting transform. All state lives in the slot, the node
 * and the bone.
 */
#include "engine/editor-support/armature/DisplayFactory.h"

#include "engine/2d/ParticleSystemQuad.h"
#include "engine/editor-support/armature/Armature.h"
#include "engine/editor-support/armature/ArmatureDataManager.h"
#include "engine/editor-support/armature/ArmatureDatas.h"
#include "engine/editor-support/armature/Bone.h"
#include "engine/editor-support/armature/ColliderDetector.h"
#include "engine/editor-support/armature/DisplayManager.h"
#include "engine/editor-support/armature/Skin.h"
#include "engine/editor-support/armature/TransformHelp.h"
#include "engine/math/AffineTransform.h"

namespace studio {

void DisplayFactory::addDisplay(Bone* bone, DecorativeDisplay* decoDisplay,
                                DisplayData* displayData) {
  switch (displayData->displayType) {
    case CS_DISPLAY_SPRITE: addSpriteDisplay(bone, decoDisplay, displayData); break;
    case CS_DISPLAY_ARMATURE: addArmatureDisplay(bone, decoDisplay, displayData); break;
    case CS_DISPLAY_PARTICLE: addParticleDisplay(bone, decoDisplay, displayData); break;
    default: break;
  }
}

void DisplayFactory::createDisplay(Bone* bone, DecorativeDisplay* decoDisplay) {
  DisplayData* data = decoDisplay->getDisplayData();
  // A slot without a record counts as CS_DISPLAY_MAX and, like an unlisted type, gets no node. The
  // create functions below can therefore rely on a record being there.
  switch (data ? data->displayType : CS_DISPLAY_MAX) {
    case CS_DISPLAY_SPRITE: createSpriteDisplay(bone, decoDisplay); break;
    case CS_DISPLAY_ARMATURE: createArmatureDisplay(bone, decoDisplay); break;
    case CS_DISPLAY_PARTICLE: createParticleDisplay(bone, decoDisplay); break;
    default: break;
  }
}

void DisplayFactory::updateDisplay(Bone* bone, float dt, bool dirty) {
  DisplayManager* displays = bone->getDisplayManager();
  ge::Node* display = displays->getDisplayRenderNode();
  if (!display) return;
  switch (displays->getDisplayRenderNodeType()) {
    case CS_DISPLAY_SPRITE:
      // A skin has nothing that runs with time, so it is renewed just when dirty; particles and
      // armatures take dt and are stepped even while the bone rests.
      if (dirty) static_cast<Skin*>(display)->updateArmatureTransform();
      break;
    case CS_DISPLAY_PARTICLE: updateParticleDisplay(bone, display, dt); break;
    case CS_DISPLAY_ARMATURE: updateArmatureDisplay(bone, display, dt); break;
    default: display->setAdditionalTransform(&bone->getNodeToArmatureTransform()); break;
  }

  DecorativeDisplay* current = displays->getCurrentDecorativeDisplay();
  ColliderDetector* detector = current ? current->getColliderDetector() : nullptr;
  if (dirty && detector) updateColliders(bone, display, detector);
}

void DisplayFactory::updateColliders(Bone* bone, ge::Node* display, ColliderDetector* detector) {
  ge::Mat4 displayTransform = display->getNodeToParentTransform();
  ge::Vec2 anchor = ge::PointApplyTransform(display->getAnchorPointInPoints(), displayTransform);
  // The translation is replaced by the anchor's position in the parent, so the matrix maps the
  // origin to the anchor instead of the node's corner. Unrotated at scale 1, a translation of
  // (100, 50) and an anchor of (20, 10) points give (120, 60).
  displayTransform.m[12] = anchor.x;
  displayTransform.m[13] = anchor.y;
  Armature* armature = bone->getArmature();
  detector->updateTransform(armature ? armature->getNodeToParentTransform() * displayTransform
                                     : displayTransform);
}

void DisplayFactory::addSpriteDisplay(Bone* bone, DecorativeDisplay* decoDisplay,
                                      DisplayData* displayData) {
  auto* record = SpriteDisplayData::create();
  record->copy(displayData);
  decoDisplay->setDisplayData(record);
  createSpriteDisplay(bone, decoDisplay);
}

void DisplayFactory::createSpriteDisplay(Bone* bone, DecorativeDisplay* decoDisplay) {
  auto* record = static_cast<SpriteDisplayData*>(decoDisplay->getDisplayData());
  std::string name = DisplayData::changeDisplayToTexture(record->displayName);
  // A base name "arm" asks for the frame "arm.png"; an empty name gives a blank skin. When the
  // frame is not found, skin is null and the slot is still set, so it does not keep its former
  // node.
  Skin* skin = name.empty() ? Skin::create() : Skin::createWithSpriteFrameName(name + ".png");
  decoDisplay->setDisplay(skin);
  if (!skin) return;
  // Bone and anchor come before the skin data: setSkinData takes the node's transform, which
  // depends on the anchor, and combines it with the bone's.
  skin->setBone(bone);
  initSpriteDisplay(bone, decoDisplay, record->displayName, skin);
  if (Armature* armature = bone->getArmature()) {
    ArmatureData* data = armature->getArmatureData();
    // From this data version on, the record holds the skin's own placement; older or absent
    // armature data uses the bone's instead.
    if (data && data->dataVersion >= kVersionCombinedRelative)
      skin->setSkinData(record->skinData);
    else
      skin->setSkinData(*bone->getBoneData());
  }
}

void DisplayFactory::initSpriteDisplay(Bone* bone, DecorativeDisplay* decoDisplay,
                                       const std::string& displayName, Skin* skin) {
  ArmatureDataManager* manager = ArmatureDataManager::getInstance();
  TextureData* texture =
      manager ? manager->getTextureData(DisplayData::changeDisplayToTexture(displayName))
              : nullptr;
  if (!texture) return;
  skin->setAnchorPoint(ge::Vec2(texture->pivotX, texture->pivotY));
  if (!texture->contourDataList.empty()) {
    ColliderDetector* detector = ColliderDetector::create(bone);
    detector->addContourDataList(texture->contourDataList);
    decoDisplay->setColliderDetector(detector);
  }
}

void DisplayFactory::addArmatureDisplay(Bone* bone, DecorativeDisplay* decoDisplay,
                                        DisplayData* displayData) {
  auto* record = ArmatureDisplayData::create();
  record->copy(displayData);
  decoDisplay->setDisplayData(record);
  createArmatureDisplay(bone, decoDisplay);
}

void DisplayFactory::createArmatureDisplay(Bone* bone, DecorativeDisplay* decoDisplay) {
  decoDisplay->setDisplay(Armature::create(decoDisplay->getDisplayData()->displayName, bone));
}

void DisplayFactory::updateArmatureDisplay(Bone* /*bone*/, ge::Node* display, float dt) {
  if (!display) return;
  display->sortAllChildren();
  display->update(dt);
}

void DisplayFactory::addParticleDisplay(Bone* bone, DecorativeDisplay* decoDisplay,
                                        DisplayData* displayData) {
  auto* record = ParticleDisplayData::create();
  record->copy(displayData);
  decoDisplay->setDisplayData(record);
  createParticleDisplay(bone, decoDisplay);
}

void DisplayFactory::createParticleDisplay(Bone* bone, DecorativeDisplay* decoDisplay) {
  // A file that does not load leaves the slot without a display.
  auto* system = ge::ParticleSystemQuad::create(decoDisplay->getDisplayData()->displayName);
  if (system) {
    // Detached before setParent, so that the removal acts on a former parent and not on the
    // armature.
    system->removeFromParentAndCleanup(true);
    if (Armature* armature = bone->getArmature()) system->setParent(armature);
  }
  decoDisplay->setDisplay(system);
}

void DisplayFactory::updateParticleDisplay(Bone* bone, ge::Node* display, float dt) {
  BaseData key;
  TransformHelp::matrixToNode(bone->getNodeToArmatureTransform(), key);
  // Position and scale are taken from the bone's matrix; its rotation and skew are not passed on.
  // update comes last, so this step already runs at the new place.
  display->setPosition(ge::Vec2(key.x, key.y));
  display->setScaleX(key.scaleX);
  display->setScaleY(key.scaleY);
  display->update(dt);
}

}  // namespace studio
