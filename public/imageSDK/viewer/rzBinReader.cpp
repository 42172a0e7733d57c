/*
 * Turns a folder's cache file into slice records and fills those slices with pixels, either read
 * back from one pixel file or decoded slice by slice on worker threads. Control runs from
 * setFileName, which reads the cache, through executeInformation, which builds the outputs, to
 * executeData, which tries loadRaw first and otherwise fills a queue and starts the threads.
 * Workers take indices from the queue, decode, and report through finishSlice; the call that
 * completes the last slice also writes the pixel file and announces the series. The queue, the
 * counters and the priority requests are shared under mutex_, while slices_ and sliceStack_ stay
 * fixed as long as threads run, so stopThreads has to come before any change to them.
 */
#include "public/imageSDK/viewer/rzBinReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "engine/base/Log.h"
#include "engine/platform/FileUtils.h"
#include "public/dcmtk/app/dcmReader.h"
#include "public/dcmtk/app/dcmReaderLanguage.h"
#include "public/imageSDK/viewer/rzCacheFile.h"
#include "public/imageSDK/viewer/rzDcmScan.h"
#include "public/imageSDK/viewer/rzDcmSliceIO.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzMemoryBudget.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"

namespace rzImageSDK {
namespace {

// The array is zero-padded to 16 bytes, and the padding is written and compared along with the
// text.
constexpr char kRawMagic[16] = "RZImage.raw";
// Also covers hardware_concurrency returning 0, which it may do when the core count is unknown.
constexpr unsigned kMinLoadingThreads = 4;
constexpr size_t kRawReadPiece = static_cast<size_t>(4) << 20;

// Reads at an explicit offset and leaves the descriptor's own position alone, so several threads
// can share one fd. Short reads are continued and EINTR is retried; reaching the end of the file
// before size bytes counts as failure.
bool preadAll(int fd, void* bytes, size_t size, off_t offset) {
  auto* p = static_cast<unsigned char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// Carries the hash as a pointer-sized number that must not be dereferenced. Where pointers have 32
// bits, only the low half of the hash survives.
void* hashPointer(uint64_t value) { return reinterpret_cast<void*>(static_cast<uintptr_t>(value)); }

}  // namespace

rzBinReader* rzBinReader::create() {
  rzBinReader* reader = new rzBinReader();
  if (!reader->init()) {
    reader->release();
    return nullptr;
  }
  return reader;
}

rzBinReader::rzBinReader() : contents_(std::make_unique<cache::Contents>()) {}

// The call is qualified because virtual dispatch no longer reaches derived classes here. It joins
// the threads before the members they use are destroyed.
rzBinReader::~rzBinReader() { rzBinReader::clear(); }

// Threads are joined first because they hold pointers into slices_ and outputs_. The release loop
// starts at 1: entry 0 is the base class's output_, for which this class holds no reference of its
// own.
void rzBinReader::clear() {
  stopThreads();
  for (size_t i = 1; i < outputs_.size(); ++i) {
    outputs_[i]->setProducer(nullptr);
    outputs_[i]->release();
  }
  outputs_.clear();
  slices_.clear();
  sliceStack_.clear();
  rzImageFilter::clear();
}

uint64_t rzBinReader::fileHash(const std::string& fileName) { return rzSlice::hashName(fileName); }

rzImageData* rzBinReader::getSeriesOutput(int index) {
  if (index < 0 || index >= static_cast<int>(outputs_.size())) return nullptr;
  return outputs_[index];
}

// Stops a running load before contents_ is replaced, since writeRaw reads contents_->payloadHash
// on a loading thread. The outputs keep their old slices until the next information pass.
void rzBinReader::setFileName(const std::string& folder, const std::string& cachePath) {
  stopThreads();
  folder_ = folder;
  cachePath_ = cachePath;
  rawPath_ = rzDcmScan::rawPathFor(folder);
  error_.clear();
  valid_ = !cachePath.empty() && cache::read(cachePath, *contents_, error_);
  if (!valid_) {
    // cache::read sets a text on every failure, so an empty error here means that the path itself
    // was empty. The contents are then reset because a failed read can leave some stacks filled
    // in.
    if (error_.empty()) error_ = "no cache path";
    *contents_ = cache::Contents();
  }
  allLoaded_.store(false);
  markModified();
}

// Matches the number of outputs to the cached stacks and rebuilds their slice records; no pixels
// are loaded here. With an invalid cache the stack count is 0, which leaves one output with no
// slices.
void rzBinReader::executeInformation() {
  stopThreads();
  slices_.clear();
  sliceStack_.clear();
  allLoaded_.store(false);
  failed_.store(0);
  if (outputs_.empty() && output_) outputs_.push_back(output_);
  const size_t stacks = valid_ ? contents_->stacks.size() : 0;
  // The lower bound of 1 keeps output_ in place: going from 3 stacks to 1, or to 0, releases
  // outputs 2 and 1 and leaves entry 0.
  while (outputs_.size() > std::max<size_t>(stacks, 1)) {
    outputs_.back()->setProducer(nullptr);
    outputs_.back()->release();
    outputs_.pop_back();
  }
  while (outputs_.size() < stacks) {
    rzImageData* data = rzImageData::create();
    // A failed creation leaves fewer outputs than stacks, which is why the filling loop below
    // checks both limits.
    if (!data) break;
    data->setProducer(this);
    outputs_.push_back(data);
  }
  for (rzImageData* data : outputs_) data->removeAllSlices();
  for (size_t s = 0; s < stacks && s < outputs_.size(); ++s) {
    const cache::Stack& stack = contents_->stacks[s];
    rzImageData* data = outputs_[s];
    for (const cache::Entry& e : stack.slices)
      cache::fromRecord(e.record, e.name, *data->addSlice());
    data->setUserData(stack.userData);
    data->buildGeometry();
  }
}

// Flattens the slices of all outputs into one list, then fills them from the pixel file or hands
// them to loading threads. On the threaded path it returns while decoding is still going on.
void rzBinReader::executeData() {
  stopThreads();
  // Adopted pixels serve this pass only.
  auto dropAdopted = [this] {
    adoptedName_.clear();
    adoptedPixels_.clear();
    adoptedPixels_.shrink_to_fit();
  };
  if (!valid_) return dropAdopted();
  slices_.clear();
  sliceStack_.clear();
  // slices_ holds the stacks one after another, and stackTotals_ gives the length of each run.
  // Stacks of 3 and 2 slices give sliceStack_ 0, 0, 0, 1, 1 and totals 3, 2; writeRaw and loadRaw
  // step through the list by these totals.
  stackTotals_.assign(outputs_.size(), 0);
  for (size_t s = 0; s < outputs_.size(); ++s) {
    rzImageData* data = outputs_[s];
    const int n = data->getSliceCount();
    for (int k = 0; k < n; ++k) {
      slices_.push_back(data->getSliceInfo(k));
      sliceStack_.push_back(static_cast<int>(s));
    }
    stackTotals_[s] = n;
    if (data->formsVolume()) data->allocateVolume();  // 2039 when it does not fit
  }
  if (slices_.empty()) return dropAdopted();

  // No worker starts on this path, so the completion messages are posted from here; 1 of 1 gives
  // each series a progress of 1.0.
  if (loadRaw()) {
    dropAdopted();
    for (size_t s = 0; s < outputs_.size(); ++s) postProgress(static_cast<int>(s), 1, 1);
    postSeriesLoaded();
    return;
  }

  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
    // Neighbours in the queue lie in different huge pages of their volume, so the threads
    // fault in (and the system zeroes) different pages at once instead of waiting on one:
    // with m slices to a huge page, slices 0, m, 2m, ... first, then 1, m + 1, ...
    size_t first = 0;
    for (size_t s = 0; s < outputs_.size(); ++s) {
      const size_t n = static_cast<size_t>(stackTotals_[s]);
      // The test on n matters for an empty stack at the end, where first equals slices_.size() and
      // indexing would run past the list.
      const size_t sliceBytes = n ? slices_[first]->pixelBytes() : 0;
      const size_t m = outputs_[s]->getVolumeBuffer() && sliceBytes
                           ? std::max<size_t>(1, memoryBudget::kHugePage / sliceBytes)
                           : 1;
      // With 4 slices to a huge page, a stack of 10 is queued as 0, 4, 8, 1, 5, 9, 2, 6, 3, 7.
      // When a slice is as large as a huge page or larger, m is 1 and the order is plain.
      for (size_t j = 0; j < m; ++j)
        for (size_t k = j; k < n; k += m) queue_.push_back(first + k);
      first += n;
    }
    // Files asked for before loading started go first.
    for (auto p = priorities_.rbegin(); p != priorities_.rend(); ++p) {
      // The requests are walked from newest to oldest and each match is pushed to the front, so
      // the oldest request ends up first: A then B gives a queue starting A, B.
      auto it = std::find_if(queue_.begin(), queue_.end(),
                             [&](size_t i) { return slices_[i]->fileHash == p->hash; });
      if (it != queue_.end()) {
        const size_t index = *it;
        queue_.erase(it);
        queue_.push_front(index);
      }
    }
    stackDone_.assign(outputs_.size(), 0);
    // Starting at -1 lets the first finished slice post even when its share rounds down to 0
    // percent, as 1 of 300 does.
    stackPercent_.assign(outputs_.size(), -1);
    done_ = 0;
    stop_ = false;
    loading_.store(true);
  }
  // Has to follow the queue and counter setup, because it removes an index from the queue and
  // counts a finished slice. It has to precede the threads so that none of them can pick up the
  // same slice.
  takeAdoptedSlice();
  const unsigned cores = std::max(kMinLoadingThreads, std::thread::hardware_concurrency());
  // No more threads than slices: 3 slices on 16 cores start 3 threads.
  const size_t count = std::min<size_t>(cores, slices_.size());
  // The threads wait on the lock until all are made: a thread started while the first
  // ones fault in the volume's pages waits for them inside the system.
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t t = 0; t < count; ++t) threads_.emplace_back([this] { loadingThread(); });
}

// Only stores the pixels; a second call replaces the first. Nothing is checked against the series
// until takeAdoptedSlice runs in the data pass.
void rzBinReader::adoptDecodedSlice(const std::string& fileName, int pixelType,
                                    std::vector<uint8_t> pixels) {
  adoptedName_ = fileName;
  adoptedType_ = pixelType;
  adoptedPixels_ = std::move(pixels);
}

void rzBinReader::takeAdoptedSlice() {
  // Moving into locals frees the pixels on every way out and makes the adoption a single use. The
  // members are then reset explicitly, since a moved-from string has no guaranteed content.
  const std::string name = std::move(adoptedName_);
  const std::vector<uint8_t> pixels = std::move(adoptedPixels_);
  adoptedName_.clear();
  adoptedPixels_ = std::vector<uint8_t>();
  if (name.empty() || pixels.empty()) return;
  const uint64_t hash = rzSlice::hashName(name);
  for (size_t i = 0; i < slices_.size(); ++i) {
    rzSlice* slice = slices_[i];
    // The hash rejects most slices cheaply, and the name comparison rules out two names that share
    // a hash.
    if (slice->fileHash != hash || slice->name != name) continue;
    // Allocation comes last in the test, so a slice whose type or size differs gets no memory
    // here. It stays in the queue and is decoded like the others.
    if (slice->pixelType != adoptedType_ || slice->pixelBytes() != pixels.size() ||
        !outputs_[sliceStack_[i]]->allocateSlicePixels(slice))
      return;  // decoded as the series holds it, by the loading threads
    std::memcpy(slice->pixels, pixels.data(), pixels.size());
    // The release store publishes the copied pixels before the flag: a thread that sees loaded
    // with an acquire load also sees the pixels.
    slice->loaded.store(true, std::memory_order_release);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // If the index stayed queued, a worker would decode the slice again and finishSlice would
      // count it twice.
      queue_.erase(std::remove(queue_.begin(), queue_.end(), i), queue_.end());
    }
    finishSlice(slice, sliceStack_[i]);
    return;
  }
}

// Drops the waiting slices, but lets each worker finish the one it is on, so this can block for a
// decode or for the writing of the pixel file. The join happens outside the lock because workers
// need mutex_ to finish. It must not be called from a loading thread, which would join itself.
// Calling it with no threads running is harmless, and unanswered priority requests are kept for
// the next load.
void rzBinReader::stopThreads() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    queue_.clear();
  }
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = false;
  loading_.store(false);
  idle_.notify_all();
}

void rzBinReader::loadingThread() {
  // Each thread has its own reader and reuses it for all the slices it takes, so decoding needs no
  // lock.
  dcmSDK::dcmReader reader;
  reader.convertNames = dcmSDK::readerNameConversion();
  std::string why;
  for (;;) {
    size_t index;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // An empty queue is final: once the threads run, prioritizeFile reorders the queue but adds
      // nothing to it.
      if (stop_ || queue_.empty()) return;
      index = queue_.front();
      queue_.pop_front();
    }
    // Popping the index under the lock makes this thread the only one to write this slice's
    // pixels.
    rzSlice* slice = slices_[index];
    const int stack = sliceStack_[index];
    why.clear();
    // A slice outside a volume takes its memory only once its file has given its values.
    rzImageData* data = outputs_[stack];
    bool written = false;
    const bool ok = decodeSlicePixels(
        reader, *slice, why, [data](rzSlice& s) { return data->allocateSlicePixels(&s); },
        &written);
    if (ok) {
      slice->loaded.store(true, std::memory_order_release);
    } else {
      // What a broken file left half-written goes. Pages the attempt did not write are
      // left alone: they are zero and, in a fresh mapping, not even there yet.
      if (written && slice->pixels) std::memset(slice->pixels, 0, slice->pixelBytes());
      // A failed slice still goes through finishSlice below. Without that the count would not
      // reach the total and the load would not complete.
      slice->failed.store(true);
      failed_.fetch_add(1);
      ge::log("cannot decode %s: %s", slice->name.c_str(), why.c_str());
      postBareMessage(kMsgSliceFailed);
    }
    finishSlice(slice, stack);
  }
}

// Does the bookkeeping for one loaded or failed slice, and the closing work when it is the last.
// Messages are collected under the lock and posted after it, because a handler that runs at once
// may call prioritizeFile, which takes the same non-recursive mutex.
void rzBinReader::finishSlice(rzSlice* slice, int stack) {
  std::vector<int> requesters;
  bool last = false;
  bool progress = false;
  int done = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    done = ++stackDone_[stack];
    // Several requests may name the same file; all of them are answered and removed in this pass.
    for (auto it = priorities_.begin(); it != priorities_.end();) {
      if (it->hash == slice->fileHash) {
        requesters.push_back(it->requesterId);
        it = priorities_.erase(it);
      } else {
        ++it;
      }
    }
    // done_ grows by one per slice under the lock, so exactly one call of a load sees the total
    // and does the closing work.
    last = done_ == slices_.size();
    // The widening keeps done * 100 from overflowing an int. Posting only when the whole percent
    // rises limits a series to 101 messages: with 1000 slices, 250 to 259 all give 25 and just the
    // first to arrive posts.
    const int percent = static_cast<int>(static_cast<long long>(done) * 100 / stackTotals_[stack]);
    if (percent > stackPercent_[stack]) {
      stackPercent_[stack] = percent;
      progress = true;
    }
  }
  KyUI::KyNotificationCenter* centre = KyUI::KyNotificationCenter::getInstance();
  for (int id : requesters) {
    auto* data = new KyUI::KyNotificationData();
    data->setData(hashPointer(slice->fileHash));
    centre->postNotificationToScope(nullptr, kMsgPriorityFileLoaded, data, id, true);
    data->release();
  }
  if (progress) postProgress(stack, done, stackTotals_[stack]);
  if (!last) return;

  // Set before the pixel file is written, so for a while allSlicesLoaded() is true and isLoading()
  // is true as well.
  allLoaded_.store(true);
  // Only fully decoded series go to the pixel file; otherwise the next opening decodes
  // (and reports) again.
  if (failed_.load() == 0 && !writeRaw()) ge::log("cannot write %s", rawPath_.c_str());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    loading_.store(false);
    idle_.notify_all();
  }
  // Comes after loading_ is cleared, so a listener that asks isLoading() no longer finds this load
  // running.
  postSeriesLoaded();
}

void rzBinReader::postProgress(int stack, int done, int total) {
  auto* data = new KyUI::KyNotificationData();
  // A total of 0 is reported as complete instead of dividing by it.
  data->setFloatValue(total > 0 ? static_cast<float>(done) / total : 1.0f);
  data->setData(hashPointer(outputs_[stack]->getUserData()));
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, kMsgLoadProgress, data,
                                                              nullptr, true);
  data->release();
}

void rzBinReader::postSeriesLoaded() {
  auto* data = new KyUI::KyNotificationData();
  data->setNotificationKey(getNotificationKey(), getNotificationKeyObject());
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, kMsgSeriesLoaded, data,
                                                              nullptr, false);
  data->release();
}

// Writes a header and then the pixels in slices_ order, with no index or padding; loadRaw finds
// each block by walking the same list. It runs when every slice is finished, so the pixels can be
// read without the lock.
bool rzBinReader::writeRaw() {
  if (rawPath_.empty()) return false;
  uint64_t total = 0;
  for (const rzSlice* s : slices_) total += s->pixelBytes();
  cache::RawHeader h{};
  std::memcpy(h.magic, kRawMagic, sizeof kRawMagic);
  h.version = cache::kVersion;
  h.headerSize = cache::kRawHeaderSize;
  // Ties the pixels to one cache: when the cache's payload changes, its hash differs and loadRaw
  // refuses this file.
  h.cacheHash = contents_->payloadHash;
  h.pixelBytes = total;
  // Must be filled in last, because it covers all the header bytes in front of it.
  h.headerHash = cache::headerChecksum(&h, offsetof(cache::RawHeader, headerHash));

  ge::FileUtils::getInstance()->createDirectory(rzDcmScan::getCacheFolder());
  cache::AtomicWriter out;
  // The pixels follow directly after sizeof h bytes while loadRaw starts at kRawHeaderSize, so the
  // two sizes must agree. Any early return destroys the writer, which deletes the temporary file.
  if (!out.open(rawPath_) || !out.write(&h, sizeof h)) return false;
  bool hooked = false;
  size_t i = 0;
  while (i < slices_.size()) {
    const int stack = sliceStack_[i];
    rzImageData* data = outputs_[stack];
    if (void* volume = data->getVolumeBuffer()) {
      // One write covers the whole stack, which relies on its slices lying one after another in
      // the volume with equal sizes. A stack of 100 moves i forward by 100.
      const size_t bytes = slices_[i]->pixelBytes() * stackTotals_[stack];
      if (!out.write(volume, bytes)) return false;
      i += stackTotals_[stack];
    } else {
      const rzSlice* s = slices_[i];
      if (!s->pixels || !out.write(s->pixels, s->pixelBytes())) return false;
      ++i;
    }
    if (!hooked) {
      hooked = true;
      cache::runMidWriteHook();
    }
  }
  return out.commit();
}

// Checks the pixel file against the cache, gets memory, reads in parallel and marks the slices
// loaded only at the end. A false result lets executeData go on to decode the files.
bool rzBinReader::loadRaw() {
  if (!valid_ || loading_.load() || rawPath_.empty()) return false;
  if (slices_.empty()) {
    // Not updated yet: gather the records as the data pass would.
    stackTotals_.assign(outputs_.size(), 0);
    for (size_t s = 0; s < outputs_.size(); ++s) {
      const int n = outputs_[s]->getSliceCount();
      for (int k = 0; k < n; ++k) {
        slices_.push_back(outputs_[s]->getSliceInfo(k));
        sliceStack_.push_back(static_cast<int>(s));
      }
      stackTotals_[s] = n;
    }
  }
  if (slices_.empty()) return false;
  const int fd = ::open(rawPath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint64_t total = 0;
  for (const rzSlice* s : slices_) total += s->pixelBytes();
  cache::RawHeader h;
  struct stat st;
  // The checks run left to right, so nothing in the header is used until its bytes are read. The
  // file size must match exactly, which turns away a cut-off or overlong file before memory is
  // asked for.
  bool ok = preadAll(fd, &h, sizeof h, 0) &&
            std::memcmp(h.magic, kRawMagic, sizeof kRawMagic) == 0 &&
            h.version == cache::kVersion && h.headerSize == cache::kRawHeaderSize &&
            h.headerHash == cache::headerChecksum(&h, offsetof(cache::RawHeader, headerHash)) &&
            h.cacheHash == contents_->payloadHash && h.pixelBytes == total && fstat(fd, &st) == 0 &&
            static_cast<uint64_t>(st.st_size) == cache::kRawHeaderSize + total;
  if (ok) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    for (size_t s = 0; ok && s < outputs_.size(); ++s) ok = outputs_[s]->allocateVolume();
  }
  // The byte ranges of the file and where they go, read by several threads at once: one
  // thread alone cannot fill fresh memory as fast as the page cache hands it out.
  struct Segment {
    void* to;
    size_t bytes;
    off_t from;
  };
  std::vector<Segment> segments;
  off_t offset = cache::kRawHeaderSize;
  size_t i = 0;
  // Takes the same steps as writeRaw, so each offset is the sum of the blocks before it. A change
  // to one walk needs the same change in the other.
  while (ok && i < slices_.size()) {
    const int stack = sliceStack_[i];
    rzImageData* data = outputs_[stack];
    if (void* volume = data->getVolumeBuffer()) {
      const size_t bytes = slices_[i]->pixelBytes() * stackTotals_[stack];
      segments.push_back({volume, bytes, offset});
      offset += static_cast<off_t>(bytes);
      i += stackTotals_[stack];
    } else {
      rzSlice* s = slices_[i];
      ok = data->allocateSlicePixels(s);
      // After a failed allocation this entry is still added but not read, because ok keeps the
      // reading threads from starting.
      segments.push_back({s->pixels, s->pixelBytes(), offset});
      offset += static_cast<off_t>(s->pixelBytes());
      ++i;
    }
  }
  std::vector<Segment> pieces;
  // Splits large blocks so the threads share the work evenly: a 10 MiB volume becomes pieces of 4,
  // 4 and 2 MiB.
  for (const Segment& g : segments)
    for (size_t done = 0; done < g.bytes; done += kRawReadPiece)
      pieces.push_back({static_cast<unsigned char*>(g.to) + done,
                        std::min(kRawReadPiece, g.bytes - done),
                        g.from + static_cast<off_t>(done)});
  std::atomic<size_t> next{0};
  std::atomic<bool> readOk{true};
  auto readPieces = [&] {
    // The atomic counter hands each piece to one thread. After a failed read the others stop
    // before starting another piece.
    for (size_t p = next++; p < pieces.size() && readOk.load(); p = next++)
      if (!preadAll(fd, pieces[p].to, pieces[p].bytes, pieces[p].from)) readOk.store(false);
  };
  if (ok) {
    // Only these threads touch the fresh pages, the caller's thread waits.
    const unsigned cores = std::max(kMinLoadingThreads, std::thread::hardware_concurrency());
    std::vector<std::thread> readers;
    for (size_t t = 0; t < std::min<size_t>(cores, pieces.size()); ++t)
      readers.emplace_back(readPieces);
    for (std::thread& t : readers) t.join();
    ok = readOk.load();
  }
  ::close(fd);
  // No flag has been set by this call at this point, so a partial read marks nothing as loaded.
  if (!ok) return false;
  // The readers are joined by now, so all pixels are in place before the first flag is set.
  // Failures left from an earlier attempt are cleared.
  for (rzSlice* s : slices_) {
    s->failed.store(false);
    s->loaded.store(true, std::memory_order_release);
  }
  allLoaded_.store(true);
  return true;
}

// Answers at once when the file is finished; otherwise it moves the file forward and records the
// request. A null requester is recorded with id 0.
void rzBinReader::prioritizeFile(ge::Ref* requester, const std::string& fileName) {
  const uint64_t hash = fileHash(fileName);
  const int id = requester ? requester->getObjectID() : 0;
  bool finished = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A failed slice counts as finished too, so its requester is not left waiting. Workers set
    // these flags before finishSlice takes this mutex, so a slice seen as unfinished here will
    // still find the request recorded below.
    for (const rzSlice* s : slices_)
      if (s->fileHash == hash && s->name == fileName && (s->loaded.load() || s->failed.load()))
        finished = true;
    if (!finished) {
      auto it = std::find_if(queue_.begin(), queue_.end(),
                             [&](size_t i) { return slices_[i]->name == fileName; });
      if (it != queue_.end()) {
        const size_t index = *it;
        queue_.erase(it);
        queue_.push_front(index);
      }
      // Recorded even when the file is not in the queue: it may be in the middle of decoding, or
      // loading may not have started yet.
      priorities_.push_back({id, hash});
    }
  }
  if (finished) {
    auto* data = new KyUI::KyNotificationData();
    data->setData(hashPointer(hash));
    KyUI::KyNotificationCenter::getInstance()->postNotificationToScope(
        nullptr, kMsgPriorityFileLoaded, data, id, true);
    data->release();
  }
}

bool rzBinReader::TEST_waitUntilIdle(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns at once when nothing is loading. loading_ is changed under mutex_, so a change cannot
  // slip in between the test and the wait.
  return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [this] { return !loading_.load(); });
}

}  // namespace rzImageSDK
