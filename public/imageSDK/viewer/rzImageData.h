#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/math/Mat4.h"
#include "public/imageSDK/viewer/rzFilterObject.h"
#include "public/imageSDK/viewer/rzSlice.h"

namespace rzImageSDK {

/// Image data: a list of slice records (one per file, sorted along the slice normal by
/// the series reader), the geometry they form, an optional contiguous volume buffer,
/// phases of a four-dimensional series, an 8-bit label volume and a user-data hash.
///
/// Its input is the filter that produces it (not retained); getSliceInfo runs the
/// information update of that pipeline and getSlice the full update.
///
/// Phases: the data made by mergeSeries is the head of a phase chain; its slice, geometry
/// and pixel queries answer for the current phase.
///
/// Threads: built and queried by the thread that drives its pipeline (in practice the
/// main thread after a reader's update); the loading threads of a series reader only
/// write pixels and the slices' loaded flags.
class rzImageData : public rzFilterObject {
 public:
  /// A new, empty data object; the caller owns the reference. Null when init fails.
  static rzImageData* create();

  void clear() override;
  bool init() override;

  using rzFilterObject::getInput;
  rzFilterObject* getInput(int index) const override;
  int getInputCount() const override;
  /// The filter that produces this data (not retained), or null.
  void setProducer(rzFilterObject* producer) { producer_ = producer; }

  // Slices.
  /// Number of slices after the information update.
  int getSliceCount();
  /// The slice record after the information update; null outside 0..count-1.
  rzSlice* getSliceInfo(int index);
  /// The slice record after the full update (pixels requested; an asynchronous reader
  /// sets `loaded` when they arrive); null outside 0..count-1.
  rzSlice* getSlice(int index);
  /// Appends a new empty record (owned by the data) for producers; invalidates geometry.
  rzSlice* addSlice();
  /// Frees every slice and the volume buffer.
  void removeAllSlices();

  // Geometry (computed from the slice headers by buildGeometry, or on first query).
  /// Recomputes dimensions, spacing, matrix, pixel type and the volume test.
  void buildGeometry();
  /// True once the geometry is built from at least one slice.
  bool hasGeometry();
  /// True when the slices form one regular volume: at least two single-frame slices of
  /// equal size, pixel type and spacing, parallel, with positions evenly spaced along
  /// their normal and the same in-plane offset from each slice to the next (none, or the
  /// shear of a tilted gantry).
  bool formsVolume();
  /// Why slices of a series (at least two) do not form a volume and are shown as a 2D stack,
  /// in words a user reads ("slice 12 lies in another orientation", "slices are missing
  /// between 40.0 and 50.0 mm"); empty when they form one or there is only one slice.
  std::string stackReason();
  /// The in-plane offset from one slice of a volume to the next, millimetres along the row
  /// and column directions: 0, 0 for an upright volume. Voxel (i, j, k) lies at
  /// (i x + k shear[0], j y + k shear[1], k z) in the frame of getMatrix (x, y, z the
  /// spacing).
  void getShear(float* shear);
  /// Columns of the axes: row direction, column direction, slice normal; translation:
  /// centre of the first pixel of the first slice (millimetres).
  const ge::Mat4& getMatrix();
  /// columns, rows, slices.
  void getDimensions(int* dims);
  /// x (between columns), y (between rows), z (between slices; the slice thickness, or 1,
  /// when the slices do not form a volume), millimetres.
  void getSpacing(float* spacing);
  int getPixelType();
  /// Body pose and entry codes of the first slice (0 and 2 without slices).
  void getBodyPosition(int* pose, int* entry);

  // Pixels.
  bool hasVolumeBuffer();
  /// The contiguous voxels of a volume (slice after slice), null when none.
  void* getVolumeBuffer();
  /// Gives every slice pixel storage: one contiguous buffer when the slices form a volume,
  /// else a buffer per slice. Nothing when present already. False, with nothing kept and
  /// notification 2039 posted, when it does not fit the memory budget. The storage reads
  /// as zeros; a large volume's pages are left untouched for the threads that fill them.
  bool allocateVolume();
  /// Frees the volume buffer when owned, else each slice's own pixels.
  void releasePixels();
  /// Gives one slice its own pixel buffer (zero-filled) within the budget; false, with
  /// 2039 posted, when it does not fit. True when it has storage already.
  bool allocateSlicePixels(rzSlice* slice);

  // Window.
  /// The window of the first slice; outputs unchanged (false) without slices.
  bool getDefaultWindowLevel(float* width, float* centre);
  /// True when the first slice is MONOCHROME1.
  bool hasMonochrome1();

  // Phases.
  /// Phase `index`: the data itself for a single phase, null when absent.
  rzImageData* getPhase(int index);
  int getPhaseCount() const;
  bool hasPhases() const { return getPhaseCount() > 1; }
  int getCurrentPhase() const { return current_; }
  /// Selects a phase; ignored outside 0..count-1.
  void setCurrentPhase(int index);
  /// The head of the phase chain this data belongs to (itself when none).
  rzImageData* getPhaseHead() { return head_ ? head_ : this; }
  /// One four-dimensional volume whose phases are the given data (retained), in order:
  /// null unless there are at least two, all form volumes of equal dimensions, spacing and
  /// pixel type. The result is autoreleased.
  static rzImageData* mergeSeries(const std::vector<rzImageData*>& series);

  // User data, name, labels.
  uint64_t getUserData() const { return userData_; }
  /// Sets the value on this data and on all its phases.
  void setUserData(uint64_t value);
  /// Sets the name on this data and on all its phases.
  void setName(const std::string& name) override;
  /// The 8-bit label volume attached to the data, null when none.
  rzImageData* getLabelData() { return label_; }
  /// Creates the label volume once (same geometry, zeroed 8-bit pixels, same modality) and
  /// returns it (owned by this data); null, with 2039 posted, when it does not fit.
  rzImageData* getDerivedCopy();

 protected:
  rzImageData();
  ~rzImageData() override;

 private:
  rzImageData* phase();  // the current phase, or this
  void ensureGeometry();
  void freeVolume();

  rzFilterObject* producer_ = nullptr;  // not retained: it owns this data
  std::vector<rzSlice*> slices_;        // owned

  bool geometryBuilt_ = false;
  bool formsVolume_ = false;
  std::string stackReason_;
  int dims_[3] = {0, 0, 0};
  float spacing_[3] = {1.0f, 1.0f, 1.0f};
  float shear_[2] = {0.0f, 0.0f};
  ge::Mat4 matrix_;
  int pixelType_ = kPixelInt16;

  void* volume_ = nullptr;
  size_t volumeBytes_ = 0;

  std::vector<rzImageData*> phases_;  // retained; empty for a single phase
  int current_ = 0;
  rzImageData* head_ = nullptr;  // not retained: the head retains its phases
  uint64_t userData_ = 0;
  rzImageData* label_ = nullptr;  // retained
};

}  // namespace rzImageSDK
