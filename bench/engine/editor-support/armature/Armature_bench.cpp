// Headless. One iteration is one frame of 1/60 s of a chain of 50 bones, each turning
// between two keys and showing one skin: through the armature (movement step, tweens, bone
// transforms, skin quads as drawing fills them), and through a plain loop doing the same
// work (the reference): each bone's pose interpolated between its two keys, the sine and
// cosine of its angle, its transform composed with its parent's and its quad filled.
// A third loop does the armature's own per-bone work over flat arrays (FlatChain). The
// reference and the flat loop first check that all three give the same quads.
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

// The per-bone work an armature frame asks for, over flat arrays and without the objects: a
// clock and a span test per tween, the pose written from the span's keys, composed with the
// node's own values and the parent's world pose (scales multiplied, skews summed), the sine
// and cosine of the world skew, the skin's own transform applied and the quad filled. Shows
// how much of the armature's time the work itself takes.
struct FlatChain {
  struct Track {
    float frame = 0, percent = 0;
    float spanStart = 0, spanEnd = 1.5f, spanLength = 1;  // the span of the two keys
    float from[6] = {10, 0, 1, 1, 0, 0};                 // x, y, scaleX, scaleY, skewX, skewY
    float change[6] = {0, 0, 0, 0, 0.5f, -0.5f};
  };
  struct World {
    float x, y, scaleX, scaleY, skewX, skewY;
    float m[6];  // a, b, c, d, tx, ty
  };
  std::vector<Track> tracks;
  std::vector<float> poses;  // six per bone
  std::vector<float> nodes;  // the bone nodes' own x, y, scales and skews: six per bone
  std::vector<World> world;
  std::vector<float> skin;   // the skins' own transforms: six per bone
  std::vector<float> skinned;
  std::vector<ge::V3F_C4B_T2F_Quad> quads;

  FlatChain()
      : tracks(kBones), poses(6 * kBones), nodes(6 * kBones), world(kBones), skin(6 * kBones),
        skinned(6 * kBones), quads(kBones) {
    for (int i = 0; i < kBones; ++i) {
      float* n = &nodes[6 * i];
      n[0] = n[1] = n[4] = n[5] = 0;
      n[2] = n[3] = 1;
      float* t = &skin[6 * i];
      t[0] = t[3] = 1;
      t[1] = t[2] = t[4] = t[5] = 0;
    }
  }

  [[gnu::noinline]] void step() {
    // Each tween's clock as the reference's, and its span test.
    for (int i = 0; i < kBones; ++i) {
      Track& t = tracks[i];
      float frame = t.frame + 1;
      if (frame > kDuration) frame = 1;
      t.frame = frame;
      t.percent = frame / kDuration;
      if (t.percent < t.spanStart || t.percent >= t.spanEnd) continue;  // another span
      const float p = (t.percent - t.spanStart) / t.spanLength;
      float* pose = &poses[6 * i];
      for (int k = 0; k < 6; ++k) pose[k] = t.from[k] + p * t.change[k];
    }
    for (int i = 0; i < kBones; ++i) {
      const float* pose = &poses[6 * i];
      const float* n = &nodes[6 * i];
      World& w = world[i];
      float x = pose[0] + n[0], y = pose[1] + n[1], scaleX = pose[2] * n[2];
      float scaleY = pose[3] * n[3], skewX = pose[4] + n[4], skewY = pose[5] + n[5];
      if (i) {
        const World& pw = world[i - 1];
        const float px = x * pw.m[0] + y * pw.m[2] + pw.x;
        y = x * pw.m[1] + y * pw.m[3] + pw.y;
        x = px;
        scaleX *= pw.scaleX;
        scaleY *= pw.scaleY;
        skewX += pw.skewX;
        skewY += pw.skewY;
      }
      w.x = x, w.y = y, w.scaleX = scaleX, w.scaleY = scaleY, w.skewX = skewX, w.skewY = skewY;
      float sine, cosine;
      ::sincosf(skewX, &sine, &cosine);  // skewY is -skewX
      w.m[0] = scaleX * cosine;
      w.m[1] = scaleX * -sine;
      w.m[2] = scaleY * sine;
      w.m[3] = scaleY * cosine;
      w.m[4] = x;
      w.m[5] = y;
      const float* a = w.m;
      const float* b = &skin[6 * i];
      float* d = &skinned[6 * i];
      d[0] = a[0] * b[0] + a[2] * b[1];
      d[1] = a[1] * b[0] + a[3] * b[1];
      d[2] = a[0] * b[2] + a[2] * b[3];
      d[3] = a[1] * b[2] + a[3] * b[3];
      d[4] = a[0] * b[4] + a[2] * b[5] + a[4];
      d[5] = a[1] * b[4] + a[3] * b[5] + a[5];
    }
    for (int i = 0; i < kBones; ++i) {
      const float* t = &skinned[6 * i];
      ge::V3F_C4B_T2F_Quad& q = quads[i];
      q.bl.vertices = ge::Vec3(t[4], t[5], 0);
      q.br.vertices = ge::Vec3(16 * t[0] + t[4], 16 * t[1] + t[5], 0);
      q.tr.vertices = ge::Vec3(16 * t[0] + 8 * t[2] + t[4], 16 * t[1] + 8 * t[3] + t[5], 0);
      q.tl.vertices = ge::Vec3(8 * t[2] + t[4], 8 * t[3] + t[5], 0);
    }
  }
};

// Every corner of one quad within 0.01 of the other's.
bool closeQuads(const char* what, int frame, int bone, const ge::V3F_C4B_T2F_Quad& a,
                const ge::V3F_C4B_T2F_Quad& b) {
  for (auto corner : {&ge::V3F_C4B_T2F_Quad::bl, &ge::V3F_C4B_T2F_Quad::br,
                      &ge::V3F_C4B_T2F_Quad::tl, &ge::V3F_C4B_T2F_Quad::tr}) {
    const ge::Vec3& p = (a.*corner).vertices;
    const ge::Vec3& q = (b.*corner).vertices;
    if (!(std::fabs(p.x - q.x) < 0.01f && std::fabs(p.y - q.y) < 0.01f)) {
      std::fprintf(stderr, "%s, frame %d bone %d: (%g, %g) against (%g, %g)\n", what, frame,
                   bone, p.x, p.y, q.x, q.y);
      return false;
    }
  }
  return true;
}

// The armature and the flat loop against the reference over 100 frames.
bool sameQuads() {
  studio::Armature* armature = makeArmature();
  std::vector<studio::Skin*> skins = skinsOf(armature);
  ReferenceChain chain;
  FlatChain flat;
  bool same = true;
  for (int frame = 0; frame < 100 && same; ++frame) {
    armatureFrame(armature, skins);
    chain.step();
    flat.step();
    for (int i = 0; i < kBones && same; ++i) {
      same = closeQuads("armature", frame, i, skins[i]->getQuad(), chain.quads[i]) &&
             closeQuads("flat loop", frame, i, flat.quads[i], chain.quads[i]);
    }
  }
  armature->release();
  studio::ArmatureDataManager::destroyInstance();
  return same;
}

void BM_ComposeAndFillReference(benchmark::State& state) {
  static const bool same = sameQuads();
  if (!same) {
    state.SkipWithError("the armature, the reference and the flat loop differ");
    return;
  }
  ReferenceChain chain;
  for (auto _ : state) {
    chain.step();
    benchmark::DoNotOptimize(chain.quads.back());
  }
}
BENCHMARK(BM_ComposeAndFillReference);

void BM_FlatArmatureWork(benchmark::State& state) {
  static const bool same = sameQuads();
  if (!same) {
    state.SkipWithError("the armature, the reference and the flat loop differ");
    return;
  }
  FlatChain flat;
  for (auto _ : state) {
    flat.step();
    benchmark::DoNotOptimize(flat.quads.back());
  }
}
BENCHMARK(BM_FlatArmatureWork);

}  // namespace
