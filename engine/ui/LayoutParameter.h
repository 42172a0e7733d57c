#pragma once
#include <string>

#include "engine/base/Ref.h"

namespace ge {
namespace ui {

/// Distances from a widget's edges, in points: left, top, right, bottom.
struct Margin {
  float left = 0, top = 0, right = 0, bottom = 0;
  Margin() = default;
  Margin(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}
  bool equals(const Margin& other) const {
    return left == other.left && top == other.top && right == other.right &&
           bottom == other.bottom;
  }
  bool operator==(const Margin& other) const { return equals(other); }
  static const Margin ZERO;
};

/// How a widget sits in its container: a margin and, by kind, a gravity (linear) or a
/// placement rule against the container or a sibling (relative). Main thread only.
class LayoutParameter : public Ref {
 public:
  enum class Type { NONE = 0, LINEAR, RELATIVE };

  /// New autoreleased parameters; null when allocation fails.
  static LayoutParameter* create();
  ~LayoutParameter() override = default;

  void setMargin(const Margin& margin) { margin_ = margin; }
  const Margin& getMargin() const { return margin_; }
  Type getLayoutType() const { return layoutParameterType_; }

  /// A new autoreleased parameter of the same class with this one's properties.
  LayoutParameter* clone();
  virtual LayoutParameter* createCloneInstance();
  /// Copies the margin (and what the subclass adds when the model is of its kind).
  virtual void copyProperties(LayoutParameter* model);

 protected:
  LayoutParameter() = default;

  Margin margin_;
  Type layoutParameterType_ = Type::NONE;
};

class LinearLayoutParameter : public LayoutParameter {
 public:
  enum class LinearGravity {
    NONE = 0,
    LEFT,
    TOP,
    RIGHT,
    BOTTOM,
    CENTER_VERTICAL,
    CENTER_HORIZONTAL
  };

  static LinearLayoutParameter* create();

  void setGravity(LinearGravity gravity) { linearGravity_ = gravity; }
  LinearGravity getGravity() const { return linearGravity_; }

  LayoutParameter* createCloneInstance() override;
  void copyProperties(LayoutParameter* model) override;

 protected:
  LinearLayoutParameter() { layoutParameterType_ = Type::LINEAR; }

  LinearGravity linearGravity_ = LinearGravity::NONE;
};

class RelativeLayoutParameter : public LayoutParameter {
 public:
  enum class RelativeAlign {
    NONE = 0,
    PARENT_TOP_LEFT,
    PARENT_TOP_CENTER_HORIZONTAL,
    PARENT_TOP_RIGHT,
    PARENT_LEFT_CENTER_VERTICAL,
    CENTER_IN_PARENT,
    PARENT_RIGHT_CENTER_VERTICAL,
    PARENT_LEFT_BOTTOM,
    PARENT_BOTTOM_CENTER_HORIZONTAL,
    PARENT_RIGHT_BOTTOM,
    LOCATION_ABOVE_LEFTALIGN,
    LOCATION_ABOVE_CENTER,
    LOCATION_ABOVE_RIGHTALIGN,
    LOCATION_LEFT_OF_TOPALIGN,
    LOCATION_LEFT_OF_CENTER,
    LOCATION_LEFT_OF_BOTTOMALIGN,
    LOCATION_RIGHT_OF_TOPALIGN,
    LOCATION_RIGHT_OF_CENTER,
    LOCATION_RIGHT_OF_BOTTOMALIGN,
    LOCATION_BELOW_LEFTALIGN,
    LOCATION_BELOW_CENTER,
    LOCATION_BELOW_RIGHTALIGN
  };

  static RelativeLayoutParameter* create();

  void setAlign(RelativeAlign align) { relativeAlign_ = align; }
  RelativeAlign getAlign() const { return relativeAlign_; }
  /// The relative name of the sibling this widget is placed against.
  void setRelativeToWidgetName(const std::string& name) { relativeWidgetName_ = name; }
  const std::string& getRelativeToWidgetName() const { return relativeWidgetName_; }
  /// This widget's own name for relative placement.
  void setRelativeName(const std::string& name) { relativeLayoutName_ = name; }
  const std::string& getRelativeName() const { return relativeLayoutName_; }

  LayoutParameter* createCloneInstance() override;
  void copyProperties(LayoutParameter* model) override;

  /// Working flag of the relative manager during one arrangement.
  bool isPlaced() const { return put_; }
  void setPlaced(bool placed) { put_ = placed; }

 protected:
  RelativeLayoutParameter() { layoutParameterType_ = Type::RELATIVE; }

  RelativeAlign relativeAlign_ = RelativeAlign::NONE;
  std::string relativeWidgetName_;
  std::string relativeLayoutName_;
  bool put_ = false;
};

/// What a layout manager asks of an element: the parameter it is placed by.
class LayoutParameterProtocol {
 public:
  virtual ~LayoutParameterProtocol() = default;
  virtual LayoutParameter* getLayoutParameter() const = 0;
};

}  // namespace ui
}  // namespace ge
