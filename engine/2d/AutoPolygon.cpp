/*
 * Traces the alpha channel of a decoded image and builds a textured triangle mesh from the
 * outline. generateTriangles runs the stages in a fixed order, each fed by the one before: pixel
 * rectangle, outline, simplification, growth, triangles, texture coordinates. The rectangle stays
 * in pixels with y downwards, while the outline and the vertices are in points with y upwards from
 * the rectangle's lower edge; scaleFactor_ converts between the two. An empty outline passes
 * through the later stages as an empty result, so a failed decode or a fully transparent image
 * needs no special case.
 */
#include "engine/2d/AutoPolygon.h"

#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

#include "engine/2d/SpriteFrame.h"
#include "engine/base/Log.h"
#include "engine/platform/Image.h"

namespace ge {

namespace {

// Twice the signed area of the triangle o, a, b: positive for a counter-clockwise turn, 0 for a
// straight line. For (0,0), (1,0), (0,1) it is 1. Widening to double before subtracting keeps the
// sign reliable for nearly straight corners.
double cross(const Vec2& o, const Vec2& a, const Vec2& b) {
  return (static_cast<double>(a.x) - o.x) * (static_cast<double>(b.y) - o.y) -
         (static_cast<double>(a.y) - o.y) * (static_cast<double>(b.x) - o.x);
}

bool insideTriangle(const Vec2& p, const Vec2& a, const Vec2& b, const Vec2& c) {
  // Counter-clockwise a, b, c; points on an edge count as inside, so that no ear is cut
  // across a vertex that touches it.
  return cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, a, p) >= 0;
}

/// Ear clipping of one simple polygon (no holes). @return index triples into points.
std::vector<int> earClip(const std::vector<Vec2>& points) {
  std::vector<int> result;
  const int n = static_cast<int>(points.size());
  if (n < 3) return result;
  // The shoelace sum gives twice the signed area, negative for a clockwise outline. The ring then
  // lists the points backwards, so a convex corner has a positive cross product below and the
  // triangles come out counter-clockwise, as makeDelaunay needs.
  double area = 0;
  for (int i = 0; i < n; ++i) {
    const Vec2& p = points[i];
    const Vec2& q = points[(i + 1) % n];
    area += static_cast<double>(p.x) * q.y - static_cast<double>(q.x) * p.y;
  }
  std::vector<int> ring(n);
  for (int i = 0; i < n; ++i) ring[i] = area >= 0 ? i : n - 1 - i;

  // Each pass removes one corner from the ring or leaves the loop, so the cap is a backstop and
  // not the normal way out.
  int guard = 0;
  while (ring.size() > 3 && guard < n * n) {
    ++guard;
    const int m = static_cast<int>(ring.size());
    bool cut = false;
    for (int i = 0; i < m; ++i) {
      const int ia = ring[(i + m - 1) % m], ib = ring[i], ic = ring[(i + 1) % m];
      const Vec2 &a = points[ia], &b = points[ib], &c = points[ic];
      // Reflex and straight corners are no ears; a straight one stays a vertex of the mesh.
      if (cross(a, b, c) <= 0) continue;
      bool empty = true;
      for (int j = 0; j < m && empty; ++j) {
        const int k = ring[j];
        if (k == ia || k == ib || k == ic) continue;
        const Vec2& p = points[k];
        // An outline that touches itself holds the same position twice. Such a twin of an ear's
        // corner must not block the ear, though insideTriangle would count it as inside.
        if ((p.x == a.x && p.y == a.y) || (p.x == b.x && p.y == b.y) || (p.x == c.x && p.y == c.y))
          continue;
        if (insideTriangle(p, a, b, c)) empty = false;
      }
      if (!empty) continue;
      result.insert(result.end(), {ia, ib, ic});
      // The ear's tip leaves the ring while its neighbours stay. The search then starts over,
      // because m and the positions after i no longer fit the shortened ring.
      ring.erase(ring.begin() + i);
      cut = true;
      break;
    }
    if (!cut) {
      // Only straight corners are left to cut at: drop one (it adds no area), else the
      // polygon is not simple and what was cut so far is kept.
      for (int i = 0; i < m && !cut; ++i) {
        const Vec2& a = points[ring[(i + m - 1) % m]];
        if (cross(a, points[ring[i]], points[ring[(i + 1) % m]]) == 0) {
          ring.erase(ring.begin() + i);
          cut = true;
        }
      }
      if (!cut) break;
    }
  }
  // The last three corners form the final triangle unless they lie on one line. If the loop gave
  // up early, the ring is still longer than 3 and nothing is added.
  if (ring.size() == 3 && cross(points[ring[0]], points[ring[1]], points[ring[2]]) != 0)
    result.insert(result.end(), {ring[0], ring[1], ring[2]});
  return result;
}

/// Whether d lies strictly inside the circle through the counter-clockwise a, b, c.
bool inCircumcircle(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d) {
  // Coordinates are taken relative to d, so the sign of the determinant alone tells on which side
  // of the circle d lies.
  const double ax = a.x - d.x, ay = a.y - d.y;
  const double bx = b.x - d.x, by = b.y - d.y;
  const double cx = c.x - d.x, cy = c.y - d.y;
  const double det = (ax * ax + ay * ay) * (bx * cy - cx * by) -
                     (bx * bx + by * by) * (ax * cy - cx * ay) +
                     (cx * cx + cy * cy) * (ax * by - bx * ay);
  // The determinant grows with the fourth power of length and scale with the second, so the
  // tolerance uses scale squared and works at any size. Four corners of a square lie on one circle
  // and give 0; without the margin, rounding could flip their diagonal back and forth.
  const double scale = (ax * ax + ay * ay + bx * bx + by * by + cx * cx + cy * cy);
  return det > 1e-9 * scale * scale;
}

/// Flips the inner edges of a triangulation of one outline until every one of them is
/// locally Delaunay: the constrained Delaunay triangulation of the outline, whose edges are
/// never flipped (each of them belongs to one triangle only).
void makeDelaunay(const std::vector<Vec2>& points, std::vector<int>* corners) {
  std::vector<int>& t = *corners;
  const size_t count = t.size() / 3;
  // Both triangles at an inner edge run counter-clockwise, so one holds it as a to b and the other
  // as b to a. Looking up the reversed pair therefore finds the neighbour, and finds nothing on
  // the outline.
  std::map<std::pair<int, int>, size_t> edges;  // directed edge -> its triangle
  for (size_t k = 0; k < count; ++k)
    for (int e = 0; e < 3; ++e) edges[{t[3 * k + e], t[3 * k + (e + 1) % 3]}] = k;
  // Each flip lowers a bounded measure of the mesh; the cap only guards rounding.
  size_t budget = count * count + 16;
  bool flipped = true;
  while (flipped && budget > 0) {
    flipped = false;
    for (size_t k = 0; k < count && budget > 0; ++k) {
      for (int e = 0; e < 3 && budget > 0; ++e) {
        const int a = t[3 * k + e], b = t[3 * k + (e + 1) % 3], c = t[3 * k + (e + 2) % 3];
        auto other = edges.find({b, a});
        if (other == edges.end()) continue;  // an edge of the outline
        const size_t j = other->second;
        // d becomes the neighbour's corner that is not on the shared edge.
        int d = -1;
        for (int f = 0; f < 3; ++f)
          if (t[3 * j + f] != a && t[3 * j + f] != b) d = t[3 * j + f];
        if (d < 0 || !inCircumcircle(points[a], points[b], points[c], points[d])) continue;
        // The quad a, d, b, c is convex when d lies in the circle; check it all the same.
        if (cross(points[a], points[d], points[c]) <= 0 ||
            cross(points[d], points[b], points[c]) <= 0)
          continue;
        // The diagonal a-b gives way to c-d: triangle k becomes a, d, c and triangle j becomes d,
        // b, c, both still counter-clockwise. The edge map has to follow at once, also for the
        // edges that keep their ends but change triangle, or later lookups would reach the wrong
        // neighbour.
        t[3 * k] = a, t[3 * k + 1] = d, t[3 * k + 2] = c;
        t[3 * j] = d, t[3 * j + 1] = b, t[3 * j + 2] = c;
        edges.erase({a, b});
        edges.erase({b, a});
        edges[{a, d}] = k;
        edges[{d, c}] = k;
        edges[{c, a}] = k;
        edges[{d, b}] = j;
        edges[{b, c}] = j;
        edges[{c, d}] = j;
        flipped = true;
        --budget;
        e = -1;  // look at the new edges of this triangle
      }
    }
  }
}

}  // namespace

AutoPolygon::AutoPolygon(const std::string& filename) : filename_(filename) {
  scaleFactor_ = currentContentScaleFactor();
  image_ = new Image();
  // Only RGBA pixels of 8 bits per component can be traced; anything else traces nothing.
  if (image_->initWithImageFile(filename) &&
      image_->getRenderFormat() == PixelFormat::RGBA8888 && image_->getData()) {
    // Borrowed from image_, which is held until the destructor. When decoding fails, the pointer
    // stays null and the sizes 0, and getAlphaByPos then reports transparent everywhere.
    data_ = image_->getData();
    width_ = static_cast<unsigned int>(image_->getWidth());
    height_ = static_cast<unsigned int>(image_->getHeight());
  } else {
    log("AUTOPOLYGON: cannot read %s as RGBA pixels", filename.c_str());
  }
}

AutoPolygon::~AutoPolygon() {
  if (image_) image_->release();
}

PolygonInfo AutoPolygon::generatePolygon(const std::string& filename, const Rect& rect,
                                         float epsilon, float threshold) {
  AutoPolygon ap(filename);
  return ap.generateTriangles(rect, epsilon, threshold);
}

PolygonInfo AutoPolygon::generateTriangles(const Rect& rect, float epsilon, float threshold) {
  const Rect real = getRealRect(rect);
  std::vector<Vec2> outline = trace(real, threshold);
  // Takes the pixel rectangle although the outline is in points; reduce and expand divide by
  // scaleFactor_ themselves.
  outline = reduce(outline, real, epsilon);
  outline = expand(outline, real, epsilon);
  PolygonInfo info;
  info.triangles = triangulate(outline);
  calculateUV(real, info.triangles.verts, info.triangles.vertCount);
  // The vertex and index arrays were allocated in triangulate and outlive this object, so the
  // result is marked as their owner.
  info.vertsOwner = true;
  info.filename = filename_;
  info.rect = real;
  return info;
}

Rect AutoPolygon::getRealRect(const Rect& rect) const {
  // The zero rectangle maps straight to the image's pixel size. Other rectangles are scaled from
  // points: at a factor of 2, (10, 10, 20, 20) becomes (20, 20, 40, 40).
  if (rect.equals(Rect::ZERO))
    return Rect(0, 0, static_cast<float>(width_), static_cast<float>(height_));
  const float f = currentContentScaleFactor();
  return Rect(rect.origin.x * f, rect.origin.y * f, rect.size.width * f, rect.size.height * f);
}

// Pixels are 4 bytes with alpha last, so pixel 5 has its alpha at byte 23. There is no check here:
// data_ must be set and i must lie inside the image, which getAlphaByPos ensures.
uint8_t AutoPolygon::getAlphaByIndex(unsigned int i) { return data_[i * 4 + 3]; }

uint8_t AutoPolygon::getAlphaByPos(const Vec2& pos) {
  // The search square reaches two pixels past the rectangle; those can lie outside the
  // image and read as transparent.
  if (!data_ || pos.x < 0 || pos.y < 0 || pos.x >= width_ || pos.y >= height_) return 0;
  return getAlphaByIndex(static_cast<unsigned int>(pos.x) +
                         static_cast<unsigned int>(pos.y) * width_);
}

Vec2 AutoPolygon::findFirstOpaquePixel(const Rect& rect, float threshold, bool* found) {
  if (found) *found = false;
  for (float y = rect.origin.y; y < rect.origin.y + rect.size.height; ++y) {
    for (float x = rect.origin.x; x < rect.origin.x + rect.size.width; ++x) {
      if (getAlphaByPos(Vec2(x, y)) > threshold) {
        if (found) *found = true;
        // Returns the lower-left corner of the pixel, not the pixel itself, since marchSquare
        // walks on pixel corners. Seen from there the pixel is at the upper right and its left
        // neighbour is clear, so the first square has a definite direction and is neither 0 nor
        // 15.
        return Vec2(x, y + 1);
      }
    }
  }
  return Vec2::ZERO;
}

unsigned int AutoPolygon::getSquareValue(unsigned int x, unsigned int y, const Rect& rect,
                                         float threshold) {
  const double left = rect.origin.x, top = rect.origin.y;
  const double right = left + rect.size.width + 2, bottom = top + rect.size.height + 2;
  auto opaque = [&](unsigned int px, unsigned int py) {
    // For x or y of 0 the unsigned x - 1 wraps to a huge value, fails the upper bound and counts
    // as transparent.
    if (px < left || px > right || py < top || py > bottom) return false;
    return getAlphaByPos(Vec2(static_cast<float>(px), static_cast<float>(py))) > threshold;
  };
  // The four pixels around corner (x, y) give one bit each: upper left 1, upper right 2, lower
  // left 4, lower right 8. Opaque pixels at the upper left and lower left give 5, a vertical
  // border to walk along.
  unsigned int sv = 0;
  if (opaque(x - 1, y - 1)) sv += 1;
  if (opaque(x, y - 1)) sv += 2;
  if (opaque(x - 1, y)) sv += 4;
  if (opaque(x, y)) sv += 8;
  return sv;
}

std::vector<Vec2> AutoPolygon::marchSquare(const Rect& rect, const Vec2& start, float threshold) {
  // Walks from corner to corner with the opaque pixels on the left until it is back at the start,
  // so the outline is counter-clockwise once y points upwards.
  const int startX = static_cast<int>(start.x), startY = static_cast<int>(start.y);
  int curX = startX, curY = startY;
  int stepX = 0, stepY = 0, prevX = 0, prevY = 0;
  std::vector<unsigned int> case9s, case6s;
  std::vector<Vec2> points;
  do {
    const unsigned int sv = getSquareValue(curX, curY, rect, threshold);
    // Identifies the corner, so that a second visit to an ambiguous square can be recognised.
    const unsigned int i = static_cast<unsigned int>(curX + curY * static_cast<int>(width_));
    switch (sv) {
      case 1: case 5: case 13: stepX = 0; stepY = -1; break;
      case 2: case 3: case 7: stepX = 1; stepY = 0; break;
      case 4: case 12: case 14: stepX = -1; stepY = 0; break;
      case 8: case 10: case 11: stepX = 0; stepY = 1; break;
      case 6: {
        // Two opaque pixels touch only diagonally, so the outline can pass this corner twice. The
        // first visit goes right and is remembered, the second goes left; repeating the first step
        // could trap the walk in a loop. Case 9 does the same with up and down.
        auto it = std::find(case6s.begin(), case6s.end(), i);
        if (it != case6s.end()) {
          case6s.erase(it);
          stepX = -1;
          stepY = 0;
        } else {
          case6s.push_back(i);
          stepX = 1;
          stepY = 0;
        }
        break;
      }
      case 9: {
        auto it = std::find(case9s.begin(), case9s.end(), i);
        if (it != case9s.end()) {
          case9s.erase(it);
          stepX = 0;
          stepY = 1;
        } else {
          case9s.push_back(i);
          stepX = 0;
          stepY = -1;
        }
        break;
      }
      default: break;  // 0 and 15 keep the step
    }
    curX += stepX;
    curY += stepY;
    // Moves the corner into the rectangle, flips y and converts to points: with origin (0, 0),
    // height 10 and a factor of 2, corner (4, 4) becomes (2, 3).
    const Vec2 p((curX - rect.origin.x) / scaleFactor_,
                 (rect.size.height - curY + rect.origin.y) / scaleFactor_);
    // A step in the same direction moves the last point on instead of adding one, so a straight
    // run leaves just its end. A single opaque pixel gives 4 points.
    if (stepX == prevX && stepY == prevY && !points.empty())
      points.back() = p;
    else
      points.push_back(p);
    prevX = stepX;
    prevY = stepY;
  } while (curX != startX || curY != startY);
  return points;
}

std::vector<Vec2> AutoPolygon::trace(const Rect& rect, float threshold) {
  bool found = false;
  const Vec2 first = findFirstOpaquePixel(rect, threshold, &found);
  if (!found) {
    log("AUTOPOLYGON: %s has no pixel above the threshold", filename_.c_str());
    return {};
  }
  return marchSquare(rect, first, threshold);
}

float AutoPolygon::perpendicularDistance(const Vec2& i, const Vec2& start, const Vec2& end) {
  // A vertical line has no finite slope, so it must be handled before the division below.
  if (start.x == end.x) return std::fabs(i.x - end.x);
  if (start.y == end.y) return std::fabs(i.y - end.y);
  const float slope = (end.y - start.y) / (end.x - start.x);
  const float intercept = start.y - slope * start.x;
  // Distance to the line y = slope * x + intercept: from (4, 0) to the line through (0, 0) and (4,
  // 4) it is 4 / sqrt(2), about 2.83.
  return std::fabs(slope * i.x - i.y + intercept) / std::sqrt(slope * slope + 1);
}

std::vector<Vec2> AutoPolygon::rdp(const std::vector<Vec2>& v, float optimization) {
  if (v.size() < 3) return v;
  // The first inner point of the largest distance: both halves are then shorter than v,
  // also when every distance is 0 and epsilon is negative.
  size_t index = 1;
  float dist = perpendicularDistance(v[1], v.front(), v.back());
  for (size_t i = 2; i + 1 < v.size(); ++i) {
    const float d = perpendicularDistance(v[i], v.front(), v.back());
    if (d > dist) {
      dist = d;
      index = i;
    }
  }
  if (dist > optimization) {
    // The farthest point ends the first half and starts the second, so it is kept in both; the
    // merge below skips the second copy.
    std::vector<Vec2> first(v.begin(), v.begin() + index + 1);
    std::vector<Vec2> last(v.begin() + index, v.end());
    std::vector<Vec2> r1 = rdp(first, optimization);
    std::vector<Vec2> r2 = rdp(last, optimization);
    r1.insert(r1.end(), r2.begin() + 1, r2.end());
    return r1;
  }
  return {v.front(), v.back()};
}

std::vector<Vec2> AutoPolygon::reduce(const std::vector<Vec2>& points, const Rect& rect,
                                      float epsilon) {
  const size_t size = points.size();
  if (size < 3) {
    log("AUTOPOLYGON: cannot reduce points for %s that has less than 3 points in input, e: %f",
        filename_.c_str(), epsilon);
    return {};
  }
  // An outline this short is returned as it is, which counts as success: the later stages go on
  // with it.
  if (size < 9) {
    log("AUTOPOLYGON: cannot reduce points for %s e: %f", filename_.c_str(), epsilon);
    return points;
  }
  // The tolerance is capped at half the shorter side in points: for 100 x 40 pixels at a factor of
  // 2 the cap is 10, so an epsilon of 25 becomes 10. A negative size makes the cap negative, and
  // the bounds are swapped because std::clamp needs the lower one first.
  const float maxEp = std::min(rect.size.width, rect.size.height) / scaleFactor_ * 0.5f;
  const float ep = maxEp >= 0 ? std::clamp(epsilon, 0.0f, maxEp) : std::clamp(epsilon, maxEp, 0.0f);
  std::vector<Vec2> result = rdp(points, ep);
  // rdp keeps both ends of the list, although they are neighbours on the closed outline. When they
  // nearly coincide and the last is higher, the first takes over its height and the last is
  // dropped.
  const Vec2 last = result.back();
  if (last.y > result.front().y &&
      static_cast<double>(last.distance(result.front())) < static_cast<double>(ep) * 0.5) {
    result.front().y = last.y;
    result.pop_back();
  }
  return result;
}

std::vector<Vec2> AutoPolygon::expand(const std::vector<Vec2>& points, const Rect& rect,
                                      float epsilon) {
  if (points.size() < 3) {
    log("AUTOPOLYGON: cannot expand points for %s with less than 3 points, e: %f",
        filename_.c_str(), epsilon);
    return {};
  }
  // Clipper works on integers, so coordinates are held in tenths of a point: 12.34 becomes 123 and
  // returns as 12.3. The growth distance and the clamp rectangle need the same factor.
  ClipperLib::Path subj;
  for (const Vec2& p : points)
    subj.emplace_back(static_cast<ClipperLib::cInt>(p.x * 10), static_cast<ClipperLib::cInt>(p.y * 10));
  ClipperLib::PolyTree solution;
  // The miter limit of 2 keeps sharp corners from growing into long spikes.
  ClipperLib::ClipperOffset co(2.0, 0.25);
  co.AddPath(subj, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
  co.Execute(solution, epsilon * 10);

  ClipperLib::PolyNode* p2 = solution.GetFirst();
  while (p2 && p2->IsHole()) p2 = p2->GetNext();
  if (!p2) {
    log("AUTOPOLYGON: Clipper failed to expand the points");
    return points;
  }

  // The outline is relative to the rectangle's corner, so the clamp starts at 0. Growth past an
  // edge is cut off there: a corner moved to x = -2 ends at 0, and no texture coordinate leaves
  // the rectangle.
  const auto w = static_cast<ClipperLib::cInt>(rect.size.width / scaleFactor_ * 10);
  const auto h = static_cast<ClipperLib::cInt>(rect.size.height / scaleFactor_ * 10);
  ClipperLib::Path clamp = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  ClipperLib::Clipper cl;
  // Asks for contours that do not touch themselves, the kind of polygon earClip expects.
  cl.StrictlySimple(true);
  cl.AddPath(p2->Contour, ClipperLib::ptSubject, true);
  cl.AddPath(clamp, ClipperLib::ptClip, true);
  ClipperLib::PolyTree out;
  cl.Execute(ClipperLib::ctIntersection, out, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);

  std::vector<Vec2> result;
  ClipperLib::PolyNode* p3 = out.GetFirst();
  while (p3 && p3->IsHole()) p3 = p3->GetNext();
  if (!p3) return result;  // the clamp left nothing
  for (const auto& pt : p3->Contour)
    result.emplace_back(static_cast<float>(pt.X) / 10.0f, static_cast<float>(pt.Y) / 10.0f);
  return result;
}

TrianglesCommand::Triangles AutoPolygon::triangulate(const std::vector<Vec2>& points) {
  TrianglesCommand::Triangles triangles;
  if (points.size() < 3) {
    log("AUTOPOLYGON: cannot triangulate %s with less than 3 points", filename_.c_str());
    return triangles;
  }
  std::vector<int> corners = earClip(points);
  if (corners.empty()) return triangles;
  makeDelaunay(points, &corners);
  // One vertex per outline point is enough room, since equal positions are merged and points
  // without a triangle are not stored.
  auto* verts = static_cast<V3F_C4B_T2F*>(std::malloc(sizeof(V3F_C4B_T2F) * points.size()));
  auto* indices = static_cast<unsigned short*>(std::malloc(sizeof(unsigned short) * corners.size()));
  if (!verts || !indices) {
    std::free(verts);
    std::free(indices);
    return triangles;
  }
  ssize_t vertCount = 0, indexCount = 0;
  for (int corner : corners) {
    const Vec3 v3(points[corner].x, points[corner].y, 0);
    // Reuses the vertex when the position was already stored, so a quad of two triangles has 4
    // vertices and 6 indices.
    ssize_t found = -1;
    for (ssize_t j = 0; j < vertCount; ++j) {
      const Vec3& q = verts[j].vertices;
      if (q.x == v3.x && q.y == v3.y && q.z == v3.z) {
        found = j;
        break;
      }
    }
    if (found < 0) {
      verts[vertCount].vertices = v3;
      verts[vertCount].colors = Color4B(255, 255, 255, 255);
      verts[vertCount].texCoords = {0, 0};
      found = vertCount++;
    }
    indices[indexCount++] = static_cast<unsigned short>(found);
  }
  triangles.verts = verts;
  triangles.indices = indices;
  triangles.vertCount = vertCount;
  triangles.indexCount = indexCount;
  return triangles;
}

void AutoPolygon::calculateUV(const Rect& rect, V3F_C4B_T2F* verts, ssize_t count) {
  if (!verts || width_ == 0 || height_ == 0) return;
  for (ssize_t i = 0; i < count; ++i) {
    // Undoes the conversion made in marchSquare and divides by the size of the whole image, not of
    // the rectangle. In a 100 x 100 image at a factor of 1 with rectangle (20, 10, 40, 40), vertex
    // (10, 30) gets u = 0.3 and v = 0.2.
    const float u = (verts[i].vertices.x * scaleFactor_ + rect.origin.x) / width_;
    const float v = (rect.origin.y + rect.size.height - verts[i].vertices.y * scaleFactor_) / height_;
    verts[i].texCoords = {u, v};
  }
}

}  // namespace ge
