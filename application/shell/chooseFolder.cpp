#include "application/shell/chooseFolder.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "application/shell/panelTools.h"
#include "engine/2d/Layer.h"
#include "engine/2d/Scene.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerTouch.h"
#include "engine/base/Touch.h"
#include "engine/platform/Director.h"
#include "engine/platform/PlatformPaths.h"
#include "engine/ui/Button.h"
#include "engine/ui/ListView.h"
#include "engine/ui/Text.h"

namespace fs = std::filesystem;

folderBrowser::folderBrowser(const std::string& start, bool filesAllowed)
    : filesAllowed_(filesAllowed) {
  if (start.empty() || !show(start)) {
    const std::string home = ge::PlatformPaths::homeDirectory();
    if (home.empty() || !show(home)) show("/");
  }
}

bool folderBrowser::show(const std::string& folder) {
  std::error_code ec;
  const fs::path path = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec || !fs::is_directory(path, ec)) return false;
  fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
  if (ec) return false;
  std::vector<Entry> folders, files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code typeError;
    if (it->is_directory(typeError))
      folders.push_back({name, true});
    else if (filesAllowed_ && it->is_regular_file(typeError))
      files.push_back({name, false});
  }
  const auto byName = [](const Entry& a, const Entry& b) { return a.name < b.name; };
  std::sort(folders.begin(), folders.end(), byName);
  std::sort(files.begin(), files.end(), byName);
  folders.insert(folders.end(), files.begin(), files.end());
  entries_ = std::move(folders);
  folder_ = path.string();
  if (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
  return true;
}

bool folderBrowser::enter(const std::string& name) {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& e) { return e.name == name; });
  if (it == entries_.end() || !it->folder) return false;
  return show(pathOf(name));
}

bool folderBrowser::up() {
  if (folder_ == "/") return false;
  return show(fs::path(folder_).parent_path().string());
}

std::string folderBrowser::pathOf(const std::string& name) const {
  if (name.empty()) return folder_;
  return folder_ == "/" ? "/" + name : folder_ + "/" + name;
}

namespace {

const ge::Color4B kChooserColour(34, 42, 51, 255);
const ge::Color4B kChooserShade(22, 22, 22, 100);
const ge::Color3B kChooserText(230, 237, 243);
const ge::Color3B kChooserFile(139, 148, 158);

struct ChooserState {
  folderBrowser browser;
  std::function<void(const std::string&)> done;
  std::string picked;  // folder entry touched last
  ge::ui::ListView* list = nullptr;
  ge::ui::Text* where = nullptr;
  ChooserState(const std::string& start, bool files) : browser(start, files) {}
};

ge::ui::Button* chooserButton(const std::string& title, float size, const ge::Size& frame) {
  ge::ui::Button* button = ge::ui::Button::create();
  button->ignoreContentAdaptWithSize(false);
  button->setContentSize(frame);
  button->setTitleText(title);
  button->setTitleFontSize(size);
  button->setTitleColor(kChooserText);
  return button;
}

struct ChooserHolder : ge::Ref {
  std::shared_ptr<ChooserState> state;
};

// The panel goes after the touch that closed it has been handled.
void refillChooser(const std::shared_ptr<ChooserState>& state);

void finishChooser(ge::Node* window, const std::shared_ptr<ChooserState>& state, const std::string& path) {
  auto done = std::move(state->done);
  state->done = nullptr;
  if (!done) return;
  removeLater(window);
  done(path);
}

// A touch on an entry: a file is chosen, a folder picked, a picked folder opened.
void touchEntry(ge::Node* window, const std::shared_ptr<ChooserState>& s,
                const folderBrowser::Entry& entry) {
  if (!entry.folder) return finishChooser(window, s, s->browser.pathOf(entry.name));
  if (s->picked != entry.name) {
    s->picked = entry.name;
    return;
  }
  if (s->browser.enter(entry.name)) refillChooser(s);
}

void refillChooser(const std::shared_ptr<ChooserState>& state) {
  state->list->removeAllItems();
  state->picked.clear();
  state->where->setString(state->browser.folder());
  for (const folderBrowser::Entry& entry : state->browser.entries()) {
    ge::ui::Button* row = chooserButton((entry.folder ? "[" + entry.name + "]" : entry.name), 16,
                                     ge::Size(state->list->getContentSize().width, 28));
    row->setName(entry.name);
    if (!entry.folder) row->setTitleColor(kChooserFile);
    row->setTouchEnabled(false);
    state->list->pushBackCustomItem(row);
  }
}

bool insideNode(ge::Node* node, const ge::Vec2& world) {
  const ge::Vec2 local = node->convertToNodeSpace(world);
  const ge::Size& size = node->getContentSize();
  return local.x >= 0 && local.y >= 0 && local.x < size.width && local.y < size.height;
}

// The window takes every touch (nothing below reacts) and hands it to what it hits.
void onChooserTouch(ge::Node* window, const std::shared_ptr<ChooserState>& s, const ge::Vec2& world) {
  ge::Node* panel = s->list->getParent();
  if (insideNode(panel->getChildByName("btnUp"), world)) {
    if (s->browser.up()) refillChooser(s);
  } else if (insideNode(panel->getChildByName("btnCancel"), world)) {
    finishChooser(window, s, "");
  } else if (insideNode(panel->getChildByName("btnChoose"), world)) {
    finishChooser(window, s, s->browser.pathOf(s->picked));
  } else if (insideNode(s->list, world)) {
    for (ge::ui::Widget* row : s->list->getItems()) {
      if (!insideNode(row, world)) continue;
      for (const folderBrowser::Entry& entry : s->browser.entries())
        if (entry.name == row->getName()) return touchEntry(window, s, folderBrowser::Entry(entry));
    }
  }
}

}  // namespace

ge::Node* chooseFolder(const std::string& title, const std::string& message, bool filesAllowed,
                       std::function<void(const std::string&)> done, const std::string& start) {
  ge::Scene* scene = ge::Director::getInstance()->getRunningScene();
  if (scene == nullptr) return nullptr;
  const ge::Size win = ge::Director::getInstance()->getWinSize();
  ge::LayerColor* window = ge::LayerColor::create(kChooserShade, win.width, win.height);
  if (window == nullptr) return nullptr;
  window->setName("chooseFolder");
  auto state = std::make_shared<ChooserState>(start, filesAllowed);
  state->done = std::move(done);

  const ge::Size size(std::min(win.width * 0.8f, 900.0f), std::min(win.height * 0.8f, 700.0f));
  ge::LayerColor* panel = ge::LayerColor::create(kChooserColour, size.width, size.height);
  panel->setPosition(ge::Vec2((win.width - size.width) / 2, (win.height - size.height) / 2));
  panel->setName("panel");

  const auto text = [&](const std::string& value, float fontSize, float y, const char* name) {
    ge::ui::Text* label = ge::ui::Text::create(value, "", fontSize);
    label->setTextColor(ge::Color4B(kChooserText));
    label->setAnchorPoint(ge::Vec2(0, 0.5f));
    label->setPosition(ge::Vec2(20, y));
    label->setName(name);
    panel->addChild(label);
    return label;
  };
  text(title, 24, size.height - 30, "title");
  text(message, 16, size.height - 60, "message");
  state->where = text("", 14, size.height - 88, "folder");

  state->list = ge::ui::ListView::create();
  state->list->setName("entries");
  state->list->setDirection(ge::ui::ScrollView::Direction::VERTICAL);
  state->list->setContentSize(ge::Size(size.width - 40, size.height - 170));
  state->list->setPosition(ge::Vec2(20, 70));
  panel->addChild(state->list);

  const struct {
    const char* name;
    const char* title;
    float x;
  } buttons[] = {{"btnUp", "Up", 60}, {"btnCancel", "Cancel", size.width - 220},
                 {"btnChoose", "Choose", size.width - 80}};
  for (const auto& b : buttons) {
    ge::ui::Button* button = chooserButton(b.title, 20, ge::Size(110, 36));
    button->setName(b.name);
    button->setPosition(ge::Vec2(b.x, 35));
    button->setTouchEnabled(false);
    panel->addChild(button);
  }
  std::weak_ptr<ChooserState> weak = state;
  ge::EventListenerTouchOneByOne* listener = ge::EventListenerTouchOneByOne::create();
  listener->setSwallowTouches(true);
  listener->onTouchBegan = [](ge::Touch*, ge::Event*) { return true; };
  listener->onTouchEnded = [window, weak](ge::Touch* touch, ge::Event*) {
    if (auto s = weak.lock()) onChooserTouch(window, s, touch->getLocation());
  };
  window->getEventDispatcher()->addEventListenerWithSceneGraphPriority(listener, window);

  // The panel's state lives as long as the panel.
  auto* holder = new ChooserHolder();
  holder->state = state;
  window->setUserObject(holder);
  holder->release();
  window->addChild(panel, 1, "panel");
  refillChooser(state);
  // Above every window already open (an open form may have asked for the chooser).
  int z = 20000;
  for (ge::Node* child : scene->getChildren()) z = std::max(z, child->getLocalZOrder() + 1);
  scene->addChild(window, z);
  return window;
}
