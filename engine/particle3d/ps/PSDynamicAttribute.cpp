/*
 * Turns an input x into a number in one of four ways: a constant, a random draw, a curve through
 * control points, or a sine or square wave. A curve needs its points added first and
 * processControlPoints run after them, since getValue reads the sorted points, the range and the
 * spline which that step prepares. The translator makes an attribute from a script object, fills
 * it property by property, finishes a curve and hands the result on through obj->context. Copying
 * works only between objects with the same type tag, and clone returns a new heap object, or null
 * when memory runs out.
 */
#include "engine/particle3d/ps/PSDynamicAttribute.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/math/Vec4.h"
#include "engine/particle3d/ps/PSRandom.h"

namespace ge {

// ---- PSSimpleSpline ----

PSSimpleSpline::PSSimpleSpline() {
  // Each group of four holds the weights of start point, end point, start tangent and end tangent
  // for one power of t, from t cubed down to the constant. At t = 0.5 they add up to 0.5, 0.5,
  // 0.125 and -0.125.
  static const float kHermite[16] = {2, -2, 1, 1, -3, 3, -2, -1, 0, 0, 1, 0, 1, 0, 0, 0};
  std::copy(kHermite, kHermite + 16, coefficients_.m);
}

// With auto calculation on, each added point recalculates the whole tangent list, because a new
// last point also changes the tangent of the point before it and may open or close the curve.
void PSSimpleSpline::addPoint(const Vec3& p) {
  points_.push_back(p);
  if (autoCalculate_) recalcTangents();
}

void PSSimpleSpline::updatePoint(unsigned short index, const Vec3& p) {
  if (index >= points_.size()) return;
  points_[index] = p;
  if (autoCalculate_) recalcTangents();
}

void PSSimpleSpline::clear() {
  points_.clear();
  tangents_.clear();
}

// A tangent is half the difference between the two neighbours; an open end uses its single segment
// instead. For x values 0, 2, 6 the tangents are 1, 3 and 2. With fewer than two points nothing is
// recalculated.
void PSSimpleSpline::recalcTangents() {
  const size_t n = points_.size();
  if (n < 2) return;
  const bool closed = points_.front() == points_.back();
  tangents_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    if (i == 0) {
      // On a closed curve the last point repeats the first, so the neighbour before the start is n
      // - 2. The last point then takes the same tangent, which keeps the seam smooth.
      tangents_[i] = closed ? (points_[1] - points_[n - 2]) * 0.5f : (points_[1] - points_[0]) * 0.5f;
    } else if (i == n - 1) {
      tangents_[i] = closed ? tangents_[0] : (points_[i] - points_[i - 1]) * 0.5f;
    } else {
      tangents_[i] = (points_[i + 1] - points_[i - 1]) * 0.5f;
    }
  }
}

Vec3 PSSimpleSpline::interpolate(float t) const {
  if (points_.empty()) return Vec3();
  // Outside [0, 1] (or NaN) the segment index would leave the points.
  if (!(t >= 0.0f)) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  // Every segment gets an equal share of t, however far apart its points lie. With 5 points, t =
  // 0.6 gives 2.4: segment 2, local position 0.4. At t = 1 the segment is the last point itself,
  // which the overload returns as it is.
  const float fSeg = t * static_cast<float>(points_.size() - 1);
  unsigned int seg = static_cast<unsigned int>(fSeg);
  if (seg >= points_.size()) seg = static_cast<unsigned int>(points_.size() - 1);
  return interpolate(seg, fSeg - static_cast<float>(seg));
}

Vec3 PSSimpleSpline::interpolate(unsigned int index, float t) const {
  if (index >= points_.size()) return points_.empty() ? Vec3() : points_.back();
  if (index + 1 == points_.size()) return points_[index];
  // The ends return the stored points exactly, with no rounding from the matrix work.
  if (t == 0.0f) return points_[index];
  if (t == 1.0f) return points_[index + 1];
  // Tangents may be stale when auto calculation is off: use what exists.
  const Vec3 zero;
  const Vec3& t1 = index < tangents_.size() ? tangents_[index] : zero;
  const Vec3& t2 = index + 1 < tangents_.size() ? tangents_[index + 1] : zero;
  const Vec3& p1 = points_[index];
  const Vec3& p2 = points_[index + 1];
  Mat4 pt;
  // The columns follow the weight order of coefficients_: both points, then both tangents.
  // Changing one order without the other mixes up points and tangents. The fourth component is not
  // used in the result.
  const float cols[16] = {p1.x, p1.y, p1.z, 1, p2.x, p2.y, p2.z, 1,
                          t1.x, t1.y, t1.z, 1, t2.x, t2.y, t2.z, 1};
  std::copy(cols, cols + 16, pt.m);
  Mat4 product;
  Mat4::multiply(pt, coefficients_, &product);
  const Vec4 powers(t * t * t, t * t, t, 1.0f);
  Vec4 out;
  product.transformVector(powers, &out);
  return Vec3(out.x, out.y, out.z);
}

// ---- Fixed ----

float PSDynamicAttributeFixed::getValue(float) { return value; }

void PSDynamicAttributeFixed::copySettingsTo(PSDynamicAttribute* target) {
  // The tag comparison is what makes the static_cast valid; a null target or one of another kind
  // is left unchanged, without a report.
  if (!target || target->type != type) return;
  static_cast<PSDynamicAttributeFixed*>(target)->value = value;
}

PSDynamicAttribute* PSDynamicAttributeFixed::clone() {
  auto* copy = new (std::nothrow) PSDynamicAttributeFixed();
  if (copy) copySettingsTo(copy);
  return copy;
}

// ---- Random ----

float PSDynamicAttributeRandom::getValue(float) {
  // The factor is 1 / 2^32, which scales a 32-bit draw to 0..1. A draw near the top rounds up to
  // 2^32 as a float, so u can be exactly 1 and max itself can come out. Each call advances the
  // engine, so adding or reordering calls changes the values that later draws get.
  const float u = static_cast<float>(psRandomEngine()()) * 2.3283064365386963e-10f;
  return min + (max - min) * u;
}

void PSDynamicAttributeRandom::copySettingsTo(PSDynamicAttribute* target) {
  if (!target || target->type != type) return;
  auto* t = static_cast<PSDynamicAttributeRandom*>(target);
  t->min = min;
  t->max = max;
}

PSDynamicAttribute* PSDynamicAttributeRandom::clone() {
  auto* copy = new (std::nothrow) PSDynamicAttributeRandom();
  if (copy) copySettingsTo(copy);
  return copy;
}

// ---- Curved ----

void PSDynamicAttributeCurved::setInterpolationType(InterpolationType t) {
  // Changing the type drops the control points, so set it before adding them; setting the same
  // type again keeps them.
  if (t != interpolationType) {
    removeAllControlPoints();
    interpolationType = t;
  }
}

// Must run after the last point is added. Points at x = 2, 0, 5 become 0, 2, 5 with range 5, and a
// spline is rebuilt from them in that order. With no points, range and spline stay as they were.
void PSDynamicAttributeCurved::processControlPoints() {
  if (controlPoints.empty()) return;
  std::sort(controlPoints.begin(), controlPoints.end(),
            [](const Vec2& a, const Vec2& b) { return a.x < b.x; });
  range = controlPoints.back().x - controlPoints.front().x;
  if (interpolationType == SPLINE) {
    spline.clear();
    for (const Vec2& p : controlPoints) spline.addPoint(Vec3(p.x, p.y, 0.0f));
  }
}

float PSDynamicAttributeCurved::getValue(float x) {
  if (interpolationType == LINEAR) {
    if (controlPoints.empty()) return 0.0f;
    // Starts from the last point, which stands when no point lies beyond x, so the curve stays
    // level after its end. Otherwise the segment begins just before the first point beyond x; this
    // search relies on the sorted order.
    size_t chosen = controlPoints.size() - 1;
    for (size_t i = 0; i < controlPoints.size(); ++i) {
      if (controlPoints[i].x > x) {
        chosen = i == 0 ? 0 : i - 1;
        break;
      }
    }
    if (chosen + 1 == controlPoints.size()) return controlPoints[chosen].y;
    const Vec2& p = controlPoints[chosen];
    const Vec2& next = controlPoints[chosen + 1];
    const float width = next.x - p.x;
    // Points of equal x (a step) give the upper value rather than a division by zero.
    if (width == 0.0f) return next.y;
    // From (0, 0) to (1, 10), x = 0.25 gives 2.5. An x before the first point continues the line
    // of the first segment backwards.
    return p.y + (x - p.x) * (next.y - p.y) / width;
  }
  if (interpolationType == SPLINE) {
    if (spline.getNumPoints() == 0) return 0.0f;
    float t = x / range;
    // Points that share one x leave range at 0, so the division gives infinity for a positive x
    // and NaN for 0. The negated test catches both and selects the last point; a negative t is
    // raised to 0 inside the spline.
    if (!(t <= 1.0f)) t = 1.0f;
    return spline.interpolate(t).y;
  }
  return 0.0f;
}

void PSDynamicAttributeCurved::copySettingsTo(PSDynamicAttribute* target) {
  if (!target || target->type != type) return;
  auto* t = static_cast<PSDynamicAttributeCurved*>(target);
  // Assigned directly, since setInterpolationType could drop points. The final
  // processControlPoints sorts what was added and, for a spline, replaces the copied one; without
  // points it returns early and the copied spline and range remain.
  t->interpolationType = interpolationType;
  t->spline = spline;
  t->range = range;
  for (const Vec2& p : controlPoints) t->addControlPoint(p.x, p.y);
  t->processControlPoints();
}

PSDynamicAttribute* PSDynamicAttributeCurved::clone() {
  auto* copy = new (std::nothrow) PSDynamicAttributeCurved();
  if (copy) copySettingsTo(copy);
  return copy;
}

// ---- Oscillate ----

float PSDynamicAttributeOscillate::getValue(float x) {
  const float xf = x * frequency;
  // Frequency counts full cycles per unit of x and phase is in radians. With base 1, amplitude 2,
  // frequency 0.5 and phase 0, x = 0.5 gives a quarter cycle, so the sine returns 3.
  const double a = 2.0 * 3.141592653589793 * static_cast<double>(xf) + static_cast<double>(phase);
  if (oscillationType == SINE) {
    return static_cast<float>(static_cast<double>(base) + static_cast<double>(amplitude) * std::sin(a));
  }
  if (oscillationType == SQUARE) {
    const float s = static_cast<float>(std::sin(a));
    // Within the threshold of a zero crossing the level is 0; elsewhere the sign.
    float w = 0.0f;
    // With base 1 and amplitude 2 the square wave gives 3 or -1, and 1 at a crossing. The
    // threshold keeps tiny rounding errors in sin from choosing a sign there.
    if (std::fabs(s) > 1e-5f) w = s > 0.0f ? 1.0f : -1.0f;
    return base + amplitude * w;
  }
  return 0.0f;
}

void PSDynamicAttributeOscillate::copySettingsTo(PSDynamicAttribute* target) {
  if (!target || target->type != type) return;
  auto* t = static_cast<PSDynamicAttributeOscillate*>(target);
  t->oscillationType = oscillationType;
  t->frequency = frequency;
  t->phase = phase;
  t->base = base;
  t->amplitude = amplitude;
}

PSDynamicAttribute* PSDynamicAttributeOscillate::clone() {
  auto* copy = new (std::nothrow) PSDynamicAttributeOscillate();
  if (copy) copySettingsTo(copy);
  return copy;
}

// ---- Translator ----

void PSDynamicAttributeTranslator::translate(PSScriptCompiler* compiler, PSAbstractNode* node) {
  auto* obj = static_cast<PSObjectAbstractNode*>(node);
  if (obj->name == "dyn_random") {
    attribute_ = new (std::nothrow) PSDynamicAttributeRandom();
  } else if (obj->name == "dyn_curved_linear") {
    attribute_ = new (std::nothrow) PSDynamicAttributeCurved(PSDynamicAttributeCurved::LINEAR);
  } else if (obj->name == "dyn_curved_spline") {
    attribute_ = new (std::nothrow) PSDynamicAttributeCurved(PSDynamicAttributeCurved::SPLINE);
  } else if (obj->name == "dyn_oscillate") {
    attribute_ = new (std::nothrow) PSDynamicAttributeOscillate();
  } else {
    // Any other object name ends up as a fixed attribute; none of the properties handled below
    // sets its value.
    attribute_ = new (std::nothrow) PSDynamicAttributeFixed();
  }
  // Out of memory: no attribute; the holder's setting is left without one.
  if (!attribute_) {
    obj->context = nullptr;
    return;
  }
  // The casts below depend on this tag: a property reaches its cast only when its owner equals
  // kind.
  const PSDynamicAttribute::Type kind = attribute_->type;
  for (PSAbstractNode* child : obj->children) {
    if (child->type == ANODE_OBJECT) {
      dispatchNode(compiler, child);
      continue;
    }
    if (child->type != ANODE_PROPERTY) {
      reportUnexpectedNode(compiler, child);
      continue;
    }
    auto* prop = static_cast<PSPropertyAbstractNode*>(child);
    const std::string& key = prop->name;
    PSDynamicAttribute::Type owner;
    int valueKind = REAL;
    if (key == "min" || key == "max") {
      owner = PSDynamicAttribute::RANDOM;
    } else if (key == "control_point") {
      owner = PSDynamicAttribute::CURVED;
      valueKind = VECTOR2;
    } else if (key == "oscillate_frequency" || key == "oscillate_phase" || key == "oscillate_base" ||
               key == "oscillate_amplitude") {
      owner = PSDynamicAttribute::OSCILLATE;
    } else if (key == "oscillate_type") {
      owner = PSDynamicAttribute::OSCILLATE;
      valueKind = STRING;
    } else {
      reportUnexpectedProperty(compiler, prop);
      continue;
    }
    // A known property of another kind, such as min inside dyn_oscillate, is skipped silently,
    // whereas an unknown name is reported above.
    if (owner != kind) continue;
    if (!validateProperty(compiler, prop, key, valueKind)) continue;
    if (valueKind == REAL) {
      float v = 0.0f;
      if (!getFloat(prop->values.front(), &v)) continue;
      if (key == "min") {
        static_cast<PSDynamicAttributeRandom*>(attribute_)->setMin(v);
      } else if (key == "max") {
        static_cast<PSDynamicAttributeRandom*>(attribute_)->setMax(v);
      } else {
        auto* osc = static_cast<PSDynamicAttributeOscillate*>(attribute_);
        if (key == "oscillate_frequency") osc->setFrequency(v);
        else if (key == "oscillate_phase") osc->setPhase(v);
        else if (key == "oscillate_base") osc->setBase(v);
        else osc->setAmplitude(v);
      }
    } else if (valueKind == VECTOR2) {
      Vec2 p;
      if (!getVector2(prop->values.begin(), prop->values.end(), &p, 2)) continue;
      static_cast<PSDynamicAttributeCurved*>(attribute_)->addControlPoint(p.x, p.y);
    } else {
      std::string word;
      if (!getString(prop->values.front(), &word)) continue;
      auto* osc = static_cast<PSDynamicAttributeOscillate*>(attribute_);
      // Any other word leaves the oscillation type unchanged and is not reported.
      if (word == "sine") osc->setOscillationType(PSDynamicAttributeOscillate::SINE);
      else if (word == "square") osc->setOscillationType(PSDynamicAttributeOscillate::SQUARE);
    }
  }
  // Script order need not be x order, so the points are sorted and measured once all children have
  // been read.
  if (kind == PSDynamicAttribute::CURVED) {
    static_cast<PSDynamicAttributeCurved*>(attribute_)->processControlPoints();
  }
  // Nothing here deletes the attribute; the pointer is passed on through the node's context.
  obj->context = attribute_;
}

}  // namespace ge
