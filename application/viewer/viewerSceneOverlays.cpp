// The shared notification work of the viewer scenes: badge, frame, marker, play button,
// editors, captures and the save-as-DICOM thread.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/shell/AppConfig.h"
#include "application/viewer/viewerMessages.h"
#include "application/viewer/viewerSceneBase.h"
#include "application/viewtools/dcmInfoList.h"
#include "application/viewtools/editWW.h"
#include "engine/2d/DrawNode.h"
#include "engine/2d/Label.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/audio/SimpleAudioEngine.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "public/dcmtk/app/dcmConvertor.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/imageSDK/viewer/winManager.h"
#include "public/kyui/KyCaptureFunctions.h"
#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/KyMessageBox.h"
#include "public/imageSDK/viewer/rzActorImage.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyTimeFunctions.h"
#include "public/kyui/UIJson.h"

namespace {
// Only feed the writer's derivation: each favourite gets its own SOP Instance UID, and the
// study and series UIDs are derived from the source's study with these texts.
const char kFavoriteStudyText[] = "1.2.840.987654.88.21.1.2.9000";
const char kFavoriteSeriesText[] = "1.2.840.987654.88.21.1.3.9000";

// Cuts text that is too long for the field and keeps the terminating zero, since snprintf writes
// at most size bytes with the zero included: a 64-byte field holds up to 63 characters.
void vsoCopy(char* out, size_t size, const std::string& text) {
  std::snprintf(out, size, "%s", text.c_str());
}

// Makes each level in turn as a slash or the end of the text is reached: "a/b" makes "a/" and then
// "a/b". The mkdir results are ignored because a level that is already there fails too; the stat
// at the end decides, so the answer is true for a folder that existed before.
bool vsoMakeFolders(const std::string& folder) {
  std::string partial;
  for (size_t i = 0; i < folder.size(); ++i) {
    partial += folder[i];
    if (folder[i] == '/' || i + 1 == folder.size()) ::mkdir(partial.c_str(), 0700);
  }
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

// ---- badge and overlays ------------------------------------------------------------------

void viewerSceneBase::setFavoriteBadge(int count) {
  ge::Node* root = getDescendantByName("root");
  ge::Node* button = root != nullptr ? root->getDescendantByName(favoriteButtonName) : nullptr;
  if (button == nullptr || button->getParent() == nullptr) return;
  int value = count;
  // The button's user string is the counter itself, so a missing or empty one counts as 0: with
  // "3" stored, a count of -1 gives 4, and on a fresh button 1.
  if (count < 0) value = std::atoi(button->getUserString().c_str()) + 1;
  button->setUserString(std::to_string(value));
  // Looked up where they are made: beside the button (under "root" or one of its panels).
  ge::Node* holder = button->getParent();
  auto* label = dynamic_cast<ge::Label*>(holder->getChildByName("favoriteNodes"));
  ge::Node* back = holder->getChildByName("favoriteNodesBK");
  // Label and background are made on the first call only and found by name later, so the names set
  // below must match the ones looked up above.
  if (label == nullptr) {
    const ge::Vec2 at(button->getPositionX() - 10, button->getPositionY() + 15);
    ge::Node* parent = button->getParent();
    back = ge::Sprite::createWithSpriteFrameName("imgs/newFiles.png");
    // A missing picture is not fatal: the number is then shown without its background.
    if (back != nullptr) {
      back->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
      back->setPosition(at);
      back->setName("favoriteNodesBK");
      parent->addChild(back, button->getLocalZOrder() + 10000);
    }
    label = ge::Label::createWithSystemFont(std::to_string(value), "", 15);
    if (label == nullptr) return;
    label->setTextColor(ge::Color4B::WHITE);
    label->setPosition(at);
    label->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
    label->setName("favoriteNodes");
    // Two steps above the background's order, so that the number is drawn over it.
    parent->addChild(label, button->getLocalZOrder() + 10002);
  }
  // A badge of 0 is hidden rather than removed, and its old text stays until a count of 1 or more
  // is shown.
  const bool show = value >= 1;
  label->setVisible(show);
  if (back != nullptr) back->setVisible(show);
  if (show) label->setString(std::to_string(value));
}

// Keeps a single node named "image_box" and redraws it for each message. Keys left out of the JSON
// count as 0, so a message without colours draws a black frame.
void viewerSceneBase::showViewFrame(const std::string& json) {
  using KyUI::UIJson;
  const float w = UIJson::getJsonFloat(json, "width", 0), h = UIJson::getJsonFloat(json, "height", 0);
  const float x = UIJson::getJsonFloat(json, "x", 0), y = UIJson::getJsonFloat(json, "y", 0);
  const ge::Color4F colour(UIJson::getJsonFloat(json, "r", 0), UIJson::getJsonFloat(json, "g", 0),
                           UIJson::getJsonFloat(json, "b", 0), 1.f);
  auto* box = dynamic_cast<ge::DrawNode*>(getChildByName("image_box"));
  if (box == nullptr) {
    box = ge::DrawNode::create();
    if (box == nullptr) return;
    addChild(box);
    box->setName("image_box");
    box->setLineWidth(2);
  }
  // The node keeps what was drawn before, so without this the old frame would stay beside the new
  // one.
  box->clear();
  // The frame lies one point outside the area on each side: x 10 with width 100 is drawn from 9 to
  // 111.
  box->drawRect(ge::Vec2(x - 1, y - 1), ge::Vec2(x + w + 1, y + h + 1), colour);
  // A flag below 1 leaves the visibility as it was; nothing here hides the frame.
  if (UIJson::getJsonInt(json, "f", 0) >= 1) box->setVisible(true);
}

// Type 1 puts a red circle at the point, and every other type, or none, hides the marker. The node
// is made on first use even when it is only to be hidden.
void viewerSceneBase::showPointMarker(const std::string& json) {
  using KyUI::UIJson;
  auto* marker = dynamic_cast<ge::DrawNode*>(getChildByName("image_cursor"));
  if (marker == nullptr) {
    marker = ge::DrawNode::create();
    if (marker == nullptr) return;
    addChild(marker);
    marker->setName("image_cursor");
    marker->setLineWidth(1);
  }
  marker->clear();
  if (UIJson::getJsonInt(json, "type", 0) == 1) {
    const ge::Vec2 at(UIJson::getJsonFloat(json, "x", 0), UIJson::getJsonFloat(json, "y", 0));
    marker->drawCircle(at, 10, 0, 60, false, ge::Color4F(1, 0, 0, 1));
    marker->setVisible(true);
  } else {
    marker->setVisible(false);
  }
}

// Unlike showPointMarker, this does not make the node when there is none.
void viewerSceneBase::hidePointMarker() {
  if (auto* marker = dynamic_cast<ge::DrawNode*>(getChildByName("image_cursor"))) {
    marker->clear();
    marker->setVisible(false);
  }
}

void viewerSceneBase::setPlayState(int value) {
  auto* play = dynamic_cast<ge::ui::Button*>(getDescendantByName("btnCmdPlay"));
  if (play == nullptr) return;
  // The picture shows what a press would do: pause while playing (1 or more), play while stopped.
  const std::string frame = value >= 1 ? "imgs/pause.png" : "imgs/play.png";
  play->loadTextures(frame, frame, frame, ge::ui::Widget::TextureResType::PLIST);
  // The tag carries the state along with the picture: 2001 goes with pause, 2002 with play.
  play->setTag(value >= 1 ? 2001 : 2002);
}

// Refills the presets for the modality of the active view, then drops whatever was built from the
// old ones: the tool disk's presets and an open preset menu.
void viewerSceneBase::refreshPresets() {
  // These starting values stand when there is no viewer, so the presets are then filled for
  // modality 7.
  int kind = 7, modality = 7, slot = 0;
  if (rzImageSDK::rzViewerMulti* viewer = currentViewer()) viewer->getActiveViewInfo(&kind, &modality, &slot);
  fillWindowPresets(modality, &wlPresets);
  // The panel's own disk: the running scene may be another viewer's (a scene pushed over
  // this one, or this one made ahead).
  if (ge::Scene* scene = getScene())
    if (auto* disk = dynamic_cast<toolDisk*>(scene->getChildByName("toolDisk"))) disk->clearWindowPresets();
  if (ge::Node* menu = getDescendantByName("windowLevelMenu")) menu->removeFromParent();
}

// ---- side panels -------------------------------------------------------------------------

void viewerSceneBase::openWindowLevelEditor() {
  // An editor window is added as a child of this node, so finding its view under a child means
  // that one is already open.
  for (ge::Node* child : getChildren())
    if (child->getDescendantByName("editWW_view") != nullptr) return;
  rzImageSDK::rzViewerMulti* viewer = currentViewer();
  // Shared by both layouts: starts the editor at the active window width and level, and gives it
  // this viewer's notification key. Without a viewer the editor keeps its own starting values.
  auto fill = [this, viewer](ge::Node* holder) {
    auto* editor = dynamic_cast<editWW*>(holder->getDescendantByName("editWW_view"));
    if (editor == nullptr || viewer == nullptr) return;
    float width = 0, level = 0;
    viewer->getWindowLevel(&width, &level);
    editor->setWindowLevel(width, level);
    editor->setKey(getNotificationKey(), nullptr);
  };
  if (AppConfig::getInstance()->usesPortraitLayout()) {
    if (ge::Scene* scene = editWW::createScene()) {
      fill(scene);
      ge::Director::getInstance()->pushScene(scene);
    }
  } else if (KyUI::KyResponseWindow* window = editWW::createWindow()) {
    addChild(window);
    fill(window);
  }
}

void viewerSceneBase::openTagList() {
  rzImageSDK::rzViewerMulti* viewer = currentViewer();
  if (viewer == nullptr) return;
  std::string path;
  viewer->getSeriesText(&path);
  // The same limit as in dcmInfoList, which loads nothing for a path under three characters; an
  // empty panel is not opened.
  if (path.size() < 3) return;
  if (AppConfig::getInstance()->usesPortraitLayout()) {
    if (ge::Scene* scene = dcmInfoList::createScene()) {
      // The file is set before the scene is shown, because the list loads once, when its enter
      // transition ends, and a path given later would not be read.
      if (auto* list = dynamic_cast<dcmInfoList*>(scene->getDescendantByName("dcmInfo"))) list->setFile(path);
      ge::Director::getInstance()->pushScene(scene);
    }
  } else if (KyUI::KyResponseWindow* window = dcmInfoList::createWindow()) {
    if (auto* list = dynamic_cast<dcmInfoList*>(window->getDescendantByName("dcmInfo"))) list->setFile(path);
    addChild(window);
  }
}

// ---- captures ----------------------------------------------------------------------------

void viewerSceneBase::playChime() {
  sound::SimpleAudioEngine::getInstance()->playEffect("res/dingdong.wav", false, 1.f, 0.f, 1.f);
}

// Captures the window without the tool bar, and in portrait without the header as well.
void viewerSceneBase::captureWindowArea() {
  const ge::Size size = ge::Director::getInstance()->getWinSize();
  float x = 0, y = 0, w = size.width, h = size.height;
  if (!portrait) {
    // The start moves by the bar's width and the width shrinks by as much, so the far edge stays
    // put: a window 1024 wide with a bar of 80 gives x 80 and width 944.
    x += toolbarWidth;
    w -= toolbarWidth;
  } else {
    y += toolbarHeight;
    // Both strips come off the height while y moves past the tool bar only: for a height of 1000,
    // a bar of 60 and a header of 40, the capture starts at 60 and is 900 high.
    h -= toolbarHeight + headerHeight;
  }
  KyUI::captureScreen(false, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                      static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h)), "");
}

void viewerSceneBase::captureActiveView() {
  const ge::Size size = ge::Director::getInstance()->getWinSize();
  // The whole window stands in when there is no viewer or it has no active view rectangle.
  ge::Rect rect(0, 0, size.width, size.height);
  if (rzImageSDK::rzViewerMulti* viewer = currentViewer()) {
    ge::Rect view;
    if (viewer->getActiveViewRect(&view)) rect = view;
  }
  // Whole points: the window's size in points need not be whole.
  KyUI::captureScreen(false, static_cast<int>(std::lround(rect.origin.x)), static_cast<int>(std::lround(rect.origin.y)),
                      static_cast<int>(std::lround(rect.size.width)), static_cast<int>(std::lround(rect.size.height)),
                      "");
}

// ---- favourites --------------------------------------------------------------------------

viewerSaveRequest::viewerSaveRequest() = default;
// Defined here, where rzSlice is a complete type, because destroying a request also destroys the
// slice it holds.
viewerSaveRequest::~viewerSaveRequest() = default;
viewerSaveRequest::viewerSaveRequest(viewerSaveRequest&&) = default;

// The samples come either from the slice held in record or from the request's own pixels buffer; a
// record takes precedence. The pointer lives only as long as the request.
const unsigned char* viewerSaveRequest::samples() const {
  return record != nullptr ? static_cast<const unsigned char*>(record->pixels) : pixels.data();
}

// Must choose the source in the same way as samples(). A record without pixels counts as 0 bytes,
// so storedSamples takes nothing from it.
size_t viewerSaveRequest::sampleBytes() const {
  return record != nullptr ? (record->pixels != nullptr ? record->pixelBytes() : 0) : pixels.size();
}

// Turns the request's samples into the 16-bit form that is written. The result either owns a
// converted copy or points into the request, which must therefore outlive it. With no pixels, or
// fewer bytes than rows times columns need, it comes back without samples.
viewerStoredSamples viewerSceneBase::storedSamples(const viewerSaveRequest& request) {
  viewerStoredSamples out;
  // Negative sizes are clamped before the cast; a row count of -1 would otherwise become a huge
  // size_t.
  const size_t count = static_cast<size_t>(std::max(0, request.rows)) *
                       static_cast<size_t>(std::max(0, request.columns));
  // Types 1 and 2 are written as signed, the others as unsigned. Type 2 belongs here because its
  // floats are scaled to int16_t below.
  out.pixelRepresentation = (request.sampleType == 1 || request.sampleType == 2) ? 1 : 0;
  const unsigned char* bytes = request.samples();
  const size_t size = request.sampleBytes();
  if (count == 0) return out;
  switch (request.sampleType) {
    case 0:
      if (size < count) return out;
      out.converted.assign(count, 0);
      // Each byte is widened without scaling, so the slope keeps its initial value.
      for (size_t i = 0; i < count; ++i) out.converted[i] = bytes[i];
      break;
    case 2: {
      if (size < count * sizeof(float)) return out;
      out.converted.assign(count, 0);
      const float* values = reinterpret_cast<const float*>(bytes);
      // Starting values outside the usual range, so that the first sample replaces them; what
      // counts in the end is the larger magnitude of the two.
      float low = 99999.f, high = -99999.f;
      for (size_t i = 0; i < count; ++i) {
        low = std::min(low, values[i]);
        high = std::max(high, values[i]);
      }
      const float m = count == 0 ? 0.f : std::max(std::fabs(low), std::fabs(high));
      // Every m > 0 is scaled up to the 16-bit range, so small values are not lost.
      const float scale = m > 0.f ? 32000.f / m : 1.f;
      // With a largest magnitude of 4, scale is 8000: a sample of 1.5 is stored as 12000 and one
      // of -4 as -32000. The cast through int16_t keeps the sign in the unsigned buffer.
      for (size_t i = 0; i < count; ++i)
        out.converted[i] = static_cast<uint16_t>(static_cast<int16_t>(values[i] * scale));
      // The inverse of the scale brings the stored number back to the sample: 12000 times 0.000125
      // is 1.5.
      out.slope = 1.f / scale;
      break;
    }
    default:
      // 16-bit samples are stored as they are.
      if (size >= count * 2) out.own = bytes;
      break;
  }
  return out;
}

// Writes the request as one DICOM file under "favorite/" in the data root and returns its path, or
// an empty string on failure. The kFavoriteSaved notification is posted only after the file was
// written.
std::string viewerSceneBase::saveDicom(viewerSaveRequest* request, const std::string& dataRoot) {
  // Takes ownership before the first check, so every return below frees the request, and keeps it
  // alive while the converter reads its samples.
  std::unique_ptr<viewerSaveRequest> hold(request);
  if (request == nullptr || dataRoot.empty()) return std::string();
  dcmSDK::dcmConvertor convertor;
  auto r = std::make_unique<dcmSDK::dcmConvertor::HEADER_ConvertorData>();
  // Fields not set below, and the tails of the text fields, are zero.
  std::memset(r.get(), 0, sizeof *r);
  const std::string path = dataRoot + "favorite/" + KyUI::getTimeStampString() + ".dcm";
  vsoCopy(r->outputPath, sizeof r->outputPath, path);
  // The source file serves as the header, while the values set here come from the request.
  vsoCopy(r->headerPath, sizeof r->headerPath, request->sourceFile);
  vsoCopy(r->studyInstanceUID, sizeof r->studyInstanceUID, kFavoriteStudyText);
  vsoCopy(r->seriesInstanceUID, sizeof r->seriesInstanceUID, kFavoriteSeriesText);
  r->deriveUIDs = false;
  vsoCopy(r->instanceNumber, sizeof r->instanceNumber, "1");
  vsoCopy(r->seriesNumber, sizeof r->seriesNumber, "1");
  vsoCopy(r->studyID, sizeof r->studyID, "9000");
  r->rows = request->rows;
  r->columns = request->columns;
  r->windowWidth = request->windowWidth;
  r->windowCenter = request->windowCentre;
  r->spacingAlongRow = request->spacingX;
  r->spacingBetweenRows = request->spacingY;
  KyUI::KyDateTime now;
  KyUI::getCurrentDateTime(now);
  // Date and time of the saving, not of the scan, in DICOM form: 5 March 2024 at 9:07:03 gives
  // 20240305 and 090703.
  std::snprintf(r->seriesDate, sizeof r->seriesDate, "%i%02d%02d", now.year, now.month, now.day);
  std::snprintf(r->seriesTime, sizeof r->seriesTime, "%02d%02d%02d", now.hour, now.minute, now.second);
  // The six orientation values are the row direction followed by the column direction, the order
  // DICOM uses.
  for (int i = 0; i < 3; ++i) {
    r->position[i] = request->position[i];
    r->orientation[i] = request->rowDirection[i];
    r->orientation[3 + i] = request->columnDirection[i];
  }
  // The highest bit of a 16-bit sample, which is the form storedSamples gives for every type.
  r->highBit = 15;
  // The slice's rescale goes with its samples: its window is in output units.
  const viewerStoredSamples stored = storedSamples(*request);
  r->rescaleIntercept = request->rescaleIntercept;
  // The two slopes are multiplied so that one step leads from stored number to output unit: with
  // 0.000125 from storedSamples and a slice slope of 2, a stored 12000 gives 3 before the
  // intercept is added.
  r->rescaleSlope = stored.slope * request->rescaleSlope;
  r->pixelRepresentation = stored.pixelRepresentation;
  r->pixels = static_cast<const uint16_t*>(stored.data());
  // The pixels are tested first, so a request without usable samples makes no folder.
  if (r->pixels == nullptr || !vsoMakeFolders(dataRoot + "favorite")) return std::string();
  if (!convertor.convertWithHeader(*r)) return std::string();
  auto* data = new KyUI::KyNotificationData();
  data->setString(path);
  // Carries the pixel aspect, spacing X over Y: 0.5 and 1.0 give 0.5. A zero Y spacing gives 1
  // instead of a division by zero.
  data->setFloatValue(request->spacingY != 0.f ? request->spacingX / request->spacingY : 1.f);
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, vmsg::kFavoriteSaved, data,
                                                              nullptr, false);
  // Gives up the reference held since new.
  data->release();
  return path;
}

// Takes ownership of the request in every case. True means only that the thread has started;
// whether the file was written is told by saveDicom's notification.
bool viewerSceneBase::startSaveThread(viewerSaveRequest* request, const std::string& dataRoot) {
  try {
    std::thread([request, dataRoot] { saveDicom(request, dataRoot); }).detach();
    return true;
  } catch (const std::exception&) {
    // The thread did not start, so saveDicom never took the request and it must be freed here.
    delete request;
    KyUI::showMessageBox("Failed to save the image", 1.5f);
    return false;
  }
}

// Takes ownership of the slice whatever the outcome: a refused one is freed on return, an accepted
// one moves into the request. Only slices with pixels, one component and a pixel type from 0 to 3
// are accepted.
viewerSaveRequest* viewerSceneBase::requestFromRecord(rzImageSDK::rzSlice* record) {
  std::unique_ptr<rzImageSDK::rzSlice> hold(record);
  if (record == nullptr || record->pixels == nullptr || record->pixelType < 0 || record->pixelType > 3 ||
      record->components != 1)
    return nullptr;
  const rzImageSDK::rzSlice& slice = *record;
  auto* request = new viewerSaveRequest();
  request->columns = slice.columns;
  request->rows = slice.rows;
  request->spacingX = slice.spacingX;
  request->spacingY = slice.spacingY;
  request->sampleType = slice.pixelType;
  const float* m = slice.matrix.m;
  // The matrix is read four floats at a time: the first group is the row direction, the second the
  // column direction and the fourth the position.
  ge::Vec3 row(m[0], m[1], m[2]), column(m[4], m[5], m[6]), at(m[12], m[13], m[14]);
  // All three vectors go through the same mapping, so that the directions and the position stay in
  // one coordinate system.
  rzImageSDK::rzActorImage::mapAxes(slice, &row);
  rzImageSDK::rzActorImage::mapAxes(slice, &column);
  rzImageSDK::rzActorImage::mapAxes(slice, &at);
  // Both arrays must keep the same order, as the loop pairs them by index: position, row, column.
  const ge::Vec3* v[3] = {&at, &row, &column};
  float* out[3] = {request->position, request->rowDirection, request->columnDirection};
  for (int k = 0; k < 3; ++k) {
    out[k][0] = v[k]->x;
    out[k][1] = v[k]->y;
    out[k][2] = v[k]->z;
  }
  request->sourceFile = slice.name;
  request->windowWidth = slice.windowWidth;
  request->windowCentre = slice.windowCenter;
  request->rescaleSlope = slice.rescaleSlope;
  request->rescaleIntercept = slice.rescaleIntercept;
  // The samples stay in the record, which goes with the request to the saving thread.
  request->record = std::move(hold);
  return request;
}

void viewerSceneBase::onSaveRequest(KyUI::KyNotificationData* data) {
  if (!keyMatches(data)) return;  // another panel's request stays with it
  auto* slice = static_cast<rzImageSDK::rzSlice*>(data->getData());
  if (slice == nullptr) return;
  // requestFromRecord owns the slice from here on, so the notification must not go on pointing at
  // it.
  data->setData(nullptr);
  viewerSaveRequest* request = requestFromRecord(slice);
  if (request == nullptr) return;
  // Only after the request was accepted, so a refused slice makes no sound; the file itself is not
  // yet written.
  if (chimesOnSave) playChime();
  dataService* service = dataService::getInstance();
  dicomDB* db = service != nullptr ? service->getDicomDB() : nullptr;
  // Without a database the root is empty, and saveDicom then frees the request and writes nothing.
  startSaveThread(request, db != nullptr ? db->getDataRoot() : std::string());
}
