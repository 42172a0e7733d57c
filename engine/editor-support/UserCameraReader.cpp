/*
 * Packs a camera's layout XML into a UserCameraOptions table, and turns a table into a perspective
 * ge::Camera with a flag, a placement in 3D and a background. Node3DReader handles the placement
 * in both directions. Field of view and clip distances are used only by createNodeWithFlatBuffers;
 * setPropsWithFlatBuffers, which it calls afterwards, leaves them alone. The fallback background
 * is asked of GameNode3DReader while the camera is being set up, so a brush created later is not
 * picked up here.
 */
#include "engine/editor-support/UserCameraReader.h"

#include <new>
#include <string>

#include <tinyxml2.h>

#include "engine/2d/Camera.h"
#include "engine/2d/CameraBackgroundBrush.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/GameNode3DReader.h"
#include "engine/editor-support/Node3DReader.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/platform/Director.h"

namespace studio {

using internal::xmlFlag;
using internal::xmlFloat;
using internal::xmlInt;

ZX_STUDIO_READER_INSTANCE(UserCameraReader)

namespace {

constexpr float kDefaultFov = 60;
constexpr float kDefaultNear = 1;
constexpr float kDefaultFar = 1000;

const fb::UserCameraOptions* asUserCamera(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::UserCameraOptions*>(table);
}

int cameraFlagOfWord(const std::string& word) {
  static const struct {
    const char* word;
    int flag;
  } kWords[] = {{"DEFAULT", 1}, {"USER1", 2}, {"USER2", 4}, {"USER3", 8}, {"USER4", 16}};
  // Each word stands for a single bit, so "USER3" gives 8. An unknown word gives 0, which the
  // caller treats as no flag read yet.
  for (const auto& w : kWords) {
    if (word == w.word) return w.flag;
  }
  return 0;
}

}  // namespace

ge::Vec2 UserCameraReader::getVec2Attribute(const tinyxml2::XMLAttribute* attr) {
  ge::Vec2 v;
  for (; attr != nullptr; attr = attr->Next()) {
    const std::string key = attr->Name();
    if (key == "X") v.x = xmlFloat(attr->Value());
    else if (key == "Y") v.y = xmlFloat(attr->Value());
  }
  return v;
}

flatbuffers::Offset<flatbuffers::Table> UserCameraReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  auto node3D = Node3DReader::getInstance()->createOptionsWithFlatBuffers(element, builder);
  float fov = kDefaultFov, nearClip = kDefaultNear, farClip = kDefaultFar;
  int flag = 0;
  bool enabled = false, valid = true;
  for (auto* attr = element->FirstAttribute(); attr; attr = attr->Next()) {
    const std::string key = attr->Name();
    const char* value = attr->Value();
    if (key == "Fov") {
      fov = xmlFloat(value);
    } else if (key == "UserCameraFlagMode") {
      // A non-zero CameraFlagData wins in either attribute order. With USER1 first and data 4
      // second, the flag goes from 2 to 4; with data 4 first, the word finds the flag already set
      // and is ignored. Data of 0 leaves the word's flag in place.
      if (flag == 0) flag = cameraFlagOfWord(value);
    } else if (key == "CameraFlagData") {
      if (const int data = xmlInt(value)) flag = data;
    } else if (key == "SkyBoxEnabled") {
      enabled = xmlFlag(value);
    } else if (key == "SkyBoxValid") {
      valid = xmlFlag(value);
    }
  }
  internal::SkyBoxFaces faces;
  for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (std::string(child->Name()) == "ClipPlane") {
      const ge::Vec2 clip = getVec2Attribute(child->FirstAttribute());
      // The element replaces both default distances, so one holding only X="5" gives a near
      // distance of 5 and a far distance of 0.
      nearClip = clip.x;
      farClip = clip.y;
    } else {
      faces.read(child);
    }
  }
  // The face images are written before the builder below opens its table, because FlatBuffers
  // cannot nest them. Their indices are a fixed order shared with SkyBoxFaces: left, right, up,
  // down, forward, back.
  flatbuffers::Offset<fb::ResourceData> images[internal::SkyBoxFaces::kCount];
  faces.write(builder, images);
  fb::UserCameraOptionsBuilder table(*builder);
  table.add_node3DInfo(flatbuffers::Offset<fb::Node3DOptions>(node3D.o));
  table.add_fov(fov);
  table.add_nearClip(nearClip);
  table.add_farClip(farClip);
  table.add_cameraFlag(flag);
  // The sky box needs both switches. SkyBoxValid starts as true, so leaving it out does not turn
  // an enabled sky box off.
  table.add_skyBoxEnabled(enabled && valid);
  table.add_leftFileData(images[0]);
  table.add_rightFileData(images[1]);
  table.add_upFileData(images[2]);
  table.add_downFileData(images[3]);
  table.add_forwardFileData(images[4]);
  table.add_backFileData(images[5]);
  return flatbuffers::Offset<flatbuffers::Table>(table.Finish().o);
}

void UserCameraReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  auto* camera = dynamic_cast<ge::Camera*>(node);
  if (!camera || !table) return;
  const fb::UserCameraOptions* options = asUserCamera(table);
  camera->setCameraFlag(options->cameraFlag());
  Node3DReader::getInstance()->setPropsWithFlatBuffers(
      camera, reinterpret_cast<const flatbuffers::Table*>(options->node3DInfo()));
  ge::CameraBackgroundBrush* brush =
      options->skyBoxEnabled() ? internal::skyBoxOfTable(options) : nullptr;
  // Without a complete sky box of its own the camera shows the layout root's.
  if (!brush) brush = GameNode3DReader::getSceneBrushInstance();
  // With neither brush at hand the camera keeps the background it already has.
  if (brush) camera->setBackgroundBrush(brush);
}

ge::Node* UserCameraReader::createNodeWithFlatBuffers(const flatbuffers::Table* table) {
  const fb::UserCameraOptions* options = table ? asUserCamera(table) : nullptr;
  const float fov = options ? options->fov() : kDefaultFov;
  const float nearClip = options ? options->nearClip() : kDefaultNear;
  const float farClip = options ? options->farClip() : kDefaultFar;
  const ge::Size window = ge::Director::getInstance()->getWinSize();
  // The aspect ratio is fixed here from the current window: 1280 by 720 gives about 1.78. A window
  // without height would divide by zero, so it counts as square.
  ge::Camera* camera = ge::Camera::createPerspective(
      fov, window.height > 0 ? window.width / window.height : 1.0f, nearClip, farClip);
  // A null table returns at once, leaving a camera with the default view and no flag set by this
  // reader.
  if (camera) setPropsWithFlatBuffers(camera, table);
  return camera;
}

bool UserCameraReader::verifyOptions(flatbuffers::Verifier* verifier,
                                     const flatbuffers::Table* options) const {
  return options && asUserCamera(options)->Verify(*verifier);
}

}  // namespace studio
