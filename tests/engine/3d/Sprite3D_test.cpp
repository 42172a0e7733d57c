/*
 * Loads, draws and lights 3D sprites and checks the result in two ways: by the object tree that a
 * model turns into, and by pixels read back from a small GL window. A drawing test puts its sprite
 * into a scene through the fixture, shows a frame, then works out with its own projection
 * arithmetic which pixel a world point lands on and compares the colour there. Models come from
 * the shared model directory or are written into a temporary directory made for the test. The
 * sprite cache is shared state keyed by file path, so the fixture destroys it after a test, while
 * the GL context is still there.
 */
#include "engine/3d/Sprite3D.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/2d/Camera.h"
#include "engine/2d/Light.h"
#include "engine/2d/Scene.h"
#include "engine/3d/Animate3D.h"
#include "engine/3d/Animation3D.h"
#include "engine/3d/AttachNode.h"
#include "engine/3d/Bone3D.h"
#include "engine/3d/Mesh.h"
#include "engine/3d/MeshSkin.h"
#include "engine/3d/MeshVertexData.h"
#include "engine/3d/Sprite3DCache.h"
#include "engine/base/AsyncTaskPool.h"
#include "engine/platform/Configuration.h"
#include "engine/platform/Director.h"
#include "engine/platform/Image.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Material.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/engine/3d/ModelFiles.h"
#include "tests/support/TempDir.h"

namespace {

using ge::Sprite3D;
using ge::Vec3;

constexpr float kPiF = 3.14159265358979f;

// A failed read is recorded as a non-fatal failure, so the caller goes on with whatever is in the
// string, which may be nothing.
std::string slurp(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(zxtest::readFile(path, &bytes)) << path;
  return bytes;
}

void write(const std::string& path, const std::string& text) {
  EXPECT_TRUE(zxtest::writeFile(path, text)) << path;
}

// Rotates v by the unit quaternion q.
Vec3 rotate(const ge::Quaternion& q, const Vec3& v) {
  // Uses v + 2w(u x v) + 2u x (u x v), which spares building a matrix but holds for unit
  // quaternions only. A quarter turn about z has u = (0, 0, 0.707) and w = 0.707: for v = (1, 0,
  // 0), t is (0, 1.414, 0), t * w is (0, 1, 0) and ut is (-1, 0, 0), so the sum is (0, 1, 0).
  const Vec3 u(q.x, q.y, q.z);
  Vec3 t;
  Vec3::cross(u, v, &t);
  t = t * 2.0f;
  Vec3 ut;
  Vec3::cross(u, t, &ut);
  return v + t * q.w + ut;
}

// The axis is taken by value, so normalizing it leaves the caller's vector alone. It must not be
// the zero vector, which has no direction.
ge::Quaternion aboutAxis(Vec3 axis, float degrees) {
  axis.normalize();
  // A quaternion holds half the angle, hence 360 and not 180: 50 degrees give 25 degrees, or 0.436
  // radians.
  const float half = degrees * kPiF / 360.0f;
  return ge::Quaternion(axis.x * std::sin(half), axis.y * std::sin(half), axis.z * std::sin(half),
                        std::cos(half));
}

// A window of 320 x 240 with a perspective camera of flag 2 on the z axis looking at the
// origin; the sprites under test are seen by that camera only.
class Sprite3DGl : public zxtest::DrawGlTest {
 protected:
  // Eye distance and field of view feed both the real camera and project(). Changing them here
  // keeps the two in step; changing them in one place alone would make the tests read the wrong
  // pixels.
  static constexpr float kEye = 6.0f;
  static constexpr float kFov = 60.0f;

  void SetUp() override {
    viewW = 320;
    viewH = 240;
    DrawGlTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be asked for
    // here before going on.
    if (HasFatalFailure()) return;
    dir_ = tmp_.path();
  }

  void TearDown() override {
    // The order counts: pending pool work is dealt with first, then the cache goes, and the base
    // class ends the window last.
    drainPool();
    // Cached vertex buffers belong to this window's context.
    ge::Sprite3DCache::destroyInstance();
    DrawGlTest::TearDown();
  }

  // Builds a scene that owns both the camera and the node, and moves the node from camera mask 1
  // to mask 2. The masks are changed recursively, so children must already hang under the node
  // when it is passed in; ones added later keep their own mask.
  ge::Scene* sceneWith(ge::Node* node) {
    ge::Scene* scene = makeScene();
    camera_ = ge::Camera::createPerspective(kFov, float(viewW) / viewH, 1, 100);
    camera_->setCameraFlag(2);
    // The camera is placed before it is turned, since the direction to the origin depends on where
    // it stands.
    camera_->setPosition3D(Vec3(0, 0, kEye));
    camera_->lookAt(Vec3(0, 0, 0));
    scene->addChild(camera_);
    node->removeCameraMask(1, true);
    node->addCameraMask(2, true);
    scene->addChild(node);
    return scene;
  }

  // Window pixel of a world point, projected by hand for the camera above.
  ge::Vec2 project(const Vec3& p) const {
    // This is the cotangent of half the field of view: for 60 degrees, 1 / tan(30) = 1.732. The
    // point (0, 2, 0) has depth 6, so its y is (1.732 * 2 / 6 + 1) * 0.5 * 240 = 189.3 and its x
    // is 160. Points must lie in front of the eye, with p.z below kEye, or the division turns
    // meaningless.
    const float f = 1.0f / std::tan(kFov * kPiF / 360.0f);
    const float aspect = float(viewW) / viewH;
    const float depth = kEye - p.z;
    return ge::Vec2((f / aspect * p.x / depth + 1) * 0.5f * viewW, (f * p.y / depth + 1) * 0.5f * viewH);
  }

  // The fraction is cut off, so (160, 189.3) reads pixel (160, 189). Nothing here checks that the
  // point falls inside the window.
  Pixel atPoint(const Vec3& p) const {
    const ge::Vec2 w = project(p);
    return at(static_cast<int>(w.x), static_cast<int>(w.y));
  }

  void writePng(const std::string& name, uint8_t r, uint8_t g, uint8_t b) {
    // A single opaque pixel is enough, because the whole face uses one texture coordinate and so
    // has one flat colour. A failed ASSERT below leaves this helper, not the test that called it.
    const unsigned char rgba[4] = {r, g, b, 255};
    auto* image = new ge::Image();
    ASSERT_TRUE(image->initWithRawData(rgba, 4, 1, 1, 8, false));
    ASSERT_TRUE(image->saveToFile(dir_ + "/" + name, false)) << name;
    // The image was made with plain new, so this reference has to be given back by hand.
    image->release();
  }

  // A cube of side 2 around the origin with one coloured texture per face.
  struct Face {
    Vec3 normal;
    uint8_t r, g, b;
  };
  // The position in this list ties things together: entry i gives texture c<i>.png, material c<i>,
  // OBJ normal i + 1 and slot i of the result of checkFaces(). Each colour differs from the other
  // five, so a swapped face or texture shows up.
  static const std::vector<Face>& faces() {
    static const std::vector<Face> list = {
        {Vec3(1, 0, 0), 255, 0, 0},   {Vec3(-1, 0, 0), 0, 255, 0},   {Vec3(0, 1, 0), 0, 0, 255},
        {Vec3(0, -1, 0), 255, 255, 0}, {Vec3(0, 0, 1), 255, 0, 255}, {Vec3(0, 0, -1), 0, 255, 255}};
    return list;
  }
  // Writes an OBJ model with its material file and six textures into the temporary directory and
  // returns the path of the model. Each face has a material of its own, which is why the loaded
  // cube has six meshes.
  std::string writeCube() {
    std::string obj = "mtllib cube.mtl\nvt 0.5 0.5\n", mtl;
    // OBJ indices start at 1 and run through the whole file, so this is the number of the first
    // corner of the current face.
    int vertex = 1;
    for (size_t i = 0; i < faces().size(); ++i) {
      const Face& face = faces()[i];
      writePng("c" + std::to_string(i) + ".png", face.r, face.g, face.b);
      mtl += "newmtl c" + std::to_string(i) + "\nmap_Kd c" + std::to_string(i) + ".png\n";
      // Two axes u, v with u x v = normal: corners counter-clockwise seen from outside.
      const Vec3& n = face.normal;
      const int axis = n.x != 0 ? 0 : n.y != 0 ? 1 : 2;
      // Two of the three components are zero, so the sum is simply the sign of the remaining one.
      const float sign = n.x + n.y + n.z;
      Vec3 u, v;
      // The components are addressed as an array, which relies on x, y and z lying next to each
      // other in Vec3, and on u and v starting out as zero.
      float* uu = &u.x;
      float* vv = &v.x;
      // For +x the axis is 0 and the sign positive, so u is y and v is z, and y x z = x. For -x
      // the two are exchanged: z x y = -x.
      uu[(axis + (sign > 0 ? 1 : 2)) % 3] = 1;
      vv[(axis + (sign > 0 ? 2 : 1)) % 3] = 1;
      char line[128];
      std::snprintf(line, sizeof line, "vn %g %g %g\n", n.x, n.y, n.z);
      obj += line;
      const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
      for (const auto& c : corners) {
        // The normal doubles as the face centre. For +x the corners come out as (1, -1, -1), (1,
        // 1, -1), (1, 1, 1) and (1, -1, 1).
        const Vec3 p = n + u * c[0] + v * c[1];
        std::snprintf(line, sizeof line, "v %g %g %g\n", p.x, p.y, p.z);
        obj += line;
      }
      // Each corner is written as position/texture/normal. The first face gives "f 1/1/1 2/1/1
      // 3/1/1 4/1/1" and the second starts at 5/1/2; the texture index stays 1 as there is a
      // single vt line.
      std::snprintf(line, sizeof line, "usemtl c%zu\nf %d/1/%zu %d/1/%zu %d/1/%zu %d/1/%zu\n", i,
                    vertex, i + 1, vertex + 1, i + 1, vertex + 2, i + 1, vertex + 3, i + 1);
      obj += line;
      vertex += 4;
    }
    write(dir_ + "/cube.mtl", mtl);
    write(dir_ + "/cube.obj", obj);
    return dir_ + "/cube.obj";
  }

  // Pixels at every face centre that faces the eye, for the cube turned by each rotation;
  // expected(face, facing) gives the colour. Returns the faces seen.
  template <class Expected>
  std::vector<bool> checkFaces(Sprite3D* cube, ge::Scene* scene, Expected expected) {
    // Turning by 50 degrees about (1, 1, 0) brings +z, -x and +y round to the eye, and 230 degrees
    // brings their opposites, so the first two turns already cover six faces. The other two show
    // them in other combinations.
    std::vector<bool> seen(faces().size(), false);
    const ge::Quaternion turns[] = {aboutAxis(Vec3(1, 1, 0), 50), aboutAxis(Vec3(1, 1, 0), 230),
                                    aboutAxis(Vec3(-1, 1, 0), 50), aboutAxis(Vec3(-1, 1, 0), 230)};
    for (const ge::Quaternion& q : turns) {
      cube->setRotationQuat(q);
      showFrame(scene);
      for (size_t i = 0; i < faces().size(); ++i) {
        const Vec3 n = rotate(q, faces()[i].normal);  // also the face centre
        // The direction is taken from the face centre and not from the origin, because with
        // perspective a face near the edge of view is seen at a different angle.
        Vec3 toEye = Vec3(0, 0, kEye) - n;
        toEye.normalize();
        // Both vectors have length 1, so this is a cosine, and faces seen at more than about 72
        // degrees are left out. There the face shrinks to a sliver and a rounding error could read
        // a neighbour's pixel. The least inclined to the eye of the faces kept has a cosine of
        // about 0.41, well clear of the limit.
        if (n.dot(toEye) < 0.3f) continue;  // edge-on or turned away
        seen[i] = true;
        const Pixel p = atPoint(n);
        const Pixel want = expected(faces()[i], n);
        EXPECT_NEAR(want.r, p.r, 3) << "face " << i;
        EXPECT_NEAR(want.g, p.g, 3) << "face " << i;
        EXPECT_NEAR(want.b, p.b, 3) << "face " << i;
      }
    }
    return seen;
  }

  // Gives the model a path of its own. The cache goes by path, so a test can start with an
  // uncached model, and can delete the file without harming the shared one.
  std::string copyModel(const std::string& name) {
    const std::string to = dir_ + "/" + name;
    write(to, slurp(ge::test::modelDir() + "/model_0.6.g3t"));
    return to;
  }

  // Runs frames until done() holds or five seconds pass.
  template <class Done>
  bool runUntil(Done done) {
    ge::Scene* scene = makeScene();
    // A scene is started only when none is running, so a second wait in the same test goes on with
    // the scene already there.
    if (director->getRunningScene() == nullptr) director->runWithScene(scene);
    // The steady clock is not moved by changes of the system time, so the limit stays five
    // seconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < end) director->mainLoop();
    // Asked once more, so a condition met by the very last frame still counts; false means the
    // time ran out.
    return done();
  }

  zxtest::TempDir tmp_;
  std::string dir_;
  ge::Camera* camera_ = nullptr;
};

TEST_F(Sprite3DGl, ModelTreeBecomesMeshesSkeletonAndAttachNodes) {
  Sprite3D* sprite = Sprite3D::create(ge::test::modelDir() + "/model_0.6.g3t");
  ASSERT_NE(nullptr, sprite);
  // One model node: its parts and its child's parts all go into the sprite.
  ASSERT_EQ(3, sprite->getMeshCount());
  EXPECT_EQ("root", sprite->getName());
  EXPECT_EQ("root", sprite->getMeshByIndex(0)->getName());
  EXPECT_EQ(2u, sprite->getMeshArrayByName("child").size());
  EXPECT_EQ(sprite->getMeshByIndex(1), sprite->getMeshByName("child"));
  EXPECT_EQ(nullptr, sprite->getMeshByName("nobody"));
  // Three meshes share two vertex lists, so the vertex data is counted per list and not per mesh.
  EXPECT_EQ(2, sprite->getMeshVertexDatas().size());
  EXPECT_EQ(sprite->getMeshVertexDatas().at(0),
            sprite->getMeshByIndex(1)->getMeshIndexData()->getMeshVertexData());
  EXPECT_EQ(sprite->getMeshByIndex(1)->getSkin(), sprite->getSkin());
  EXPECT_EQ(2, sprite->getSkin()->getBoneCount());
  ASSERT_NE(nullptr, sprite->getSkeleton());
  EXPECT_EQ(2, sprite->getSkeleton()->getBoneCount());
  // An unknown part id gives null instead of some default part.
  EXPECT_EQ(nullptr, sprite->getMeshIndexData("p9"));
  EXPECT_EQ("p2", sprite->getMeshIndexData("p2")->getId());

  // Meshes of one vertex list draw with states of their own.
  EXPECT_EQ(ge::GLProgramCache::getInstance()->getGLProgram("Shader3DPositionTexture"),
            sprite->getMeshByIndex(0)->getGLProgramState()->getGLProgram());
  EXPECT_NE(sprite->getMeshByIndex(0)->getGLProgramState(),
            sprite->getMeshByIndex(1)->getGLProgramState());

  // With the sprite still unmoved and unscaled, its content size must equal the size of its
  // bounding box.
  const ge::Rect box = sprite->getBoundingBox();
  EXPECT_FLOAT_EQ(box.size.width, sprite->getContentSize().width);
  EXPECT_FLOAT_EQ(box.size.height, sprite->getContentSize().height);
  EXPECT_GT(box.size.width, 0);

  ge::AttachNode* attach = sprite->getAttachNode("b1");
  ASSERT_NE(nullptr, attach);
  EXPECT_EQ(sprite, attach->getParent());
  // Asking again for the same bone must return the node made by the first call, not a second one.
  EXPECT_EQ(attach, sprite->getAttachNode("b1"));
  EXPECT_EQ(nullptr, sprite->getAttachNode("nobody"));
  // This extra reference keeps the node alive after the sprite lets go of it, so that its parent
  // can still be read.
  attach->retain();
  sprite->removeAttachNode("b1");
  EXPECT_EQ(nullptr, attach->getParent());
  attach->release();

  // Hiding a mesh takes it out of the box.
  const ge::AABB whole = sprite->getAABB();
  sprite->getMeshByIndex(2)->setVisible(false);
  sprite->getMeshByIndex(1)->setVisible(false);
  const ge::AABB part = sprite->getAABB();
  EXPECT_LT(part._max.x, whole._max.x);
  // With every mesh hidden the box is empty, not the empty box turned by the matrix.
  sprite->getMeshByIndex(0)->setVisible(false);
  EXPECT_TRUE(sprite->getAABB().isEmpty());
  // A sprite that never had a mesh must report an empty box as well.
  EXPECT_TRUE(Sprite3D::create()->getAABB().isEmpty());
}

TEST_F(Sprite3DGl, ModelNodesWithPlainPartsBecomeChildSprites) {
  // Two objects: two model nodes, each with one part of its own.
  write(dir_ + "/two.obj",
        "o left\nv -3 0 0\nv -2 0 0\nv -3 1 0\nf 1 2 3\n"
        "o right\nv 2 0 0\nv 3 0 0\nv 2 1 0\nf 4 5 6\n");
  Sprite3D* sprite = Sprite3D::create(dir_ + "/two.obj");
  ASSERT_NE(nullptr, sprite);
  // No part lands in the sprite itself: it is a mere parent, and the geometry sits in two child
  // sprites.
  EXPECT_EQ(0, sprite->getMeshCount());
  ASSERT_EQ(2, sprite->getChildrenCount());
  for (ge::Node* child : sprite->getChildren()) {
    auto* part = dynamic_cast<Sprite3D*>(child);
    ASSERT_NE(nullptr, part);
    EXPECT_EQ(1, part->getMeshCount());
    EXPECT_EQ(part->getName(), part->getMeshByIndex(0)->getName());
  }
  // The plain box covers the sprite's own meshes, of which there are none; the recursive one below
  // takes in the children.
  EXPECT_TRUE(sprite->getAABB().isEmpty());
  sprite->setPosition3D(Vec3(10, 0, 0));
  const ge::AABB all = sprite->getAABBRecursively();
  // The two triangles span x from -3 to 3, and the sprite's position adds 10, giving 7 to 13. The
  // y range keeps its top of 1.
  EXPECT_FLOAT_EQ(7, all._min.x);
  EXPECT_FLOAT_EQ(13, all._max.x);
  EXPECT_FLOAT_EQ(1, all._max.y);
}

TEST_F(Sprite3DGl, ChildrenOfANodeTakenIntoTheSpriteHangUnderTheSprite) {
  // One model node whose part becomes the sprite's own mesh, with two children of plain
  // parts: their child sprites have no node of their own to hang under.
  write(dir_ + "/body.g3t", R"({"version": "0.10",
    "meshes": [{"attributes": [{"size": 3, "type": "GL_FLOAT", "attribute": "VERTEX_ATTRIB_POSITION"}],
                "vertices": [0, 0, 0, 1, 0, 0, 0, 1, 0], "aabb": [],
                "parts": [{"id": "a", "indices": [0, 1, 2], "aabb": [0, 0, 0, 1, 1, 0]},
                          {"id": "b", "indices": [0, 1, 2], "aabb": [0, 0, 0, 1, 1, 0]},
                          {"id": "c", "indices": [0, 1, 2], "aabb": [0, 0, 0, 1, 1, 0]}]}],
    "materials": [{"id": "m", "textures": []}],
    "nodes": [{"id": "body", "transform": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1],
               "parts": [{"meshpartid": "a", "materialid": "m"}],
               "children": [
                 {"id": "left", "transform": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -3, 0, 0, 1],
                  "parts": [{"meshpartid": "b", "materialid": "m"}]},
                 {"id": "right", "transform": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1],
                  "parts": [{"meshpartid": "c", "materialid": "m"}]}]}]})");
  Sprite3D* sprite = Sprite3D::create(dir_ + "/body.g3t");
  ASSERT_NE(nullptr, sprite);
  EXPECT_EQ("body", sprite->getName());
  EXPECT_EQ(1, sprite->getMeshCount());
  ASSERT_EQ(2, sprite->getChildrenCount());
  std::vector<std::string> names;
  for (ge::Node* child : sprite->getChildren()) {
    auto* part = dynamic_cast<Sprite3D*>(child);
    ASSERT_NE(nullptr, part);
    EXPECT_EQ(1, part->getMeshCount());
    // The matrices are stored by columns, so the x translation is the thirteenth number, -3 or 3,
    // and it must arrive as the child's position.
    EXPECT_FLOAT_EQ(part->getName() == "left" ? -3 : 3, part->getPositionX()) << part->getName();
    names.push_back(part->getName());
  }
  // Sorted so that the check does not depend on the order of the children.
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"left", "right"}), names);
  const ge::AABB all = sprite->getAABBRecursively();
  // The same unit triangle lies at x -3 to -2 on the left, 0 to 1 in the body and 3 to 4 on the
  // right, so the whole runs from -3 to 4.
  EXPECT_FLOAT_EQ(-3, all._min.x);
  EXPECT_FLOAT_EQ(4, all._max.x);
}

TEST_F(Sprite3DGl, SecondSpriteOfAPathComesFromTheCacheAndSharesVertexData) {
  const std::string path = copyModel("shared.g3t");
  Sprite3D* first = Sprite3D::create(path);
  ASSERT_NE(nullptr, first);
  ASSERT_EQ(0, std::remove(path.c_str()));
  // The file is gone: the second sprite is built from the cache.
  Sprite3D* second = Sprite3D::create(path);
  ASSERT_NE(nullptr, second);
  ASSERT_EQ(first->getMeshCount(), second->getMeshCount());
  for (ssize_t i = 0; i < first->getMeshVertexDatas().size(); ++i) {
    EXPECT_EQ(first->getMeshVertexDatas().at(i), second->getMeshVertexDatas().at(i));
  }
  for (int i = 0; i < first->getMeshCount(); ++i) {
    ge::GLProgramState* a = first->getMeshByIndex(i)->getGLProgramState();
    ge::GLProgramState* b = second->getMeshByIndex(i)->getGLProgramState();
    ASSERT_TRUE(a && b);
    // The program is shared but the state is not, as the state holds per-mesh values such as
    // uniforms, and one sprite must not change how the other is drawn.
    EXPECT_NE(a, b) << i;
    EXPECT_EQ(a->getGLProgram(), b->getGLProgram()) << i;
  }
  EXPECT_EQ(first->getSkeleton()->getBoneCount(), second->getSkeleton()->getBoneCount());
  // The skeleton is built anew for the second sprite, so the two can take different poses.
  EXPECT_NE(first->getSkeleton(), second->getSkeleton());
  // The cached model gives its content size too.
  EXPECT_GT(second->getContentSize().width, 0);
  EXPECT_FLOAT_EQ(first->getContentSize().width, second->getContentSize().width);
  EXPECT_FLOAT_EQ(second->getBoundingBox().size.height, second->getContentSize().height);
}

TEST_F(Sprite3DGl, UnusableModelsGiveNoSpriteAndNoCacheEntry) {
  std::string text = slurp(ge::test::modelDir() + "/model_0.6.g3t");
  const std::string bone = "\"node\": \"b1\"";
  // Without a match, replace() would throw at npos, so a changed model file ends the test here
  // with a clear failure.
  ASSERT_NE(std::string::npos, text.find(bone));
  write(dir_ + "/unknown_bone.g3t", text.replace(text.find(bone), bone.size(), "\"node\": \"b7\""));
  write(dir_ + "/model.fbx", "fbx");
  const std::string cases[] = {
      dir_ + "/missing.g3t",
      dir_ + "/model.fbx",
      ge::test::modelDir() + "/hostile/wrong_index_past.g3t",
      dir_ + "/unknown_bone.g3t",  // a skin bone the skeleton lacks
  };
  for (const std::string& path : cases) {
    // Three things are checked for a bad path: create() gives null, the failed load leaves nothing
    // in the cache, and initWithFile() on an existing sprite returns false without leaving a mesh
    // behind.
    EXPECT_EQ(nullptr, Sprite3D::create(path)) << path;
    EXPECT_EQ(nullptr, ge::Sprite3DCache::getInstance()->getSpriteData(path)) << path;
    Sprite3D* empty = Sprite3D::create();
    EXPECT_FALSE(empty->initWithFile(path)) << path;
    EXPECT_EQ(0, empty->getMeshCount()) << path;
  }
}

TEST_F(Sprite3DGl, AsynchronousLoadsAllCallBack) {
  struct Result {
    Sprite3D* sprite = nullptr;
    int calls = 0;
  };
  // The callback gets the Result as an untyped pointer, so a Result must outlive the load it was
  // passed to. The sprite is retained because the test uses it long after the callback has
  // returned; the releases at the end balance this.
  auto keep = [](Sprite3D* sprite, void* param) {
    auto* result = static_cast<Result*>(param);
    result->sprite = sprite;
    sprite->retain();
    ++result->calls;
  };
  const std::string path = copyModel("async.g3t");
  Result a, b, missing;
  Sprite3D::createAsync(path, keep, &a);
  Sprite3D::createAsync(path, keep, &b);
  Sprite3D::createAsync(dir_ + "/missing.g3t", keep, &missing);
  EXPECT_EQ(0, a.calls + b.calls + missing.calls);  // nothing on the calling thread
  ASSERT_TRUE(runUntil([&] { return a.calls && b.calls && missing.calls; }));
  EXPECT_EQ(1, a.calls);
  EXPECT_EQ(1, b.calls);
  ASSERT_EQ(3, a.sprite->getMeshCount());
  ASSERT_EQ(3, b.sprite->getMeshCount());
  // A failed load still calls back, with a sprite that has no meshes instead of a null pointer.
  EXPECT_EQ(0, missing.sprite->getMeshCount());
  // The first to finish (the first queued) keeps the cache entry.
  ge::Sprite3DCache::Sprite3DData* entry = ge::Sprite3DCache::getInstance()->getSpriteData(path);
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(a.sprite->getMeshVertexDatas().at(0), entry->meshVertexDatas.at(0));
  // The second load was queued before the first had filled the cache, so it read the file itself
  // and holds vertex data of its own.
  EXPECT_NE(b.sprite->getMeshVertexDatas().at(0), entry->meshVertexDatas.at(0));

  // A cached model calls back at once.
  Result cached;
  Sprite3D::createAsync(path, keep, &cached);
  // No frame has run since the request, so the callback must have come from inside createAsync().
  EXPECT_EQ(1, cached.calls);
  EXPECT_EQ(a.sprite->getMeshVertexDatas().at(0), cached.sprite->getMeshVertexDatas().at(0));

  // A stopped pool cannot take the load: it is dropped, and no callback ever comes.
  ge::AsyncTaskPool::getInstance()->getTasks(ge::AsyncTaskPool::TaskType::TASK_IO).stop();
  Result refused;
  Sprite3D::createAsync(copyModel("refused.g3t"), keep, &refused);
  EXPECT_EQ(0, refused.calls);
  ge::AsyncTaskPool::destroyInstance();
  // A few frames give a late callback the chance to show itself before the count is checked again.
  for (int i = 0; i < 3; ++i) director->mainLoop();
  EXPECT_EQ(0, refused.calls);

  // The refused result is missing from this list because its sprite pointer is still null.
  for (Result* r : {&a, &b, &missing, &cached}) r->sprite->release();
}

TEST_F(Sprite3DGl, FadedSpriteWritesDepthSoItsNearPartsHideItsFarOnes) {
  // Two quads of one sprite facing the camera, the near one first: see-through meshes
  // write depth too, so the far one is hidden behind the near one.
  const std::vector<float> nearQuad = {-1, -1, 1, 1, -1, 1, -1, 1, 1, 1, 1, 1};
  const std::vector<float> farQuad = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
  Sprite3D* sprite = Sprite3D::create();
  for (const auto* corners : {&nearQuad, &farQuad}) {
    // The indices make two triangles, 0-1-2 and 3-2-1, that share an edge and both run
    // counter-clockwise towards the camera. The empty lists stand for absent normals and texture
    // coordinates.
    ge::Mesh* mesh = ge::Mesh::create(*corners, {}, {}, {0, 1, 2, 3, 2, 1});
    ASSERT_NE(nullptr, mesh);
    sprite->addMesh(mesh);
  }
  sprite->setGLProgramState(ge::GLProgramState::create(
      ge::GLProgramCache::getInstance()->getGLProgram("Shader3DPosition")));
  sprite->setColor(ge::Color3B(255, 0, 0));
  sprite->setOpacity(128);
  ge::Scene* scene = sceneWith(sprite);
  showFrame(scene);
  const Pixel p = atPoint(Vec3(0, 0, 1));
  EXPECT_NEAR(0, p.g, 3);
  // One layer of red at opacity 128 over black gives 128. A second layer would add about half of
  // that again, 128 + 128 * 127 / 255 = 192, far outside the tolerance.
  EXPECT_NEAR(128, p.r, 3) << "the far quad showed through";
}

TEST_F(Sprite3DGl, ObjCubeShowsEachFaceColourAtItsProjectedCentre) {
  Sprite3D* cube = Sprite3D::create(writeCube());
  ASSERT_NE(nullptr, cube);
  EXPECT_EQ(6, cube->getMeshCount());
  ge::Scene* scene = sceneWith(cube);
  // The scene holds no light, so the expected colour is the bare texture colour at any angle.
  const std::vector<bool> seen =
      checkFaces(cube, scene, [](const Face& face, const Vec3&) { return Pixel{face.r, face.g, face.b, 255}; });
  // checkFaces() skips faces turned away, so without this a face that was never looked at would
  // pass unnoticed.
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "face " << i << " never faced the eye";
  // Outside the cube the window keeps its clear colour.
  const Pixel corner = at(2, 2);
  EXPECT_EQ(0, corner.r + corner.g + corner.b);
}

TEST_F(Sprite3DGl, DirectionalLightShadesFacesByNDotL) {
  Sprite3D* cube = Sprite3D::create(writeCube());
  ASSERT_NE(nullptr, cube);
  ge::Scene* scene = sceneWith(cube);
  Vec3 direction(-1, -2, -3);
  ge::DirectionLight* light = ge::DirectionLight::create(direction, ge::Color3B(255, 255, 255));
  scene->addChild(light);
  // Normalized only after the light was created from the raw vector, so the light must cope with a
  // direction of any length. The lambda below refers to this variable and needs it at length 1.
  direction.normalize();
  const std::vector<bool> seen = checkFaces(cube, scene, [&](const Face& face, const Vec3& n) {
    // The direction points away from the light, hence the minus sign, and faces turned from it are
    // held at 0. The direction is (-0.267, -0.535, -0.802), so a face looking along +z would get
    // 0.802 of its colour, turning 255 into 204.
    const float lit = std::max(0.0f, -n.dot(direction));
    return Pixel{int(std::lround(face.r * lit)), int(std::lround(face.g * lit)),
                 int(std::lround(face.b * lit)), 255};
  });
  EXPECT_EQ(ge::GLProgramCache::getInstance()->getGLProgram("Shader3DPositionNormalTexture"),
            cube->getMeshByIndex(0)->getGLProgramState()->getGLProgram());
  // Without the light the unlit program comes back at the next draw.
  light->removeFromParent();
  // The program is chosen while drawing, so a frame must be shown before the change can be seen.
  showFrame(scene);
  EXPECT_EQ(ge::GLProgramCache::getInstance()->getGLProgram("Shader3DPositionTexture"),
            cube->getMeshByIndex(0)->getGLProgramState()->getGLProgram());
  EXPECT_EQ(6, std::count(seen.begin(), seen.end(), true));

  // A material set from outside stays, light or no light.
  ge::GLProgramState* own = ge::GLProgramState::create(
      ge::GLProgramCache::getInstance()->getGLProgram("Shader3DPosition"));
  cube->setMaterial(ge::Material::createWithGLStateProgram(own));
  scene->addChild(ge::DirectionLight::create(direction, ge::Color3B(255, 255, 255)));
  showFrame(scene);
  // Compares the state object itself and not just its program, so replacing it with an equal one
  // would fail too.
  EXPECT_EQ(own, cube->getMeshByIndex(0)->getGLProgramState());
}

TEST_F(Sprite3DGl, ArmTipPixelFollowsTheTurnedShoulder) {
  const std::string path = ge::test::modelDir() + "/arm.g3t";
  Sprite3D* arm = Sprite3D::create(path);
  ASSERT_NE(nullptr, arm);
  ASSERT_EQ(1, arm->getMeshCount());
  EXPECT_EQ(ge::GLProgramCache::getInstance()->getGLProgram("Shader3DSkinPositionTexture"),
            arm->getMeshByIndex(0)->getGLProgramState()->getGLProgram());
  ge::Scene* scene = sceneWith(arm);

  // At rest the tip square is around (0, 2, 0).
  showFrame(scene);
  EXPECT_EQ(255, atPoint(Vec3(0, 2, 0)).r);
  // This is where the tip ends up after the full turn. Finding it dark now proves that the red
  // seen there later comes from the movement.
  EXPECT_EQ(0, atPoint(Vec3(-2, 0, 0)).r);

  ge::Animation3D* animation = ge::Animation3D::create(path);
  ASSERT_NE(nullptr, animation);
  ge::Animate3D* turn = ge::Animate3D::create(animation);
  // The action is driven by hand and not handed to a manager, so the test holds its own reference
  // over the frames shown.
  turn->retain();
  turn->setQuality(2);
  turn->startWithTarget(arm);
  for (float t : {0.0f, 0.5f, 1.0f}) {
    // The first step passes 0 and the next two 0.5, so the time passed equals t at each check: 0,
    // 0.5 and 1.
    turn->step(t == 0 ? 0 : 0.5f);
    showFrame(scene);
    // The shoulder turned t quarters: the tip is two units out along the turned y axis.
    const float angle = t * kPiF / 2;
    // A turn about z takes (0, 2) to (-2 sin, 2 cos): at t = 0.5 the tip is at (-1.414, 1.414, 0),
    // and at t = 1 at (-2, 0, 0).
    const Vec3 tip(-2 * std::sin(angle), 2 * std::cos(angle), 0);
    const Pixel p = atPoint(tip);
    EXPECT_EQ(255, p.r) << "t = " << t;
    EXPECT_EQ(0, p.g) << "t = " << t;
  }
  // The old place must be empty, or the mesh was drawn without following the bone.
  EXPECT_EQ(0, atPoint(Vec3(0, 2, 0)).r);
  turn->stop();
  turn->release();
}

// A sprite holding one quad over x, y in [-1, 1] facing +z, with or without normals.
Sprite3D* quadSprite(bool withNormals) {
  const std::vector<float> positions = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
  const std::vector<float> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  ge::Mesh* mesh = ge::Mesh::create(positions, withNormals ? normals : std::vector<float>(), {},
                                    {0, 1, 2, 3, 2, 1});
  Sprite3D* sprite = Sprite3D::create();
  // If the mesh could not be made, the sprite comes back without one.
  if (mesh != nullptr) sprite->addMesh(mesh);
  return sprite;
}

TEST_F(Sprite3DGl, AmbientLightTintsTheColourOfMeshesWithoutNormals) {
  Sprite3D* sprite = quadSprite(false);
  sprite->setColor(ge::Color3B(255, 128, 255));
  ge::Scene* scene = sceneWith(sprite);
  ge::AmbientLight* ambient = ge::AmbientLight::create(ge::Color3B(128, 255, 64));
  scene->addChild(ambient);
  // Other kinds of light do not reach a mesh without normals.
  scene->addChild(ge::DirectionLight::create(Vec3(0, 0, -1), ge::Color3B(255, 255, 255)));
  showFrame(scene);
  EXPECT_EQ(ge::GLProgramCache::getInstance()->getGLProgram("Shader3DPosition"),
            sprite->getMeshByIndex(0)->getGLProgramState()->getGLProgram());
  const Pixel p = at(viewW / 2, viewH / 2);
  // Colour and light multiply channel by channel: 255 * 128 / 255 = 128, 128 * 255 / 255 = 128 and
  // 255 * 64 / 255 = 64. The white directional light would push these values up if it counted.
  EXPECT_NEAR(128, p.r, 2);
  EXPECT_NEAR(128, p.g, 2);
  EXPECT_NEAR(64, p.b, 2);

  // A disabled ambient light leaves the sprite's colour as it is.
  ambient->setEnabled(false);
  // With no ambient light in force the mesh falls back to its full colour, not to black.
  showFrame(scene);
  const Pixel plain = at(viewW / 2, viewH / 2);
  EXPECT_EQ(255, plain.r);
  EXPECT_NEAR(128, plain.g, 1);
  EXPECT_EQ(255, plain.b);
}

TEST_F(Sprite3DGl, OnlyTheFirstDirectionalLightsUpToTheLimitCount) {
  // The expected colours hold for a limit of one light; with two, red and green would add up in
  // the first case.
  ASSERT_EQ(1, ge::Configuration::getInstance()->getMaxDirLightsInShader());
  Sprite3D* sprite = quadSprite(true);
  ge::Scene* scene = sceneWith(sprite);
  // Both lights shine straight against the quad's normal, so N dot L is 1 and 200 arrives
  // undimmed.
  ge::DirectionLight* red = ge::DirectionLight::create(Vec3(0, 0, -1), ge::Color3B(200, 0, 0));
  ge::DirectionLight* green = ge::DirectionLight::create(Vec3(0, 0, -1), ge::Color3B(0, 200, 0));
  ge::AmbientLight* ambient = ge::AmbientLight::create(ge::Color3B(0, 0, 40));
  scene->addChild(red);
  scene->addChild(green);
  scene->addChild(ambient);
  static const struct {
    bool redOn;
    int r, g;
  } cases[] = {{true, 200, 0}, {false, 0, 200}};
  for (const auto& c : cases) {
    // Switching red off hands its place to green, so a disabled light must not use up the limit.
    red->setEnabled(c.redOn);
    showFrame(scene);
    const Pixel p = at(viewW / 2, viewH / 2);
    EXPECT_NEAR(c.r, p.r, 2) << "red " << c.redOn;
    EXPECT_NEAR(c.g, p.g, 2) << "red " << c.redOn;
    EXPECT_NEAR(40, p.b, 2) << "red " << c.redOn;  // ambient lights are summed besides
  }
}

}  // namespace
