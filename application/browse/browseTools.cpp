/*
 * Gives the browsing screens shortcuts to the study database, layouts, named widgets and menus,
 * and cuts UTF-8 text by bytes. Widgets are looked up by name and cast to the wanted type, so a
 * missing or different one makes the call do nothing. Menu entries carry a target and a message
 * id, and showRowMenu uses that target to tell whose menu it has found. No state is kept here
 * between calls; it lives in the nodes and services.
 */
#include "application/browse/browseTools.h"

#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/notes/shareTo.h"
#include "application/shell/AppConfig.h"
#include "application/shell/appleMenu.h"
#include "application/shell/statApplication.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Text.h"

namespace browseTools {

dicomDB* studyDatabase() {
  dataService* service = dataService::current();
  return service != nullptr ? service->getDicomDB() : nullptr;
}

void addEvent(int type) {
  if (statApplication* stats = statApplication::current()) stats->addEvent(type, "");
}

std::string dicomFolder() {
  dicomDB* db = studyDatabase();
  return db != nullptr ? db->getDicomFolder() : std::string();
}

ge::Node* loadLayout(const std::string& file, float width, float height, const std::string& prefix) {
  ge::Node* node = ge::LayoutLoader::getInstance()->createNode(
      file, AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
  if (node == nullptr) return nullptr;
  node->setContentSize(ge::Size(width, height));
  // The children are placed by the node's size, so the size is set first.
  ge::ui::Helper::doLayout(node);
  AppConfig::getInstance()->applyLanguage(node, prefix);
  return node;
}

void setChildText(ge::Node* parent, const std::string& name, const std::string& text) {
  if (parent == nullptr) return;
  if (auto* label = dynamic_cast<ge::ui::Text*>(parent->getChildByName(name))) label->setString(text);
}

void fitChildText(ge::Node* parent, const std::string& name, const std::string& text) {
  auto* label = parent != nullptr ? dynamic_cast<ge::ui::Text*>(parent->getChildByName(name)) : nullptr;
  if (label == nullptr) return;
  label->setString(text);
  const float width = label->getContentSize().width;
  // A label without a width sets no limit, and a text that fits stays whole, without the mark.
  if (width <= 0 || label->getAutoRenderSize().width <= width) return;
  // The longest head of the text that fits with the mark: found by halving.
  size_t low = 0, high = text.size();
  while (low < high) {
    // Rounding up keeps the search moving: with low 4 and high 5 it tries 5, where rounding down
    // would try 4 again for ever. For 10 bytes the first try is 5.
    const size_t mid = (low + high + 1) / 2;
    label->setString(utf8Head(text, mid) + "\u2026");
    if (label->getAutoRenderSize().width <= width) low = mid;
    else high = mid - 1;
  }
  // The last try may have been too wide, so the label is set once more from low. At 0 only the
  // mark is left.
  label->setString(utf8Head(text, low) + "\u2026");
}

ge::ui::Button* findButton(ge::Node* root, const std::string& name) {
  return root == nullptr ? nullptr : dynamic_cast<ge::ui::Button*>(root->getDescendantByName(name));
}

void wireButton(ge::ui::Button* button, bool zoom, std::function<void(ge::Ref*)> handler) {
  // Accepting null lets callers wire a list of names of which a layout holds only some.
  if (button == nullptr) return;
  if (zoom) button->setPressedActionEnabled(true);
  button->addClickEventListener(std::move(handler));
}

void setButtonFrame(ge::ui::Button* button, const std::string& frame, bool disabledToo) {
  if (button == nullptr) return;
  button->loadTextures(frame, frame, disabledToo ? frame : std::string(),
                       ge::ui::Widget::TextureResType::PLIST);
}

KyUI::KyMenu* createToolMenu() {
  KyUI::KyMenu* menu = KyUI::KyMenu::create();
  if (menu == nullptr) return nullptr;
  menu->setAnchorPoint(ge::Vec2(0, 0));
  menu->setBackground("toolDisk.gsb", ge::Vec2(0, 0), ge::Size(0, 40), AppConfig::layoutContentEncoded(),
                      AppConfig::layoutNamesEncoded());
  menu->minWidth = 250;
  return menu;
}

void showMenuAt(KyUI::KyMenu* menu, ge::Node* parent, const ge::Vec2& worldPoint) {
  ge::Vec2 p = parent->convertToNodeSpace(worldPoint);
  const ge::Size size = menu->getMenuSize();
  const ge::Size room = parent->getContentSize();
  // The height is taken off as a whole: in a parent 600 high, a menu of 200 at y 500 would end at
  // 700, so it moves to 300.
  if (p.y + size.height > room.height) p.y -= size.height;
  if (p.x + size.width > room.width) p.x -= size.width;
  menu->setPosition(p);
  menu->setVisible(true);
}

void showRowMenu(ge::Node* owner, const ge::Vec2& worldPoint,
                 const std::vector<std::pair<std::string, int>>& entries) {
  ge::Node* parent = owner->getParent();
  if (parent == nullptr) return;
  auto* menu = dynamic_cast<KyUI::KyMenu*>(parent->getDescendantByName("cellMenu"));
  if (menu != nullptr) {
    ge::Vector<ge::Ref*>* items = menu->getItems();
    // Entries made here all have the same target, so the first one tells the owner. A menu without
    // entries counts as another's and is built anew.
    auto* first = items != nullptr && !items->empty() ? dynamic_cast<KyUI::KyMenu::menuObject*>(items->at(0)) : nullptr;
    if (first == nullptr || first->target1 != owner) {
      menu->removeFromParent();
      menu = nullptr;
    }
  }
  if (menu == nullptr) {
    menu = createToolMenu();
    if (menu == nullptr) return;
    // Entries are read only while building; a later call by the same owner shows the menu as it
    // was first made.
    for (const auto& entry : entries)
      menu->addItem(AppConfig::getInstance()->getText(entry.first), owner, entry.second, "", "", 0, nullptr, 0, "");
    menu->layoutMenu(200, 600);
    menu->setName("cellMenu");
    parent->addChild(menu, KyUI::KyMenu::kZOrder);
  }
  showMenuAt(menu, parent, worldPoint);
}

void confirmDelete(const std::string& title, ge::Ref* target, int messageId, const std::string& value) {
  appleMenu* menu = appleMenu::create();
  if (menu == nullptr) return;
  menu->minWidth = 250;
  AppConfig* config = AppConfig::getInstance();
  menu->addItem(config->getText("study_delete_1"), target, messageId, value, "", 0, nullptr, 0, "");
  menu->addItem(config->getText("study_delete_2"), nullptr, 0, "", "", 0, nullptr, 0, "");
  menu->title = title;
  menu->message = "";
  menu->setupLayout();
}

ge::Node* sharePanel(const std::string& folder, const std::string& title) {
  if (ge::Director::getInstance()->getRunningScene() == nullptr) return nullptr;
  shareTo* panel = shareTo::create();
  if (panel != nullptr) panel->setShareFolder(folder, title);
  return panel;
}

std::string upperAscii(std::string text) {
  for (char& c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') c = static_cast<char>(u - 'a' + 'A');
  }
  return text;
}

namespace {
// UTF-8 bytes after the first of a character have the form 10xxxxxx.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

std::string utf8Head(const std::string& text, size_t count) {
  if (text.size() <= count) return text;
  // The byte at end is the first one dropped; if it continues a character, the cut moves back to
  // that character's start. "aé" has 3 bytes: with count 2, end goes from 2 to 1 and "a" is left.
  size_t end = count;
  while (end > 0 && continuation(text[end])) --end;
  return text.substr(0, end);
}

std::string utf8Tail(const std::string& text, size_t count) {
  if (text.size() <= count) return text;
  // Here the cut moves forward, so the result may be shorter than count: the last 1 byte of "aé"
  // gives an empty text.
  size_t start = text.size() - count;
  while (start < text.size() && continuation(text[start])) ++start;
  return text.substr(start);
}

}  // namespace browseTools
