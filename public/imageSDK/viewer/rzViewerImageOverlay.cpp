// The 2D slice viewer's interaction-tool commands and its corner texts and cine buttons.
#include <string>

#include "engine/math/Color.h"
#include "public/imageSDK/viewer/rzActorFusionImage.h"
#include "public/imageSDK/viewer/rzActorManager.h"
#include "public/imageSDK/viewer/rzActorOverlay.h"
#include "public/imageSDK/viewer/rzActorROI.h"
#include "public/imageSDK/viewer/rzActorROIBase.h"
#include "public/imageSDK/viewer/rzDicomInfo.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzInteractorImage.h"
#include "public/imageSDK/viewer/rzNodeOverlaySprite.h"
#include "public/imageSDK/viewer/rzNodeOverlayText.h"
#include "public/imageSDK/viewer/rzROIData.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/imageSDK/viewer/rzViewerImage.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"

namespace rzImageSDK {

namespace {

// Interactor modes chosen by the tool commands.
struct ToolMode {
  // Command id that toolCommand looks for; rows are tried from the top and the first match ends
  // the search.
  int id;
  // Value handed to the interactor's setMode.
  int mode;
  bool grouped;     // follows the group rule
  bool hidesLines;  // a measurement tool: the cross lines go first
};

// Ids found here are handled before the switch in toolCommand, so an id listed in both would not
// reach its case. Several ids may share a mode: 9059 and 9126 both select 22, but 9126 ignores the
// group and leaves the cross lines alone.
constexpr ToolMode kToolModes[] = {
    {9041, 0, true, false},  {9042, 4, true, false},  {9043, 6, true, false},
    {9044, 5, true, false},  {9046, 3, true, false},  {9047, 8, false, false},
    {9051, 7, false, false}, {9052, 15, true, true},  {9053, 16, true, true},
    {9054, 17, true, true},  {9055, 18, true, true},  {9056, 19, true, true},
    {9057, 20, true, true},  {9058, 21, true, true},  {9059, 22, true, true},
    {9073, 13, false, false}, {9074, 12, false, false}, {9075, 11, false, false},
    {9076, 10, false, false}, {9077, 9, false, false}, {9126, 22, false, false},
};

constexpr int kLeaveWindowMode = 9036;
constexpr int kRemoveRoi = 9060;
constexpr int kRoiInProgressId = 9125;
// Must match the mode that 9042 has in the table, since kLeaveWindowMode compares against it.
constexpr int kWindowMode = 4;

// On desktop and tablet, a view with either side below this gets at most one corner text.
constexpr float kSmallWindow = 250.0f;
// Id given to labels whose wording is fixed, such as "ww/wl:", as opposed to the neighbouring
// texts that are created empty.
constexpr int kTextFixed = 9167;

// The order of the names follows the view kinds 0 to 6; a kind outside that range is shown as
// "Slice".
const char* viewName(int kind) {
  static const char* const names[] = {"Slice", "Axial", "Sagittal", "Coronal",
                                      "Oblique", "VR", "MIP"};
  return kind >= 0 && kind <= 6 ? names[kind] : "Slice";
}

bool showsPosition(int modality) {
  return modality == kModalityCT || modality == kModalityPT || modality == kModalityMR;
}

// Adds a text and sets it up with its prefix, suffix and message id. The result may be null, which
// colour accepts, so the two calls can be nested.
rzNodeOverlayText* addBound(rzActorOverlay* overlay, int corner, const std::string& value,
                            const std::string& prefix, const std::string& suffix, int id,
                            bool touchable = false) {
  rzNodeOverlayText* text = overlay->addText(corner, value);
  if (text) text->setup(value, prefix, suffix, id, touchable);
  return text;
}

void colour(rzNodeOverlayText* text, const ge::Color4B& c) {
  if (text) text->setTextColor(c);
}

// Names are given just to the buttons that refreshCineButtons has to find again; unnamed ones keep
// the visibility they were created with.
void addCineButtons(rzActorOverlay* overlay, bool named, float scale) {
  struct Button {
    const char* image;
    int message;
    const char* name;
  } buttons[] = {{"imageSDK/leftArrow.png", 9063, "multi_prior"},
                 {"imageSDK/play.png", 9062, "multi_status"},
                 {"imageSDK/rightArrow.png", 9064, "multi_next"}};
  for (const Button& b : buttons) {
    rzNodeOverlaySprite* button = overlay->addButton(rzActorOverlay::kTopRight);
    if (!button) continue;
    button->setup(b.image, b.image, b.message, "", 0);
    if (named) button->setName(b.name);
    if (scale != 1.0f) button->setScaleFactor(scale);
  }
}

}  // namespace

// Looks the id up in the tool table first and then in the switch. A known id returns true even if
// the interactor is of another type and nothing can be done, so false means an unknown id.
bool rzViewerImage::toolCommand(int id, KyUI::KyNotificationData* data, ge::Ref* origin) {
  auto* interactor = dynamic_cast<rzInteractorImage*>(interactor_);
  for (const ToolMode& tool : kToolModes) {
    if (tool.id != id) continue;
    // Comes before the interactor test, so a viewer without an image interactor can still pass the
    // tool on to its group. When it was passed on, the mode is not changed in this call.
    if (tool.grouped && forwardToGroup(id, data, origin, false)) return true;
    if (!interactor) return true;
    if (tool.hidesLines) setCrossLinesVisible(false);
    interactor->setMode(tool.mode);
    return true;
  }
  switch (id) {
    case kLeaveWindowMode:
      // Goes back to mode 0 from window mode alone, so a tool chosen in the meantime is not
      // switched off.
      if (interactor && interactor->getMode() == kWindowMode) interactor->setMode(0);
      return true;
    case kRemoveRoi:
      if (!interactor) return true;
      if (actorManager_ && data)
        if (rzActorROI* rois = actorManager_->getROIActor())
          for (rzActorROIBase* actor : rois->getActors())
            if (actor->getROIData() &&
                static_cast<int>(actor->getROIData()->getObjectID()) == data->getObjectId()) {
              // The loop must end right after the removal, because going on would walk a list that
              // removeROI may just have changed.
              rois->removeROI(actor);
              break;
            }
      // Runs even when no ROI had the given id, so the command also ends one still being drawn.
      interactor->dropCurrentRoi();
      return true;
    case kRoiInProgressId:
      // The cast is unchecked: the sender has to store an rzActorROIBase pointer, and not one of
      // another type, in the data.
      if (interactor && data) interactor->setCurrentRoi(static_cast<rzActorROIBase*>(data->getData()));
      return true;
    default:
      return false;
  }
}

// Shows the buttons just for a slice with more than one frame; with no slice they are hidden. It
// works through the names set by addCineButtons, and names it does not find are skipped.
void rzViewerImage::refreshCineButtons() {
  rzActorOverlay* overlay = actorManager_ ? actorManager_->getOverlayActor() : nullptr;
  if (!overlay) return;
  rzSlice* shown = getSliceInfo();
  const bool cine = shown && shown->frames > 1;
  // Searched in every corner: they sit in the top-right one.
  for (const char* name : {"multi_prior", "multi_next", "multi_status"})
    if (ge::Node* button = overlay->findItem(name)) button->setVisible(cine);
}

// Rebuilds the corner texts from nothing in one of three layouts: a single text for a small window
// on desktop or tablet, the full set for a larger one, and a short set elsewhere. refreshButtons
// also updates the cine buttons at once.
void rzViewerImage::updateOverlay(bool refreshButtons) {
  if (!imageData_ || !actorManager_) return;
  rzActorOverlay* overlay = actorManager_->getOverlayActor();
  if (!overlay) return;
  // Emptied before the isOverlayCleared test, so a cleared overlay also loses the texts it already
  // had.
  overlay->reset();
  if (isOverlayCleared()) return;
  // The first slice stands for the whole series; without slices the modality is kModalityOther and
  // no slice position is shown.
  rzSlice* first = imageData_->getSliceCount() > 0 ? imageData_->getSliceInfo(0) : nullptr;
  const int modality = first ? first->modality : kModalityOther;
  const bool large = KyUI::isDesktopPlatform() || KyUI::isTabletDevice();
  const ge::Size size = getContentSize();
  const int tl = rzActorOverlay::kTopLeft, tr = rzActorOverlay::kTopRight,
            bl = rzActorOverlay::kBottomLeft;
  const ge::Color4B orange = ge::Color4B::ORANGE, yellow = ge::Color4B::YELLOW;
  if (large && (size.width < kSmallWindow || size.height < kSmallWindow)) {
    if (viewKind_ == kViewOblique)
      colour(addBound(overlay, tl, "Oblique", " ", "", kPostViewNameId), orange);
    else if (showsPosition(modality))
      colour(addBound(overlay, tl, "", " ", "", kPostSliceLocation), orange);
  } else if (large) {
    // Texts join the current row of their corner until newRow starts the next, so the order of
    // these calls is the layout on screen.
    colour(addBound(overlay, tl, viewName(viewKind_), " ", "", kPostViewNameId), orange);
    addBound(overlay, tl, "", "", "", kPostLoadProgress);
    if (showFullDicomInfo_) {
      overlay->newRow(tl);
      addBound(overlay, tl, "", " Ex:", "", 9101);
      overlay->newRow(tl);
      addBound(overlay, tl, "", " Se:", "", 9102);
    }
    if (viewKind_ != kViewOblique && showsPosition(modality)) {
      overlay->newRow(tl);
      colour(addBound(overlay, tl, "", " ", "", kPostSliceLocation), orange);
    }
    // Slab thickness is offered just for images that form a volume.
    if (imageData_->formsVolume()) {
      addBound(overlay, bl, " Thk:", "", "", kTextFixed);
      colour(addBound(overlay, bl, "", "", "", kPostSlabThickness), orange);
      overlay->newRow(bl);
    }
    addBound(overlay, bl, " ww/wl:", "", "", kTextFixed);
    colour(addBound(overlay, bl, " ", "", "", kPostWindowText, true), yellow);
    if (showFullDicomInfo_) {
      addBound(overlay, tr, "", "", " ", 9105);
      overlay->newRow(tr);
    }
    addBound(overlay, tr, "", "", " ", 9106);
    if (showFullDicomInfo_) {
      overlay->newRow(tr);
      addBound(overlay, tr, "", "", " ", 9107);
    }
    overlay->newRow(tr);
    addBound(overlay, tr, "", "", " ", 9108);
    if (showFullDicomInfo_) {
      overlay->newRow(tr);
      addBound(overlay, tr, "", "", " ", 9109);
    }
    overlay->newRow(tr);
    addCineButtons(overlay, true, 1.0f);
  } else {
    const bool portrait = KyUI::emulatesPortraitWindow();
    // In landscape the buttons come first in the corner; in portrait they go last, at double size,
    // below a row that holds a blank text.
    if (!portrait) addCineButtons(overlay, false, 1.0f);
    addBound(overlay, tr, "", " Im:", "", kPostSliceNumber);
    addBound(overlay, tr, "", "", "", kPostLoadProgress);
    overlay->newRow(tr);
    addBound(overlay, tr, "ww/wl:", "", "", kTextFixed);
    colour(addBound(overlay, tr, " ", "", "", kPostWindowText, true), yellow);
    if (portrait) {
      overlay->newRow(tr);
      addBound(overlay, tr, " ", "", "", kTextFixed);
      overlay->newRow(tr);
      addCineButtons(overlay, false, 2.0f);
    }
  }
  // Has to follow the last added text or button, so that the whole set is placed.
  overlay->relayout();
  // Limited to the large layouts because the short one adds its buttons without names.
  if (refreshButtons && large) refreshCineButtons();
  // The loader keeps the information as the name of the phase chain's head.
  const std::string& info = imageData_->getPhaseHead()->getName();
  // Information stored earlier is put into the new texts directly; with none stored,
  // loadDicomInfoText is called for this viewer.
  if (!info.empty())
    overlay->applyInfoJson(info);
  else
    loadDicomInfoText(imageData_, this);
}

}  // namespace rzImageSDK
