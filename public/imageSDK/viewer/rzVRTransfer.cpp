/*
 * Keeps a 256-entry opacity and colour table and derives from it a 256 x 256 table giving the
 * combined opacity and colour of a ray segment between two samples. Setters only change the source
 * data and raise a dirty flag; the next getter runs the builder of the current mode, so several
 * changes in a row cost one rebuild. The average and exponential builders use running sums, the
 * integral one samples each segment numerically. The light below is independent of the tables: it
 * combines material products prepared in advance with a point's position and normal into a Phong
 * colour.
 */
#include "public/imageSDK/viewer/rzVRTransfer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rzImageSDK {

namespace {

constexpr int kN = vrTransferFunction::kEntries;

int clampTransferIndex(int index) { return std::min(std::max(index, 0), kN - 1); }

float clampChannel(double v) { return static_cast<float>(std::min(std::max(v, 0.0), 255.0)); }

}  // namespace

// Both vectors get their final size here and are only rewritten in place, so pointers from
// getTable and getPreIntegratedTable stay valid for the object's life while the contents behind
// them may change.
vrTransferFunction::vrTransferFunction()
    : table_(kN * 4), preIntegrated_(static_cast<size_t>(kN) * kN * 4, 0.0f) {
  for (int i = 0; i < kN; ++i) std::fill_n(&table_[i * 4], 4, static_cast<float>(i));
}

void vrTransferFunction::setColors(const unsigned char* rgb) {
  for (int i = 0; i < kN; ++i) {
    float* e = &table_[i * 4];
    // Opacity is reset to the index as well, so calling this after setTable discards the opacities
    // given there.
    e[0] = static_cast<float>(i);
    e[1] = rgb[i * 3];
    e[2] = rgb[i * 3 + 1];
    e[3] = rgb[i * 3 + 2];
  }
  dirty_ = true;
}

void vrTransferFunction::setTable(const float* table) {
  // The caller must supply 1024 floats. They are stored unclamped; limiting to 0..255 happens only
  // in the pre-integrated results.
  std::memcpy(table_.data(), table, table_.size() * sizeof(float));
  dirty_ = true;
}

void vrTransferFunction::setMode(int mode) {
  // Selecting the current mode again leaves the flag alone and so avoids a needless rebuild.
  if (mode == mode_) return;
  mode_ = mode;
  dirty_ = true;
}

void vrTransferFunction::getEntry(int index, float out[4]) {
  buildPreIntegration();
  std::memcpy(out, &table_[clampTransferIndex(index) * 4], 4 * sizeof(float));
}

float vrTransferFunction::getOpacity(int index) {
  buildPreIntegration();
  return table_[clampTransferIndex(index) * 4] / 255.0f;
}

void vrTransferFunction::getColor(int index, int out[3]) {
  buildPreIntegration();
  const float* e = &table_[clampTransferIndex(index) * 4];
  for (int c = 0; c < 3; ++c) out[c] = static_cast<int>(e[c + 1]);
}

void vrTransferFunction::getPreIntegrated(int front, int back, float out[4]) {
  buildPreIntegration();
  // Back selects the row: front 10 and back 20 lead to entry 20 x 256 + 10 = 5130, which begins at
  // float 20520.
  std::memcpy(out, &preIntegrated_[(clampTransferIndex(back) * kN + clampTransferIndex(front)) * 4],
              4 * sizeof(float));
}

const float* vrTransferFunction::getTable() {
  buildPreIntegration();
  return table_.data();
}

const float* vrTransferFunction::getPreIntegratedTable() {
  buildPreIntegration();
  return preIntegrated_.data();
}

void vrTransferFunction::buildPreIntegration() {
  if (!dirty_) return;
  // The builders read table_ directly and not through the getters, which would come back here.
  dirty_ = false;
  if (mode_ == 1) {
    buildIntegral();
  } else if (mode_ == 2) {
    buildExponential();
  } else {
    buildAverage();
  }
}

// Stores the mean of the table between the two indices, taken as straight lines from entry to
// entry. Front and back can be exchanged without changing the result.
void vrTransferFunction::buildAverage() {
  std::vector<double> sums(kN * 4);
  for (int c = 0; c < 4; ++c) sums[c] = table_[c];
  for (int k = 0; k + 1 < kN; ++k) {
    for (int c = 0; c < 4; ++c) {
      // Running trapezoid sums make each segment one subtraction. On the grey ramp, indices 10 and
      // 20 differ by 150, and 150 / 10 gives 15. The starting value in sums[0] cancels out.
      sums[(k + 1) * 4 + c] = sums[k * 4 + c] + (table_[k * 4 + c] + table_[(k + 1) * 4 + c]) / 2.0;
    }
  }
  for (int b = 0; b < kN; ++b) {
    for (int f = 0; f < kN; ++f) {
      float* p = &preIntegrated_[(b * kN + f) * 4];
      const int lo = std::min(b, f);
      const int hi = std::max(b, f);
      for (int c = 0; c < 4; ++c) {
        // Equal indices span no length, so the entry itself is used instead of a division by zero.
        p[c] = b == f ? clampChannel(table_[b * 4 + c])
                      : clampChannel((sums[hi * 4 + c] - sums[lo * 4 + c]) / (hi - lo));
      }
    }
  }
}

// Composites colour entry by entry from front to back, while opacity comes from the mean over the
// segment. Swapping front and back therefore keeps the opacity but can change the colour.
void vrTransferFunction::buildExponential() {
  std::vector<double> sumA(kN);
  sumA[0] = table_[0];
  for (int k = 0; k + 1 < kN; ++k) sumA[k + 1] = sumA[k] + (table_[k * 4] + table_[(k + 1) * 4]) / 2.0;
  for (int b = 0; b < kN; ++b) {
    for (int f = 0; f < kN; ++f) {
      // The diagonal has no length to divide by; it is filled at the end from finished neighbours.
      if (b == f) continue;
      const int dir = b > f ? 1 : -1;
      double d = 0.0;
      double color[3] = {0.0, 0.0, 0.0};
      for (int k = f;; k += dir) {
        const float* t = &table_[k * 4];
        // h is the entry's opacity times the transparency left by those before it. Behind a front
        // entry of opacity 255, d is already 255, h becomes 0 and nothing further adds colour.
        const double h = (1.0 - d / 255.0) * (t[0] / 255.0);
        // The front entry enters at full weight, so the sum can pass 255 and needs the clamp
        // below.
        for (int c = 0; c < 3; ++c) color[c] += k == f ? t[c + 1] : t[c + 1] * h;
        d = std::min(255.0, d + 255.0 * h);
        // Leaving after the entry is processed includes both ends and works for either walking
        // direction.
        if (k == b) break;
      }
      const int lo = std::min(b, f);
      const int hi = std::max(b, f);
      const double m = (sumA[hi] - sumA[lo]) / (hi - lo);
      float* p = &preIntegrated_[(b * kN + f) * 4];
      p[0] = clampChannel(255.0 * (1.0 - std::exp(-m / 255.0)));
      for (int c = 0; c < 3; ++c) p[c + 1] = clampChannel(color[c]);
    }
  }
  // The first and last diagonal cells lack a neighbour on one side, so they are computed from
  // their own entry alone.
  auto ends = [this](int k) {
    float* p = &preIntegrated_[(k * kN + k) * 4];
    const float* t = &table_[k * 4];
    p[0] = clampChannel(255.0 * (1.0 - std::exp(-t[0] / 255.0)));
    for (int c = 0; c < 3; ++c) p[c + 1] = clampChannel(t[c + 1]);
  };
  ends(0);
  ends(kN - 1);
  // Other diagonal cells average the segments from front k to back k - 1 and k + 1. Both lie off
  // the diagonal, so this must run after the main loop.
  for (int k = 1; k + 1 < kN; ++k) {
    const float* above = &preIntegrated_[((k - 1) * kN + k) * 4];
    const float* below = &preIntegrated_[((k + 1) * kN + k) * 4];
    float* p = &preIntegrated_[(k * kN + k) * 4];
    for (int c = 0; c < 4; ++c) p[c] = clampChannel((static_cast<double>(above[c]) + below[c]) / 2.0);
  }
}

// The costliest mode: each of the 65,536 segments takes about a hundred table lookups, all paid by
// the first read after a change.
void vrTransferFunction::buildIntegral() {
  for (int b = 0; b < kN; ++b) {
    for (int f = 0; f < kN; ++f) integrateSegment(f, b, &preIntegrated_[(b * kN + f) * 4]);
  }
}

int vrTransferFunction::indexAt(int front, int back, double t) const {
  // The position between the indices is truncated, not rounded: front 10 and back 20 at t = 0.25
  // give 12.5 and so entry 12.
  return clampTransferIndex(static_cast<int>(back * t + front * (1.0 - t)));
}

double vrTransferFunction::alphaAt(int front, int back, double t) const {
  return table_[indexAt(front, back, t) * 4] / 255.0;
}

// Trapezoid rule giving the mean over t0..t1, not the integral; a caller wanting optical depth
// multiplies by the length. intervals must be at least 1, which averages just the two ends.
double vrTransferFunction::meanOpacity(int front, int back, double t0, double t1,
                                       int intervals) const {
  const double step = (t1 - t0) / intervals;
  double inner = 0.0;
  double t = t0;
  for (int k = 1; k < intervals; ++k) {
    t += step;
    inner += alphaAt(front, back, t);
  }
  return (alphaAt(front, back, t0) + 2.0 * inner + alphaAt(front, back, t1)) * 0.5 / intervals;
}

void vrTransferFunction::attenuatedColorAt(int front, int back, double t, double out[3]) const {
  const float* e = &table_[indexAt(front, back, t) * 4];
  // Light surviving from the front to t: mean opacity times t is the depth passed. With opacity
  // 255 throughout, t = 1 leaves exp(-1) = 0.368, so a colour of 200 contributes 73.6.
  const double tau = t <= 0.0 ? 1.0 : std::exp(-meanOpacity(front, back, 0.0, t, 7) * t);
  const double weight = e[0] / 255.0 * tau;
  for (int c = 0; c < 3; ++c) out[c] = e[c + 1] * weight;
}

// The same trapezoid mean per channel; over the full range 0..1 it equals the integral of the
// attenuated colour.
void vrTransferFunction::meanColor(int front, int back, double t0, double t1, int intervals,
                                   double out[3]) const {
  const double step = (t1 - t0) / intervals;
  double inner[3] = {0.0, 0.0, 0.0};
  double sample[3];
  double t = t0;
  for (int k = 1; k < intervals; ++k) {
    t += step;
    attenuatedColorAt(front, back, t, sample);
    for (int c = 0; c < 3; ++c) inner[c] += sample[c];
  }
  double first[3];
  attenuatedColorAt(front, back, t0, first);
  attenuatedColorAt(front, back, t1, sample);
  for (int c = 0; c < 3; ++c) out[c] = (first[c] + 2.0 * inner[c] + sample[c]) * 0.5 / intervals;
}

void vrTransferFunction::integrateSegment(int front, int back, float out[4]) const {
  // The segment has length 1, so a table of opacity 255 yields 255 x (1 - exp(-1)) = 161.2 rather
  // than 255. Equal indices need no special case, as all samples then read one entry.
  const double opacity = 1.0 - std::exp(-meanOpacity(front, back, 0.0, 1.0, 10));
  out[0] = clampChannel(255.0 * std::min(std::max(opacity, 0.0), 1.0));
  double color[3];
  meanColor(front, back, 0.0, 1.0, 10, color);
  for (int c = 0; c < 3; ++c) out[c + 1] = clampChannel(color[c]);
}

// Light

namespace {

void set3(float* dst, float x, float y, float z) {
  dst[0] = x;
  dst[1] = y;
  dst[2] = z;
}

void normaliseVector(float v[3]) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // A zero vector stays zero instead of turning into NaN, for example when the light sits exactly
  // on the point.
  if (length > 0.0f) {
    for (int c = 0; c < 3; ++c) v[c] /= length;
  }
}

}  // namespace

cuLight::cuLight() {
  set3(globalAmbient_, 0.2f, 0.2f, 0.2f);
  set3(lightAmbient_, 1.0f, 1.0f, 1.0f);
  set3(lightSpecular_, 1.0f, 1.0f, 1.0f);
  set3(lightDiffuse_, 1.0f, 1.0f, 1.0f);
  set3(lightPosition_, 0.0f, 0.0f, 0.0f);
  material_.shininess = 15.0f;
  set3(material_.ka, 0.15f, 0.15f, 0.15f);
  set3(material_.ks, 0.3f, 0.3f, 0.3f);
  set3(material_.kd, 0.9f, 0.9f, 0.9f);
  set3(material_.color, 1.0f, 1.0f, 1.0f);
  set3(eye_, 0.0f, 0.0f, 0.0f);
  // Has to follow the coefficients and the colour, from which the products are computed.
  updateMaterial();
}

void cuLight::setEyePosition(float x, float y, float z) { set3(eye_, x, y, z); }

void cuLight::setLightPosition(float x, float y, float z) { set3(lightPosition_, x, y, z); }

void cuLight::setLightColors(const float ambient[3], const float diffuse[3],
                             const float specular[3]) {
  std::memcpy(lightAmbient_, ambient, sizeof lightAmbient_);
  std::memcpy(lightDiffuse_, diffuse, sizeof lightDiffuse_);
  std::memcpy(lightSpecular_, specular, sizeof lightSpecular_);
}

void cuLight::setMaterial(const float ka[3], const float kd[3], const float ks[3],
                          float shininess) {
  std::memcpy(material_.ka, ka, sizeof material_.ka);
  std::memcpy(material_.kd, kd, sizeof material_.kd);
  std::memcpy(material_.ks, ks, sizeof material_.ks);
  updateMaterial();
  material_.shininess = shininess;
}

void cuLight::setGlobalAmbient(float r, float g, float b) { set3(globalAmbient_, r, g, b); }

// shade reads only these products, so coefficients or a colour changed through getMaterial have no
// effect until this is called.
void cuLight::updateMaterial() {
  for (int c = 0; c < 3; ++c) {
    material_.ambientProduct[c] = material_.ka[c] * material_.color[c];
    material_.specularProduct[c] = material_.ks[c] * material_.color[c];
    material_.diffuseProduct[c] = material_.kd[c] * material_.color[c];
  }
}

// Directions to light and eye are normalised, so distance does not dim the light. Positions must
// share one unit, and the normal must have unit length for d to be the cosine.
void cuLight::shade(const Point& point, float out[3]) const {
  float l[3];
  float v[3];
  for (int c = 0; c < 3; ++c) {
    l[c] = lightPosition_[c] - point.position[c];
    v[c] = eye_[c] - point.position[c];
  }
  normaliseVector(l);
  normaliseVector(v);
  const float* n = point.normal;
  const float d = n[0] * l[0] + n[1] * l[1] + n[2] * l[2];
  float r[3];
  // Mirrors the light direction about the normal; the highlight peaks where this meets the
  // direction to the eye.
  for (int c = 0; c < 3; ++c) r[c] = 2.0f * d * n[c] - l[c];
  normaliseVector(r);
  const float rv = r[0] * v[0] + r[1] * v[1] + r[2] * v[2];
  // The cosine is cut at 0 because pow of a negative base can give NaN. With shininess 15, a
  // cosine of 0.9 leaves about 0.21.
  const float s = std::pow(std::max(0.0f, rv), material_.shininess);
  const float diffuse = std::max(0.0f, d);
  for (int c = 0; c < 3; ++c) {
    const float value = (globalAmbient_[c] + lightAmbient_[c]) * material_.ambientProduct[c] +
                        diffuse * lightDiffuse_[c] * material_.diffuseProduct[c] +
                        s * lightSpecular_[c] * material_.specularProduct[c];
    // With the default light and material, a point facing both light and eye sums to 0.18 + 0.9 +
    // 0.3 = 1.38 and is cut to 1; the ambient part alone is 0.18.
    out[c] = std::min(value, 1.0f);
  }
}

}  // namespace rzImageSDK
