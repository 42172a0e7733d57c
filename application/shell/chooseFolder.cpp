/*
 * Lets the user pick a folder, or a file where allowed, in a modal window over the running scene.
 * folderBrowser holds the folder shown and its sorted entries; folderChooser draws them, and after
 * each change of folder refill() rebuilds the rows and starts a new dicomScan. The scan's thread
 * only queues answers, which the window collects on the main thread and turns into row marks.
 * Rows, marks and scan answers share one index, that of the browser's entry list, so they must be
 * renewed together. Every way out passes through finish(), which hands over the path, empty for a
 * cancel.
 */
#include "application/shell/chooseFolder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <strings.h>
#include <thread>

#include "application/shell/AppConfig.h"
#include "application/shell/folderPlaces.h"
#include "application/shell/panelTools.h"
#include "engine/2d/Label.h"
#include "engine/2d/Layer.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventKeyboard.h"
#include "engine/base/EventListenerKeyboard.h"
#include "engine/base/EventListenerMouse.h"
#include "engine/base/EventListenerTouch.h"
#include "engine/base/Touch.h"
#include "engine/platform/Director.h"
#include "engine/platform/PlatformPaths.h"
#include "engine/ui/Button.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/Text.h"
#include "engine/ui/UIEditBox/EditBox.h"
#include "engine/ui/UIEditBox/EditBoxImpl.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyTableViewDelegate.h"
#include "public/kyui/UILocalConfig.h"

namespace fs = std::filesystem;

folderBrowser::folderBrowser(const std::string& start, bool filesAllowed)
    : filesAllowed_(filesAllowed) {
  // Tries the start folder, then the home folder, then the root, and stops at the first that can
  // be listed.
  if (start.empty() || !show(start)) {
    const std::string home = ge::PlatformPaths::homeDirectory();
    if (home.empty() || !show(home)) show("/");
  }
}

bool folderBrowser::show(const std::string& folder) {
  std::error_code ec;
  // Links and ".." are resolved here, so folder_ holds a plain absolute path that can be compared
  // as text with a place's path or a typed one.
  const fs::path path = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec || !fs::is_directory(path, ec)) return false;
  fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
  if (ec) return false;
  // The new list is built in locals and stored only at the end; a folder that cannot be opened
  // leaves the current folder and entries untouched.
  std::vector<Entry> folders, files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // Hidden names, those beginning with a dot, are left out.
    if (name.empty() || name[0] == '.') continue;
    // An error code of its own, so that one entry whose type cannot be read, such as a dangling
    // link, is skipped without ending the listing.
    std::error_code typeError;
    if (it->is_directory(typeError))
      folders.push_back({name, true});
    else if (filesAllowed_ && it->is_regular_file(typeError))
      files.push_back({name, false});
  }
  const auto byName = [](const Entry& a, const Entry& b) {
    // Case is ignored first; names equal but for case fall back to a byte comparison, so their
    // order is fixed: "Readme" comes before "readme".
    const int folded = ::strcasecmp(a.name.c_str(), b.name.c_str());
    return folded != 0 ? folded < 0 : a.name < b.name;
  };
  std::sort(folders.begin(), folders.end(), byName);
  std::sort(files.begin(), files.end(), byName);
  // Folders come first, files after them, each group sorted by itself.
  folders.insert(folders.end(), files.begin(), files.end());
  entries_ = std::move(folders);
  folder_ = path.string();
  if (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
  return true;
}

bool folderBrowser::enter(const std::string& name) {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& e) { return e.name == name; });
  // Only a folder in the current list can be entered, so a hidden name or ".." is refused here.
  if (it == entries_.end() || !it->folder) return false;
  return show(pathOf(name));
}

bool folderBrowser::up() {
  // The root has no parent to show; false tells the caller that nothing changed.
  if (folder_ == "/") return false;
  return show(fs::path(folder_).parent_path().string());
}

bool folderBrowser::go(const std::string& path) {
  // Only absolute paths are taken; a relative one would otherwise be resolved against the
  // process's working directory.
  return !path.empty() && path[0] == '/' && show(path);
}

std::string folderBrowser::pathOf(const std::string& name) const {
  // An empty name means the folder itself, which choose() relies on when no row is selected. The
  // root needs its own case below: "usr" gives "/usr", not "//usr".
  if (name.empty()) return folder_;
  return folder_ == "/" ? "/" + name : folder_ + "/" + name;
}

namespace {

const ge::Color4B kShade(10, 12, 15, 150);
const ge::Color4B kPanelColour(34, 42, 51, 255);
const ge::Color4B kPlacesColour(27, 33, 40, 255);
const ge::Color4B kSelectedColour(31, 78, 121, 255);
const ge::Color4B kButtonColour(58, 70, 83, 255);
const ge::Color4B kChooseColour(25, 103, 170, 255);
const ge::Color4B kText(230, 237, 243, 255);
const ge::Color4B kMuted(201, 209, 217, 255);
const ge::Color4B kDicomText(108, 212, 160, 255);
const ge::Color4B kFieldText(33, 37, 41, 255);
const ge::Color4B kHint(96, 104, 112, 255);

constexpr float kMargin = 24;
constexpr float kRowHeight = 46;
constexpr float kIconSize = 30;
constexpr float kEntryFont = 22;
constexpr float kPlacesWidth = 300;
constexpr float kFieldHeight = 52;
constexpr float kButtonHeight = 56;
constexpr double kDoubleClickSeconds = 0.5;
// Children of a row cell.
constexpr int kRowFill = 1, kRowIcon = 2, kRowName = 3, kRowMark = 4;

// Folders holding DICOM files, looked for one entry after another on a thread of its own;
// the panel takes the answers each frame. Destroyed on the main thread, which waits for the
// entry in hand (a bounded look).
class dicomScan {
 public:
  dicomScan(std::string folder, std::vector<std::string> names)
      : thread_([this, folder = std::move(folder), names = std::move(names)] { run(folder, names); }) {}
  ~dicomScan() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  dicomScan(const dicomScan&) = delete;
  dicomScan& operator=(const dicomScan&) = delete;

  /// Answers since the last call: entry index and whether it holds DICOM files.
  std::vector<std::pair<int, bool>> take(bool* finished) {
    // Answers and the finished flag are read under one lock, so when the flag is true the last
    // answers are in this batch. Moving the vector out leaves it empty, so an answer is handed
    // over once.
    std::lock_guard<std::mutex> lock(mutex_);
    *finished = finished_;
    return std::move(answers_);
  }

 private:
  void run(const std::string& folder, const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size() && !stop_; ++i) {
      if (names[i].empty()) continue;  // a file
      // The disk is read before the lock is taken, so take() on the main thread never waits for a
      // slow folder.
      const bool found = folderPlaces::holdsDicom(folder == "/" ? "/" + names[i] : folder + "/" + names[i]);
      std::lock_guard<std::mutex> lock(mutex_);
      answers_.emplace_back(static_cast<int>(i), found);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }

  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::pair<int, bool>> answers_;  // guarded by mutex_
  bool finished_ = false;                      // guarded by mutex_
  std::thread thread_;                         // last: starts once the rest is made
};

// One row of a table; the tables keep their items as objects.
class rowItem : public ge::Ref {};

ge::Label* makeLabel(const std::string& text, float size, const ge::Color4B& colour) {
  ge::Label* label = ge::Label::createWithSystemFont(text, "", size);
  label->setTextColor(colour);
  label->setAnchorPoint(ge::Vec2(0, 0.5f));
  return label;
}

// The text, shortened with "…" at its end until it fits the width.
void setFittedText(ge::Label* label, const std::string& text, float width) {
  label->setString(text);
  if (label->getContentSize().width <= width || text.empty()) return;
  // Halves the range between a cut that fits (low) and one that is too long (high), counted in
  // bytes. The cut moves back to the start of a character: in "aéb", 4 bytes, the middle 2 falls
  // inside "é" and becomes 1. If nothing fits, low stays 0 and only "…" is left.
  size_t low = 0, high = text.size();
  while (low + 1 < high) {
    size_t mid = (low + high) / 2;
    while (mid > 0 && (static_cast<unsigned char>(text[mid]) & 0xC0) == 0x80) --mid;  // whole UTF-8 characters
    // Moving back can land on low again; without this exit the loop would test the same cut for
    // ever.
    if (mid <= low) break;
    label->setString(text.substr(0, mid) + "…");
    if (label->getContentSize().width <= width) low = mid; else high = mid;
  }
  label->setString(text.substr(0, low) + "…");
}

// The modal window: a shade over the whole view with the panel on it. It is the delegate of both
// tables, whose callbacks tell them apart by comparing with places_, and of the path field.
// browser_ decides what is shown; the controls only mirror it.
class folderChooser : public ge::LayerColor,
                      public KyUI::KyTableViewDelegate,
                      public ge::ui::EditBoxDelegate {
 public:
  static folderChooser* create(const std::string& title, const std::string& message, bool filesAllowed,
                               std::function<void(const std::string&)> done, const std::string& start) {
    auto* chooser = new (std::nothrow) folderChooser(filesAllowed, start, std::move(done));
    if (chooser == nullptr) return nullptr;
    // Until autorelease() the window belongs to this function, so a failed set-up deletes it
    // directly.
    if (!chooser->setUp(title, message)) {
      delete chooser;
      return nullptr;
    }
    chooser->autorelease();
    return chooser;
  }

  // The tables empty themselves without their delegate.
  ~folderChooser() override { scan_.reset(); }

  // Tables.
  ge::Size tableCellSizeForIndex(KyUI::KyTableView* table, int, ge::Ref*) override {
    return ge::Size(table->getContentSize().width, kRowHeight);
  }

  KyUI::KyTableViewCell* tableCellAtIndex(KyUI::KyTableView* table, int index, const ge::Size& size) override {
    // Takes the cell already at this index, then a recycled one, then a new one. A reused cell
    // still carries another row's look, so fill, icon, name and mark are set again for the row.
    KyUI::KyTableViewCell* cell = table->cellAtIndex(index);
    if (cell == nullptr) cell = table->dequeueCell();
    if (cell == nullptr) cell = makeCell(size);
    if (cell == nullptr) return nullptr;
    cell->setContentSize(size);
    auto* fill = static_cast<ge::LayerColor*>(cell->getChildByTag(kRowFill));
    auto* icon = static_cast<ge::Sprite*>(cell->getChildByTag(kRowIcon));
    auto* name = static_cast<ge::Label*>(cell->getChildByTag(kRowName));
    auto* mark = static_cast<ge::Label*>(cell->getChildByTag(kRowMark));
    // The name starts at x 54 (30 + 24) and may take the row's width less 60: in a row of 300 it
    // gets 240 and ends at 294, 6 short of the edge.
    const float textWidth = size.width - kIconSize - 30;
    if (table == places_) {
      if (index < 0 || index >= static_cast<int>(placeList_.size())) return cell;
      const folderPlaces::Place& place = placeList_[static_cast<size_t>(index)];
      cell->setName(place.title);
      // The highlight follows the folder shown, not a click, so a place also lights up when it is
      // reached by typing or by "Up".
      fill->setVisible(place.path == browser_.folder());
      setFrame(icon, placeIcon(place.kind));
      setFittedText(name, placeTitle(place), textWidth);
      mark->setVisible(false);
      return cell;
    }
    const std::vector<folderBrowser::Entry>& all = browser_.entries();
    if (index < 0 || index >= static_cast<int>(all.size())) return cell;
    const folderBrowser::Entry& entry = all[static_cast<size_t>(index)];
    // The values 0 (not looked at yet) and 2 (none) look alike; only 1 brings the mark and the
    // other icon.
    const bool dicom = static_cast<size_t>(index) < marks_.size() && marks_[static_cast<size_t>(index)] == 1;
    cell->setName(entry.name);
    fill->setVisible(index == selected_);
    setFrame(icon, !entry.folder ? "chooser/file.png" : dicom ? "chooser/folderDicom.png" : "chooser/folder.png");
    mark->setVisible(dicom);
    // The mark ends 16 before the right edge, so its width and those 16 come off the name's room.
    setFittedText(name, entry.name, textWidth - (dicom ? mark->getContentSize().width + 16 : 0));
    name->setTextColor(entry.folder ? kText : kMuted);
    return cell;
  }

  void tableCellTouched(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell, const ge::Vec2&) override {
    const int index = static_cast<int>(cell->getIdx());
    if (table == places_) {
      if (index >= 0 && index < static_cast<int>(placeList_.size()))
        goTo(placeList_[static_cast<size_t>(index)].path);
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    const bool twice = index == lastTap_ && now - lastTapTime_ < std::chrono::duration<double>(kDoubleClickSeconds);
    // A double click uses up both clicks: of three quick clicks on a row the second opens it and
    // the third counts as a first one again.
    lastTap_ = twice ? -1 : index;
    lastTapTime_ = now;
    if (twice) {
      openEntry(index);
    } else {
      select(index, false);
    }
  }

  // The path field.
  void editBoxEditingDidEnd(ge::ui::EditBox*) override {
    // Remembered for onKey(), which ignores a key arriving in this same frame.
    fieldEndedFrame_ = ge::Director::getInstance()->getTotalFrames();
  }
  void editBoxReturn(ge::ui::EditBox*) override { goTyped(); }

 private:
  folderChooser(bool filesAllowed, const std::string& start, std::function<void(const std::string&)> done)
      : browser_(start.empty() ? folderPlaces::lastFolder() : start, filesAllowed),
        filesAllowed_(filesAllowed),
        done_(std::move(done)) {}

  bool setUp(const std::string& title, const std::string& message) {
    const ge::Size win = ge::Director::getInstance()->getWinSize();
    if (!initWithColor(kShade, win.width, win.height)) return false;
    setName("chooseFolder");
    // The panel takes 90% of the width and 92% of the height, up to 1400 by 1000: a 1200 by 800
    // window gives 1080 by 736.
    const ge::Size size(std::min(win.width * 0.9f, 1400.0f), std::min(win.height * 0.92f, 1000.0f));
    ge::LayerColor* panel = ge::LayerColor::create(kPanelColour, size.width, size.height);
    if (panel == nullptr) return false;
    panel->setPosition(ge::Vec2((win.width - size.width) / 2, (win.height - size.height) / 2));
    addChild(panel, 1, "panel");
    panel_ = panel;

    addText(title, 28, kText, ge::Vec2(kMargin, size.height - 40), "title");
    addText(message, 20, kMuted, ge::Vec2(kMargin, size.height - 80), "message");

    // Path row: "Up" and the field.
    const float rowY = size.height - 150;
    addButton("btnUp", text("chooser_up", "Up"), ge::Rect(kMargin, rowY, 120, kFieldHeight), kButtonColour,
              [this] { goUp(); });
    const float fieldX = kMargin + 120 + 16;
    // The field fills the rest of the row: it starts at x 160 and, in a panel 1080 wide, is 896
    // wide, ending at the margin.
    const ge::Size fieldSize(size.width - fieldX - kMargin, kFieldHeight);
    ge::ui::Scale9Sprite* background = ge::ui::Scale9Sprite::createWithSpriteFrameName(
        "uitoolres/editfocuspc.png", ge::Rect(5, 5, 40, 40));
    path_ = ge::ui::EditBox::create(fieldSize, background);
    if (path_ == nullptr) return false;
    path_->setAnchorPoint(ge::Vec2(0, 0));
    path_->setPosition(ge::Vec2(fieldX, rowY));
    path_->setFont("", 22);
    path_->setFontColor(kFieldText);
    path_->setPlaceholderFont("", 22);
    path_->setPlaceholderFontColor(kHint);
    path_->setPlaceHolder(text("chooser_path_hint", "Type or paste a path").c_str());
    path_->setDelegate(this);
    path_->setName("editPath");
    panel->addChild(path_);

    // Body: places on the left, the entries beside them.
    const float bottom = kMargin + kButtonHeight + 56;
    // The body lies between y 136, above the buttons and the status line, and 20 below the path
    // row. In a panel 736 high the row is at 586, which leaves 430 for the tables.
    const float bodyHeight = rowY - 20 - bottom;
    ge::LayerColor* placesFill = ge::LayerColor::create(kPlacesColour, kPlacesWidth, bodyHeight);
    placesFill->setPosition(ge::Vec2(kMargin, bottom));
    panel->addChild(placesFill);
    places_ = makeTable("places", ge::Rect(kMargin, bottom, kPlacesWidth, bodyHeight));
    entries_ = makeTable("entries", ge::Rect(kMargin * 2 + kPlacesWidth, bottom,
                                             size.width - kMargin * 3 - kPlacesWidth, bodyHeight));
    if (places_ == nullptr || entries_ == nullptr) return false;

    status_ = addText("", 20, kMuted, ge::Vec2(kMargin, kMargin + kButtonHeight + 26), "lblStatus");
    addButton("btnCancel", text("chooser_cancel", "Cancel"),
              ge::Rect(size.width - kMargin - 200 - 16 - 180, kMargin, 180, kButtonHeight), kButtonColour,
              [this] { finish(""); });
    addButton("btnChoose", text("chooser_choose", "Choose"),
              ge::Rect(size.width - kMargin - 200, kMargin, 200, kButtonHeight), kChooseColour,
              [this] { choose(); });

    listenForInput();
    // Read once per window, so a place that appears later is not listed until the chooser is
    // opened again.
    placeList_ = folderPlaces::places();
    refillPlaces();
    // Comes after the controls and the places are made, because it writes to the path field and
    // the status line and redraws the places.
    refill();
    schedule([this](float) { takeScanAnswers(); }, "dicomScan");
    return true;
  }

  static std::string text(const char* key, const char* fallback) {
    const std::string value = getLanguageText(key);
    // A missing translation, or no language table at all, shows the built-in English text.
    return value.empty() ? fallback : value;
  }

  ge::ui::Text* addText(const std::string& value, float size, const ge::Color4B& colour, const ge::Vec2& at,
                        const char* name) {
    ge::ui::Text* label = ge::ui::Text::create(value, "", size);
    label->setTextColor(colour);
    label->setAnchorPoint(ge::Vec2(0, 0.5f));
    label->setPosition(at);
    label->setName(name);
    panel_->addChild(label);
    return label;
  }

  // The fill lies under the button as an earlier sibling (see shellForm).
  void addButton(const char* name, const std::string& title, const ge::Rect& box, const ge::Color4B& fill,
                 std::function<void()> action) {
    ge::LayerColor* under = ge::LayerColor::create(fill, box.size.width, box.size.height);
    under->setPosition(box.origin);
    panel_->addChild(under);
    ge::ui::Button* button = ge::ui::Button::create();
    button->ignoreContentAdaptWithSize(false);
    button->setContentSize(box.size);
    button->setAnchorPoint(ge::Vec2(0, 0));
    button->setPosition(box.origin);
    button->setTitleText(title);
    button->setTitleFontSize(22);
    button->setTitleColor(ge::Color3B(kText));
    button->setName(name);
    button->addClickEventListener([action](ge::Ref*) { action(); });
    panel_->addChild(button);
  }

  // Makes an empty table on the panel, which must exist already. Its pointer has to be stored in
  // places_ or entries_ before rows are added, since the delegate callbacks compare against it.
  KyUI::KyListView* makeTable(const char* name, const ge::Rect& box) {
    KyUI::KyListView* table = KyUI::KyListView::create();
    if (table == nullptr) return nullptr;
    table->setContentSize(box.size);
    table->setAnchorPoint(ge::Vec2(0, 0));
    table->setPosition(box.origin);
    table->setName(name);
    table->blueIndicator = true;
    table->delegate = this;
    panel_->addChild(table);
    return table;
  }

  // Builds a blank row that serves either table; tableCellAtIndex() fills it in. It finds the
  // children by tag and casts them without a check, so a tag must stay with its type.
  KyUI::KyTableViewCell* makeCell(const ge::Size& size) {
    KyUI::KyTableViewCell* cell = KyUI::KyTableViewCell::create();
    if (cell == nullptr) return nullptr;
    ge::LayerColor* fill = ge::LayerColor::create(kSelectedColour, size.width, size.height);
    cell->addChild(fill, 0, kRowFill);
    ge::Sprite* icon = ge::Sprite::create();
    // The icon is centred at x 27 and covers 12 to 42, which leaves a gap of 12 before the name.
    icon->setPosition(ge::Vec2(12 + kIconSize / 2, size.height / 2));
    cell->addChild(icon, 1, kRowIcon);
    ge::Label* name = makeLabel("", kEntryFont, kText);
    name->setPosition(ge::Vec2(kIconSize + 24, size.height / 2));
    cell->addChild(name, 1, kRowName);
    ge::Label* mark = makeLabel("DICOM", 20, kDicomText);
    mark->setAnchorPoint(ge::Vec2(1, 0.5f));
    mark->setPosition(ge::Vec2(size.width - 16, size.height / 2));
    mark->setName("dicomMark");
    cell->addChild(mark, 1, kRowMark);
    return cell;
  }

  static void setFrame(ge::Sprite* icon, const char* frame) {
    ge::SpriteFrame* picture = ge::SpriteFrameCache::getInstance()->getSpriteFrameByName(frame);
    if (picture == nullptr) {
      // The row stays usable without its picture. The icon is shown again below because a reused
      // cell may have had it hidden.
      icon->setVisible(false);
      return;
    }
    icon->setVisible(true);
    icon->setSpriteFrame(picture);
    const ge::Size own = picture->getOriginalSize();
    // Scaled by width to 30 points, so a picture 60 wide gets the factor 0.5; a width of 0 would
    // divide by zero.
    if (own.width > 0) icon->setScale(kIconSize / own.width);
  }

  static const char* placeIcon(folderPlaces::Place::Kind kind) {
    using Kind = folderPlaces::Place::Kind;
    switch (kind) {
      case Kind::Home: return "chooser/home.png";
      case Kind::Documents: return "chooser/documents.png";
      case Kind::Desktop: return "chooser/desktop.png";
      case Kind::Downloads: return "chooser/downloads.png";
      case Kind::Volume: return "chooser/volume.png";
      case Kind::Recent: return "chooser/recent.png";
    }
    return "chooser/folder.png";
  }

  static std::string placeTitle(const folderPlaces::Place& place) {
    // Only the home folder's title is translated here; other places bring their own.
    return place.kind == folderPlaces::Place::Kind::Home ? text("chooser_home", "Home") : place.title;
  }

  // Keys, the wheel and touches: the panel's controls get them first; what is left stops
  // here, so nothing under the modal panel reacts.
  void listenForInput() {
    ge::EventDispatcher* dispatcher = getEventDispatcher();
    auto* keys = ge::EventListenerKeyboard::create();
    keys->onKeyPressed = [this](ge::EventKeyboard::KeyCode code, ge::Event* event) {
      onKey(code);
      event->stopPropagation();
    };
    keys->onKeyReleased = [](ge::EventKeyboard::KeyCode, ge::Event* event) { event->stopPropagation(); };
    dispatcher->addEventListenerWithSceneGraphPriority(keys, this);
    auto* mouse = ge::EventListenerMouse::create();
    const auto stop = [](ge::Event* event) { event->stopPropagation(); };
    mouse->onMouseScroll = stop;
    mouse->onMouseDown = stop;
    mouse->onMouseUp = stop;
    dispatcher->addEventListenerWithSceneGraphPriority(mouse, this);
    auto* touches = ge::EventListenerTouchOneByOne::create();
    touches->setSwallowTouches(true);
    // Claiming the touch, together with swallowing, keeps it from listeners further down.
    touches->onTouchBegan = [](ge::Touch*, ge::Event*) { return true; };
    dispatcher->addEventListenerWithSceneGraphPriority(touches, this);
  }

  bool fieldEditing() const { return path_->getImpl() != nullptr && path_->getImpl()->isEditing(); }

  void onKey(ge::EventKeyboard::KeyCode code) {
    using K = ge::EventKeyboard::KeyCode;
    // While the field is being edited the keys belong to it. Only Tab is handled here, to complete
    // the typed path; Escape and the arrows do not reach the window's own actions.
    if (fieldEditing()) {
      if (code == K::KEY_TAB) {
        const std::string typed = path_->getText();
        const std::string completed = folderPlaces::complete(typed, browser_.folder(), home(), filesAllowed_);
        if (completed != typed) path_->setText(completed.c_str());
      }
      return;
    }
    // The Return that ended the field's editing was the field's.
    if (fieldEndedFrame_ == ge::Director::getInstance()->getTotalFrames()) return;
    const int count = static_cast<int>(browser_.entries().size());
    // A page is one row less than fit the view, so a row stays in sight as a guide: 430 / 46 gives
    // 9 whole rows and a step of 8. It is at least 1, however low the table.
    const int page = std::max(1, static_cast<int>(entries_->getContentSize().height / kRowHeight) - 1);
    switch (code) {
      // The targets are clamped to the list. With nothing selected (-1), Down and Up both go to
      // row 0; in an empty folder the last index is -1 or the first does not exist, and select()
      // ignores it.
      case K::KEY_DOWN_ARROW: select(std::min(count - 1, selected_ + 1), true); break;
      case K::KEY_UP_ARROW: select(std::max(0, selected_ - 1), true); break;
      case K::KEY_PG_DOWN: select(std::min(count - 1, selected_ + page), true); break;
      case K::KEY_PG_UP: select(std::max(0, selected_ - page), true); break;
      case K::KEY_HOME: select(0, true); break;
      case K::KEY_END: select(count - 1, true); break;
      case K::KEY_ENTER:
        // Return goes into a selected folder, whereas the "Choose" button picks it; with nothing
        // selected both pick the folder shown.
        if (selected_ >= 0)
          openEntry(selected_);
        else
          choose();
        break;
      case K::KEY_BACKSPACE: goUp(); break;
      case K::KEY_ESCAPE: finish(""); break;
      case K::KEY_TAB:
        path_->getImpl()->openKeyboard();
        break;
      default: break;
    }
  }

  static std::string home() { return ge::PlatformPaths::homeDirectory(); }

  void select(int index, bool reveal) {
    if (index < 0 || index >= static_cast<int>(browser_.entries().size())) return;
    const int old = selected_;
    // Set before the redraws, because tableCellAtIndex() compares each row with selected_: the old
    // row loses its fill and the new one gets it.
    selected_ = index;
    if (old >= 0 && old != index) entries_->updateCellAtIndex(old);
    entries_->updateCellAtIndex(index);
    path_->setText(browser_.pathOf(browser_.entries()[static_cast<size_t>(index)].name).c_str());
    // Only keyboard moves ask for this; a clicked row is in view already.
    if (reveal) revealRow(index);
  }

  // Scrolls the least that brings the row into view.
  void revealRow(int index) {
    const float viewHeight = entries_->getContentSize().height;
    const float rowY = entries_->offsetFromIndex(index).y;
    const float offset = entries_->getContentOffset().y;
    // The visible part runs from -offset to -offset + viewHeight. With a view of 430 at offset 0,
    // a row at y 414 ends at 460, so the offset becomes -30. The check of the top edge comes last
    // and wins when the row is higher than the view.
    float wanted = offset;
    if (rowY + kRowHeight > -offset + viewHeight) wanted = -(rowY + kRowHeight - viewHeight);
    if (rowY < -offset) wanted = -rowY;
    if (wanted != offset) entries_->jumpToDestination(ge::Vec2(0, wanted));
  }

  void openEntry(int index) {
    const std::vector<folderBrowser::Entry>& all = browser_.entries();
    if (index < 0 || index >= static_cast<int>(all.size())) return;
    // A copy, because entering a folder replaces the list this entry lives in.
    const folderBrowser::Entry entry = all[static_cast<size_t>(index)];
    if (!entry.folder) {
      // Files are listed only when they may be chosen, so no further check is needed.
      finish(browser_.pathOf(entry.name));
      return;
    }
    if (browser_.enter(entry.name)) {
      refill();
    } else {
      // A failed enter() keeps the old folder and its list, so only the status line changes.
      status_->setString(text("chooser_unreadable", "This folder cannot be read."));
    }
  }

  void goUp() {
    if (browser_.up()) refill();
  }

  void goTo(const std::string& folder) {
    if (browser_.go(folder)) {
      refill();
    } else {
      status_->setString(text("chooser_unreadable", "This folder cannot be read."));
    }
  }

  // The typed path: a folder is shown, a file chosen (when files may be), anything else
  // told in the status line.
  void goTyped() {
    const std::string typed = path_->getText();
    const std::string path = folderPlaces::expand(typed, browser_.folder(), home());
    // Nothing usable was typed, or the folder is already on show: the field goes back to the
    // folder's path and the rows and selection stay.
    if (path.empty() || path == browser_.folder()) {
      path_->setText(browser_.folder().c_str());
      return;
    }
    // With an error code these checks do not throw; a path that cannot be examined counts as
    // neither folder nor file and goes on to the later branches.
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      goTo(path);
    } else if (filesAllowed_ && fs::is_regular_file(path, ec)) {
      finish(path);
    } else if (selected_ >= 0 && path == browser_.pathOf(browser_.entries()[static_cast<size_t>(selected_)].name)) {
      return;  // the selected file, shown in the field
    } else {
      std::string line = text("chooser_no_such", "No such folder:");
      // Shows the text as typed, not the expanded path, so the user recognises it.
      status_->setString(line + " " + typed);
    }
  }

  void choose() {
    const std::vector<folderBrowser::Entry>& all = browser_.entries();
    // A selected row wins over the folder shown: with "study" selected in "/data" the answer is
    // "/data/study", without a selection "/data".
    const std::string picked =
        selected_ >= 0 && selected_ < static_cast<int>(all.size()) ? all[static_cast<size_t>(selected_)].name : "";
    finish(browser_.pathOf(picked));
  }

  void finish(const std::string& path) {
    // Taking the callback out of the member makes it run at most once: a second click or an Escape
    // after the choice finds it empty and returns. The local copy also no longer depends on the
    // window.
    auto done = std::move(done_);
    done_ = nullptr;
    if (!done) return;
    // Remembers the folder on show, not the path picked; a cancel remembers nothing.
    if (!path.empty()) folderPlaces::rememberLastFolder(browser_.folder());
    // Ends the scan's thread before the window is given up.
    scan_.reset();
    removeLater(this);
    done(path);
  }

  void refillPlaces() {
    places_->recycleAllCells();
    for (size_t i = 0; i < placeList_.size(); ++i) {
      // The items carry no data; they only give the table its number of rows, and the delegate
      // looks the contents up by index. After release() the table alone holds the item.
      auto* item = new (std::nothrow) rowItem();
      if (item == nullptr) continue;
      places_->pushBackItem(item);
      item->release();
    }
    places_->reloadData();
  }

  // The folder shown: its rows from the top, nothing selected, a new look for DICOM files.
  void refill() {
    // The old scan must end first: its answers are numbered by the previous folder's rows and
    // would mark the wrong ones here.
    scan_.reset();
    selected_ = -1;
    lastTap_ = -1;
    const std::vector<folderBrowser::Entry>& all = browser_.entries();
    // Sized to the new list before the rows are reloaded, since drawing a row reads its mark.
    marks_.assign(all.size(), 0);
    entries_->recycleAllCells();
    for (size_t i = 0; i < all.size(); ++i) {
      auto* item = new (std::nothrow) rowItem();
      if (item == nullptr) continue;
      entries_->pushBackItem(item);
      item->release();
    }
    entries_->reloadData();
    entries_->jumpToTop();
    path_->setText(browser_.folder().c_str());
    // Clears an old error; an empty line is also what lets takeScanAnswers() show its count later.
    status_->setString("");
    // Redraws the places so that the highlight moves to the folder now shown, or goes out.
    for (int i = 0; i < places_->getItemCount(); ++i) places_->updateCellAtIndex(i);
    std::vector<std::string> folders;
    // Files pass as empty names instead of being dropped, so positions still match the rows:
    // folders "a" and "b" and a file "x.dcm" become "a", "b", "".
    for (const folderBrowser::Entry& entry : all) folders.push_back(entry.folder ? entry.name : std::string());
    scanFinished_ = false;
    dicomFolders_ = 0;
    scan_ = std::make_unique<dicomScan>(browser_.folder(), std::move(folders));
  }

  void takeScanAnswers() {
    // A finished scan object stays until the next refill(), so the flag saves asking it again each
    // frame.
    if (scan_ == nullptr || scanFinished_) return;
    bool finished = false;
    for (const auto& [index, found] : scan_->take(&finished)) {
      // An answer counts only if its index still names a folder in the current list.
      if (index < 0 || static_cast<size_t>(index) >= marks_.size() || !browser_.entries()[static_cast<size_t>(index)].folder)
        continue;
      marks_[static_cast<size_t>(index)] = found ? 1 : 2;
      if (!found) continue;
      ++dicomFolders_;
      // A row without a cell needs no redraw; it reads marks_ when it is scrolled into view.
      if (entries_->cellAtIndex(index) != nullptr) entries_->updateCellAtIndex(index);
    }
    if (!finished) return;
    scanFinished_ = true;
    // The count must not overwrite a message such as an unreadable folder, and a count of zero is
    // not reported.
    if (dicomFolders_ > 0 && status_->getString().empty()) {
      std::string line = text("chooser_dicom_count", "Folders holding DICOM files: %d");
      const size_t at = line.find("%d");
      // The number is put in by text replacement, not by a format call, so a translation without
      // "%d" is simply shown as it stands.
      if (at != std::string::npos) line.replace(at, 2, std::to_string(dicomFolders_));
      status_->setString(line);
    }
  }

  folderBrowser browser_;
  const bool filesAllowed_;
  // Empty once the window has answered; finish() uses that as its sign to do nothing more.
  std::function<void(const std::string&)> done_;
  // This and the control pointers below do not own: the nodes belong to the node tree and live as
  // long as the panel.
  ge::Node* panel_ = nullptr;
  KyUI::KyListView* entries_ = nullptr;
  KyUI::KyListView* places_ = nullptr;
  ge::ui::EditBox* path_ = nullptr;
  ge::ui::Text* status_ = nullptr;
  std::vector<folderPlaces::Place> placeList_;
  // Index into the browser's entries, -1 for none. It means something only for the folder on show,
  // so refill() resets it together with lastTap_.
  int selected_ = -1;
  int lastTap_ = -1;
  std::chrono::steady_clock::time_point lastTapTime_;
  // The start value stands for no frame, so keys work before the field has ever been edited.
  unsigned int fieldEndedFrame_ = ~0u;
  std::vector<char> marks_;  // per entry: 0 not looked at yet, 1 DICOM files, 2 none
  std::unique_ptr<dicomScan> scan_;
  bool scanFinished_ = false;
  int dicomFolders_ = 0;
};

}  // namespace

ge::Node* chooseFolder(const std::string& title, const std::string& message, bool filesAllowed,
                       std::function<void(const std::string&)> done, const std::string& start) {
  ge::Scene* scene = ge::Director::getInstance()->getRunningScene();
  // A null result means that no window opened and that done will not be called, so the caller must
  // not wait for an answer.
  if (scene == nullptr) return nullptr;
  folderChooser* window = folderChooser::create(title, message, filesAllowed, std::move(done), start);
  if (window == nullptr) return nullptr;
  // Above every window already open (an open form may have asked for the chooser).
  int z = 20000;
  // One above the highest child, but at least 20000: beside a window at 20500 the chooser gets
  // 20501.
  for (ge::Node* child : scene->getChildren()) z = std::max(z, child->getLocalZOrder() + 1);
  scene->addChild(window, z);
  // Input goes to nodes of a higher local z first: the panel's controls above the window's
  // own listeners, which keep what is left from the scene below.
  window->stackChildrenZOrder();
  return window;
}
