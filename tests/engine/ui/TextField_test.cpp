/*
 * Checks the text field widget in two ways. The first fixture sets properties on fields that
 * belong to no scene and reads the text, the masks and the touch hits straight back. The second
 * runs a field in a scene, feeds it touches and IME input, and collects what its listener
 * receives. Input changes the text at once, but the listener hears of it only when the next frame
 * is stepped, so those tests act, run a frame and then compare the collected events.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/2d/Scene.h"
#include "engine/base/IMEDispatcher.h"
#include "engine/base/ObjectFactory.h"
#include "engine/ui/TextField.h"
#include "tests/engine/ui/UiFixture.h"

namespace {

using ge::Size;
using ge::Vec2;
using ge::ui::TextField;
using Ev = TextField::EventType;

class TextFieldWidget : public zxtest::UiTest {};

TEST_F(TextFieldWidget, MaxLengthCountsCharacters) {
  const std::string kHan = "\xE6\xBC\xA2";  // three bytes
  const struct {
    const char* name;
    int maxLength;
    std::string text;
    std::string want;
  } cases[] = {
      {"six ASCII characters, limit 5", 5, "abcdef", "abcde"},
      {"three 3-byte characters, limit 2", 2, kHan + kHan + kHan, kHan + kHan},
      {"within the limit", 5, "abc", "abc"},
      {"invalid UTF-8 counts 0 and is never cut", 1, "\xFF\xFE\xFD", "\xFF\xFE\xFD"},
  };
  // A fresh field per case, with the limit in place before the text, so the cut under test is the
  // one made by setString. In the second case 9 bytes go in and 6 come out: the limit of 2 counts
  // whole characters, not bytes.
  for (const auto& c : cases) {
    TextField* field = TextField::create("", "Arial", 12);
    field->setMaxLengthEnabled(true);
    field->setMaxLength(c.maxLength);
    field->setString(c.text);
    EXPECT_EQ(c.want, field->getString()) << c.name;
  }
  // Setting the limit applies it to the text at once.
  TextField* field = TextField::create("", "Arial", 12);
  field->setString("abcdef");
  field->setMaxLengthEnabled(true);
  EXPECT_EQ("abcdef", field->getString()) << "the switch alone does not cut";
  field->setMaxLength(3);
  EXPECT_EQ("abc", field->getString());
}

TEST_F(TextFieldWidget, PasswordShowsOneMaskPerCharacter) {
  TextField* field = TextField::create("", "Arial", 12);
  field->setPasswordEnabled(true);
  field->setPasswordStyleText("#");
  // The last character takes two bytes in UTF-8, so these 4 bytes are 3 characters. Both the masks
  // and the string length must come to 3.
  field->setString("ab\xC3\xA9");
  EXPECT_EQ("ab\xC3\xA9", field->getString()) << "the clear text stays readable";
  EXPECT_EQ("###", field->getTextFieldRenderer()->getDisplayedString());
  EXPECT_EQ(3, field->getStringLength());
  // One backward delete has to take both bytes of the last character. Removing a single byte would
  // leave a broken sequence instead of "ab".
  field->getTextFieldRenderer()->deleteBackward();
  EXPECT_EQ("ab", field->getString());
  EXPECT_EQ("##", field->getTextFieldRenderer()->getDisplayedString());

  // Masks that are not one printable ASCII character other than space are ignored.
  for (const char* bad : {" ", "ab", "", "\xC3\xA9", "\x7F", "\t"}) {
    // The clear text is "ab" by now, so an accepted mask would show as something other than "##".
    // The list covers a space, two characters, an empty string, a two-byte character and two
    // control characters.
    field->setPasswordStyleText(bad);
    EXPECT_EQ("##", field->getTextFieldRenderer()->getDisplayedString()) << '"' << bad << '"';
    EXPECT_EQ("#", field->getTextFieldRenderer()->getPasswordStyleText()) << '"' << bad << '"';
  }
  // Switching the mask off shows nothing new until the next text.
  field->setPasswordEnabled(false);
  EXPECT_EQ("##", field->getTextFieldRenderer()->getDisplayedString());
  field->setString("xy");
  EXPECT_EQ("xy", field->getTextFieldRenderer()->getDisplayedString());
}

TEST_F(TextFieldWidget, TouchAreaIsTheCentredRectangle) {
  TextField* field = TextField::create("", "Arial", 12);
  field->ignoreContentAdaptWithSize(false);
  field->setContentSize(Size(100, 40));
  field->setAnchorPoint(Vec2(0.5f, 0.5f));
  field->setPosition(Vec2(50, 20));  // node space = world space
  // Centred on the node at (50, 20), a 20 x 10 touch area covers x 40 to 60 and y 15 to 25. The
  // size has no effect until the touch area is enabled: the node itself covers 0 to 100 by 0 to
  // 40, so (5, 5) still hits.
  field->setTouchSize(Size(20, 10));
  EXPECT_TRUE(field->hitTest(Vec2(5, 5))) << "the whole node without the touch area";
  field->setTouchAreaEnabled(true);
  // The first two points are opposite corners and must hit, so the edges belong to the area. The
  // next two lie half a point outside it.
  const struct {
    float x, y;
    bool hit;
  } cases[] = {{40, 15, true}, {60, 25, true}, {50, 20, true}, {39.5f, 20, false},
               {50, 25.5f, false}, {5, 5, false}};
  for (const auto& c : cases)
    EXPECT_EQ(c.hit, field->hitTest(Vec2(c.x, c.y))) << c.x << "," << c.y;
}

TEST_F(TextFieldWidget, CloneAndFactory) {
  TextField* model = TextField::create("Name", "Arial", 14);
  model->setMaxLengthEnabled(true);
  model->setMaxLength(4);
  model->setPasswordEnabled(true);
  model->setPasswordStyleText("+");
  // Six characters against a limit of 4 leave "secr", which is what the copy holds and shows as
  // four masks.
  model->setString("secret");
  auto* copy = static_cast<TextField*>(model->clone());
  EXPECT_EQ("secr", copy->getString());
  EXPECT_EQ("Name", copy->getPlaceHolder());
  EXPECT_EQ(14, copy->getFontSize());
  EXPECT_EQ("Arial", copy->getFontName());
  EXPECT_EQ(4, copy->getMaxLength());
  EXPECT_TRUE(copy->isPasswordEnabled());
  EXPECT_STREQ("+", copy->getPasswordStyleText());
  EXPECT_EQ("++++", copy->getTextFieldRenderer()->getDisplayedString());

  ge::Ref* made = ge::ObjectFactory::getInstance()->createObject("TextField");
  ASSERT_NE(nullptr, dynamic_cast<TextField*>(made));
  EXPECT_EQ("TextField", static_cast<TextField*>(made)->getDescription());
}

// Events come from the per-frame update of a running field.
class UiTextFieldGl : public zxtest::UiGlTest {
 protected:
  TextField* addField(ge::Scene* scene) {
    TextField* field = TextField::create("type here", "Arial", 14);
    field->ignoreContentAdaptWithSize(false);
    field->setContentSize(Size(100, 30));
    field->setPosition(Vec2(80, 60));  // 30..130 x 45..75
    // The lambda writes into the fixture through this, so the field must not send events after the
    // fixture is gone. Each call adds one entry to both vectors.
    field->addEventListener([this](ge::Ref* sender, Ev type) {
      events.push_back(type);
      texts.push_back(static_cast<TextField*>(sender)->getString());
    });
    scene->addChild(field);
    return field;
  }
  // Cleared by the tests between steps, while texts is not, so the two match index by index only
  // up to the first clear.
  std::vector<Ev> events;
  std::vector<std::string> texts;  // the text each call saw
};

TEST_F(UiTextFieldGl, TouchTypeAndDetachAreReportedAFrameLater) {
  ge::Scene* scene = makeScene();
  TextField* field = addField(scene);
  frames(scene);
  // A press and release inside the field attaches it to the IME; without that the dispatched text
  // would not reach it.
  touch(Phase::Began, 80, 60);
  touch(Phase::Ended, 80, 60);
  ge::IMEDispatcher::sharedDispatcher()->dispatchInsertText("ab", 2);
  EXPECT_TRUE(events.empty()) << "nothing before the next frame";
  frames(scene, 1);
  EXPECT_EQ((std::vector<Ev>{Ev::ATTACH_WITH_IME, Ev::INSERT_TEXT}), events);
  // The attach came before the typing, yet its call already sees "ab", because both events go out
  // in the frame after the text changed.
  EXPECT_EQ((std::vector<std::string>{"ab", "ab"}), texts) << "listeners see the new text";

  events.clear();
  // The delete happens before the touch that detaches, but the detach is reported first: the
  // update sends events in its own fixed order, not in the order they happened.
  ge::IMEDispatcher::sharedDispatcher()->dispatchDeleteBackward();
  touch(Phase::Began, 5, 5);  // elsewhere: detach
  touch(Phase::Ended, 5, 5);
  frames(scene, 1);
  EXPECT_EQ((std::vector<Ev>{Ev::DETACH_WITH_IME, Ev::DELETE_BACKWARD}), events);
  EXPECT_EQ("a", field->getString());

  // All four in one frame: detach, attach, delete, insert.
  events.clear();
  // The flags are set straight on the renderer, in exactly the reverse of the expected order, so
  // the result can only come from the order in which the update checks them.
  auto* r = field->getTextFieldRenderer();
  r->setInsertText(true);
  r->setDeleteBackward(true);
  r->setAttachWithIME(true);
  r->setDetachWithIME(true);
  frames(scene, 1);
  EXPECT_EQ((std::vector<Ev>{Ev::DETACH_WITH_IME, Ev::ATTACH_WITH_IME, Ev::DELETE_BACKWARD,
                             Ev::INSERT_TEXT}),
            events);
}

TEST_F(UiTextFieldGl, LimitAndPasswordEvents) {
  ge::Scene* scene = makeScene();
  TextField* field = addField(scene);
  frames(scene);
  field->setString("abc");
  frames(scene, 1);
  EXPECT_TRUE(events.empty()) << "a plain setString sends nothing";
  // Two setters run before the frame, yet just one INSERT_TEXT is expected for it.
  field->setPasswordEnabled(true);
  field->setPasswordStyleText("#");
  frames(scene, 1);
  EXPECT_EQ((std::vector<Ev>{Ev::INSERT_TEXT}), events) << "in password mode it is an input";
  EXPECT_EQ("###", field->getTextFieldRenderer()->getDisplayedString());

  events.clear();
  field->setMaxLengthEnabled(true);
  field->setMaxLength(5);
  // Runs off whatever the new limit may have queued, so that the checks below start with no event
  // pending.
  frames(scene, 1);
  events.clear();
  field->attachWithIME();
  // "abc" and "defg" make 7 characters; the limit of 5 keeps "abcde", so part of an insert can be
  // accepted.
  ge::IMEDispatcher::sharedDispatcher()->dispatchInsertText("defg", 4);
  EXPECT_EQ("abcde", field->getString()) << "cut to the limit";
  EXPECT_EQ("#####", field->getTextFieldRenderer()->getDisplayedString());
  // Delivers and discards the attach and insert events of the step above; otherwise they would be
  // taken for a result of the "x" typed next.
  frames(scene, 1);
  events.clear();
  ge::IMEDispatcher::sharedDispatcher()->dispatchInsertText("x", 1);
  frames(scene, 1);
  EXPECT_EQ("abcde", field->getString());
  EXPECT_TRUE(events.empty()) << "at the limit an input is dropped without an event";
}

}  // namespace
