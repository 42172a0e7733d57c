/*
 * Free functions the DICOM panels call to build themselves from a layout, read and write their
 * text fields, open the transfer list, show a notice and close. A layout comes in through
 * loadLayout, and replaceTextField then swaps its plain fields; this has to happen before
 * fieldText or setFieldText is used on them, since those two see only KyUI::KyTextField nodes. The
 * one thing kept between calls is the text of the last toast.
 */
#include "application/dicom/dicomScreenTools.h"

#include "application/browse/browseTools.h"
#include "application/dicom/dcmTaskList.h"
#include "application/shell/AppConfig.h"
#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/ui/TextField.h"
#include "public/kyui/KyMessageBox.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyTextField.h"

namespace dicomScreenTools {

ge::Node* loadLayout(const std::string& file, const std::string& prefix) {
  ge::Node* node = ge::LayoutLoader::getInstance()->createNode(
      file, AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
  // A failed load is passed on as null, so callers have to check the result before using it.
  if (node != nullptr) AppConfig::getInstance()->applyLanguage(node, prefix);
  return node;
}

ge::Node* replaceTextField(ge::Node* root, const std::string& name, int inputMode) {
  if (root == nullptr) return nullptr;
  auto* old = dynamic_cast<ge::ui::TextField*>(root->getChildByName(name));
  if (old == nullptr) return nullptr;
  KyUI::KyTextField* field = KyUI::KyTextField::create(old->getContentSize());
  if (field == nullptr) return nullptr;
  const AppTheme& theme = AppConfig::getInstance()->getThemeColor();
  root->addChild(field, old->getLocalZOrder() + 1);
  field->setPosition(old->getPosition() + ge::Vec2(0, 2));
  field->setAnchorPoint(old->getAnchorPoint());
  field->setTextColor(theme.darkText);
  field->setPlaceHolderColor(theme.darkPlaceholder);
  field->setFontSize(old->getFontSize());
  field->setPlaceHolderFontSize(old->getFontSize());
  field->createBackground();
  field->setInputMode(inputMode);
  field->setName(name);
  // The old field goes last: its size, place, anchor and font size are read above, and removing it
  // may free it.
  old->removeFromParent();
  return field;
}

// A missing field and an empty one both give "", so a caller cannot tell them apart.
std::string fieldText(ge::Node* root, const std::string& name) {
  auto* field = root ? dynamic_cast<KyUI::KyTextField*>(root->getDescendantByName(name)) : nullptr;
  return field != nullptr ? field->getString() : std::string();
}

void setFieldText(ge::Node* root, const std::string& name, const std::string& text) {
  if (auto* field = root ? dynamic_cast<KyUI::KyTextField*>(root->getDescendantByName(name)) : nullptr)
    field->setString(text);
}

void openTaskList(ge::Node* from) {
  // The portrait branch never looks at the node, so null is fine there; otherwise a node outside a
  // scene opens nothing.
  if (AppConfig::getInstance()->usesPortraitLayout()) {
    if (ge::Scene* scene = dcmTaskList::createScene()) ge::Director::getInstance()->pushScene(scene);
    return;
  }
  ge::Scene* scene = from != nullptr ? from->getScene() : nullptr;
  if (scene == nullptr) return;
  // Keep the window's own z order: a modal window is stacked above the earlier ones (the
  // screen it is opened from among them).
  if (ge::Node* window = dcmTaskList::createWindow()) scene->addChild(window, window->getLocalZOrder());
}

// Empty parts are kept, so the result has one part more than there are separators: "a,,b," split
// at ',' gives "a", "", "b", "", and an empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

namespace {
std::string& lastToastText() {
  static std::string text;
  return text;
}
}  // namespace

void toast(const std::string& text, float seconds) {
  // Stored before the scene is looked up, so lastToast reports the text even when no scene is
  // running.
  lastToastText() = text;
  // The scene keeps the timer of a notice still pending and would hide this one at that
  // notice's end (at once, for one about to end): that notice goes first, so this one
  // shows for its own seconds.
  if (ge::Scene* scene = ge::Director::getInstance()->getRunningScene()) scene->hideMessageNode(0);
  KyUI::showMessageBox(text, seconds);
}

const std::string& lastToast() { return lastToastText(); }

void closePanel(ge::Node* panel) {
  if (panel == nullptr) return;
  // Only the direct parent is tested: a panel nested deeper inside a response window is removed
  // alone and the window stays.
  if (auto* window = dynamic_cast<KyUI::KyResponseWindow*>(panel->getParent()))
    window->removeFromParent();
  else
    panel->removeFromParent();
}

}  // namespace dicomScreenTools
