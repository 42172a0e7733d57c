// Headless. One iteration is one frame of 1/60 s of a chain of 50 bones, each turning
// between two keys and showing one skin: through the armature (movement step, tweens, bone
// transforms, skin quads as drawing fills them), and through a loop that composes the same
// 50 transforms from the same angles and fills the same quads (the reference).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/base/PoolManager.h"
#include "engine/editor-support/armature/Armature.h"
#include "engine/editor-support/armature/ArmatureAnimation.h"
#include "engine/editor-support/armature/ArmatureDataManager.h"
#include "engine/editor-support/armature/ArmatureDatas.h"
#include "engine/editor-support/armature/Bone.h"
#include "engine/editor-support/armature/Skin.h"
#include "engine/math/AffineTransform.h"
#include "engine/renderer/RenderTypes.h"

namespace {

constexpr int kBones = 50;
constexpr int kDuration = 61;
constexpr float kFrame = 1.0f / 60.0f;

studio::Armature* makeArmature() {
  ge::PoolManager::getInstance();
  auto* armatureData = studio::ArmatureData::create();
  armatureData->name = "chain";
  auto* animationData = studio::AnimationData::create();
  animationData->name = "chain";
  auto* movement = studio::MovementData::create();
  movement->name = "swing";
  movement->duration = kDuration;
  movement->loop = true;
  for (int i = 0; i < kBones; ++i) {
    auto* bone = studio::BoneData::create();
    bone->name = "b" + std::to_string(i);
    if (i > 0) bone->parentName = "b" + std::to_string(i - 1);
    bone->addDisplayData(studio::SpriteDisplayData::create());
    armatureData->addBoneData(bone);
    auto* track = studio::MovementBoneData::create();
    track->name = bone->name;
    for (int k = 0; k < 2; ++k) {
      auto* key = studio::FrameData::create();
      key->frameIndex = k * (kDuration - 1);
      key->x = 10;
      key->skewX = k * 0.5f;
      key->skewY = -k * 0.5f;
      track->addFrameData(key);
    }
    movement->addMovementBoneData(track);
  }
  animationData->addMovement(movement);
  auto* manager = studio::ArmatureDataManager::getInstance();
  manager->addArmatureData("chain", armatureData);
  manager->addAnimationData("chain", animationData);
  studio::Armature* armature = studio::Armature::create("chain");
  armature->retain();
  armature->getAnimation()->play("swing");
  return armature;
}

void BM_ArmatureFrame(benchmark::State& state) {
  studio::Armature* armature = makeArmature();
  std::vector<studio::Skin*> skins;
  for (int i = 0; i < kBones; ++i) {
    auto* skin = static_cast<studio::Skin*>(
        armature->getBone("b" + std::to_string(i))->getDisplayRenderNode());
    skin->setTextureRect(ge::Rect(0, 0, 16, 8));
    skins.push_back(skin);
  }
  for (auto _ : state) {
    armature->update(kFrame);
    for (studio::Skin* skin : skins) skin->updateTransform();
    benchmark::DoNotOptimize(skins.back()->getQuad());
  }
  armature->release();
  studio::ArmatureDataManager::destroyInstance();
}
BENCHMARK(BM_ArmatureFrame);

// The same angles, transforms and quads without the armature.
void BM_ComposeAndFillReference(benchmark::State& state) {
  std::vector<ge::AffineTransform> world(kBones);
  std::vector<ge::V3F_C4B_T2F_Quad> quads(kBones);
  float frame = 0;
  for (auto _ : state) {
    frame = std::fmod(frame + 1, static_cast<float>(kDuration - 1));
    float angle = 0.5f * frame / (kDuration - 1);
    for (int i = 0; i < kBones; ++i) {
      float c = std::cos(angle), s = std::sin(angle);
      ge::AffineTransform local = ge::AffineTransformMake(c, -s, s, c, 10, 0);
      world[i] = i ? ge::AffineTransformConcat(local, world[i - 1]) : local;
      const ge::AffineTransform& t = world[i];
      ge::V3F_C4B_T2F_Quad& q = quads[i];
      q.bl.vertices = ge::Vec3(t.tx, t.ty, 0);
      q.br.vertices = ge::Vec3(16 * t.a + t.tx, 16 * t.b + t.ty, 0);
      q.tr.vertices = ge::Vec3(16 * t.a + 8 * t.c + t.tx, 16 * t.b + 8 * t.d + t.ty, 0);
      q.tl.vertices = ge::Vec3(8 * t.c + t.tx, 8 * t.d + t.ty, 0);
    }
    benchmark::DoNotOptimize(quads.back());
  }
}
BENCHMARK(BM_ComposeAndFillReference);

}  // namespace
