#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/2d/PolygonInfo.h"
#include "engine/math/Rect.h"
#include "engine/math/Vec2.h"

namespace ge {

class Image;

/// Turns an image into a triangle mesh over its first opaque region: marching squares
/// along the outline, Ramer-Douglas-Peucker simplification, growth with Clipper clamped to
/// the image rectangle, triangulation and texture coordinates. A short-lived value for
/// one file; any one thread at a time. An image that cannot be decoded, or has no pixel
/// above the threshold, gives an empty mesh.
class AutoPolygon {
 public:
  explicit AutoPolygon(const std::string& filename);
  ~AutoPolygon();
  AutoPolygon(const AutoPolygon&) = delete;
  AutoPolygon& operator=(const AutoPolygon&) = delete;

  /// @param rect [in] points; the zero rectangle means the whole image.
  /// @param epsilon [in] points: how far the outline may stray and how far it is grown.
  /// @param threshold [in] alpha 0-255; a pixel is opaque above it.
  static PolygonInfo generatePolygon(const std::string& filename, const Rect& rect,
                                     float epsilon, float threshold);
  PolygonInfo generateTriangles(const Rect& rect, float epsilon, float threshold);

  /// Rectangle in pixels.
  Rect getRealRect(const Rect& rect) const;
  /// The outline in points, y upwards from the rectangle's lower-left corner.
  std::vector<Vec2> trace(const Rect& rect, float threshold);
  std::vector<Vec2> reduce(const std::vector<Vec2>& points, const Rect& rect, float epsilon);
  std::vector<Vec2> expand(const std::vector<Vec2>& points, const Rect& rect, float epsilon);
  /// Owned arrays (malloc'd); null and 0 for fewer than 3 points.
  TrianglesCommand::Triangles triangulate(const std::vector<Vec2>& points);
  void calculateUV(const Rect& rect, V3F_C4B_T2F* verts, ssize_t count);

  /// @param found [out] false when no pixel inside rect is above the threshold.
  Vec2 findFirstOpaquePixel(const Rect& rect, float threshold, bool* found = nullptr);
  std::vector<Vec2> marchSquare(const Rect& rect, const Vec2& start, float threshold);
  unsigned int getSquareValue(unsigned int x, unsigned int y, const Rect& rect, float threshold);
  /// 0 for positions outside the image.
  uint8_t getAlphaByPos(const Vec2& pos);
  uint8_t getAlphaByIndex(unsigned int i);
  std::vector<Vec2> rdp(const std::vector<Vec2>& v, float optimization);
  float perpendicularDistance(const Vec2& i, const Vec2& start, const Vec2& end);

 protected:
  Image* image_ = nullptr;
  unsigned char* data_ = nullptr;
  std::string filename_;
  unsigned int width_ = 0;
  unsigned int height_ = 0;
  float scaleFactor_ = 1.0f;
};

}  // namespace ge
