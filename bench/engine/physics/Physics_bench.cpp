// Headless. One iteration steps a pile of 1,000 circles in an edge box 300 times at 1/60 s
// (the pile is built outside the timing). World: the engine's scene, nodes and world;
// Chipmunk: the same space built and stepped with direct calls (the reference).
#include <benchmark/benchmark.h>
#include <chipmunk/chipmunk.h>

#include <vector>

#include "engine/2d/Node.h"
#include "engine/2d/Scene.h"
#include "engine/2d/SceneGraph.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/physics/PhysicsBody.h"
#include "engine/physics/PhysicsLink.h"
#include "engine/physics/PhysicsWorld.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"

namespace {

// Compares the cost of stepping a settling pile through the engine's physics scene with stepping
// the same pile in Chipmunk directly. Both benchmarks place their circles with slot and share the
// size, step and count constants, so a change to one of these reaches both sides. Each iteration
// builds a fresh pile, times only the steps, and tears the pile down with the timer paused.
// Material values are written separately in each benchmark and must be kept equal by hand.
constexpr int kBodies = 1000;
constexpr int kSteps = 300;
constexpr int kColumns = 40;
constexpr float kRadius = 4;
// 40 columns of diameter 8 plus 4 gives 324. A shifted row's last circle is centred at x = 320 and
// so reaches exactly 324.
constexpr float kWidth = kColumns * kRadius * 2 + 4;
constexpr float kDt = 1.0f / 60;

ge::Vec2 slot(int i) {
  // Rows of touching circles, every other row shifted so they settle into each other.
  const int row = i / kColumns, column = i % kColumns;
  // For i = 40, row 1 and column 0, this gives (8, 12): a quarter of a diameter to the right of
  // circle 0 and one diameter above it.
  return ge::Vec2(2 + kRadius + column * 2 * kRadius + (row % 2) * kRadius * 0.5f,
                  kRadius + row * 2 * kRadius);
}

// Connects the engine's parts once per process; later calls return at once.
void setUp() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  ge::connectEventDispatcher();
  ge::Director::getInstance();
  ge::connectSceneGraph();
  ge::connectPhysics();
}

void drain() { ge::PoolManager::getInstance()->getCurrentPool()->clear(); }

void BM_World(benchmark::State& state) {
  setUp();
  for (auto _ : state) {
    state.PauseTiming();
    ge::Scene* scene = ge::Scene::createWithPhysics();
    // The scene needs its own reference because drain clears the pool before the timed steps
    // begin.
    scene->retain();
    ge::PhysicsWorld* world = scene->getPhysicsWorld();
    const ge::PhysicsMaterial material(1, 0, 0.7f);
    ge::Node* box = ge::Node::create();
    // Centred at (162, 1000), the box spans 0 to 324 by 0 to 2000, the same corners the Chipmunk
    // version lists.
    box->setPhysicsBody(ge::PhysicsBody::createEdgeBox(ge::Size(kWidth, 2000), material, 1,
                                                       ge::Vec2(kWidth / 2, 1000)));
    scene->addChild(box);
    for (int i = 0; i < kBodies; ++i) {
      ge::Node* node = ge::Node::create();
      node->setPosition(slot(i));
      node->setPhysicsBody(ge::PhysicsBody::createCircle(kRadius, material));
      scene->addChild(node);
    }
    // The tiny step does the one-time insertion work outside the timing while leaving the circles
    // practically where slot put them.
    scene->stepPhysicsAndNavigation(1e-8f);  // bodies enter the space
    drain();
    state.ResumeTiming();
    for (int s = 0; s < kSteps; ++s) scene->stepPhysicsAndNavigation(kDt);
    state.PauseTiming();
    benchmark::DoNotOptimize(world->getAllBodies().at(0)->getPosition());
    scene->release();
    drain();
    state.ResumeTiming();
  }
  state.counters["bodies"] = kBodies;
}
BENCHMARK(BM_World)->Unit(benchmark::kMillisecond);

void BM_Chipmunk(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    cpSpace* space = cpSpaceNew();
    // A new space has no gravity, so it has to be set for the pile to fall.
    cpSpaceSetGravity(space, cpv(0, -98));
    cpBody* ground = cpSpaceGetStaticBody(space);
    const cpVect corners[4] = {cpv(0, 0), cpv(kWidth, 0), cpv(kWidth, 2000), cpv(0, 2000)};
    for (int i = 0; i < 4; ++i) {
      // The modulo closes the outline: edge 3 joins corner 3 back to corner 0.
      cpShape* edge = cpSpaceAddShape(space, cpSegmentShapeNew(ground, corners[i], corners[(i + 1) % 4], 1));
      cpShapeSetElasticity(edge, 0);
      cpShapeSetFriction(edge, 0.7);
    }
    // Area times a density of 1, about 50.3 for radius 4; the solid disc's moment, mass times
    // radius squared over 2, is then about 402.
    const double mass = CP_PI * kRadius * kRadius;
    for (int i = 0; i < kBodies; ++i) {
      cpBody* body = cpSpaceAddBody(space, cpBodyNew(mass, mass * kRadius * kRadius / 2));
      const ge::Vec2 p = slot(i);
      cpBodySetPosition(body, cpv(p.x, p.y));
      cpShape* shape = cpSpaceAddShape(space, cpCircleShapeNew(body, kRadius, cpvzero));
      cpShapeSetElasticity(shape, 0);
      cpShapeSetFriction(shape, 0.7);
    }
    state.ResumeTiming();
    for (int s = 0; s < kSteps; ++s) cpSpaceStep(space, kDt);
    state.PauseTiming();
    // Freeing a space does not free the shapes and bodies added to it. They are gathered while the
    // space can still list them, and freed after it so that it never holds dangling pointers.
    std::vector<cpShape*> shapes;
    std::vector<cpBody*> bodies;
    cpSpaceEachShape(space, [](cpShape* shape, void* out) {
      static_cast<std::vector<cpShape*>*>(out)->push_back(shape);
    }, &shapes);
    cpSpaceEachBody(space, [](cpBody* body, void* out) {
      static_cast<std::vector<cpBody*>*>(out)->push_back(body);
    }, &bodies);
    cpSpaceFree(space);
    for (cpShape* shape : shapes) cpShapeFree(shape);
    for (cpBody* body : bodies) cpBodyFree(body);
    state.ResumeTiming();
  }
  state.counters["bodies"] = kBodies;
}
BENCHMARK(BM_Chipmunk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
