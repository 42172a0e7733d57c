/*
 * Loads presets from a value-map file into one static list and offers those that fit a data set to
 * a menu. loadPresets fills the list and read walks it: a preset whose thumbnail exists on disk is
 * posted as a notification, while one without goes to the thumbnail renderer, if set, and is not
 * posted in that call. The list and the renderer pointer are shared by all users of the reader.
 */
#include "public/imageSDK/viewer/rzPresetReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "engine/platform/FileUtils.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"

namespace rzImageSDK {

namespace {

constexpr int kMsgPresetThumbnail = 9148;

std::vector<rzVRPreset>& presets() {
  static std::vector<rzVRPreset> list;
  return list;
}

// Not owned here: whoever sets a renderer must reset the pointer before destroying it.
rzPresetThumbnailRenderer* s_renderer = nullptr;  // main thread

const ge::Value* find(const ge::ValueMap& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// A missing key leaves the target untouched, so the preset's default or an earlier value stands.
void readNumber(const ge::ValueMap& map, const char* key, int32_t* out) {
  if (const ge::Value* v = find(map, key)) *out = v->asInt();
}

void readNumber(const ge::ValueMap& map, const char* key, float* out) {
  if (const ge::Value* v = find(map, key)) *out = v->asFloat();
}

// Reads up to 256 points; returns how many were given.
int readTable(const ge::ValueMap& map, const char* key, rzVRPoint* table) {
  const ge::Value* v = find(map, key);
  if (!v || v->getType() != ge::Value::Type::VECTOR) return 0;
  const ge::ValueVector& points = v->asValueVector();
  int n = 0;
  for (const ge::Value& p : points) {
    if (n == 256) break;
    // A malformed point ends the table instead of being skipped: if the third of ten is bad, the
    // result is 2.
    if (p.getType() != ge::Value::Type::VECTOR || p.asValueVector().size() < 5) break;
    const ge::ValueVector& c = p.asValueVector();
    table[n++] = {c[0].asFloat(), c[1].asFloat(), c[2].asFloat(), c[3].asFloat(), c[4].asFloat()};
  }
  return n;
}

// size must be at least 1, since size - 1 would wrap at 0. Longer text is cut: an 8-byte buffer
// keeps 7 characters and the terminator.
void copyText(const std::string& text, char* out, size_t size) {
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Writes to p even when it returns false for a missing name, so the caller must discard the result
// then.
bool parsePreset(const ge::ValueMap& map, rzVRPreset* p) {
  *p = rzVRPreset{};
  const int given = readTable(map, "pixel", p->pixel);
  const int given2 = readTable(map, "pixel2", p->pixel2);
  p->num = given;
  p->num2 = given2;
  readNumber(map, "num", &p->num);
  readNumber(map, "num2", &p->num2);
  // The file may lower the count but not raise it past the points read: with 10 points, 4 stays 4,
  // 50 becomes 10 and -1 becomes 0.
  p->num = std::max(0, std::min(p->num, given));
  p->num2 = std::max(0, std::min(p->num2, given2));
  readNumber(map, "vrtype", &p->vrtype);
  readNumber(map, "type", &p->type);
  if (const ge::Value* v = find(map, "bkcolor"); v && v->getType() == ge::Value::Type::VECTOR) {
    const ge::ValueVector& c = v->asValueVector();
    // Channels missing from a short list keep their default.
    for (size_t i = 0; i < 3 && i < c.size(); ++i)
      p->bkcolor[i] = static_cast<uint8_t>(std::max(0, std::min(255, c[i].asInt())));
  }
  readNumber(map, "opacityFun", &p->opacityFun);
  if (const ge::Value* v = find(map, "shading")) p->shading = v->asBool();
  readNumber(map, "diffuse", &p->diffuse);
  readNumber(map, "ambient", &p->ambient);
  readNumber(map, "specular", &p->specular);
  readNumber(map, "specularPower", &p->specularPower);
  const ge::Value* name = find(map, "name");
  if (!name || name->asString().empty()) return false;
  copyText(name->asString(), p->name, sizeof p->name);
  return true;
}

bool makeFolder(const std::string& path) {
  struct stat st;
  // A path that exists but is no folder counts as failure. mkdir creates one level only, so the
  // parent must exist.
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  return ::mkdir(path.c_str(), 0755) == 0;
}

bool isFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void deletePreset(void* p) { delete static_cast<rzVRPreset*>(p); }

}  // namespace

bool rzPresetReader::loadPresets(const std::string& name) {
  // Cleared first, so a failed load leaves an empty list rather than the previous presets.
  presets().clear();
  ge::FileUtils* files = ge::FileUtils::getInstance();
  if (!files) return false;
  const std::string path = files->fullPathForFilename(name);
  if (path.empty()) return false;
  const ge::ValueMap root = files->getValueMapFromFile(path);
  const ge::Value* list = find(root, "presets");
  if (!list || list->getType() != ge::Value::Type::VECTOR) return false;
  for (const ge::Value& entry : list->asValueVector()) {
    // One bad entry is skipped without giving up the rest.
    if (entry.getType() != ge::Value::Type::MAP) continue;
    rzVRPreset p;
    if (parsePreset(entry.asValueMap(), &p)) presets().push_back(p);
  }
  return !presets().empty();
}

// Refers to the live list, so a later load or clear changes what the caller holds.
const std::vector<rzVRPreset>& rzPresetReader::getPresets() { return presets(); }

void rzPresetReader::clearPresets() { presets().clear(); }

void rzPresetReader::setThumbnailRenderer(rzPresetThumbnailRenderer* renderer) { s_renderer = renderer; }

int rzPresetReader::read(rzImageData* data, ge::Ref* menu) {
  if (!data) return 0;
  const rzSlice* first = data->getSliceInfo(0);
  if (!first) return 0;
  // "/data/a/1.dcm" gives "/data/a/thrumb/"; a name without a slash gives "./thrumb/".
  const size_t slash = first->name.rfind('/');
  const std::string folder =
      (slash == std::string::npos ? std::string(".") : first->name.substr(0, slash)) + "/thrumb/";
  if (!makeFolder(folder.substr(0, folder.size() - 1))) return 0;
  // Shifted by one because preset type 0 means any data: modality 0 matches type 1.
  const int kind = first->modality + 1;
  int posted = 0;
  for (const rzVRPreset& preset : presets()) {
    if (preset.type != 0 && preset.type != kind) continue;
    // The copy carries the menu-specific fields, so the shared list stays unchanged. It is deleted
    // below after rendering, or handed to the payload with its deleter.
    auto* copy = new rzVRPreset(preset);
    const std::string thumbnail = folder + preset.name + ".png";
    copyText(thumbnail, copy->thumbnail, sizeof copy->thumbnail);
    copy->spriteFrame = 0;
    copy->thumbnailScope = menu ? menu->getObjectID() : 0;
    if (!isFile(thumbnail)) {
      // The copy is deleted right after this call, so a renderer that works later must take its
      // own.
      if (s_renderer != nullptr) s_renderer->render(data, *copy);
      delete copy;
      continue;
    }
    KyUI::KyNotificationData* payload = new KyUI::KyNotificationData();
    payload->setOwnedData(copy, deletePreset);
    // Carries the full path, whereas the preset's own field may have been cut to its buffer.
    payload->setString(thumbnail);
    payload->setObjectId(data->getObjectID());  // a menu drops presets of data it left
    KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, kMsgPresetThumbnail,
                                                                payload, menu, false);
    payload->release();
    ++posted;
  }
  return posted;
}

}  // namespace rzImageSDK
