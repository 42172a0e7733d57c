#pragma once
#include <cstdint>

#include "engine/base/Ref.h"
#include "engine/base/Vector.h"

namespace ge {

class Node;

namespace ui {

class LayoutProtocol;
class RelativeLayoutParameter;
class Widget;

/// Arranges the elements of one container once; the container makes a new manager for
/// each arrangement. Children that are not visible widgets with a parameter of the
/// manager's kind are neither moved nor counted. Main thread only.
class LayoutManager : public Ref {
 public:
  ~LayoutManager() override = default;
  virtual void doLayout(LayoutProtocol* layout) = 0;

 protected:
  LayoutManager() = default;
};

/// Stacks the children from the top edge down.
class LinearVerticalLayoutManager : public LayoutManager {
 public:
  static LinearVerticalLayoutManager* create();
  void doLayout(LayoutProtocol* layout) override;

 protected:
  LinearVerticalLayoutManager() = default;
};

/// Lines the children up from the left edge, or pushed against the right edge.
class LinearHorizontalLayoutManager : public LayoutManager {
 public:
  static LinearHorizontalLayoutManager* create();
  void doLayout(LayoutProtocol* layout) override;
  void setRightEdge(bool rightEdge) { rightEdge_ = rightEdge; }

 protected:
  LinearHorizontalLayoutManager() = default;
  bool rightEdge_ = false;
};

/// Places each child against the container or against a sibling named by its relative
/// parameter; as many passes as children resolve any order of references. Children in a
/// reference cycle are never placed and keep their positions.
class RelativeLayoutManager : public LayoutManager {
 public:
  static RelativeLayoutManager* create();
  void doLayout(LayoutProtocol* layout) override;

 protected:
  RelativeLayoutManager() = default;

 private:
  Vector<Widget*> getAllWidgets(LayoutProtocol* layout);
  Widget* getRelativeWidget(Widget* widget);
  bool calculateFinalPositionWithRelativeWidget(LayoutProtocol* layout);
  void calculateFinalPositionWithRelativeAlign();

  int64_t unlayoutChildCount_ = 0;
  Vector<Widget*> widgetChildren_;
  Widget* widget_ = nullptr;
  float finalPositionX_ = 0;
  float finalPositionY_ = 0;
  RelativeLayoutParameter* relativeWidgetLP_ = nullptr;
};

}  // namespace ui
}  // namespace ge
