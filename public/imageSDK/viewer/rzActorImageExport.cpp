// The image actor's region export: the visible rectangle of the shown slice cut out of every
// slice of the current orientation on a worker thread.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "public/imageSDK/viewer/rzActorImage.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzImagePlane.h"
#include "public/imageSDK/viewer/rzMemoryBudget.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyRunableThread.h"
#include "public/kyui/KyTimeFunctions.h"

namespace rzImageSDK {

namespace {

// A plane filter of the export's own that cuts without updating what feeds it: the reader
// and the data belong to the main thread's pipeline.
class ExportPlane : public rzImagePlane {
 public:
  // Two-step construction: the caller gets a plane holding one reference and must release it, or
  // null when init fails, in which case the half-built object is already gone.
  static ExportPlane* make() {
    auto* plane = new ExportPlane();
    if (plane->init()) return plane;
    plane->release();
    return nullptr;
  }
  // Runs the two filter stages by hand, in this order, for one index. The returned record is
  // borrowed from the plane's output, so the caller copies what it keeps before cutting again;
  // null means the output is empty.
  rzSlice* cut(int index) {
    setSliceIndex(index);
    executeInformation();
    executeData();
    rzImageData* out = getOutput();
    return out && out->getSliceCount() > 0 ? out->getSlice(0) : nullptr;
  }
};

// Everything the worker reads, taken on the main thread. The references are released on the
// main thread when the worker has ended.
struct ExportJob {
  rzActorImage* actor = nullptr;  // retained: the sender
  rzImageData* phase = nullptr;   // retained
  int orientation = 0;
  int slabMode = kSlabMean;
  float slabThickness = 1.0f;
  float windowWidth = 0.0f;
  float windowCenter = 0.0f;
  // Inclusive pixel box x0, y0, x1, y1, measured once on the shown slice and applied to each slice
  // that is cut.
  int box[4] = {0, 0, 0, 0};
  int key = 0;
  ge::Ref* keyObject = nullptr;
  std::string stamp;
};

void deleteSlice(void* slice) { delete static_cast<rzSlice*>(slice); }

// Walks the slices in index order and posts one piece for each usable one; a slice without loaded
// pixels, or without memory for its copy, is skipped and the walk goes on.
void exportWorker(void* argument) {
  auto* job = static_cast<ExportJob*>(argument);
  ExportPlane* plane = ExportPlane::make();
  if (!plane) return;
  plane->setPhaseInput(job->phase);
  plane->setOrientation(job->orientation);
  plane->setSlabMode(job->slabMode);
  plane->setSlabThickness(job->slabThickness);
  const int count = plane->getSliceCount();
  std::string name;
  for (int w = 0; w < count; ++w) {
    rzSlice* source = plane->cut(w);
    // The acquire load makes pixels written before the flag was set visible to this thread.
    if (!source || !source->pixels || !source->loaded.load(std::memory_order_acquire)) continue;
    rzSlice* piece = rzActorImage::cropSlice(*source, job->box);
    if (!piece) continue;
    // Position in this export, starting at 1, in place of the number copied with the source's
    // header.
    piece->instanceNumber = w + 1;
    piece->windowWidth = job->windowWidth;
    piece->windowCenter = job->windowCenter;
    // The first piece with a name lends it to those after it, so the exported set shares one name.
    if (name.empty())
      name = piece->name;
    else
      piece->name = name;
    // The notification owns the piece from here and frees it through deleteSlice. The worker drops
    // its own reference after posting.
    auto* data = new KyUI::KyNotificationData();
    data->setOwnedData(piece, deleteSlice);
    data->setString(job->stamp);
    // Derived from the index: of 40 slices, the first carries 39 and the last 0.
    data->setIntValue(count - 1 - w);
    data->setNotificationKey(job->key, job->keyObject);
    KyUI::KyNotificationCenter::getInstance()->postNotification(job->actor, kMsgRegionSlice,
                                                                data, nullptr, true);
    data->release();
  }
  plane->release();
}

// Balances the two retains made in exportRegion and frees the job, so nothing may use the job
// afterwards.
void finishExport(void* argument) {
  auto* job = static_cast<ExportJob*>(argument);
  job->phase->release();
  job->actor->release();
  delete job;
}

}  // namespace

// The box must be non-empty and lie within the source, as regionBox leaves it; nothing is checked
// here.
rzSlice* rzActorImage::cropSlice(const rzSlice& source, const int box[4]) {
  // Both ends are included: box 10, 20, 109, 69 gives 100 columns and 50 rows.
  const int columns = box[2] - box[0] + 1, rows = box[3] - box[1] + 1;
  const size_t pixelBytes =
      static_cast<size_t>(rzSlice::bytesPerSample(source.pixelType)) * source.components;
  const size_t rowBytes = pixelBytes * columns;
  auto piece = std::make_unique<rzSlice>();
  piece->copyHeader(source);
  piece->frames = 1;
  piece->columns = columns;
  piece->rows = rows;
  // Multiplying on the right moves the origin along the slice's own axes: with 0.5 spacing and x0
  // = 10, it shifts 5 along the row direction. Directions stay unchanged.
  ge::Mat4 shift;
  ge::Mat4::createTranslation(box[0] * source.spacingX, box[1] * source.spacingY, 0, &shift);
  piece->matrix = source.matrix * shift;
  piece->ownedBytes = rowBytes * rows;
  piece->pixels = memoryBudget::allocate(piece->ownedBytes, false);
  if (!piece->pixels) return nullptr;
  piece->ownsPixels = true;
  const auto* from = static_cast<const unsigned char*>(source.pixels);
  auto* to = static_cast<unsigned char*>(piece->pixels);
  // Source rows are wider than the piece's, so each is copied separately. For a 512-column source
  // and box start 10, 20, copying begins at pixel 20 * 512 + 10 = 10250.
  for (int r = 0; r < rows; ++r)
    std::memcpy(to + r * rowBytes,
                from + (static_cast<size_t>(box[1] + r) * source.columns + box[0]) * pixelBytes,
                rowBytes);
  piece->loaded.store(true, std::memory_order_release);
  return piece.release();
}

// Takes the corners in any order and yields the upright box enclosing them in slice axes; distance
// from the plane is ignored.
bool rzActorImage::regionBox(const rzSlice& slice, const ge::Vec3 corners[4], int box[4]) {
  const ge::Mat4 toSlice = slice.matrix.getInversed();
  int x0 = 99999, y0 = 99999, x1 = -9999, y1 = -9999;
  for (int i = 0; i < 4; ++i) {
    ge::Vec3 p;
    toSlice.transformPoint(corners[i], &p);
    // The cast truncates toward zero: 12.9 becomes 12 and -0.6 becomes 0.
    const int x = static_cast<int>(p.x / slice.spacingX);
    const int y = static_cast<int>(p.y / slice.spacingY);
    x0 = std::min(x0, x), y0 = std::min(y0, y);
    x1 = std::max(x1, x), y1 = std::max(y1, y);
  }
  box[0] = std::max(x0, 0);
  box[1] = std::max(y0, 0);
  box[2] = std::min(x1, slice.columns - 1);
  box[3] = std::min(y1, slice.rows - 1);
  // Clamping leaves a missed slice inverted: x from 600 to 700 on 512 columns gives 600 to 511. A
  // single pixel still counts.
  return box[2] >= box[0] && box[3] >= box[1];
}

bool rzActorImage::exportRegion(const ge::Vec3& p0, const ge::Vec3& p1, const ge::Vec3& p2,
                                const ge::Vec3& p3) {
  if (!reformatting_ || !currentPhase()) return false;
  rzSlice* shown = getDisplayedSlice();
  if (!shown) return false;
  const ge::Vec3 corners[4] = {p0, p1, p2, p3};
  // Until the thread is about to start, the unique pointer frees the job on an early return.
  auto job = std::make_unique<ExportJob>();
  if (!regionBox(*shown, corners, job->box)) return false;
  job->actor = this;
  job->phase = currentPhase();
  job->orientation = orientation_;
  job->slabMode = slabMode_;
  job->slabThickness = slabThickness_;
  getWindowF(&job->windowWidth, &job->windowCenter);
  job->key = getNotificationKey();
  job->keyObject = getNotificationKeyObject();
  job->stamp = KyUI::getTimeStampString();
  // Retained only after the last early return and before the thread starts, so a refused export
  // leaves no references and a running one keeps the actor and data alive.
  retain();
  job->phase->retain();
  ExportJob* running = job.release();
  KyUI::KyRunableThread::createWithCallback(exportWorker, running, running, nullptr,
                                            finishExport);
  return true;
}

}  // namespace rzImageSDK
