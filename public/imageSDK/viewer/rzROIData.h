#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/Vector.h"
#include "engine/math/Color.h"
#include "engine/math/Vec3.h"
#include "public/imageSDK/viewer/rzObject.h"

namespace rzImageSDK {

/// Kind codes of ROIs.
enum ROIType : int32_t {
  kROINone = 0,
  kROILine = 1,
  kROILabel = 2,
  kROIAngle = 3,
  kROIPoint = 4,
  kROICircle = 5,
  kROIPolygon = 6,
  kROICutPlane = 7,
};

/// A measurement drawn on a 2D view, apart from the nodes that draw it: kind, handle points
/// in world millimetres, colour, text and the key of the view it was drawn in (compared by
/// value only). The bare base has no points and is never drawn.
///
/// Main thread only.
class ROIData : public rzObject {
 public:
  /// Autoreleased; null when init fails.
  static ROIData* create();

  void clear() override {}
  /// Type 0, no owner, green, empty text.
  bool init() override;
  /// Distance from the pick ray (a full line) to the nearest handle, and its index. The base
  /// sets the index to -1 and leaves the distance alone.
  virtual void hitTest(const ge::Vec3& origin, const ge::Vec3& direction, float* distance,
                       int* index);
  virtual void setPoint(int index, const ge::Vec3& point);
  virtual int getPointCount() const { return 0; }
  virtual ge::Vec3 getPosition(int index) const;
  /// Large enough to stay on screen and in the manager.
  virtual bool hasExtent() const { return true; }
  /// Type, owner key, colour and text.
  virtual void copyBaseTo(ROIData* other) const;

  int getType() const { return type_; }
  void setOwnerKey(uintptr_t key) { ownerKey_ = key; }
  uintptr_t getOwnerKey() const { return ownerKey_; }
  const ge::Color4F& getColor() const { return color_; }
  void setColor(const ge::Color4F& color) { color_ = color; }
  const std::string& getText() const { return text_; }
  void setText(const std::string& text) { text_ = text; }
  static ge::Color4F getHandleColor() { return ge::Color4F(1, 1, 0, 1); }
  static ge::Color4F getActiveHandleColor() { return ge::Color4F(1, 0, 0, 1); }

  /// |P - F| with F the foot of the perpendicular from P onto the line O + tD.
  static float rayDistance(const ge::Vec3& point, const ge::Vec3& origin,
                           const ge::Vec3& direction);

 protected:
  int32_t type_ = kROINone;
  uintptr_t ownerKey_ = 0;
  ge::Color4F color_ = ge::Color4F(0, 1, 0, 1);
  std::string text_;
};

/// Two handles: index 0 is point 0, any other index point 1. Line, label (0 the anchor, 1
/// the text point) and cut plane share it.
class ROITwoPoints : public ROIData {
 public:
  bool init() override;
  void hitTest(const ge::Vec3& origin, const ge::Vec3& direction, float* distance,
               int* index) override;
  void setPoint(int index, const ge::Vec3& point) override;
  int getPointCount() const override { return 2; }
  ge::Vec3 getPosition(int index) const override;
  /// Ends at least 0.05 apart.
  bool hasExtent() const override;
  virtual void copyTo(ROIData* other) const;
  void getPoints(ge::Vec3* p0, ge::Vec3* p1) const {
    *p0 = points_[0];
    *p1 = points_[1];
  }

 protected:
  ROITwoPoints() = default;
  ge::Vec3 points_[2];
};

class ROILine : public ROITwoPoints {
 public:
  static ROILine* create();
  bool init() override;
};

class ROILabel : public ROITwoPoints {
 public:
  static ROILabel* create();
  bool init() override;
};

class ROICutPlane : public ROITwoPoints {
 public:
  static ROICutPlane* create();
  bool init() override;
};

/// Point 0 the vertex, points 1 and 2 the ends of the arms.
class ROIAngle : public ROIData {
 public:
  static ROIAngle* create();
  bool init() override;
  void hitTest(const ge::Vec3& origin, const ge::Vec3& direction, float* distance,
               int* index) override;
  /// Indices 0 to 2 only; others are ignored.
  void setPoint(int index, const ge::Vec3& point) override;
  int getPointCount() const override { return 3; }
  /// Indices 0 to 2; others give the zero vector.
  ge::Vec3 getPosition(int index) const override;
  /// Both arms at least 0.05 long.
  bool hasExtent() const override;
  virtual void copyTo(ROIData* other) const;
  /// Radians between the arms, 0 to pi.
  float getAngle() const;

 private:
  ge::Vec3 points_[3];
};

class ROIPoint : public ROIData {
 public:
  static ROIPoint* create();
  bool init() override;
  void hitTest(const ge::Vec3& origin, const ge::Vec3& direction, float* distance,
               int* index) override;
  void setPoint(int index, const ge::Vec3& point) override;
  int getPointCount() const override { return 1; }
  ge::Vec3 getPosition(int index) const override;
  virtual void copyTo(ROIData* other) const;

 private:
  ge::Vec3 point_;
};

/// Point 0 the centre, point 1 a point on the rim.
class ROICircle : public ROIData {
 public:
  static ROICircle* create();
  bool init() override;
  /// Also turns the rim point towards the ray (same radius), so that grabbing the outline
  /// anywhere drags the radius from there.
  void hitTest(const ge::Vec3& origin, const ge::Vec3& direction, float* distance,
               int* index) override;
  /// Index 0 moves the whole circle; any other index the rim point.
  void setPoint(int index, const ge::Vec3& point) override;
  int getPointCount() const override { return 2; }
  ge::Vec3 getPosition(int index) const override;
  /// Radius above 0.05.
  bool hasExtent() const override;
  virtual void copyTo(ROIData* other) const;
  float getRadius() const { return points_[0].distance(points_[1]); }

 private:
  ge::Vec3 points_[2];
};

class ROIPolygon : public ROIData {
 public:
  static ROIPolygon* create();
  bool init() override;
  /// The nearest vertex (the first among equals); index -1 without vertices.
  void hitTest(const ge::Vec3& origin, const ge::Vec3& direction, float* distance,
               int* index) override;
  /// Existing vertices only; others are ignored.
  void setPoint(int index, const ge::Vec3& point) override;
  int getPointCount() const override { return static_cast<int>(points_.size()); }
  /// Existing vertices; any other index gives the zero vector.
  ge::Vec3 getPosition(int index) const override;
  /// Four or more vertices; three when every side is at least 0.05.
  bool hasExtent() const override;
  virtual void copyTo(ROIData* other) const;
  void addPoint(const ge::Vec3& point) { points_.push_back(point); }
  /// Drops up to two vertices from the end.
  void removeLastTwoPoints();
  const std::vector<ge::Vec3>& getPoints() const { return points_; }

 private:
  std::vector<ge::Vec3> points_;
};

/// The process-wide list of ROIs, each retained once, in insertion order.
///
/// Main thread only.
class rzROIManager : public ge::Ref {
 public:
  static rzROIManager* getInstance();
  /// Clears and releases the manager when it exists.
  static void destroyInstance();

  virtual bool init() { return true; }
  /// Releases every ROI.
  virtual void clear() { rois_.clear(); }
  /// Appends and retains unless an ROI with the same object id is listed.
  void add(ROIData* roi);
  /// Removes and releases the first entry that is this ROI.
  void remove(ROIData* roi);
  ROIData* findByTag(int tag) const;
  ROIData* findByName(const std::string& name) const;
  /// Appends every ROI with this owner key, in list order (not retained).
  void getByOwnerKey(uintptr_t key, std::vector<ROIData*>* out) const;
  const ge::Vector<ROIData*>& getROIs() const { return rois_; }

 private:
  rzROIManager() = default;
  ge::Vector<ROIData*> rois_;
};

}  // namespace rzImageSDK
