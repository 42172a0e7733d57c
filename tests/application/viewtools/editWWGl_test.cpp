#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/shell/AppConfig.h"
#include "application/viewtools/editWW.h"
#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"
#include "engine/ui/Text.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyTextField.h"
#include "public/kyui/UIJson.h"
#include "tests/application/viewtools/ViewToolsGl.h"

namespace viewtoolstest {
namespace {

constexpr int kKey = 5150;
const char* const kFields[4] = {"editWW", "editWL", "editMin", "editMax"};

class editWWGl : public ViewToolsGl {
 protected:
  void TearDown() override {
    scene->hideMessageNode(0);
    dropWindow();
    ViewToolsGl::TearDown();
  }
  // The opener's way: the window in the scene, values and key on "editWW_view".
  editWW* open(float width, float level) {
    dropWindow();
    window = editWW::createWindow();
    window->retain();  // kept to look at after it closes
    scene->addChild(window);
    auto* editor = dynamic_cast<editWW*>(window->getDescendantByName("editWW_view"));
    if (editor == nullptr) return nullptr;
    editor->setWindowLevel(width, level);
    editor->setKey(kKey, nullptr);
    frames(2);
    return editor;
  }
  KyUI::KyTextField* field(editWW* editor, const char* name) {
    return dynamic_cast<KyUI::KyTextField*>(editor->getDescendantByName(name));
  }
  std::vector<std::string> values(editWW* editor) {
    std::vector<std::string> out;
    for (const char* name : kFields) out.push_back(field(editor, name)->getString());
    return out;
  }
  bool isOpen() const { return window->getParent() != nullptr; }
  std::string toast() {
    auto* text = dynamic_cast<ge::ui::Text*>(scene->getDescendantByName("messageBox.text"));
    ge::Node* box = scene->getChildByName("messageBox");
    return text && box && box->isVisible() ? text->getString() : "";
  }

  void dropWindow() {
    if (window == nullptr) return;
    window->removeFromParent();
    window->release();
    window = nullptr;
  }

  KyUI::KyResponseWindow* window = nullptr;
};

TEST_F(editWWGl, FillsFromTheViewerAndShows) {
  editWW* editor = open(400, 40);
  ASSERT_NE(nullptr, editor);
  EXPECT_EQ((std::vector<std::string>{"400", "40", "-160", "240"}), values(editor));
  EXPECT_FALSE(editor->closesByPop());
  frames(2);
  saveFrame("editWW");
  // The layout hangs from the window's top centre; each field shows its digits.
  float box[4];
  worldBox(editor->getDescendantByName("editWW.gsb"), box);
  EXPECT_FLOAT_EQ((kW - box[2]) / 2, box[0]);
  EXPECT_FLOAT_EQ(static_cast<float>(kH), box[1] + box[3]);
  const ge::Color3B background(34, 42, 51);
  for (const char* name : kFields) {
    float f[4];
    worldBox(field(editor, name), f);
    EXPECT_GT(countUnlike(static_cast<int>(f[0]), static_cast<int>(f[1]), 60, static_cast<int>(f[3]),
                          {background.r, background.g, background.b}),
              15)
        << name;
  }
  // Each field stands a gap (20 points, the raised font) right of its place holder, centred
  // on it: 150 wide, the gap and 4 high, opened by touches over 150 x 60, in the theme colour.
  ge::Node* root = editor->getDescendantByName("editWW.gsb");
  const char* const holders[4] = {"editWW_window", "editWW_level", "editWW_min", "editWW_max"};
  const ge::Color4B& theme = AppConfig::getInstance()->getThemeColor().highlight;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(kFields[i]);
    KyUI::KyTextField* f = field(editor, kFields[i]);
    ge::Node* holder = root->getDescendantByName(holders[i]);
    ASSERT_NE(nullptr, holder);
    EXPECT_EQ(root, f->getParent());
    EXPECT_FLOAT_EQ(holder->getPositionX() + 20, f->getPositionX());
    EXPECT_FLOAT_EQ(holder->getPositionY(), f->getPositionY());
    EXPECT_FLOAT_EQ(150, f->getContentSize().width);
    EXPECT_FLOAT_EQ(24, f->getContentSize().height);
    EXPECT_EQ(ge::Color3B(theme.r, theme.g, theme.b), f->getTextColor());
  }
  // The touch area reaches 60 points up from the field's foot, past its drawn height.
  KyUI::KyTextField* width = field(editor, "editWW");
  float wb[4];
  worldBox(width, wb);
  click(wb[0] + 75, wb[1] + 64);
  frames(3);
  EXPECT_FALSE(width->isEditing()) << "above the touch area";
  click(wb[0] + 75, wb[1] + 52);
  EXPECT_TRUE(runUntil([&] { return width->isEditing(); })) << "inside the touch area, above the field";
  // Between the width and the level row the panel's own colour shows.
  float w[4], l[4];
  worldBox(field(editor, "editWW"), w);
  worldBox(field(editor, "editWL"), l);
  ASSERT_GT(w[1] - (l[1] + l[3]), 6.0f);
  EXPECT_EQ(0, countUnlike(static_cast<int>(w[0]), static_cast<int>(l[1] + l[3]) + 2, 100,
                           static_cast<int>(w[1] - (l[1] + l[3])) - 4,
                           {background.r, background.g, background.b}));
}

// Keys typed into one field (emptied first) and the four fields after them.
TEST_F(editWWGl, TypedKeysKeepThePairsInStep) {
  editWW* editor = open(400, 40);
  ASSERT_NE(nullptr, editor);
  struct Case {
    const char* field;
    const char* keys;
    std::vector<std::string> want;  // "" is not checked
  };
  const std::vector<Case> cases = {
      {"editWW", "500", {"500", "40", "-210", "290"}},
      {"editWL", "-60", {"400", "-60", "-260", "140"}},
      {"editMax", "500", {"660", "170", "-160", "500"}},
      {"editMin", "-40", {"280", "100", "-40", "240"}},
      {"editWL", "1.2.3", {"400", "1.23", "-198.77", "201.23"}},   // a second "." is refused
      {"editWW", "4-0", {"40", "40", "20", "60"}},                   // "-" only first
      {"editWW", "-5", {"-5", "40", "-160", "240"}},                 // no width: bounds stay
      {"editWW", "12345678901", {"1234567890", "40", "", ""}},       // 10 characters at most
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- " + c.keys);
    editor->setWindowLevel(400, 40);
    KyUI::KyTextField* target = field(editor, c.field);
    target->setString("");
    clickNode(target);
    ASSERT_TRUE(runUntil([&] { return target->isEditing(); }));
    type(c.keys);
    ASSERT_TRUE(runUntil([&] { return target->getString().size() >= std::string(c.keys).size() - 2; }));
    const std::vector<std::string> got = values(editor);
    for (int i = 0; i < 4; ++i)
      if (!c.want[i].empty()) EXPECT_EQ(c.want[i], got[i]) << kFields[i];
  }
  // A bound typed while the upper is not above the lower leaves width and level.
  editor->setWindowLevel(400, 40);
  field(editor, "editMax")->setString("-300");
  KyUI::KyTextField* low = field(editor, "editMin");
  low->setString("");
  clickNode(low);
  type("9");
  EXPECT_EQ((std::vector<std::string>{"400", "40", "9", "-300"}), values(editor));
}

// Accepting posts 9030 (queued, the opener's key, no scope) and closes; errors keep the
// editor open with a toast; equal bounds pass.
TEST_F(editWWGl, AcceptingPostsTheWindowWithTheOpenersKey) {
  struct Case {
    std::vector<std::string> fields;
    const char* error;  // language key of the toast, or null when accepted
  };
  const std::vector<Case> cases = {
      {{"0", "40", "-160", "240"}, "editWWError"},
      {{"abc", "40", "-160", "240"}, "editWWError"},
      {{"400", "40", "300", "100"}, "editMinMaxError"},
      {{"400", "40", "100", "100"}, nullptr},
      {{"400", "40", "-160", "240"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields[0] + "/" + c.fields[2] + "/" + c.fields[3]);
    scene->hideMessageNode(0);  // a toast still up keeps its first timer
    editWW* editor = open(1, 1);
    ASSERT_NE(nullptr, editor);
    for (int i = 0; i < 4; ++i) field(editor, kFields[i])->setString(c.fields[i]);
    recorder->clear();
    clickNode(editor->getDescendantByName("btn_back"));
    settle(0.3);
    const std::vector<zxtest::ViewerEvent> posts = recorder->posts(9030);
    if (c.error != nullptr) {
      EXPECT_TRUE(posts.empty());
      EXPECT_TRUE(isOpen());
      EXPECT_EQ(AppConfig::getInstance()->getText(c.error), toast());
      EXPECT_EQ(c.fields, values(editor));
      window->removeFromParent();
      continue;
    }
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ(kKey, posts[0].key);
    EXPECT_FALSE(posts[0].immediate);
    EXPECT_EQ(0, posts[0].targetId);
    EXPECT_EQ("400.000000", KyUI::UIJson::getJsonString(posts[0].text, "ww"));
    EXPECT_EQ("40.000000", KyUI::UIJson::getJsonString(posts[0].text, "wl"));
    EXPECT_FALSE(isOpen());
  }
}

// Cancel and Escape close without posting.
TEST_F(editWWGl, CancelAndEscapePostNothing) {
  for (const char* how : {"cancel", "escape"}) {
    SCOPED_TRACE(how);
    editWW* editor = open(400, 40);
    ASSERT_NE(nullptr, editor);
    recorder->clear();
    if (std::string(how) == "cancel")
      clickNode(editor->getDescendantByName("btn_cancel"));
    else
      key("Escape");
    ASSERT_TRUE(runUntil([&] { return !isOpen(); }));
    settle(0.2);
    EXPECT_TRUE(recorder->posts(9030).empty());
  }
}

}  // namespace
}  // namespace viewtoolstest

namespace viewtoolstest {
namespace {

// The scene form: pushed over the viewer's scene, "btnCmd" accepts and pops it.
TEST_F(editWWGl, SceneFormAcceptsAndPops) {
  ge::Scene* editorScene = editWW::createScene();
  ASSERT_NE(nullptr, editorScene);
  director->pushScene(editorScene);
  frames(3);
  ASSERT_EQ(editorScene, director->getRunningScene());
  auto* editor = dynamic_cast<editWW*>(editorScene->getDescendantByName("editWW_view"));
  ASSERT_NE(nullptr, editor);
  EXPECT_TRUE(editor->closesByPop());
  editor->setValues(1500, -600);
  editor->setKey(kKey, nullptr);
  ge::Node* accept = editorScene->getDescendantByName("btnCmd");
  ASSERT_NE(nullptr, accept);
  EXPECT_TRUE(accept->isVisible());
  recorder->clear();
  clickNode(accept);
  ASSERT_TRUE(runUntil([&] { return director->getRunningScene() == scene; }));
  const std::vector<zxtest::ViewerEvent> posts = recorder->posts(9030);
  ASSERT_EQ(1u, posts.size());
  EXPECT_EQ(kKey, posts[0].key);
  EXPECT_EQ("1500.000000", KyUI::UIJson::getJsonString(posts[0].text, "ww"));
  EXPECT_EQ("-600.000000", KyUI::UIJson::getJsonString(posts[0].text, "wl"));
}

}  // namespace
}  // namespace viewtoolstest
