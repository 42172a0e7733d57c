/*
 * Stores placement and display properties of editable geometry and derives pick areas from them.
 * Arrays are copied in and out by value, except that a polygon hands out pointers to its own
 * points. A vertex derives a pixel rectangle and world bounds from its position, centre and half
 * size, and most of its setters refresh them through Update. Lines keep screen and world endpoints
 * side by side and convert neither into the other.
 */
#include "desktop/qPane/qPane/TAVOGEOMETRY/CGeometryObject.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace TAVOGEOMETRY {

namespace {
void copy3(double* to, const double* from) { std::memcpy(to, from, 3 * sizeof(double)); }
}  // namespace

CGeometryObject::CGeometryObject() = default;
CGeometryObject::~CGeometryObject() = default;

// The six values are stored unsorted, so the caller passes each minimum before its maximum. On a
// vertex the next Update overwrites them.
void CGeometryObject::SetBounds(double xmin, double xmax, double ymin, double ymax,
                                double zmin, double zmax) {
  const double b[6] = {xmin, xmax, ymin, ymax, zmin, zmax};
  std::memcpy(bounds_, b, sizeof(bounds_));
}
void CGeometryObject::GetBounds(double out[6]) const { std::memcpy(out, bounds_, sizeof(bounds_)); }
void CGeometryObject::SetCenter(const double c[3]) { copy3(center_, c); }
void CGeometryObject::GetCenter(double out[3]) const { copy3(out, center_); }
void CGeometryObject::SetColor(const double rgb[3]) { copy3(color_, rgb); }
void CGeometryObject::GetColor(double out[3]) const { copy3(out, color_); }

void CGeometryObject::SetPointPair(const double first[3], const double second[3]) {
  copy3(firstPoint_, first);
  copy3(secondPoint_, second);
}
void CGeometryObject::GetFirstPoint(double out[3]) const { copy3(out, firstPoint_); }
void CGeometryObject::GetSecondPoint(double out[3]) const { copy3(out, secondPoint_); }

void CGeometryObject::SetAxes(const double a[3], const double b[3], const double c[3]) {
  const double* in[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    // Normalising happens on the stored copy, so the caller's arrays stay as they were. (3, 0, 4)
    // has length 5 and becomes (0.6, 0, 0.8). The axes are not made perpendicular to each other.
    copy3(axes_[i], in[i]);
    const double len = std::sqrt(axes_[i][0] * axes_[i][0] + axes_[i][1] * axes_[i][1] +
                                 axes_[i][2] * axes_[i][2]);
    // A zero axis stays (0, 0, 0); dividing it by its length would fill it with not-a-number.
    if (len != 0) {
      for (double& v : axes_[i]) v /= len;
    }
  }
}

void CGeometryObject::GetAxis(int i, double out[3]) const {
  if (i >= 0 && i < 3) copy3(out, axes_[i]);
}

// Update does not run here, so the rectangle and bounds stay all zero until a call that refreshes
// them.
CVertex::CVertex() {
  type_ = 1;
  const double colour[3] = {0.5, 0.8, 0.5};
  copy3(color_, colour);
  editable_ = true;
}

// One half size serves both as pixels and as world units. With half size 6, screen position (100,
// 50) gives the rectangle 94, 44, 106, 56, and a centre x of 1 gives x bounds of -5 to 7.
void CVertex::Update() {
  const int h = halfSize_;
  screenRect_[0] = screenX_ - h;
  screenRect_[1] = screenY_ - h;
  screenRect_[2] = screenX_ + h;
  screenRect_[3] = screenY_ + h;
  const double w = h;
  SetBounds(center_[0] - w, center_[0] + w, center_[1] - w, center_[1] + w, center_[2] - w,
            center_[2] + w);
}

void CVertex::SetHalfSize(int h) {
  halfSize_ = h;
  Update();
}

void CVertex::SetScreenPosition(int x, int y) {
  screenX_ = x;
  screenY_ = y;
  Update();
}

void CVertex::GetScreenPosition(int* x, int* y) const {
  *x = screenX_;
  *y = screenY_;
}

// Shifts the pixel position only; the world centre moves through Translate.
void CVertex::Move(int dx, int dy) {
  screenX_ += dx;
  screenY_ += dy;
  Update();
}

void CVertex::Translate(const double d[3]) {
  for (int i = 0; i < 3; ++i) center_[i] += d[i];
  Update();
}

bool CVertex::HitTest(int x, int y) const {
  const int h = halfSize_;
  return screenX_ - h <= x && x <= screenX_ + h && screenY_ - h <= y && y <= screenY_ + h;
}

bool CVertex::Contains(const double p[3]) {
  // SetCenter leaves the bounds stale, so they are rebuilt before the test. This is why the method
  // is not const, unlike HitTest, which works from the position itself.
  Update();
  return bounds_[0] <= p[0] && p[0] <= bounds_[1] && bounds_[2] <= p[1] && p[1] <= bounds_[3] &&
         bounds_[4] <= p[2] && p[2] <= bounds_[5];
}

void CVertex::SetIndex(int index) {
  index_ = index;
  Update();
}

CLine::CLine() {
  type_ = 2;
  editable_ = true;
}

void CLine::SetScreenStart(const int p[2]) {
  screenStart_[0] = p[0];
  screenStart_[1] = p[1];
  Update();
}
void CLine::SetScreenEnd(const int p[2]) {
  screenEnd_[0] = p[0];
  screenEnd_[1] = p[1];
  Update();
}
void CLine::SetWorldStart(const double p[3]) {
  copy3(worldStart_, p);
  Update();
}
void CLine::SetWorldEnd(const double p[3]) {
  copy3(worldEnd_, p);
  Update();
}
void CLine::GetScreenStart(int out[2]) const {
  out[0] = screenStart_[0];
  out[1] = screenStart_[1];
}
void CLine::GetScreenEnd(int out[2]) const {
  out[0] = screenEnd_[0];
  out[1] = screenEnd_[1];
}
void CLine::GetWorldStart(double out[3]) const { copy3(out, worldStart_); }
void CLine::GetWorldEnd(double out[3]) const { copy3(out, worldEnd_); }

// Unlike the single-point setters, this does not call Update, so a subclass that overrides Update
// has to be refreshed separately.
void CLine::SetScreenPoints(const int start[2], const int end[2]) {
  screenStart_[0] = start[0];
  screenStart_[1] = start[1];
  screenEnd_[0] = end[0];
  screenEnd_[1] = end[1];
}

void CLine::SetWorldPoints(const double start[3], const double end[3]) {
  copy3(worldStart_, start);
  copy3(worldEnd_, end);
}

void CLine::MoveX(int dx) {
  screenStart_[0] += dx;
  screenEnd_[0] += dx;
}
void CLine::MoveY(int dy) {
  screenStart_[1] += dy;
  screenEnd_[1] += dy;
}

double CLine::ScreenExtent() const {
  const float dx = static_cast<float>(screenEnd_[0] - screenStart_[0]);
  const float dy = static_cast<float>(screenEnd_[1] - screenStart_[1]);
  // The product is negative when the line runs right and up or left and down, so the sign is
  // dropped before the root. An offset of (8, -2) gives 4; a horizontal or vertical line gives 0.
  return std::sqrt(std::fabs(dx * dy));
}

CPolygon::CPolygon() { type_ = 13; }

CPolygon::~CPolygon() {
  // Front to back, as the points were added.
  for (auto& p : points_) p.reset();
}

void CPolygon::AddPoints(int n, const double* xyz) {
  for (int i = 0; i < n; ++i) {
    // Each point gets its own heap block, so pointers handed out by GetPoints stay valid when a
    // later call makes the vector grow.
    std::unique_ptr<double[]> p(new double[3]);
    copy3(p.get(), xyz + 3 * i);
    points_.push_back(std::move(p));
  }
}

void CPolygon::Translate(const double d[3]) {
  for (auto& p : points_) {
    for (int i = 0; i < 3; ++i) p[i] += d[i];
  }
}

// Appends without clearing, so a reused vector keeps its earlier entries. The pointers are not
// const: writing through them, like Translate, changes the polygon in place.
void CPolygon::GetPoints(std::vector<double*>& out) const {
  for (const auto& p : points_) out.push_back(p.get());
}

}  // namespace TAVOGEOMETRY
