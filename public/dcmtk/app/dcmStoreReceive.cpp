// The data set of a C-STORE request, received within a budget: the library's parser takes
// a few hundred bytes for every element and item it builds, so a data set made of small
// ones (a sequence of empty items costs 8 bytes each on the wire) would take gigabytes.
// Its bytes are walked as they arrive, counting elements and items without building them;
// a chunk is handed to the parser only once the count is within the budget, so the data
// set never holds more than the budget allows. A refused data set is freed and the rest
// of its bytes are read and dropped.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcistrmb.h"
#include "dcmtk/dcmdata/dcpixel.h"
#include "dcmtk/dcmdata/dcpixseq.h"
#include "dcmtk/dcmdata/dcstack.h"
#include "dcmtk/dcmdata/dcostrma.h"
#include "dcmtk/dcmnet/dimse.h"
#include "public/dcmtk/app/dcmParseScope.h"
#include "public/dcmtk/app/dcmStorageInternal.h"

namespace dcmSDK {
namespace storage {
namespace {

constexpr uint32_t kUndefinedLength = 0xffffffffu;

uint16_t read16(const uint8_t* p, bool bigEndian) {
  return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1])
                   : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t read32(const uint8_t* p, bool bigEndian) {
  return bigEndian ? static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                         static_cast<uint32_t>(p[2]) << 8 | p[3]
                   : static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
                         static_cast<uint32_t>(p[1]) << 8 | p[0];
}

bool isUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }

// Explicit VRs with a 2-byte length; the library reads any other name of two capital
// letters with a 4-byte length after two reserved bytes.
bool hasLongLength(const uint8_t* vr) {
  static const char kShort[] = "AEASATCSDADSDTFLFDISLOLTPNSHSLSSSTTMUIULUS";
  if (!isUpper(vr[0]) || !isUpper(vr[1])) return false;
  for (const char* p = kShort; *p != '\0'; p += 2)
    if (vr[0] == p[0] && vr[1] == p[1]) return false;
  return true;
}

std::atomic<uint64_t> g_heldNodes{0};

}  // namespace

NodeReservation::~NodeReservation() { g_heldNodes.fetch_sub(held_); }

bool NodeReservation::growTo(uint64_t nodes, uint64_t cap) {
  if (nodes <= held_) return true;
  const uint64_t more = nodes - held_;
  uint64_t held = g_heldNodes.load();
  do {
    if (held + more > cap) return false;
  } while (!g_heldNodes.compare_exchange_weak(held, held + more));
  held_ = nodes;
  return true;
}

DataSetBudget::DataSetBudget(E_TransferSyntax xfer, const DataSetLimits& limits,
                             NodeReservation* reservation)
    : limits_(limits), reservation_(reservation) {
  const DcmXfer x(xfer);
  top_.explicitVR = x.isExplicitVR();
  top_.bigEndian = x.getByteOrder() == EBO_BigEndian;
  deflated_ = xfer == EXS_DeflatedLittleEndianExplicit;
  if (deflated_) {
    zstream_ = new z_stream();
    if (inflateInit2(static_cast<z_stream*>(zstream_), -MAX_WBITS) != Z_OK) {
      delete static_cast<z_stream*>(zstream_);
      zstream_ = nullptr;
      inflateBroken_ = true;
    }
  }
}

DataSetBudget::~DataSetBudget() {
  if (zstream_ != nullptr) {
    inflateEnd(static_cast<z_stream*>(zstream_));
    delete static_cast<z_stream*>(zstream_);
  }
}

uint64_t DataSetBudget::nodes() const { return nodes_ + lostBytes_ / 8; }

bool DataSetBudget::feed(const void* data, size_t n) {
  if (refusal_ != nullptr) return false;
  received_ += n;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (!deflated_) return scan(p, n);
  // Inflated as the library will inflate it; data it cannot inflate it refuses as well.
  if (inflateBroken_) return true;
  z_stream* z = static_cast<z_stream*>(zstream_);
  z->next_in = const_cast<Bytef*>(p);
  z->avail_in = static_cast<uInt>(n);
  uint8_t out[16 * 1024];
  while (z->avail_in > 0) {
    z->next_out = out;
    z->avail_out = sizeof out;
    const int status = inflate(z, Z_NO_FLUSH);
    if (!scan(out, sizeof out - z->avail_out)) return false;
    if (status != Z_OK) {  // the end of the stream, or data the library cannot inflate
      inflateBroken_ = true;
      break;
    }
  }
  return true;
}

bool DataSetBudget::refuse(const char* why) {
  refusal_ = why;
  return false;
}

bool DataSetBudget::withinBudget() {
  const uint64_t allowed =
      std::min(limits_.maxNodes, limits_.freeNodes + decoded_ / limits_.bytesPerNode);
  if (nodes() > allowed) return refuse("more elements and items than its size allows");
  if (reservation_ != nullptr && !reservation_->growTo(nodes(), limits_.processNodes))
    return refuse("the server holds too many elements and items at once");
  if (deflated_ && decoded_ > limits_.inflateFree + limits_.inflateRatio * received_)
    return refuse("inflates beyond its bound");
  return true;
}

bool DataSetBudget::scan(const uint8_t* p, size_t n) {
  decoded_ += n;
  while (n > 0) {
    if (lost_) {
      // Whatever the parser makes of these bytes, each element or item takes 8 of them.
      lostBytes_ += n;
      break;
    }
    if (skip_ > 0) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(skip_, n));
      skip_ -= take;
      offset_ += take;
      p += take;
      n -= take;
      continue;
    }
    if (have_ == 0) closeEnded();
    const size_t take = std::min(need_ - have_, n);
    memcpy(header_ + have_, p, take);
    have_ += take;
    offset_ += take;
    p += take;
    n -= take;
    if (have_ < need_) break;
    if (!onHeader()) return false;
  }
  return withinBudget();
}

void DataSetBudget::closeEnded() {
  while (!levels_.empty() && !levels_.back().undefined && offset_ >= levels_.back().end) pop();
}

void DataSetBudget::pop() {
  if (!levels_.back().item && !levels_.back().fragments) --sequences_;
  levels_.pop_back();
}

bool DataSetBudget::push(uint32_t length, bool item, bool fragments, Syntax syntax,
                         uint64_t valueStart) {
  const bool undefined = length == kUndefinedLength;
  levels_.push_back(Level{undefined ? 0 : valueStart + length, undefined, item, fragments, syntax});
  if (!item && !fragments) ++sequences_;
  if (sequences_ > limits_.maxNesting ||
      levels_.size() > 2 * static_cast<size_t>(limits_.maxNesting) + 2)
    return refuse("sequences nested too deep");
  return true;
}

void DataSetBudget::closeThrough(bool item) {
  size_t i = levels_.size();
  while (i > 0 && !(levels_[i - 1].undefined && levels_[i - 1].item == item &&
                    !levels_[i - 1].fragments))
    --i;
  if (i == 0) return;  // a stray delimiter
  while (levels_.size() >= i) pop();
}

void DataSetBudget::startHeader() {
  have_ = 0;
  need_ = 8;
  state_ = State::Header;
}

bool DataSetBudget::onHeader() {
  const Syntax syntax = levels_.empty() ? top_ : levels_.back().syntax;
  if (state_ == State::Peek) {
    // The first 4 bytes of a value that may hold items: an item tag makes it a sequence.
    const bool item = read16(header_, peekSyntax_.bigEndian) == 0xfffe &&
                      read16(header_ + 2, peekSyntax_.bigEndian) == 0xe000;
    if (!item) {
      skip_ = peekLength_ - 4;
      startHeader();
      return true;
    }
    if (!push(peekLength_, false, false, peekSyntax_, offset_ - 4)) return false;
    have_ = 4;  // they begin the first item's header
    need_ = 8;
    state_ = State::Header;
    return true;
  }
  const uint16_t group = read16(header_, syntax.bigEndian);
  const uint16_t element = read16(header_ + 2, syntax.bigEndian);
  uint8_t vr[2] = {0, 0};
  uint32_t length = 0;
  if (state_ == State::LongLength) {
    vr[0] = header_[4];
    vr[1] = header_[5];
    length = read32(header_ + 8, syntax.bigEndian);
  } else if (group == 0xfffe || !syntax.explicitVR) {
    length = read32(header_ + 4, syntax.bigEndian);
  } else if (hasLongLength(header_ + 4)) {
    need_ = 12;
    state_ = State::LongLength;
    return true;
  } else {
    vr[0] = header_[4];
    vr[1] = header_[5];
    length = read16(header_ + 6, syntax.bigEndian);
  }
  const uint64_t headerStart = offset_ - (state_ == State::LongLength ? 12 : 8);
  startHeader();
  // A header that begins inside an item or sequence of defined length and ends past it
  // is no element: the parser would read its length from the bytes that follow (a value
  // that merely runs long, as some writers make them, is read as the library reads it).
  if (!levels_.empty() && !levels_.back().undefined && headerStart < levels_.back().end &&
      offset_ > levels_.back().end)
    return refuse("an element header runs past the end of its item");

  if (!levels_.empty() && levels_.back().fragments) {
    // Encapsulated pixel data: items of defined length up to the sequence delimiter.
    if (group == 0xfffe && element == 0xe000 && length != kUndefinedLength) {
      ++nodes_;
      hold(headerStart, offset_, length);
      skip_ = length;
    } else if (group == 0xfffe && element == 0xe0dd) {
      pop();
    } else {
      lost_ = true;
    }
    return true;
  }
  if (group == 0xfffe) {
    if (element == 0xe000) {
      ++nodes_;
      return push(length, true, false, syntax, offset_);
    }
    if (element == 0xe00d)
      closeThrough(true);
    else if (element == 0xe0dd)
      closeThrough(false);
    else if (length != kUndefinedLength)
      skip_ = length;
    return true;
  }
  ++nodes_;
  const bool sq = vr[0] == 'S' && vr[1] == 'Q';
  const bool un = vr[0] == 'U' && vr[1] == 'N';
  if (group == 0x7fe0 && element == 0x0010 && length == kUndefinedLength)
    return push(length, false, true, syntax, offset_);
  // The library reads undefined-length UN contents as implicit little endian.
  const Syntax inner = un ? Syntax{false, false} : syntax;
  if (length == kUndefinedLength || sq) return push(length, false, false, inner, offset_);
  if ((un || !syntax.explicitVR) && length >= 8) {
    // Where the VR does not say (implicit VR, UN), the library may read a value that
    // starts with an item as a sequence.
    peekLength_ = length;
    peekSyntax_ = inner;
    // Held as a value whatever the peek finds: the parser may have the header before it.
    hold(headerStart, offset_, length);
    need_ = 4;
    state_ = State::Peek;
    return true;
  }
  hold(headerStart, offset_, length);
  skip_ = length;
  return true;
}

void DataSetBudget::hold(uint64_t headerStart, uint64_t valueStart, uint64_t length) {
  if (!deflated_ && length > limits_.holdValueBytes)
    holds_.push_back(Hold{headerStart, valueStart + length});
}

void DataSetBudget::dropHoldsBefore(uint64_t offset) {
  size_t n = 0;
  while (n < holds_.size() && holds_[n].end <= offset) ++n;
  holds_.erase(holds_.begin(), holds_.begin() + static_cast<long>(n));
}

namespace {

// The bytes of all values the parser took in, as their length fields say: elements at
// every depth, and the fragments of encapsulated pixel data.
uint64_t valueBytes(DcmItem& ds, E_TransferSyntax xfer) {
  uint64_t total = 0;
  DcmStack stack;
  while (ds.nextObject(stack, OFTrue).good()) {
    DcmObject* object = stack.top();
    if (!object->isLeaf()) continue;
    const Uint32 length = object->getLengthField();
    if (length != kUndefinedLength) {
      total += length;
      continue;
    }
    DcmPixelSequence* fragments = nullptr;
    if (object->ident() == EVR_PixelData &&
        static_cast<DcmPixelData*>(object)
            ->getEncapsulatedRepresentation(xfer, nullptr, fragments)
            .good() &&
        fragments != nullptr) {
      for (DcmObject* item = fragments->nextInContainer(nullptr); item != nullptr;
           item = fragments->nextInContainer(item))
        total += item->getLengthField();
    }
  }
  return total;
}

// Takes the data set's bytes as the library's receive hands them over: counted by the
// budget, then parsed, or dropped once refused. A long value reaches the parser only once
// all its bytes are in (the parser allocates a value's whole length at its first byte,
// whatever follows), so what the data set holds stays within what came in.
class BoundedConsumer : public DcmConsumer {
 public:
  BoundedConsumer(DcmDataset* ds, E_TransferSyntax xfer, const DataSetLimits& limits,
                  NodeReservation& reservation)
      : ds_(ds), xfer_(xfer), budget_(xfer, limits, &reservation) {
    ds_->transferInit();
  }

  OFBool good() const override { return OFTrue; }
  OFCondition status() const override { return EC_Normal; }
  OFBool isFlushed() const override { return OFTrue; }
  offile_off_t avail() const override { return 1 << 30; }
  void flush() override {}

  offile_off_t write(const void* buf, offile_off_t len) override {
    if (outcome_ != ReceiveOutcome::Received) return len;
    const uint64_t start = budget_.decoded();
    if (!budget_.feed(buf, static_cast<size_t>(len))) {
      outcome_ = ReceiveOutcome::Refused;
      why_ = budget_.refusal();
      pending_.clear();
      ds_->clear();
      return len;
    }
    const char* bytes = static_cast<const char*>(buf);
    if (pending_.empty()) {
      // Straight to the parser, up to a long value that is not whole yet.
      const uint64_t end = start + static_cast<uint64_t>(len);
      const uint64_t upTo = parseableUpTo(start, end);
      if (upTo > start) parse(bytes, upTo - start);
      if (outcome_ == ReceiveOutcome::Received && upTo < end) {
        pending_.assign(bytes + (upTo - start), end - upTo);
        pendingStart_ = upTo;
      }
      return len;
    }
    pending_.append(bytes, static_cast<size_t>(len));
    const uint64_t end = pendingStart_ + pending_.size();
    const uint64_t upTo = parseableUpTo(pendingStart_, end);
    if (upTo > pendingStart_) {
      parse(pending_.data(), upTo - pendingStart_);
      pending_.erase(0, upTo - pendingStart_);
      pendingStart_ = upTo;
    }
    if (pending_.empty()) std::string().swap(pending_);
    return len;
  }

  // After the last byte: the parser must have read a whole data set, of no more value
  // bytes than came in (a length it read where none was would be written out in full).
  ReceiveOutcome finish(std::string& why) {
    if (outcome_ == ReceiveOutcome::Received && !pending_.empty()) {
      // A long value whose bytes never all came: never parsed.
      outcome_ = ReceiveOutcome::Unreadable;
      why_ = "a value runs past the end of the data set";
      pending_.clear();
      ds_->clear();
    }
    if (outcome_ == ReceiveOutcome::Received) {
      in_.setEos();
      OFCondition cond;
      {
        const dcmParseScope strict(dcmParseScope::Strict);
        cond = ds_->read(in_, xfer_, EGL_noChange, DCM_MaxReadLength);
      }
      if (cond.bad()) {
        unreadable(cond);
      } else {
        const uint64_t parsed = valueBytes(*ds_, xfer_);
        if (parsed > budget_.decoded()) {
          outcome_ = ReceiveOutcome::Unreadable;
          why_ = "its elements claim " + std::to_string(parsed) + " bytes of values; " +
                 std::to_string(budget_.decoded()) + " bytes came in";
          ds_->clear();
        }
      }
    }
    ds_->transferEnd();
    why = why_;
    return outcome_;
  }

  uint64_t bytes() const { return budget_.decoded(); }

 private:
  // The end of what may go to the parser of the bytes [from, to): all of them, or up to
  // the header of the first long value that ends past them.
  uint64_t parseableUpTo(uint64_t from, uint64_t to) {
    budget_.dropHoldsBefore(from);
    for (const DataSetBudget::Hold& h : budget_.holds()) {
      if (h.end <= to) continue;  // whole once these bytes are in
      return std::max(from, std::min(h.start, to));
    }
    return to;
  }

  void parse(const void* data, uint64_t n) {
    in_.setBuffer(data, static_cast<offile_off_t>(n));
    OFCondition cond;
    {
      const dcmParseScope strict(dcmParseScope::Strict);
      cond = ds_->read(in_, xfer_, EGL_noChange, DCM_MaxReadLength);
    }
    in_.releaseBuffer();
    if (cond.bad() && cond != EC_StreamNotifyClient) unreadable(cond);
  }

  void unreadable(const OFCondition& cond) {
    outcome_ = ReceiveOutcome::Unreadable;
    why_ = cond.text();
    pending_.clear();
    ds_->clear();
  }

  DcmDataset* ds_;
  const E_TransferSyntax xfer_;
  DataSetBudget budget_;
  DcmInputBufferStream in_;
  ReceiveOutcome outcome_ = ReceiveOutcome::Received;
  std::string why_;
  std::string pending_;       // bytes held from the parser, from offset pendingStart_
  uint64_t pendingStart_ = 0;
};

class BoundedStream : public DcmOutputStream {
 public:
  explicit BoundedStream(BoundedConsumer* consumer) : DcmOutputStream(consumer) {}
};

}  // namespace

OFCondition receiveDataSet(T_ASC_Association* assoc, T_ASC_PresentationContextID presID,
                           DcmDataset* ds, T_DIMSE_BlockingMode mode, int timeout,
                           DIMSE_ProgressCallback callback,
                           void* callbackData, ReceiveOutcome& outcome, std::string& why,
                           NodeReservation& reservation, const DataSetLimits& limits,
                           uint64_t* bytes) {
  T_ASC_PresentationContext pc;
  if (ASC_findAcceptedPresentationContext(assoc->params, presID, &pc).bad())
    return DIMSE_NOVALIDPRESENTATIONCONTEXTID;
  const E_TransferSyntax xfer = DcmXfer(pc.acceptedTransferSyntax).getXfer();
  BoundedConsumer consumer(ds, xfer, limits, reservation);
  BoundedStream stream(&consumer);
  T_ASC_PresentationContextID dataID = 0;
  OFCondition cond = DIMSE_receiveDataSetInFile(assoc, mode, timeout, &dataID, &stream,
                                                callback, callbackData);
  outcome = consumer.finish(why);
  if (bytes != nullptr) *bytes = consumer.bytes();
  if (cond.good() && dataID != presID) cond = DIMSE_NOVALIDPRESENTATIONCONTEXTID;
  if (cond.bad()) ds->clear();
  return cond;
}

}  // namespace storage
}  // namespace dcmSDK
