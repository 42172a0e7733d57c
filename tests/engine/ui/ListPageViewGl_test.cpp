// The list view and the page view: item sizes, margins and selection; page turns; and a
// real drag of a long list by xdotool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/2d/Node.h"
#include "engine/2d/Scene.h"
#include "engine/ui/LayoutComponent.h"
#include "engine/ui/ListView.h"
#include "engine/ui/PageView.h"
#include "engine/ui/Text.h"
#include "tests/engine/ui/UiFixture.h"
#include "tests/support/Processes.h"

namespace {

using ge::Size;

using zxtest::sizeText;
using ge::Vec2;
using ge::ui::Layout;
using ge::ui::LinearLayoutParameter;
using ge::ui::ListView;
using ge::ui::Margin;
using ge::ui::PageView;
using ge::ui::Widget;

// Drives a list view and a page view through a real scene and checks sizes, positions, indices and
// events against numbers worked out by hand. The two fixtures build a view on stage and run a
// frame, so that it is laid out before a test touches it. Most tests then change the view, force a
// layout or run another frame, and only then read positions, because many changes take effect at
// the next layout. Touches are mostly injected straight into the view, while the long list is
// dragged with real mouse input and checked by reading pixels back.
Widget* item(float w, float h, bool touch = false) {
  Widget* widget = Widget::create();
  widget->setContentSize(Size(w, h));
  widget->setTouchEnabled(touch);
  return widget;
}

class ListViewGl : public zxtest::UiGlTest {
 protected:
  // A 100 x 100 list at (30, 10) in a running scene.
  ListView* makeList() {
    ListView* list = ListView::create();
    list->setTouchEnabled(true);
    list->setContentSize(Size(100, 100));
    list->setPosition(Vec2(30, 10));
    scene = makeScene();
    scene->addChild(list);
    frames(scene, 1);
    return list;
  }
  ge::Scene* scene = nullptr;
};

TEST_F(ListViewGl, InnerHeightIsTheItemsAndTheMargins) {
  ListView* list = makeList();
  list->setItemsMargin(5);
  // The height is 40 + 50 + 60 plus two gaps of 5, which is 160. The view is 100 high, so showing
  // the top puts the container at 100 - 160 = -60.
  for (float h : {40.0f, 50.0f, 60.0f}) list->pushBackCustomItem(item(80, h));
  list->forceDoLayout();
  EXPECT_EQ("100x160", sizeText(list->getInnerContainerSize()));
  EXPECT_FLOAT_EQ(-60, list->getInnerContainerPosition().y);  // the top is shown
  // Each top is the previous one less that item's height and the gap: 160 - 40 - 5 = 115, then 115
  // - 50 - 5 = 60.
  const float tops[] = {160, 115, 60};  // stacked down from the top, 5 apart
  for (int i = 0; i < 3; ++i) {
    auto* lp = dynamic_cast<LinearLayoutParameter*>(list->getItem(i)->getLayoutParameter());
    ASSERT_NE(nullptr, lp) << i;
    // The gap is kept as a top margin on every item but the first, so n items have n - 1 gaps.
    EXPECT_EQ(i == 0 ? Margin::ZERO : Margin(0, 5, 0, 0), lp->getMargin()) << i;
    EXPECT_EQ(LinearLayoutParameter::LinearGravity::NONE, lp->getGravity()) << i;
    EXPECT_FLOAT_EQ(tops[i], list->getItem(i)->getTopBoundary()) << i;
    EXPECT_FLOAT_EQ(0, list->getItem(i)->getLeftBoundary()) << i;  // no gravity: left
  }
  list->setGravity(ListView::Gravity::RIGHT);
  list->forceDoLayout();
  EXPECT_FLOAT_EQ(100, list->getItem(1)->getRightBoundary());
  list->setGravity(ListView::Gravity::CENTER_HORIZONTAL);
  list->forceDoLayout();
  // The position is the item's middle, so an item 80 wide centred in 100 stands at 50.
  EXPECT_FLOAT_EQ(50, list->getItem(2)->getPosition().x);

  // An empty list, whatever its margin, is exactly the view.
  list->removeAllItems();
  list->setItemsMargin(30);
  list->forceDoLayout();
  EXPECT_EQ("100x100", sizeText(list->getInnerContainerSize()));
}

TEST_F(ListViewGl, HorizontalListAddsWidths) {
  ListView* list = makeList();
  list->setDirection(ListView::Direction::HORIZONTAL);
  list->setItemsMargin(4);
  for (float w : {30.0f, 50.0f, 70.0f}) list->pushBackCustomItem(item(w, 20));
  list->forceDoLayout();
  // 30 + 50 + 70 plus two gaps of 4; the height stays that of the view.
  EXPECT_EQ("158x100", sizeText(list->getInnerContainerSize()));
  EXPECT_FLOAT_EQ(88, list->getItem(2)->getLeftBoundary());  // 30 + 4 + 50 + 4
  EXPECT_FLOAT_EQ(50, list->getItem(2)->getPosition().y);  // centred vertically
  // A value outside the enum must change neither the direction nor the layout type that goes with
  // it.
  list->setDirection(static_cast<ListView::Direction>(7));
  EXPECT_EQ(ListView::Direction::HORIZONTAL, list->getDirection());
  EXPECT_EQ(Layout::Type::HORIZONTAL, list->getLayoutType());
}

TEST_F(ListViewGl, ItemsChildrenAndModel) {
  ListView* list = makeList();
  list->addChild(item(80, 20));
  list->addChild(ge::Node::create());  // not a widget: inner container only
  EXPECT_EQ(1u, list->getItems().size());
  EXPECT_EQ(2, list->getChildrenCount());
  list->pushBackDefaultItem();  // no model: nothing
  EXPECT_EQ(1u, list->getItems().size());
  Widget* model = item(60, 25);
  model->setName("model");
  list->setItemModel(model);
  list->pushBackDefaultItem();
  list->insertDefaultItem(0);
  ASSERT_EQ(3u, list->getItems().size());
  EXPECT_EQ("model", list->getItem(0)->getName());
  // The list adds clones of the model, so the name matches but the pointer does not.
  EXPECT_NE(model, list->getItem(0));
  // Out-of-range indices: inserts are clamped, the rest ignored.
  Widget* last = item(10, 10);
  Widget* first = item(10, 10);
  // Index 99 is clamped to the end, which is 3 at that moment. The insert at -3 then goes to 0 and
  // pushes this item on to 4.
  list->insertCustomItem(last, 99);
  list->insertCustomItem(first, -3);
  EXPECT_EQ(0, list->getIndex(first));
  EXPECT_EQ(4, list->getIndex(last));
  EXPECT_EQ(nullptr, list->getItem(5));
  EXPECT_EQ(-1, list->getIndex(nullptr));
  list->removeItem(17);
  list->removeItem(-1);
  EXPECT_EQ(5u, list->getItems().size());
  list->removeLastItem();
  EXPECT_EQ(-1, list->getIndex(last));
  list->setItemsMargin(10);
  list->forceDoLayout();
  EXPECT_EQ("100x110", sizeText(list->getInnerContainerSize()));  // 10 + 25 + 20 + 25 and 3 gaps

  ListView* copy = static_cast<ListView*>(list->clone());
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(4u, copy->getItems().size());
  // The copy keeps the order: the 10 high item put in front is at 0, so a clone of the model is at
  // 1.
  EXPECT_EQ("model", copy->getItem(1)->getName());
}

TEST_F(ListViewGl, TapsSelectAndIndicesFollowInsertsAndRemovals) {
  ListView* list = makeList();
  // Four items of 25 fill the 100 high view exactly, so nothing is scrolled and window positions
  // follow directly from the list's y of 10.
  for (int i = 0; i < 4; ++i) list->pushBackCustomItem(item(100, 25, true));
  frames(scene, 1);  // items at window y 85..110, 60..85, 35..60, 10..35
  std::vector<int> events;
  list->addEventListener(
      [&events](ge::Ref*, ListView::EventType e) { events.push_back(static_cast<int>(e)); });
  // Window y 47 falls in 35..60, the third item. Press and lift at the same point give the start
  // event 0 and the end event 1.
  touch(Phase::Began, 80, 47);
  touch(Phase::Ended, 80, 47);
  EXPECT_EQ(2, list->getCurSelectedIndex());
  EXPECT_EQ((std::vector<int>{0, 1}), events);

  // The selected index must keep naming the same item: an insert before it moves 2 to 3, a removal
  // before it moves 3 back to 2, and removing the item itself leaves -1.
  list->insertCustomItem(item(100, 25), 0);
  EXPECT_EQ(3, list->getCurSelectedIndex());
  list->removeItem(1);
  EXPECT_EQ(2, list->getCurSelectedIndex());
  list->removeItem(2);
  EXPECT_EQ(-1, list->getCurSelectedIndex());

  // A tap that became a drag unhighlights the item: a start event, no end event.
  frames(scene, 1);
  events.clear();
  touch(Phase::Began, 80, 72);  // the second item; the first takes no touches
  touch(Phase::Moved, 80, 50);
  touch(Phase::Ended, 80, 50);
  EXPECT_EQ((std::vector<int>{0}), events);

  const Size inner = list->getInnerContainerSize();
  // Clearing through the general child call must also empty the item list and reset the selection,
  // or both would refer to removed widgets.
  list->removeAllChildren();
  EXPECT_EQ(-1, list->getCurSelectedIndex());
  EXPECT_TRUE(list->getItems().empty());
  EXPECT_EQ(sizeText(inner), sizeText(list->getInnerContainerSize()));
}

// Rows 20 high in alternating colours with their number.
ge::Color3B rowColour(int i) {
  // Red runs over 40..239 and green over 0..255; row 1 gives 77, 91, 200. The pair repeats only
  // after 6400 rows, so no two of the thousand rows share a colour and a wrong row cannot pass for
  // the right one.
  return ge::Color3B(static_cast<uint8_t>(40 + i * 37 % 200), static_cast<uint8_t>(i * 91 % 256), 200);
}

TEST_F(ListViewGl, RealDragScrollsAThousandRows) {
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  ListView* list = makeList();
  // A scroll bar could be drawn over the pixels that are compared with the row colours.
  list->setScrollBarEnabled(false);
  for (int i = 0; i < 1000; ++i) {
    Layout* row = Layout::create();
    row->setContentSize(Size(100, 20));
    row->setSolidBackGround(true, rowColour(i), 1.0f);
    auto* text = ge::ui::Text::create("Row " + std::to_string(i),
                                      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 11);
    text->setAnchorPoint(Vec2(0, 0.5f));
    text->setPosition(Vec2(3, 10));
    row->addChild(text);
    list->pushBackCustomItem(row);
  }
  frames(scene, 2);
  ASSERT_EQ("100x20000", sizeText(list->getInnerContainerSize()));
  ASSERT_TRUE(saveFrame("ListDragBefore.png"));

  // The row under each checked pixel follows from the inner container's position.
  auto expectRows = [&](const std::string& when) {
    // Read anew on each call, so the same check works wherever the list has come to rest.
    const float innerY = list->getInnerContainerPosition().y;
    for (int y = 14; y < 108; y += 9) {
      // The 0.5 takes the pixel's centre and the 10 is the list's y in the window. At the start, y
      // 14 gives 14.5 - 10 + 19900 = 19904.5.
      const float local = y + 0.5f - 10 - innerY;  // in the inner container
      // Rows count from the top while local y grows upwards, hence the subtraction: 20000 -
      // 19904.5 = 95.5, which is row 4, 15.5 below its top edge.
      const int row = static_cast<int>((20000 - local) / 20);
      const float inRow = std::fmod(20000 - local, 20.0f);
      if (inRow < 1 || inRow > 19) continue;  // too close to a row edge
      // Window x 120 is 90 inside the list, well to the right of where the row's label starts.
      const Pixel p = at(120, y);
      const ge::Color3B want = rowColour(row);
      EXPECT_TRUE(std::abs(p.r - want.r) <= 2 && std::abs(p.g - want.g) <= 2 &&
                  std::abs(p.b - want.b) <= 2)
          << when << ": y " << y << " row " << row << " got " << p.r << "," << p.g << "," << p.b;
    }
  };
  expectRows("before");

  // Finger up 70 pixels (window y grows downwards): the content follows, then glides.
  xdotool({"mousemove", "80", "100"});
  xdotool({"mousedown", "1"});
  for (int y = 90; y >= 30; y -= 10) {
    xdotool({"mousemove", "80", std::to_string(y)});
    // Waiting for the content after each move makes sure the move has been handled before the next
    // is sent. At y 30 the container must have reached -19900 + 70, with one point of slack.
    ASSERT_TRUE(runUntil([&] { return list->getInnerContainerPosition().y >= -19900 + (100 - y) - 1; }))
        << "window y " << y;
  }
  xdotool({"mouseup", "1"});
  // The pixels can only be compared with the container's position once both the glide and any
  // automatic scroll have stopped.
  ASSERT_TRUE(runUntil([&] { return !list->isInertiaScrolling() && !list->isAutoScrolling(); }));
  frames(scene, 2);
  ASSERT_TRUE(saveFrame("ListDragAfter.png"));
  // The glide goes on in the direction of the drag, so the 70 points dragged are a lower bound; 0
  // is the far end, where the last row is shown.
  EXPECT_GE(list->getInnerContainerPosition().y, -19900 + 70 - 1);
  EXPECT_LE(list->getInnerContainerPosition().y, 0);
  expectRows("after");
}

// ---- page view ----------------------------------------------------------------------------

class PageViewGl : public zxtest::UiGlTest {
 protected:
  // A 320 x 100 horizontal page view at (0, 10) with three pages, on stage.
  PageView* makePages(int count = 3) {
    PageView* view = PageView::create();
    view->setTouchEnabled(true);
    view->setContentSize(Size(320, 100));
    view->setPosition(Vec2(0, 10));
    for (int i = 0; i < count; ++i) view->addPage(Layout::create());
    // The count belongs to the fixture and goes on across views, so a test that makes several
    // views has to reset it.
    view->addEventListener([this](ge::Ref*, PageView::EventType) { ++turns; });
    scene = makeScene();
    scene->addChild(view);
    frames(scene, 1);
    return view;
  }
  // Drags horizontally by dx from x 150 in steps of at most 20 and lifts.
  void dragX(float dx) {
    touch(Phase::Began, 150, 50);
    // Rounding up keeps each step within 20: 161 points take 9 steps of about 17.9. The last step
    // lands exactly on dx.
    const int steps = static_cast<int>(std::ceil(std::fabs(dx) / 20));
    for (int i = 1; i <= steps; ++i) touch(Phase::Moved, 150 + dx * i / steps, 50);
    touch(Phase::Ended, 150 + dx, 50);
  }
  // Runs the snap in steps of 1/20 s; returns the steps taken.
  int snap(PageView* view) {
    int steps = 0;
    // Updating the view by hand instead of running frames makes the number of steps repeatable.
    // The limit of 100 ends the loop if the snap never finishes.
    while (view->isAutoScrolling() && steps < 100) {
      view->update(0.05f);
      ++steps;
    }
    return steps;
  }
  ge::Scene* scene = nullptr;
  int turns = 0;
};

TEST_F(PageViewGl, ReleasePastHalfAPageTurnsInAFifthOfASecond) {
  // Half of a 320 wide page is 160, so the first two cases lie one point either side of it. Four
  // steps of 1/20 s make the fifth of a second.
  const struct {
    const char* name;
    float dx;
    ssize_t page;
    int steps;  // of 1/20 s
  } cases[] = {{"161 points left turns to page 1", -161, 1, 4},
               {"159 points left snaps back", -159, 0, 4},
               {"right on the first page stays: a snap of no length", 100, 0, 1}};
  for (const auto& c : cases) {
    PageView* view = makePages();
    turns = 0;
    dragX(c.dx);
    // The first page is already at the left edge, so dragging right must not move it even before
    // the finger lifts.
    if (c.dx > 0) EXPECT_FLOAT_EQ(0, view->getPage(0)->getPosition().x) << c.name;
    // The index changes on release, but the event comes only when the snap has finished, and it
    // comes even if the page stays the same.
    EXPECT_EQ(c.page, view->getCurPageIndex()) << c.name;
    EXPECT_EQ(0, turns) << c.name;
    EXPECT_EQ(c.steps, snap(view)) << c.name;
    EXPECT_EQ(1, turns) << c.name;
    EXPECT_FLOAT_EQ(0, view->getPage(c.page)->getPosition().x) << c.name;
    // Page 2 lies one page width further right for each page between it and the current one: 320
    // after turning to page 1, 640 when still on page 0.
    EXPECT_FLOAT_EQ(320 * (2 - c.page), view->getPage(2)->getPosition().x) << c.name;
  }
}

// Vertically the next page lies below: dragging up past half a page turns to it.
TEST_F(PageViewGl, VerticalDragUpPastHalfAPageTurnsToTheNext) {
  // Half of the 100 high page is 50: 60 up turns, 40 up falls short, and 60 down has no earlier
  // page to go to.
  const struct {
    float dy;
    ssize_t page;
  } cases[] = {{60, 1}, {40, 0}, {-60, 0}};
  for (const auto& c : cases) {
    PageView* view = PageView::create();
    view->setDirection(PageView::Direction::VERTICAL);  // before the size: the boundaries
    view->setTouchEnabled(true);
    view->setContentSize(Size(320, 100));
    view->setPosition(Vec2(0, 10));
    for (int i = 0; i < 3; ++i) view->addPage(Layout::create());
    scene = makeScene();
    scene->addChild(view);
    frames(scene, 1);
    ASSERT_FLOAT_EQ(-100, view->getPage(1)->getPosition().y);
    touch(Phase::Began, 150, 40);
    for (int i = 1; i <= 4; ++i) touch(Phase::Moved, 150, 40 + c.dy * i / 4);
    touch(Phase::Ended, 150, 40 + c.dy);
    EXPECT_EQ(c.page, view->getCurPageIndex()) << c.dy;
    snap(view);
    EXPECT_FLOAT_EQ(0, view->getPage(c.page)->getPosition().y) << c.dy;
  }
}

TEST_F(PageViewGl, CustomThresholdAndLastPageLimit) {
  PageView* view = makePages();
  // This replaces the half page limit of 160, so a drag of 51 is now enough.
  view->setCustomScrollThreshold(50);
  dragX(-51);
  EXPECT_EQ(1, view->getCurPageIndex());
  snap(view);
  view->setCurPageIndex(2);
  frames(scene, 1);  // jumps at the next layout, without an event
  EXPECT_FLOAT_EQ(0, view->getPage(2)->getPosition().x);
  // The one event is from the snap after the drag; the jump to page 2 added none.
  EXPECT_EQ(1, turns);
  dragX(-200);  // past the last page: the pages stop at the edge
  EXPECT_FLOAT_EQ(0, view->getPage(2)->getPosition().x);
  EXPECT_EQ(2, view->getCurPageIndex());

  // Removing the current last page moves the index back to the new last one, 1.
  view->removePage(view->getPage(2));
  EXPECT_EQ(1, view->getCurPageIndex());
  // An index out of range is ignored, so the two pages remain.
  view->removePageAtIndex(9);
  EXPECT_EQ(2, view->getPageCount());
  // With the flag set, an index past the end adds a single page at the end, not all the pages up
  // to 5. The new page takes the size of the view.
  view->addWidgetToPage(item(10, 10), 5, true);
  EXPECT_EQ(3, view->getPageCount());
  EXPECT_EQ("320x100", sizeText(view->getPage(2)->getContentSize()));
  view->removeAllPages();
  EXPECT_EQ(-1, view->getCurPageIndex());
}

TEST_F(PageViewGl, ChildTouchTakenOverAfterFivePoints) {
  PageView* view = makePages();
  Widget* button = item(100, 60, true);
  button->setPosition(Vec2(150, 50));
  view->getPage(0)->addChild(button);
  frames(scene, 1);
  touch(Phase::Began, 150, 50);
  // Exactly five points from the start is still the button's touch, so the page must not move yet.
  touch(Phase::Moved, 145, 50);
  EXPECT_TRUE(button->isHighlighted());
  EXPECT_FLOAT_EQ(0, view->getPage(0)->getPosition().x);
  touch(Phase::Moved, 144, 50);
  EXPECT_FALSE(button->isHighlighted());
  // The page moves only by the last step, from 145 to 144, not by the whole six points since the
  // press.
  EXPECT_NEAR(-1, view->getPage(0)->getPosition().x, 0.01);
  touch(Phase::Ended, 144, 50);
  EXPECT_EQ(4, snap(view));
  EXPECT_FLOAT_EQ(0, view->getPage(0)->getPosition().x);
}

TEST_F(PageViewGl, LayoutComponentRefreshPlacesThePagesAtOnce) {
  PageView* view = makePages();
  ge::Node* parent = ge::Node::create();
  parent->setContentSize(Size(320, 100));
  // Leaving the scene drops the scene's reference, so the view is held here until its new parent
  // owns it.
  view->retain();
  view->removeFromParent();
  parent->addChild(view);
  view->release();
  Widget* child = item(10, 10);
  view->getPage(1)->addChild(child);
  ge::ui::LayoutComponent* pageSize = ge::ui::LayoutComponent::bindLayoutComponent(view);
  pageSize->setPercentWidthEnabled(true);
  pageSize->setPercentWidth(0.5f);
  ge::ui::LayoutComponent* childSize = ge::ui::LayoutComponent::bindLayoutComponent(child);
  childSize->setPercentWidthEnabled(true);
  childSize->setPercentWidth(0.25f);
  // No frame or layout is run after this, so the positions below can only come from the refresh
  // itself.
  pageSize->refreshLayout();
  EXPECT_FLOAT_EQ(160, view->getContentSize().width);
  EXPECT_EQ("160x100", sizeText(view->getPage(1)->getContentSize()));
  EXPECT_FLOAT_EQ(160, view->getPage(1)->getPosition().x);
  // A quarter of the page's new width of 160. Had the child been sized before its page, it would
  // be 80.
  EXPECT_FLOAT_EQ(40, child->getContentSize().width);
}

// Only a page view of exactly that type gets the page view's refresh; a subclass is
// refreshed as any other widget, so its pages are placed at its next layout, not at once.
TEST_F(PageViewGl, LayoutComponentRefreshOfAPageViewSubclassIsThePlainOne) {
  struct Kind : PageView {
    // The inherited create would return a plain PageView, so this type needs its own creation with
    // init and autorelease.
    static Kind* make() {
      auto* kind = new Kind();
      kind->init();
      kind->autorelease();
      return kind;
    }
  };
  static const struct {
    bool subclass;
    // Where page 1 stands right after the refresh: 160 if the pages were placed again, 320 if they
    // still have their old places.
    float pageX;
  } cases[] = {{false, 160}, {true, 320}};
  for (const auto& k : cases) {
    ge::Node* parent = ge::Node::create();
    parent->setContentSize(Size(320, 100));
    PageView* view = k.subclass ? Kind::make() : PageView::create();
    view->setContentSize(Size(320, 100));
    for (int i = 0; i < 2; ++i) view->addPage(Layout::create());
    parent->addChild(view);
    // The parent is in no scene and no frame runs, so the pages get their starting places only by
    // this call.
    view->forceDoLayout();
    ASSERT_FLOAT_EQ(320, view->getPage(1)->getPosition().x) << k.subclass;
    ge::ui::LayoutComponent* size = ge::ui::LayoutComponent::bindLayoutComponent(view);
    size->setPercentWidthEnabled(true);
    size->setPercentWidth(0.5f);
    size->refreshLayout();
    EXPECT_FLOAT_EQ(160, view->getContentSize().width) << k.subclass;
    EXPECT_FLOAT_EQ(k.pageX, view->getPage(1)->getPosition().x) << k.subclass;
  }
}

}  // namespace
