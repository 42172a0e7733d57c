#pragma once
#include <vector>

#include "engine/base/Ref.h"
#include "engine/math/Mat4.h"
#include "engine/math/Vec2.h"
#include "engine/math/Vec3.h"
#include "engine/particle3d/ps/PSScriptTranslator.h"

namespace ge {

/// Cubic Hermite spline through 3D points with Catmull-Rom tangents; held by value.
class PSSimpleSpline {
 public:
  PSSimpleSpline();
  void addPoint(const Vec3& p);
  void updatePoint(unsigned short index, const Vec3& p);
  const Vec3& getPoint(unsigned short index) const { return points_[index]; }
  unsigned short getNumPoints() const { return static_cast<unsigned short>(points_.size()); }
  void clear();
  void setAutoCalculate(bool on) { autoCalculate_ = on; }
  void recalcTangents();
  /// t in [0, 1] over all segments (clamped); uniform per segment. Empty spline gives zero.
  Vec3 interpolate(float t) const;
  Vec3 interpolate(unsigned int index, float t) const;
  const std::vector<Vec3>& getTangents() const { return tangents_; }

 private:
  bool autoCalculate_ = true;
  std::vector<Vec3> points_;
  std::vector<Vec3> tangents_;
  Mat4 coefficients_;
};

/// A setting that maps a parameter x to a float. Owned by exactly one holder, which
/// deletes it (not release) when given a new one; copies of holders get clones.
class PSDynamicAttribute : public Ref {
 public:
  enum Type : int { FIXED = 0, RANDOM = 1, CURVED = 2, OSCILLATE = 3 };

  ~PSDynamicAttribute() override = default;
  virtual float getValue(float x = 0.0f) = 0;
  virtual void copySettingsTo(PSDynamicAttribute* target) = 0;
  virtual PSDynamicAttribute* clone() = 0;
  Type getType() const { return type; }
  void setType(Type t) { type = t; }

  /// The attribute's value at x, or fallback when there is no attribute.
  static float calculate(PSDynamicAttribute* attribute, float x, float fallback) {
    return attribute ? attribute->getValue(x) : fallback;
  }

  Type type = FIXED;
};

class PSDynamicAttributeFixed : public PSDynamicAttribute {
 public:
  PSDynamicAttributeFixed() { type = FIXED; }
  float getValue(float x = 0.0f) override;
  void copySettingsTo(PSDynamicAttribute* target) override;
  PSDynamicAttribute* clone() override;
  virtual void setValue(float v) { value = v; }

  float value = 0.0f;
};

/// Uniform between min and max from the shared engine; x is not used.
class PSDynamicAttributeRandom : public PSDynamicAttribute {
 public:
  PSDynamicAttributeRandom() { type = RANDOM; }
  float getValue(float x = 0.0f) override;
  void copySettingsTo(PSDynamicAttribute* target) override;
  PSDynamicAttribute* clone() override;
  float getMin() const { return min; }
  void setMin(float v) { min = v; }
  float getMax() const { return max; }
  void setMax(float v) { max = v; }
  void setMinMax(float lo, float hi) { min = lo; max = hi; }

  float min = 0.0f;
  float max = 0.0f;
};

class PSDynamicAttributeCurved : public PSDynamicAttribute {
 public:
  enum InterpolationType : int { LINEAR = 0, SPLINE = 1 };

  PSDynamicAttributeCurved() { type = CURVED; }
  explicit PSDynamicAttributeCurved(InterpolationType t) : interpolationType(t) { type = CURVED; }
  float getValue(float x = 0.0f) override;
  void copySettingsTo(PSDynamicAttribute* target) override;
  PSDynamicAttribute* clone() override;
  /// Appends only; processControlPoints orders them.
  virtual void addControlPoint(float x, float y) { controlPoints.emplace_back(x, y); }
  void processControlPoints();
  InterpolationType getInterpolationType() const { return interpolationType; }
  /// A different type removes every control point first.
  void setInterpolationType(InterpolationType t);
  void removeAllControlPoints() { controlPoints.clear(); }
  std::vector<Vec2>& getControlPoints() { return controlPoints; }
  size_t getNumControlPoints() const { return controlPoints.size(); }

  float range = 0.0f;
  PSSimpleSpline spline;
  InterpolationType interpolationType = LINEAR;
  std::vector<Vec2> controlPoints;
};

class PSDynamicAttributeOscillate : public PSDynamicAttribute {
 public:
  enum OscillationType : int { SINE = 0, SQUARE = 1 };

  PSDynamicAttributeOscillate() { type = OSCILLATE; }
  float getValue(float x = 0.0f) override;
  void copySettingsTo(PSDynamicAttribute* target) override;
  PSDynamicAttribute* clone() override;
  OscillationType getOscillationType() const { return oscillationType; }
  void setOscillationType(OscillationType t) { oscillationType = t; }
  float getFrequency() const { return frequency; }
  void setFrequency(float v) { frequency = v; }
  float getPhase() const { return phase; }
  void setPhase(float v) { phase = v; }
  float getBase() const { return base; }
  void setBase(float v) { base = v; }
  float getAmplitude() const { return amplitude; }
  void setAmplitude(float v) { amplitude = v; }

  OscillationType oscillationType = SINE;
  float frequency = 1.0f;
  float phase = 0.0f;
  float base = 0.0f;
  float amplitude = 1.0f;
};

/// Builds an attribute from a nested script object ("dyn_random", "dyn_curved_linear",
/// "dyn_curved_spline", "dyn_oscillate", else fixed 0) and leaves it in the node's context.
/// The caller owns the attribute.
class PSDynamicAttributeTranslator : public PSScriptTranslator {
 public:
  void translate(PSScriptCompiler* compiler, PSAbstractNode* node) override;

 private:
  PSDynamicAttribute* attribute_ = nullptr;
};

}  // namespace ge
