#pragma once
// Editable geometry objects of the viewer: placement and display properties in world
// (double) and screen (integer pixel) coordinates. They draw nothing themselves.
#include <memory>
#include <string>
#include <vector>

#include "desktop/qPane/CommonData/threadRegistry.h"

namespace TAVOGEOMETRY {

/// Base of every geometry object. Setters store what they are given.
/// Threads: an object belongs to one thread.
class CGeometryObject : public CTavoObject {
 public:
  CGeometryObject();
  virtual ~CGeometryObject();
  CGeometryObject(const CGeometryObject&) = default;
  CGeometryObject& operator=(const CGeometryObject&) = default;

  virtual void SetName(const std::string& name) { name_ = name; }
  virtual std::string GetName() const { return name_; }
  virtual void SetBounds(double xmin, double xmax, double ymin, double ymax, double zmin,
                         double zmax);
  virtual void GetBounds(double out[6]) const;
  /// Recomputes derived data (nothing here, for a line or a polygon).
  virtual void Update() {}
  virtual void SetVisible(bool visible) {
    if (visible_ != visible) visible_ = visible;
  }
  virtual bool GetVisible() const { return visible_; }
  virtual void SetId(int id) { id_ = id; }
  virtual int GetId() const { return id_; }
  virtual void SetCenter(const double c[3]);
  virtual void GetCenter(double out[3]) const;
  virtual void SetOpacity(double o) { opacity_ = o; }
  virtual double GetOpacity() const { return opacity_; }
  /// Red, green, blue in 0..1.
  virtual void SetColor(const double rgb[3]);
  virtual void GetColor(double out[3]) const;
  virtual void SetEnabled(bool e) { enabled_ = e; }
  virtual bool GetEnabled() const { return enabled_; }
  virtual void SetEditable(bool e) { editable_ = e; }
  virtual bool GetEditable() const { return editable_; }
  virtual void SetParentId(int id) { parentId_ = id; }
  virtual int GetParentId() const { return parentId_; }
  virtual void SetState(int s) { state_ = s; }
  virtual int GetState() const { return state_; }
  virtual void SetPointPair(const double first[3], const double second[3]);
  virtual void GetFirstPoint(double out[3]) const;
  virtual void GetSecondPoint(double out[3]) const;
  virtual void SetLineWidth(int w) { lineWidth_ = w; }
  virtual int GetLineWidth() const { return lineWidth_; }
  virtual void SetPointSize(double s) { pointSize_ = s; }
  /// 0 base, 1 vertex, 2 line, 13 polygon.
  virtual int GetType() const { return type_; }
  /// Stores the three axes, each normalised unless its length is 0.
  virtual void SetAxes(const double a[3], const double b[3], const double c[3]);
  /// Copies axis i (0..2); any other i writes nothing.
  virtual void GetAxis(int i, double out[3]) const;

  double GetPointSize() const { return pointSize_; }

 protected:
  double bounds_[6] = {0, 0, 0, 0, 0, 0};
  double center_[3] = {0, 0, 0};
  std::string name_;
  double opacity_ = 1.0;
  double color_[3] = {0.66275, 0.81569, 0.41961};
  bool visible_ = true;
  int id_ = -1;
  int type_ = 0;
  int state_ = 0;
  bool enabled_ = true;
  bool editable_ = false;
  int parentId_ = -1;
  double firstPoint_[3] = {0, 0, 0};
  double secondPoint_[3] = {0, 0, 0};
  int lineWidth_ = 2;
  double pointSize_ = 3.0;
  double axes_[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

/// A point marker: a square of half size h pixels around its screen position and a cube
/// of half size h world units around its centre (bounds).
class CVertex : public CGeometryObject {
 public:
  CVertex();

  void Update() override;
  /// Stores the centre; the bounds follow at the next Update.
  void SetCenter(const double c[3]) override { CGeometryObject::SetCenter(c); }
  virtual void SetHalfSize(int h);
  virtual int GetHalfSize() const { return halfSize_; }
  virtual void SetScreenPosition(int x, int y);
  virtual void GetScreenPosition(int* x, int* y) const;
  virtual int GetScreenX() const { return screenX_; }
  virtual int GetScreenY() const { return screenY_; }

  void Move(int dx, int dy);
  void Translate(const double d[3]);
  /// Inside the square (edges included), from the current position and half size.
  bool HitTest(int x, int y) const;
  /// Updates, then tests the bounds (inclusive).
  bool Contains(const double p[3]);
  void SetIndex(int index);
  int GetIndex() const { return index_; }
  /// left, top, right, bottom.
  const int* GetScreenRect() const { return screenRect_; }

 private:
  int screenRect_[4] = {0, 0, 0, 0};
  int screenX_ = 0, screenY_ = 0;
  int halfSize_ = 6;
  int index_ = 0;
  [[maybe_unused]] int markerKind_ = 2;  // kind of marker drawn; fixed
};

/// A segment known on screen and in the world.
class CLine : public CGeometryObject {
 public:
  CLine();

  virtual void SetScreenStart(const int p[2]);
  virtual void SetScreenEnd(const int p[2]);
  virtual void SetWorldStart(const double p[3]);
  virtual void SetWorldEnd(const double p[3]);

  void GetScreenStart(int out[2]) const;
  void GetScreenEnd(int out[2]) const;
  void GetWorldStart(double out[3]) const;
  void GetWorldEnd(double out[3]) const;
  void SetScreenPoints(const int start[2], const int end[2]);
  void SetWorldPoints(const double start[3], const double end[3]);
  void MoveX(int dx);
  void MoveY(int dy);
  /// The side of the square whose area is that of the rectangle the two screen points
  /// span (single precision).
  double ScreenExtent() const;
  void SetMarked(bool m) { marked_ = m; }
  bool GetMarked() const { return marked_; }

 private:
  int screenStart_[2] = {0, 0}, screenEnd_[2] = {0, 0};
  double worldStart_[3] = {0, 0, 0}, worldEnd_[3] = {0, 0, 0};
  bool marked_ = false;
};

/// A polygon owning its points (three doubles each).
class CPolygon : public CGeometryObject {
 public:
  CPolygon();
  ~CPolygon() override;
  CPolygon(const CPolygon&) = delete;
  CPolygon& operator=(const CPolygon&) = delete;

  /// Appends n points given as 3n doubles.
  virtual void AddPoints(int n, const double* xyz);
  /// Adds d to every point.
  virtual void Translate(const double d[3]);
  /// Appends pointers to the polygon's own points (valid while the polygon lives).
  void GetPoints(std::vector<double*>& out) const;
  size_t GetPointCount() const { return points_.size(); }
  void SetFilled(bool f) { filled_ = f; }
  bool GetFilled() const { return filled_; }

 private:
  std::vector<std::unique_ptr<double[]>> points_;
  bool filled_ = false;
};

}  // namespace TAVOGEOMETRY
