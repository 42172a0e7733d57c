/*
 * Creates and copies the parameters that tell a layout manager how to place a widget. Each
 * create() returns an autoreleased object, and clone() combines two virtual steps:
 * createCloneInstance picks the class and copyProperties fills in the values, so a new kind of
 * parameter has to override both.
 */
#include "engine/ui/LayoutParameter.h"

#include <new>

namespace ge {
namespace ui {

const Margin Margin::ZERO = Margin(0, 0, 0, 0);

namespace {

template <class T>
T* allocate() {
  T* p = new (std::nothrow) T();
  if (p) p->autorelease();
  return p;
}

}  // namespace

// The constructors are protected; these tiny subclasses make them reachable here.
LayoutParameter* LayoutParameter::create() {
  struct Made : LayoutParameter {};
  return allocate<Made>();
}

LinearLayoutParameter* LinearLayoutParameter::create() {
  struct Made : LinearLayoutParameter {};
  return allocate<Made>();
}

RelativeLayoutParameter* RelativeLayoutParameter::create() {
  struct Made : RelativeLayoutParameter {};
  return allocate<Made>();
}

// The layout type is not copied; the constructor of the new instance sets it.
LayoutParameter* LayoutParameter::clone() {
  LayoutParameter* copy = createCloneInstance();
  if (copy) copy->copyProperties(this);
  return copy;
}

LayoutParameter* LayoutParameter::createCloneInstance() { return create(); }

void LayoutParameter::copyProperties(LayoutParameter* model) { margin_ = model->margin_; }

LayoutParameter* LinearLayoutParameter::createCloneInstance() { return create(); }

// A model of another kind still passes on its margin; the gravity then stays as it was.
void LinearLayoutParameter::copyProperties(LayoutParameter* model) {
  LayoutParameter::copyProperties(model);
  if (auto* linear = dynamic_cast<LinearLayoutParameter*>(model))
    linearGravity_ = linear->linearGravity_;
}

LayoutParameter* RelativeLayoutParameter::createCloneInstance() { return create(); }

// The placed flag is left out because it belongs to a running arrangement. The clone takes over
// its model's own name too, so among siblings a lookup by that name finds whichever comes first.
void RelativeLayoutParameter::copyProperties(LayoutParameter* model) {
  LayoutParameter::copyProperties(model);
  if (auto* relative = dynamic_cast<RelativeLayoutParameter*>(model)) {
    relativeAlign_ = relative->relativeAlign_;
    relativeLayoutName_ = relative->relativeLayoutName_;
    relativeWidgetName_ = relative->relativeWidgetName_;
  }
}

}  // namespace ui
}  // namespace ge
