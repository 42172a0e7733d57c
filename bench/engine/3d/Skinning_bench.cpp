// A 60-bone chain per frame: the animation action writing every bone, the skeleton
// update and the skin's palette, against a loop computing the same 60 matrices and
// palette rows with Mat4 directly (goal: within 1.5x). Compare both times within one run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/3d/Animate3D.h"
#include "engine/3d/Animation3D.h"
#include "engine/3d/Bone3D.h"
#include "engine/3d/Bundle3DData.h"
#include "engine/3d/MeshSkin.h"
#include "engine/2d/Node.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"

namespace {

constexpr int kBones = 60;
constexpr float kStep = 1.0f / 60.0f;

std::string boneName(int i) { return "b" + std::to_string(i); }

ge::Quaternion aboutZ(float angle) {
  return ge::Quaternion(0, 0, std::sin(angle / 2), std::cos(angle / 2));
}

struct Holder : ge::Node, ge::SkeletonHolder {
  ge::Skeleton3D* skeleton = nullptr;
  ge::Skeleton3D* getSkeleton() const override { return skeleton; }
};

struct Clip : ge::Animation3D {};

void BM_SkinnedFrame(benchmark::State& state) {
  ge::NodeDatas nodes;
  ge::NodeData* parent = nullptr;
  ge::Animation3DData data;
  data.totalTime = 1;
  for (int i = 0; i < kBones; ++i) {
    auto* node = new ge::NodeData();
    node->id = boneName(i);
    ge::Mat4::createTranslation(0, 1, 0, &node->transform);
    (parent ? parent->children : nodes.skeleton).push_back(node);
    parent = node;
    data.rotationKeys[node->id] = {{0, aboutZ(0)}, {0.5f, aboutZ(0.1f)}, {1, aboutZ(0.2f)}};
    data.translationKeys[node->id] = {{0, {0, 1, 0}}, {1, {0, 1.5f, 0}}};
  }
  ge::Skeleton3D* skeleton = ge::Skeleton3D::create(nodes.skeleton);
  std::vector<std::string> names;
  for (int i = 0; i < kBones; ++i) names.push_back(boneName(i));
  ge::MeshSkin* skin = ge::MeshSkin::create(skeleton, names, std::vector<ge::Mat4>(kBones));
  auto* clip = new Clip();
  clip->init(data);
  auto* holder = new Holder();
  holder->init();
  holder->skeleton = skeleton;
  ge::Animate3D* action = ge::Animate3D::create(clip);
  action->setQuality(2);
  action->startWithTarget(holder);
  action->step(0);
  float sum = 0;
  for (auto _ : state) {
    action->step(kStep);
    if (action->isDone()) {
      action->startWithTarget(holder);
      action->step(0);
    }
    skeleton->updateBoneMatrix();
    sum += skin->getMatrixPalette()[3 * kBones - 1].w;
  }
  benchmark::DoNotOptimize(sum);
  action->stop();
  holder->release();
  clip->release();
  ge::PoolManager::getInstance()->getMainPool()->clear();
}
BENCHMARK(BM_SkinnedFrame);

// The same work written out: per bone a slerp and a lerp of its keys, the local matrix,
// the chain product, the product with the inverse bind pose and three palette rows.
void BM_Mat4Reference(benchmark::State& state) {
  const ge::Quaternion q0 = aboutZ(0), q1 = aboutZ(0.1f), q2 = aboutZ(0.2f);
  std::vector<ge::Mat4> world(kBones);
  std::vector<ge::Vec4> palette(3 * kBones);
  const ge::Mat4 invBind;
  float t = 0;
  float sum = 0;
  for (auto _ : state) {
    t += kStep;
    if (t > 1) t = 0;
    for (int i = 0; i < kBones; ++i) {
      // Every bone has curves of its own: evaluate them per bone.
      ge::Quaternion q;
      if (t < 0.5f) {
        ge::Quaternion::slerp(q0, q1, t / 0.5f, &q);
      } else {
        ge::Quaternion::slerp(q1, q2, (t - 0.5f) / 0.5f, &q);
      }
      benchmark::DoNotOptimize(q);
      const ge::Vec3 move(0, 1 + 0.5f * t, 0);
      ge::Mat4 local;
      ge::Mat4::createTranslation(move, &local);
      local.rotate(q);
      local.scale(1.0f);
      world[i] = i == 0 ? local : world[i - 1] * local;
      const ge::Mat4 m = world[i] * invBind;
      palette[3 * i].set(m.m[0], m.m[4], m.m[8], m.m[12]);
      palette[3 * i + 1].set(m.m[1], m.m[5], m.m[9], m.m[13]);
      palette[3 * i + 2].set(m.m[2], m.m[6], m.m[10], m.m[14]);
    }
    sum += palette[3 * kBones - 1].w;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_Mat4Reference);

}  // namespace
