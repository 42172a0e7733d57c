// Iso-contours of slices and surfaces, chained into separate contours, and the seeded
// segmentation that paints them.
#include "desktop/qPane/segment/segmentTool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <vtkCellArray.h>
#include <vtkContourFilter.h>
#include <vtkCutter.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPlane.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataConnectivityFilter.h>

#include "desktop/qPane/segment/segmentKernels.h"

using namespace segment_internal;

namespace {

// The (two-point) line cells of a contour output, with for every point the cells that
// begin there and the cells that end there, each in cell order, so that each step of a
// chain finds its next cell at once.
struct CellIndex {
  std::vector<vtkIdType> a, b;  // ends of mark m's cell; a[m] < 0: not a two-point cell
  // side 0: cells whose first point is p; side 1: cells whose second point is p. The
  // cells of point p on a side are at[side][offset[side][p] .. offset[side][p + 1]).
  std::vector<vtkIdType> offset[2];
  // Entries are positions in marks, not cell ids, so marks and this index must stay in the same
  // order while chains are made.
  std::vector<int32_t> at[2];
  std::vector<vtkIdType> cursor[2];  // per point: first entry not yet known to be used
  size_t nextStart = 0;              // first mark that may still start a chain
};

// Builds both sides of the index by counting sort: count the cells per point, sum the counts into
// start offsets, then drop each mark into its slot. Cells (0,1) and (1,2) over three points count
// to {0,1,1,0} on side 0, which sums to {0,1,2,2}: point 0 owns slot 0, point 1 owns slot 1 and
// point 2 owns none.
void buildIndex(vtkPolyData* output, const std::vector<segmentTool::ContourCellMark>& marks,
                CellIndex& x) {
  const size_t L = marks.size();
  const vtkIdType np = output->GetNumberOfPoints();
  x.a.assign(L, -1);
  x.b.assign(L, -1);
  for (auto& o : x.offset) o.assign(static_cast<size_t>(np) + 1, 0);
  x.nextStart = 0;
  vtkCellArray* lines = output->GetLines();
  const vtkIdType nl = lines ? lines->GetNumberOfCells() : 0;
  vtkIdType npts;
  const vtkIdType* ids;
  for (size_t m = 0; m < L; ++m) {
    const vtkIdType cell = marks[m].cellId;
    // A mark with a bad cell id, a cell of other than two points or a point out of range keeps
    // a[m] = -1. It then never enters the lists and never starts a chain.
    if (cell < 0 || cell >= nl) continue;
    lines->GetCellAtId(cell, npts, ids);
    if (npts != 2 || ids[0] < 0 || ids[0] >= np || ids[1] < 0 || ids[1] >= np) continue;
    x.a[m] = ids[0];
    x.b[m] = ids[1];
    // Counted one place up, so that the running sum leaves each point's start at its own position.
    ++x.offset[0][ids[0] + 1];
    ++x.offset[1][ids[1] + 1];
  }
  for (int side = 0; side < 2; ++side) {
    std::vector<vtkIdType>& offset = x.offset[side];
    for (vtkIdType p = 0; p < np; ++p) offset[p + 1] += offset[p];
    x.at[side].assign(static_cast<size_t>(offset[np]), 0);
    // A moving copy of the starts, so that offset itself stays intact. Filling in mark order is
    // what keeps each point's list in cell order.
    std::vector<vtkIdType> fillAt(offset.begin(), offset.end() - 1);
    const std::vector<vtkIdType>& end = side == 0 ? x.a : x.b;
    for (size_t m = 0; m < L; ++m)
      if (x.a[m] >= 0) x.at[side][fillAt[end[m]]++] = static_cast<int32_t>(m);
    x.cursor[side].assign(offset.begin(), offset.end() - 1);
  }
}

// The first unused cell on one side of point p, or -1.
int32_t firstUnused(const std::vector<segmentTool::ContourCellMark>& marks, CellIndex& x,
                    int side, vtkIdType p) {
  // The cursor only moves forward, which is sound because chaining sets used and never clears it.
  // Each list is thus walked once in total, however often its point is asked for.
  vtkIdType& cur = x.cursor[side][p];
  while (cur < x.offset[side][p + 1] && marks[x.at[side][cur]].used) ++cur;
  return cur == x.offset[side][p + 1] ? -1 : x.at[side][cur];
}

// The next chain, as chainContour makes it: started at the first unused two-point cell
// and grown at its end by the first unused cell (in cell order) that begins there or,
// failing that, the first that ends there.
bool chainNext(vtkPolyData* output, std::vector<segmentTool::ContourCellMark>& marks,
               std::vector<segmentTool::ContourChain*>& chains, CellIndex& x) {
  // Skipped marks stay unusable, so nextStart never has to go back between calls.
  while (x.nextStart < marks.size() && (marks[x.nextStart].used || x.a[x.nextStart] < 0))
    ++x.nextStart;
  if (x.nextStart == marks.size()) return false;
  const size_t first = x.nextStart;
  vtkPoints* pointsIn = output->GetPoints();
  auto* chain = new segmentTool::ContourChain;
  chain->points = vtkPoints::New();
  chain->points->SetDataTypeToDouble();
  chain->startId = x.a[first];
  chain->endId = x.b[first];
  chain->points->InsertNextPoint(pointsIn->GetPoint(chain->startId));
  chain->points->InsertNextPoint(pointsIn->GetPoint(chain->endId));
  chains.push_back(chain);
  // Marked before growing, or the first cell could be picked again as its own continuation.
  marks[first].used = true;
  for (;;) {
    const vtkIdType end = chain->endId;
    vtkIdType next;
    // A cell that begins at the chain's end is followed forwards, one that ends there backwards.
    // Cells (0,1), (2,1), (2,0) give 0, 1, then 2 through the second cell read in reverse, and the
    // third leads back to 0, so the chain closes with three points.
    int32_t m = firstUnused(marks, x, 0, end);
    if (m >= 0) {
      next = x.b[m];
    } else {
      m = firstUnused(marks, x, 1, end);
      // Nothing unused touches the end, so the chain stays open. Growth happens at the end only:
      // cells that hang on the start point are left to form a chain of their own.
      if (m < 0) return true;
      next = x.a[m];
    }
    marks[m].used = true;
    // The start point is not stored a second time; closed alone records the last segment.
    if (next == chain->startId) {
      chain->closed = true;
      return true;
    }
    chain->points->InsertNextPoint(pointsIn->GetPoint(next));
    chain->endId = next;
  }
}

// Turns a chain into a polyline of two-point cells, with one more cell from the last point to the
// first when it is closed. The points are copied, so the result outlives the chain; the caller
// owns the returned reference.
vtkPolyData* contourOfChain(const segmentTool::ContourChain& chain) {
  const vtkIdType n = chain.points->GetNumberOfPoints();
  vtkPolyData* poly = vtkPolyData::New();
  vtkPoints* points = vtkPoints::New();
  points->SetDataTypeToDouble();
  points->DeepCopy(chain.points);
  vtkCellArray* lines = vtkCellArray::New();
  // Room for n cells of two ids each, which covers the n - 1 steps and the closing cell.
  lines->AllocateExact(n, 2 * n);
  for (vtkIdType i = 0; i + 1 < n; ++i) {
    const vtkIdType cell[2] = {i, i + 1};
    lines->InsertNextCell(2, cell);
  }
  if (chain.closed && n > 0) {
    const vtkIdType cell[2] = {n - 1, 0};
    lines->InsertNextCell(2, cell);
  }
  poly->SetPoints(points);
  poly->SetLines(lines);
  // The poly data holds its own references now, so the local ones are given up.
  points->Delete();
  lines->Delete();
  return poly;
}

// Frees the chains with their points and empties the list, so that no dangling pointers remain in
// it.
void releaseChains(std::vector<segmentTool::ContourChain*>& chains) {
  for (auto* c : chains) {
    if (c->points) c->points->Delete();
    delete c;
  }
  chains.clear();
}

// Gives up the list's reference to each contour and empties it; null entries are allowed.
void releaseContours(std::vector<vtkPolyData*>& list) {
  for (vtkPolyData* p : list)
    if (p) p->Delete();
  list.clear();
}

// Compares the dimensions only; spacing and origin may still differ.
bool sameDims(vtkImageData* a, vtkImageData* b) {
  int da[3], db[3];
  a->GetDimensions(da);
  b->GetDimensions(db);
  return da[0] == db[0] && da[1] == db[1] && da[2] == db[2];
}

/// Slice k of the source as a 2-D image of the source's own element type, sharing its
/// voxels; null when the source has no scalars.
vtkImageData* wrapSlice(vtkImageData* source, int k) {
  vtkDataArray* scalars = source->GetPointData()->GetScalars();
  // The pointer arithmetic below counts one element per voxel, so scalars of several components
  // are refused as well.
  if (!scalars || scalars->GetNumberOfComponents() != 1) return nullptr;
  int dims[3];
  double sp[3];
  source->GetDimensions(dims);
  source->GetSpacing(sp);
  const vtkIdType n = static_cast<vtkIdType>(dims[0]) * dims[1];
  // The array must reach to the end of slice k: with 10 x 10 slices, k = 2 needs at least 300
  // values.
  if (scalars->GetNumberOfTuples() < n * (k + 1)) return nullptr;
  vtkDataArray* slice = vtkDataArray::CreateDataArray(scalars->GetDataType());
  if (!slice) return nullptr;
  auto* base = static_cast<char*>(scalars->GetVoidPointer(0));
  // The final 1 tells VTK not to free this memory. The slice is only a view, so it must not be
  // used after the source's scalars are released or reallocated.
  slice->SetVoidArray(base + n * k * scalars->GetDataTypeSize(), n, 1);
  vtkImageData* image = vtkImageData::New();
  image->SetDimensions(dims[0], dims[1], 1);
  image->SetSpacing(sp);
  // Puts the slice at height k times the spacing, so its contours carry the z from which the paint
  // code finds slice k again. The source's own origin is not taken over.
  image->SetOrigin(0, 0, k * sp[2]);
  image->GetPointData()->SetScalars(slice);
  slice->Delete();
  return image;
}

}  // namespace

// Makes one chain per call and appends it to chains; false means that no unused two-point cell is
// left. Progress between calls lives in marks alone, since the index is rebuilt each time, so a
// caller has to pass the same marks again.
bool segmentTool::chainContour(vtkPolyData* output, std::vector<ContourCellMark>& marks,
                               std::vector<ContourChain*>& chains) {
  if (!output || !output->GetPoints()) return false;
  CellIndex x;
  buildIndex(output, marks, x);
  return chainNext(output, marks, chains, x);
}

// Replaces the list with the contours found in the line cells of output. The old entries are
// released first, so on every early return the list is empty. The new entries belong to the
// caller, who gives them up with releaseContours or Delete.
void segmentTool::extractContours(vtkPolyData* output, std::vector<vtkPolyData*>& list,
                                  bool keepLongest, const int window[2]) {
  releaseContours(list);
  if (!output || !output->GetPoints()) return;
  const vtkIdType L = output->GetNumberOfLines();
  // Fewer than three segments cannot enclose an area.
  if (L < 3) return;
  std::vector<ContourCellMark> marks(static_cast<size_t>(L));
  for (vtkIdType i = 0; i < L; ++i) marks[i] = {static_cast<int32_t>(i), false};
  std::vector<ContourChain*> chains;
  CellIndex index;
  // One index serves all chains, so the cells are not indexed again for each of them.
  buildIndex(output, marks, index);
  while (chainNext(output, marks, chains, index)) {
  }
  // The longest chain is the one with the most points, not the greatest length; of equals the
  // first wins. The window plays no part here and may be null.
  if (keepLongest) {
    ContourChain* best = nullptr;
    vtkIdType bestCount = 0;
    for (auto* c : chains)
      if (c->points->GetNumberOfPoints() > bestCount) {
        best = c;
        bestCount = c->points->GetNumberOfPoints();
      }
    if (best) list.push_back(contourOfChain(*best));
  } else {
    for (auto* c : chains) {
      const vtkIdType n = c->points->GetNumberOfPoints();
      // Both limits are included: a window of {4, 100} keeps chains of 4 and of 100 points and
      // drops one of 3. Without a window nothing is kept.
      if (window && n >= window[0] && n <= window[1]) list.push_back(contourOfChain(*c));
    }
  }
  releaseChains(chains);
}

void segmentTool::cutWithPlane(vtkPolyData* surface, vtkPlane* plane, vtkPolyData* output) {
  vtkCutter* cutter = vtkCutter::New();
  cutter->SetInputData(surface);
  cutter->SetCutFunction(plane);
  cutter->GenerateCutScalarsOff();
  // Through the plane itself, so that the cut of slice k lies on slice k.
  cutter->SetValue(0, 0.0);
  cutter->Update();
  // Copied, because the cutter's own output goes away with the cutter.
  output->DeepCopy(cutter->GetOutput());
  cutter->Delete();
}

// Bounds in x and y by a scan over the points, with z taken from the last point, as for a contour
// lying in one slice. Without points z is not written, so a caller that reads it has to preset it.
void segmentTool::contourBounds(vtkPolyData* contour, double lower[3], double upper[3]) {
  lower[0] = lower[1] = 9999999;
  upper[0] = upper[1] = 0;
  const vtkIdType n = contour && contour->GetPoints() ? contour->GetNumberOfPoints() : 0;
  for (vtkIdType i = 0; i < n; ++i) {
    double p[3];
    contour->GetPoint(i, p);
    for (int a = 0; a < 2; ++a) {
      if (p[a] < lower[a]) lower[a] = p[a];
      if (p[a] > upper[a]) upper[a] = p[a];
    }
    lower[2] = upper[2] = p[2];
  }
}

// Returns the points as packed x, y, z triples in a new array that the caller frees with delete[].
// Null stands for a missing contour or one of fewer than four points.
double* segmentTool::contourPointArray(vtkPolyData* contour) {
  const vtkIdType n = contour && contour->GetPoints() ? contour->GetNumberOfPoints() : 0;
  if (n < 4) return nullptr;
  auto* out = new double[static_cast<size_t>(n) * 3];
  for (vtkIdType i = 0; i < n; ++i) contour->GetPoint(i, out + 3 * i);
  return out;
}

// Even-odd test: counts the edges crossed by a ray from (x, y) towards greater x, with the last
// point joined to the first. For the square (0,0), (4,0), (4,4), (0,4) and the point (1,2), only
// the edge at x = 4 lies to the right, so one crossing gives 1. The polygon is read in strides of
// three and its z is ignored.
int segmentTool::pointInPolygon(const double* polygon, int n, double x, double y) {
  bool inside = false;
  for (int i = 0, j = n - 1; i < n; j = i++) {
    const double xi = polygon[3 * i], yi = polygon[3 * i + 1];
    const double xj = polygon[3 * j], yj = polygon[3 * j + 1];
    // Each edge owns its lower end but not its upper one, so a ray through a shared vertex is not
    // counted twice. Horizontal edges never pass, which keeps the division below away from zero.
    if ((y >= yi && y < yj) || (y < yi && y >= yj)) {
      const double xc = (y - yi) * (xj - xi) / (yj - yi) + xi;
      if (x < xc) inside = !inside;
    }
  }
  return inside ? 1 : 0;
}

// Contours the source at iso, keeps the connected region nearest the seed and writes its longest
// outline into the mask. In slice mode that is one outline in the seed's slice; in volume mode the
// surface is cut slice by slice, outwards from the seed.
void segmentTool::segmentAtPoint(vtkImageData* source, vtkImageData* mask,
                                 const float seed[3], bool volume, bool paint, float iso,
                                 float paintValue) {
  if (!sameDims(source, mask)) return;
  int dims[3];
  double sp[3];
  source->GetDimensions(dims);
  source->GetSpacing(sp);
  int k;
  // A seed whose z falls outside the slices paints nothing.
  if (!voxelIndex(seed[2], sp[2], dims[2], k)) return;

  vtkContourFilter* contour = vtkContourFilter::New();
  if (volume) {
    contour->SetInputData(source);
  } else {
    vtkImageData* slice = wrapSlice(source, k);
    if (!slice) {
      contour->Delete();
      return;
    }
    contour->SetInputData(slice);
    // The filter keeps its own reference to the slice.
    slice->Delete();
  }
  contour->SetValue(0, iso);
  contour->Update();
  vtkPolyDataConnectivityFilter* region = vtkPolyDataConnectivityFilter::New();
  region->SetInputConnection(contour->GetOutputPort());
  region->SetExtractionModeToClosestPointRegion();
  region->SetClosestPoint(seed[0], seed[1], seed[2]);
  region->Update();
  vtkPolyData* surface = region->GetOutput();

  // A null source makes the paint code write paintValue; otherwise it copies the source's voxels
  // into the mask.
  const fillParam param{paint ? nullptr : source, paintValue};
  std::vector<vtkPolyData*> list;
  // Cuts the surface at one slice and paints the longest outline found there. With keep given, the
  // cut is left in it for the caller; otherwise a temporary is used and deleted.
  auto paintCut = [&](int slice, vtkPolyData* keep) {
    vtkPlane* plane = vtkPlane::New();
    plane->SetOrigin(seed[0], seed[1], slice * sp[2]);
    plane->SetNormal(0, 0, 1);
    vtkPolyData* cut = keep ? keep : vtkPolyData::New();
    cutWithPlane(surface, plane, cut);
    plane->Delete();
    extractContours(cut, list, true, nullptr);
    fillContours(mask, list, param);
    releaseContours(list);
    if (!keep) cut->Delete();
  };
  if (!volume) {
    extractContours(surface, list, true, nullptr);
    fillContours(mask, list, param);
    releaseContours(list);
  } else {
    // The seed's slice is painted first, because the extent of its cut decides how many neighbours
    // follow.
    vtkPolyData* seedCut = vtkPolyData::New();
    paintCut(k, seedCut);
    double lower[3] = {0, 0, 0}, upper[3] = {0, 0, 0};
    contourBounds(seedCut, lower, upper);
    seedCut->Delete();
    const double d = std::hypot(upper[0] - lower[0], upper[1] - lower[1]);
    // Bounded by the slice count: no slice lies farther than that.
    const double want = std::min(20.0, d) * 0.5 / sp[2] + 0.5;
    const int count = clampedTrunc(std::min(want, static_cast<double>(dims[2])));
    for (int i = 0; i < count; ++i) {
      // Each side is checked by itself, so near one end of the volume the other side still gets
      // its full count.
      if (k + i + 1 < dims[2]) paintCut(k + i + 1, nullptr);
      if (k - i - 1 >= 0) paintCut(k - i - 1, nullptr);
    }
  }
  // Deleted only now, because surface belongs to this filter and each cut reads it.
  region->Delete();
  contour->Delete();
}

// Goes through all slices, contours each at iso and paints every chain whose point count lies in
// the window. Unlike segmentAtPoint it needs no seed and may paint several contours in a slice.
void segmentTool::build(vtkImageData* source, vtkImageData* mask, bool paint,
                        const int window[2], float iso, float paintValue) {
  if (!source || !mask || !window || !sameDims(source, mask)) return;
  int dims[3];
  source->GetDimensions(dims);
  if (dims[2] <= 0) return;
  const fillParam param{paint ? nullptr : source, paintValue};
  std::vector<vtkPolyData*> list;
  for (int z = 0; z < dims[2]; ++z) {
    std::printf("build:%i\n", z);
    vtkImageData* slice = wrapSlice(source, z);
    // Scalars that cannot be wrapped end the whole run; slices already painted stay painted.
    if (!slice) return;
    vtkContourFilter* contour = vtkContourFilter::New();
    contour->SetInputData(slice);
    contour->SetValue(0, iso);
    contour->Update();
    extractContours(contour->GetOutput(), list, false, window);
    fillContours(mask, list, param);
    releaseContours(list);
    contour->Delete();
    slice->Delete();
  }
}
