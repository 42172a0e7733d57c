/*
 * Converts between a node's actual geometry and stored rules, in both directions. The setters that
 * move or resize the owner write to it at once, then re-derive the stored fractions and edge
 * margins from the result. refreshLayout runs the other way: it reads the stored fractions,
 * margins and switches, works out each axis separately through layoutAxis, and writes position and
 * size back before descending to the children. Margins must therefore be current before a refresh,
 * since it takes them as input and leaves them unchanged.
 */
#include "engine/ui/LayoutComponent.h"

#include <algorithm>
#include <typeinfo>
#include <vector>

#include "engine/2d/Node.h"
#include "engine/ui/Helper.h"
#include "engine/ui/PageView.h"
#include "engine/ui/WidgetInternal.h"

namespace ge {
namespace ui {

LayoutComponent* LayoutComponent::create() { return createAutoreleased<LayoutComponent>(); }

bool LayoutComponent::init() {
  if (!Component::init()) return false;
  // bindLayoutComponent finds the component by this name, so a component without it would not be
  // found again.
  setName(kName);
  return true;
}

LayoutComponent* LayoutComponent::bindLayoutComponent(Node* node) {
  // The cast makes a component of another type under the same name count as absent; addComponent
  // then decides whether the new one is accepted, and a refusal gives null.
  if (auto* existing = dynamic_cast<LayoutComponent*>(node->getComponent(kName))) return existing;
  LayoutComponent* component = create();
  if (component && !node->addComponent(component)) return nullptr;
  return component;
}

// Null both when unattached and when the owner has no parent, so callers need one test for either
// case.
Node* LayoutComponent::ownerParent() const { return owner_ ? owner_->getParent() : nullptr; }

void LayoutComponent::refreshHorizontalMargin() {
  Node* parent = ownerParent();
  if (!parent) return;
  const Vec2& p = owner_->getPosition();
  const Vec2& a = owner_->getAnchorPoint();
  const Size& s = owner_->getContentSize();
  // With parent width 200, x 50, anchor 0.5 and width 40, the box spans 30 to 70: left margin 30,
  // right margin 130.
  leftMargin_ = p.x - a.x * s.width;
  rightMargin_ = parent->getContentSize().width - (p.x + (1 - a.x) * s.width);
}

void LayoutComponent::refreshVerticalMargin() {
  Node* parent = ownerParent();
  if (!parent) return;
  const Vec2& p = owner_->getPosition();
  const Vec2& a = owner_->getAnchorPoint();
  const Size& s = owner_->getContentSize();
  bottomMargin_ = p.y - a.y * s.height;
  topMargin_ = parent->getContentSize().height - (p.y + (1 - a.y) * s.height);
}

// ---- percentages -------------------------------------------------------------------------

void LayoutComponent::setUsingPercentContentSize(bool enabled) {
  usingPercentWidth_ = usingPercentHeight_ = enabled;
}

void LayoutComponent::setPercentContentSize(const Vec2& percent) {
  setPercentWidth(percent.x);
  setPercentHeight(percent.y);
}

void LayoutComponent::setPercentWidth(float percent) {
  // The fraction is kept even without a parent, for a later refreshLayout. With a parent the owner
  // is resized at once, whether or not the percent switch is on: 0.25 of 200 gives 50.
  percentWidth_ = percent;
  if (Node* parent = ownerParent()) {
    Size size = owner_->getContentSize();
    size.width = parent->getContentSize().width * percentWidth_;
    owner_->setContentSize(size);
    refreshHorizontalMargin();
  }
}

void LayoutComponent::setPercentHeight(float percent) {
  percentHeight_ = percent;
  if (Node* parent = ownerParent()) {
    Size size = owner_->getContentSize();
    size.height = parent->getContentSize().height * percentHeight_;
    owner_->setContentSize(size);
    refreshVerticalMargin();
  }
}

void LayoutComponent::setPercentWidthEnabled(bool enabled) {
  usingPercentWidth_ = enabled;
  // Percent and stretch exclude each other on an axis; the owner itself changes only at the next
  // refresh.
  if (enabled) stretchWidth_ = false;
}

void LayoutComponent::setPercentHeightEnabled(bool enabled) {
  usingPercentHeight_ = enabled;
  if (enabled) stretchHeight_ = false;
}

void LayoutComponent::setStretchWidthEnabled(bool enabled) {
  stretchWidth_ = enabled;
  if (enabled) usingPercentWidth_ = false;
}

void LayoutComponent::setStretchHeightEnabled(bool enabled) {
  stretchHeight_ = enabled;
  if (enabled) usingPercentHeight_ = false;
}

void LayoutComponent::setPositionPercentXEnabled(bool enabled) {
  usingPositionPercentX_ = enabled;
  // A fractional position and an edge compete for the same coordinate, so turning one on drops the
  // other; setHorizontalEdge does the reverse.
  if (enabled) horizontalEdge_ = HorizontalEdge::None;
}

void LayoutComponent::setPositionPercentYEnabled(bool enabled) {
  usingPositionPercentY_ = enabled;
  if (enabled) verticalEdge_ = VerticalEdge::None;
}

void LayoutComponent::setPositionPercentX(float percent) {
  positionPercentX_ = percent;
  if (Node* parent = ownerParent()) {
    owner_->setPositionX(parent->getContentSize().width * positionPercentX_);
    refreshHorizontalMargin();
  }
}

void LayoutComponent::setPositionPercentY(float percent) {
  positionPercentY_ = percent;
  if (Node* parent = ownerParent()) {
    owner_->setPositionY(parent->getContentSize().height * positionPercentY_);
    refreshVerticalMargin();
  }
}

// ---- edges -------------------------------------------------------------------------------

void LayoutComponent::setHorizontalEdge(HorizontalEdge edge) {
  horizontalEdge_ = edge;
  if (edge != HorizontalEdge::None) usingPositionPercentX_ = false;
  Node* parent = ownerParent();
  if (!parent) return;
  const float w = parent->getContentSize().width;
  if (w != 0) {
    // Taken from where the owner stands now, so that Center, which places by this fraction, starts
    // without a jump. At x 50 in a width of 200 it is 0.25, and a parent grown to 400 puts the
    // owner at 100.
    positionPercentX_ = owner_->getPosition().x / w;
  } else {
    positionPercentX_ = 0;
    // Reached only with edge None, as any other edge has just cleared the switch.
    if (usingPositionPercentX_) owner_->setPositionX(0);
  }
  // Captures the present distances, which then become the ones the chosen edge holds.
  refreshHorizontalMargin();
}

void LayoutComponent::setVerticalEdge(VerticalEdge edge) {
  verticalEdge_ = edge;
  if (edge != VerticalEdge::None) usingPositionPercentY_ = false;
  Node* parent = ownerParent();
  if (!parent) return;
  const float h = parent->getContentSize().height;
  if (h != 0) {
    positionPercentY_ = owner_->getPosition().y / h;
  } else {
    positionPercentY_ = 0;
    if (usingPositionPercentY_) owner_->setPositionY(0);
  }
  refreshVerticalMargin();
}

// ---- position and size -------------------------------------------------------------------

const Vec2& LayoutComponent::getPosition() const { return owner_->getPosition(); }
const Vec2& LayoutComponent::getAnchorPosition() const { return owner_->getAnchorPoint(); }
const Size& LayoutComponent::getSize() const { return owner_->getContentSize(); }

namespace {

// A coordinate or dimension asked for, with its fraction of the parent's: a parent of 0
// gives the fraction 0 and, while the matching percent switch is on, the value 0.
float withFraction(float value, float parent, bool usePercent, float* fraction) {
  if (parent != 0) {
    *fraction = value / parent;
    return value;
  }
  *fraction = 0;
  return usePercent ? 0 : value;
}

}  // namespace

void LayoutComponent::setPosition(const Vec2& position) {
  Node* parent = ownerParent();
  // Without a parent there is nothing to measure against, so the stored fractions and margins stay
  // as they were.
  if (!parent) {
    owner_->setPosition(position);
    return;
  }
  const Size& ps = parent->getContentSize();
  owner_->setPosition(
      Vec2(withFraction(position.x, ps.width, usingPositionPercentX_, &positionPercentX_),
           withFraction(position.y, ps.height, usingPositionPercentY_, &positionPercentY_)));
  refreshHorizontalMargin();
  refreshVerticalMargin();
}

void LayoutComponent::setAnchorPosition(const Vec2& anchor) {
  const Rect before = owner_->getBoundingBox();
  owner_->setAnchorPoint(anchor);
  const Rect after = owner_->getBoundingBox();
  const Vec2 offset(before.origin.x - after.origin.x, before.origin.y - after.origin.y);
  // Goes through this class's setPosition rather than the owner's, so fractions and margins follow
  // the shifted position. An unscaled box 40 wide at x 30 whose anchor goes from 0 to 0.5 slides
  // left by 20; the offset moves x to 50.
  setPosition(owner_->getPosition() + offset);
}

void LayoutComponent::setSize(const Size& size) {
  Node* parent = ownerParent();
  if (!parent) {
    owner_->setContentSize(size);
    return;
  }
  const Size& ps = parent->getContentSize();
  owner_->setContentSize(
      Size(withFraction(size.width, ps.width, usingPercentWidth_, &percentWidth_),
           withFraction(size.height, ps.height, usingPercentHeight_, &percentHeight_)));
  // Must follow the resize, because the margins depend on the new size.
  refreshHorizontalMargin();
  refreshVerticalMargin();
}

void LayoutComponent::setSizeWidth(float width) {
  Size s = owner_->getContentSize();
  s.width = width;
  if (Node* parent = ownerParent())
    s.width = withFraction(width, parent->getContentSize().width, usingPercentWidth_, &percentWidth_);
  owner_->setContentSize(s);
  refreshHorizontalMargin();
}

void LayoutComponent::setSizeHeight(float height) {
  Size s = owner_->getContentSize();
  s.height = height;
  if (Node* parent = ownerParent())
    s.height =
        withFraction(height, parent->getContentSize().height, usingPercentHeight_, &percentHeight_);
  owner_->setContentSize(s);
  refreshVerticalMargin();
}

// ---- refresh -----------------------------------------------------------------------------

namespace {

// One axis of the refresh. Low/high are the margins at the axis's start and end edge.
struct Axis {
  // size and pos are read as the current values and overwritten in place; an axis that no rule
  // touches keeps them.
  float parent, anchor;
  float* size;
  float* pos;
};

// The edge arrives as an int so that both edge enums can share this code; it relies on their
// common order of None, start, end, Center.
void layoutAxis(const Axis& ax, int edge, bool stretch, bool percentOnly, bool usePercentPos,
                float percentPos, bool usePercentSize, float percentSize, float low, float high) {
  switch (edge) {
    case 0:  // none
      // Stretch without an edge scales the size but holds the start margin. In percent-only mode
      // the plain percentages below apply instead, and this is the only case that still changes
      // anything.
      if (stretch && !percentOnly) {
        *ax.size = ax.parent * percentSize;
        *ax.pos = low + ax.anchor * *ax.size;
      } else {
        if (usePercentPos) *ax.pos = ax.parent * percentPos;
        if (usePercentSize) *ax.size = ax.parent * percentSize;
      }
      break;
    case 1:  // left / bottom
      if (percentOnly) break;
      // Size comes before position, which depends on it: parent 200, fraction 0.25, margin 10 and
      // anchor 0.5 give size 50 and position 35.
      if (usePercentSize || stretch) *ax.size = ax.parent * percentSize;
      *ax.pos = low + ax.anchor * *ax.size;
      break;
    case 2:  // right / top
      if (percentOnly) break;
      // Same figures measured from the far edge: 200 - (10 + 25) = 165, so the box ends at 190.
      if (usePercentSize || stretch) *ax.size = ax.parent * percentSize;
      *ax.pos = ax.parent - (high + (1 - ax.anchor) * *ax.size);
      break;
    case 3:  // both edges
      if (percentOnly) break;
      // Stretch fills what the margins leave: 200 with margins 10 and 30 gives 160. Margins larger
      // than the parent give 0 instead of a negative size. Without stretch the margins are ignored
      // and the stored fraction places the owner, whatever the position switch says.
      if (stretch) {
        *ax.size = std::max(0.0f, ax.parent - low - high);
        *ax.pos = low + ax.anchor * *ax.size;
      } else {
        if (usePercentSize) *ax.size = ax.parent * percentSize;
        *ax.pos = ax.parent * percentPos;
      }
      break;
    default: break;
  }
}

}  // namespace

void LayoutComponent::refreshLayout() {
  if (!actived_) return;
  Node* parent = ownerParent();
  if (!parent) return;
  const Size P = parent->getContentSize();
  const Vec2 a = owner_->getAnchorPoint();
  // Working copies: both axes modify these, and the owner is written once they are done.
  Size s = owner_->getContentSize();
  Vec2 p = owner_->getPosition();

  layoutAxis({P.width, a.x, &s.width, &p.x}, static_cast<int>(horizontalEdge_), stretchWidth_,
             isPercentOnly_, usingPositionPercentX_, positionPercentX_, usingPercentWidth_,
             percentWidth_, leftMargin_, rightMargin_);
  layoutAxis({P.height, a.y, &s.height, &p.y}, static_cast<int>(verticalEdge_), stretchHeight_,
             isPercentOnly_, usingPositionPercentY_, positionPercentY_, usingPercentHeight_,
             percentHeight_, bottomMargin_, topMargin_);

  owner_->setPosition(p);
  // The owner needs its final size before the descent below, as children measure themselves
  // against it.
  owner_->setContentSize(s);
  if (typeid(*owner_) == typeid(PageView)) {
    // A page view places its pages itself; then each page's children follow. Only a plain
    // one: a subclass is refreshed as any other widget.
    auto* pageView = static_cast<PageView*>(owner_);
    pageView->forceDoLayout();
    // A local copy, with every page retained before the first is laid out, keeps the loop valid if
    // laying out one page removes another.
    const std::vector<Layout*> pages = pageView->getPages();
    for (Layout* page : pages) page->retain();
    for (Layout* page : pages) Helper::doLayout(page);
    for (Layout* page : pages) page->release();
    return;
  }
  Helper::doLayout(owner_);
}

}  // namespace ui
}  // namespace ge
