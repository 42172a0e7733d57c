#pragma once
// The segmentation tool: edits a label mask volume in place for the image viewers.
#include <cstdint>
#include <vector>

class vtkImageData;
class vtkPlane;
class vtkPoints;
class vtkPolyData;

/// A volume as the image viewers hand it over. The producer allocates, fills and frees
/// it; the tool only reads it and never owns the voxels.
struct SegmentVolumeInfo {
  float matrix[16];  ///< the volume's transform, row-major; not read by the tool
  void* voxels;      ///< dims[0]·dims[1]·dims[2] elements of `type`, x fastest, then y, z
  int dims[3];
  float spacing[3];  ///< voxel size in millimetres
  int type;          ///< 0 unsigned 16-bit, 1 signed 16-bit, 2 float, 3 unsigned 8-bit
};

/// Frame of every point the tool takes or stores: voxel (i, j, k) has its centre at
/// (i·sx, j·sy, k·sz); the volume's matrix plays no part.
///
/// Threads: a tool belongs to the thread that made it (one per thread, see
/// `segmentToolForThread`) and takes no lock. The voxel buffers must not be changed or
/// freed by another thread during a call.
///
/// Every voxel kernel is a template over the element types, for the thirteen VTK scalar
/// types (codes 2 to 12 and 15 to 17); an image of another scalar type is left untouched.
class segmentTool {
 public:
  /// What a paint writes: the source's voxel at the same index or, without a source (or
  /// a source without voxels), `value`. A value outside an integer target's range
  /// saturates.
  struct fillParam {
    vtkImageData* source = nullptr;
    float value = 0;
  };
  using paintSource = fillParam;

  /// One line cell of a contour output while chaining.
  struct ContourCellMark {
    int32_t cellId;
    bool used;
  };
  /// A chain of line cells, in the order of its points.
  struct ContourChain {
    int64_t endId = 0;
    int64_t startId = 0;
    bool closed = false;
    vtkPoints* points = nullptr;  ///< owned
  };

  segmentTool() = default;
  virtual ~segmentTool();
  segmentTool(const segmentTool&) = delete;
  segmentTool& operator=(const segmentTool&) = delete;

  // --- stored points (the outline painted last) -----------------------------------------

  /// Replaces the stored points by a copy of `count` points (x, y, z each); null or a
  /// count of 0 or less empties the tool.
  void setPoints(const double* points, int count);
  /// Zeroes the mask voxels under the stored points (points outside the mask are skipped),
  /// then forgets them. A null mask writes nothing.
  void erasePoints(const SegmentVolumeInfo* mask);
  int storedCount() const { return count_; }
  const double* storedPoints() const { return points_; }

  /// A new image sharing the descriptor's voxels (origin 0, the descriptor's spacing), or
  /// null for a null descriptor, a negative dimension, or an unknown type. The caller
  /// releases it with Delete; the buffer must outlive it.
  static vtkImageData* makeImageData(const SegmentVolumeInfo* info);
  /// The erase on the image's voxels typed as its element type.
  template <class T>
  void erasePointsForType(vtkImageData* image, T* voxels) const;

  // --- seeded iso-contour segmentation ----------------------------------------------------

  /// Paints the voxels under the longest contour at `iso` of the region nearest to `seed`
  /// on the seed's slice; with `volume` the iso-surface of the whole source is cut on the
  /// seed's slice and on up to 20 slices each way. `paint`: write `paintValue`; else copy
  /// the source's values. Nothing happens when the dimensions differ or the seed's slice
  /// lies outside. The stored points become the last contour painted. Source and mask
  /// must not be null (segmentAtPointInfo checks what it wrapped).
  void segmentAtPoint(vtkImageData* source, vtkImageData* mask, const float seed[3],
                      bool volume, bool paint, float iso, float paintValue);
  /// Contours every slice at `iso` and paints every contour of window[0] to window[1]
  /// points (inclusive). Prints "build:N" per slice.
  void build(vtkImageData* source, vtkImageData* mask, bool paint, const int window[2],
             float iso, float paintValue);

  /// Releases the contours in `list`, then fills it with the chains of `output`'s line
  /// cells: the longest one (`keepLongest`, earliest on a tie) or those whose point count
  /// lies in `window`. Outputs with fewer than three line cells give none.
  static void extractContours(vtkPolyData* output, std::vector<vtkPolyData*>& list,
                              bool keepLongest, const int window[2]);
  /// Appends the next chain of two-point line cells not yet `used` (matched by point id,
  /// grown at its end), marking its cells. false when no chain could be started.
  static bool chainContour(vtkPolyData* output, std::vector<ContourCellMark>& marks,
                           std::vector<ContourChain*>& chains);
  /// Cuts `surface` with the plane, through the plane itself, into `output`.
  static void cutWithPlane(vtkPolyData* surface, vtkPlane* plane, vtkPolyData* output);
  /// The x-y bounding rectangle of the points; z of both corners is the last point's.
  static void contourBounds(vtkPolyData* contour, double lower[3], double upper[3]);
  /// The points as a new[] array of n·3 doubles, or null below four points.
  static double* contourPointArray(vtkPolyData* contour);
  /// Even-odd test of (x, y) against the polygon's x-y projection: 1 inside, else 0.
  static int pointInPolygon(const double* polygon, int n, double x, double y);

  // --- painting -----------------------------------------------------------------------

  /// Writes the voxel under every point of every contour whose slice lies inside
  /// `target`; replaces the stored points by each such contour's points (emptied below
  /// four points, and then nothing is written for it).
  void fillContours(vtkImageData* target, std::vector<vtkPolyData*> contours,
                    const fillParam& param);
  /// One contour's points (n triples) for one source element type: takes the target's
  /// voxels and scalar type and runs `fillContourPoints` for the pair.
  template <class TSource>
  static void fillContourForSource(vtkImageData* sourceImage, const TSource* source,
                                   vtkImageData* target, const fillParam& param,
                                   const double* points, int n);
  /// Writes the target voxel under each point: the source element at the same index when
  /// `sourceImage` and `source` are both given, else `param.value`, converted.
  template <class TSource, class TTarget>
  static void fillContourPoints(vtkImageData* sourceImage, const TSource* source,
                                vtkImageData* target, TTarget* targetScalars,
                                const fillParam& param, const double* points, int n);

  /// Writes every voxel whose centre lies within `radius` of `centre`; without `whole`
  /// only on the slice nearest to the centre. Non-finite centres, radii or spacings and a
  /// source of other dimensions write nothing.
  static void brushAtPoint(vtkImageData* target, const fillParam& param,
                           const float centre[3], bool whole, float radius);
  static void paintSphere(vtkImageData* target, const paintSource& param,
                          const float centre[3], bool wholeBall, float radius) {
    brushAtPoint(target, param, centre, wholeBall, radius);
  }
  /// The voxel work of the brush for one pair of element types (the thirteen VTK ones on
  /// either side): reads the target's dimensions and spacing, and writes every target
  /// voxel whose centre lies within `radius` of `centre` (without `wholeBall`, on the one
  /// slice nearest to it) in single-precision distances: the source element at the same
  /// index converted to TTarget when `sourceImage` and `source` are both given, else
  /// `param.value` converted (integers truncate toward zero and saturate). The tool and
  /// the rest of the source image are not read. The caller checks that the volumes match.
  template <class TSource, class TTarget>
  static void paintSphereKernel(const segmentTool* tool, vtkImageData* sourceImage,
                                const TSource* source, vtkImageData* target,
                                TTarget* targetScalars, const paintSource& param,
                                float radius, const float centre[3], bool wholeBall);
  /// The brush's voxel work for one pair of element types, in the brush's argument order.
  template <class TSource, class TTarget>
  static void brushSphere(vtkImageData* sourceImage, const TSource* source,
                          vtkImageData* target, TTarget* targetScalars, const fillParam& param,
                          const float centre[3], bool whole, float radius) {
    paintSphereKernel<TSource, TTarget>(nullptr, sourceImage, source, target, targetScalars,
                                        param, radius, centre, whole);
  }
  /// The brush for one source element type: takes the target's voxels and scalar type and
  /// runs `brushSphere` for the pair (a target of another type is left untouched).
  template <class TSource>
  static void brushForSource(vtkImageData* sourceImage, const TSource* source,
                             vtkImageData* target, const fillParam& param,
                             const float centre[3], bool whole, float radius);

  // --- outline sweep ------------------------------------------------------------------

  /// Clips p1–p2 to box (x lo, x hi, y lo, y hi, z lo, z hi); true when part of it lies
  /// inside, with the entry and exit points written where not null.
  static bool clipSegmentToBox(const float p1[3], const float p2[3], float entry[3],
                               float exit[3], const float box[6]);
  /// Casts a ray from every outline point along `direction`, bounds the clipped rays by a
  /// box of voxels and, with `apply`, sets to `value` every voxel of that box whose centre,
  /// projected along the direction, falls inside the projected outline (even-odd).
  static void sweepOutline(vtkImageData* mask, vtkPoints* outline, const float direction[3],
                           bool apply, float value);
  /// The sweep on the mask's voxels typed as its element type.
  template <class T>
  static void sweepOutlineForType(vtkImageData* mask, T* voxels, vtkPoints* outline,
                                  const float direction[3], bool apply, float value);

  // --- entries on descriptors (images made for the call and released after it) -------

  void segmentAtPointInfo(const SegmentVolumeInfo* source, const SegmentVolumeInfo* mask,
                          const float seed[3], bool volume, bool paint, float iso,
                          float paintValue);
  /// A null source descriptor means no source.
  static void brushAtPointInfo(const SegmentVolumeInfo* mask, const SegmentVolumeInfo* source,
                               const float centre[3], bool whole, float value, float radius);
  static void sweepOutlineInfo(const SegmentVolumeInfo* mask, const float* outline, int count,
                               const float direction[3], bool apply, float value);

 private:
  double* points_ = nullptr;  ///< count_ points of three doubles; null when empty
  int count_ = 0;
};

/// The calling thread's tool (registry slot kRegSegmentTool), made on first use.
segmentTool* segmentToolForThread();
/// Deletes the calling thread's tool, if any, and frees its slot.
void releaseSegmentToolForThread();
