// Headless. One iteration is one frame of 1/60 s of a chain of 50 bones, each turning
// between two keys and showing one skin: through the armature (movement step, tweens, bone
// transforms, skin quads as drawing fills them), and through a plain loop doing the same
// work (the reference): each bone's pose interpolated between its two keys, the sine and
// cosine of its angle, its transform composed with its parent's and its quad filled.
// The reference first checks that the two give the same quads.
#include <benchmark/benchmark.h>

#include <math.h>  // sincosf

#include <cmath>
#include <cstdio>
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

std::vector<studio::Skin*> skinsOf(studio::Armature* armature) {
  std::vector<studio::Skin*> skins;
  for (int i = 0; i < kBones; ++i) {
    auto* skin = static_cast<studio::Skin*>(
        armature->getBone("b" + std::to_string(i))->getDisplayRenderNode());
    skin->setTextureRect(ge::Rect(0, 0, 16, 8));
    skins.push_back(skin);
  }
  return skins;
}

// One frame each; not inlined, so that a profiler can count instructions per frame.
[[gnu::noinline]] void armatureFrame(studio::Armature* armature,
                                     const std::vector<studio::Skin*>& skins) {
  armature->update(kFrame);
  for (studio::Skin* skin : skins) skin->updateTransform();
}

void BM_ArmatureFrame(benchmark::State& state) {
  studio::Armature* armature = makeArmature();
  std::vector<studio::Skin*> skins = skinsOf(armature);
  for (auto _ : state) {
    armatureFrame(armature, skins);
    benchmark::DoNotOptimize(skins.back()->getQuad());
  }
  armature->release();
  studio::ArmatureDataManager::destroyInstance();
}
BENCHMARK(BM_ArmatureFrame);

// A key pair as the tweens hold it: the pose at the span's start and its change over the span.
struct Pose {
  float x, y, skewX, skewY, scaleX, scaleY;
};

struct ReferenceChain {
  std::vector<Pose> from, change;  // one per bone
  std::vector<ge::AffineTransform> world;
  std::vector<ge::V3F_C4B_T2F_Quad> quads;
  int frame = 0;

  ReferenceChain() : from(kBones), change(kBones), world(kBones), quads(kBones) {
    for (int i = 0; i < kBones; ++i) {
      from[i] = Pose{10, 0, 0, 0, 1, 1};
      change[i] = Pose{0, 0, 0.5f, -0.5f, 0, 0};
    }
  }

  // The same work as one armature frame, without the armature.
  [[gnu::noinline]] void step() {
    // The movement's clock: frames 1 to kDuration of a loop, as a fraction of the span.
    frame = frame % kDuration + 1;
    const float percent = static_cast<float>(frame) / kDuration;
    for (int i = 0; i < kBones; ++i) {
      const Pose& f = from[i];
      const Pose& c = change[i];
      Pose p{f.x + percent * c.x,           f.y + percent * c.y,
             f.skewX + percent * c.skewX,   f.skewY + percent * c.skewY,
             f.scaleX + percent * c.scaleX, f.scaleY + percent * c.scaleY};
      float sine, cosine;
      ::sincosf(p.skewX, &sine, &cosine);  // a turn: skewY is -skewX
      ge::AffineTransform local = ge::AffineTransformMake(
          p.scaleX * cosine, p.scaleX * -sine, p.scaleY * sine, p.scaleY * cosine, p.x, p.y);
      world[i] = i ? ge::AffineTransformConcat(local, world[i - 1]) : local;
      const ge::AffineTransform& t = world[i];
      ge::V3F_C4B_T2F_Quad& q = quads[i];
      q.bl.vertices = ge::Vec3(t.tx, t.ty, 0);
      q.br.vertices = ge::Vec3(16 * t.a + t.tx, 16 * t.b + t.ty, 0);
      q.tr.vertices = ge::Vec3(16 * t.a + 8 * t.c + t.tx, 16 * t.b + 8 * t.d + t.ty, 0);
      q.tl.vertices = ge::Vec3(8 * t.c + t.tx, 8 * t.d + t.ty, 0);
    }
  }
};

// Both loops over 100 frames: every corner of every quad within 0.01 of the other's.
bool sameQuads() {
  studio::Armature* armature = makeArmature();
  std::vector<studio::Skin*> skins = skinsOf(armature);
  ReferenceChain chain;
  bool same = true;
  for (int frame = 0; frame < 100 && same; ++frame) {
    armatureFrame(armature, skins);
    chain.step();
    for (int i = 0; i < kBones && same; ++i) {
      const ge::V3F_C4B_T2F_Quad& a = skins[i]->getQuad();
      const ge::V3F_C4B_T2F_Quad& b = chain.quads[i];
      for (auto corner : {&ge::V3F_C4B_T2F_Quad::bl, &ge::V3F_C4B_T2F_Quad::br,
                          &ge::V3F_C4B_T2F_Quad::tl, &ge::V3F_C4B_T2F_Quad::tr}) {
        const ge::Vec3& p = (a.*corner).vertices;
        const ge::Vec3& q = (b.*corner).vertices;
        if (!(std::fabs(p.x - q.x) < 0.01f && std::fabs(p.y - q.y) < 0.01f)) {
          std::fprintf(stderr, "frame %d bone %d: (%g, %g) against (%g, %g)\n", frame, i,
                       p.x, p.y, q.x, q.y);
          same = false;
        }
      }
    }
  }
  armature->release();
  studio::ArmatureDataManager::destroyInstance();
  return same;
}

void BM_ComposeAndFillReference(benchmark::State& state) {
  static const bool same = sameQuads();
  if (!same) {
    state.SkipWithError("the reference does not compute the armature's quads");
    return;
  }
  ReferenceChain chain;
  for (auto _ : state) {
    chain.step();
    benchmark::DoNotOptimize(chain.quads.back());
  }
}
BENCHMARK(BM_ComposeAndFillReference);

}  // namespace
