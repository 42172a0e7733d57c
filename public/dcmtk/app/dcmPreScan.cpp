// A flat walk over the element headers of a file, done before the library's parser sees
// it: that parser descends one C++ call level per sequence and item, so a file of a few
// thousand nested sequences exhausts the stack of the thread that loads it.
//
// The walk reads only headers: values of defined length are skipped (a seek), with a
// 4-byte look at their start to see whether they hold items; encapsulated pixel data is
// passed fragment by fragment. A deflated data set is inflated as it is walked (skips
// inflate and drop), which costs one decompression of the file without keeping it.
#include "public/dcmtk/app/dcmReaderInternal.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "public/dcmtk/app/dcmConditions.h"

namespace dcmSDK {
namespace reader {
namespace {

constexpr size_t kBufferSize = 64 * 1024;
constexpr size_t kReadSize = 4096;
// Element headers a walk reads at most; a data set of this many elements would take the
// library gigabytes, no real file comes near it.
constexpr uint64_t kMaxHeaders = 8u << 20;

// Bytes of the file, or of its inflated data set, read through one buffer.
class Source {
 public:
  virtual ~Source() = default;

  bool peek(uint8_t* out, size_t n) {
    if (!ensure(n)) return false;
    memcpy(out, buffer_.data() + begin_, n);
    return true;
  }
  bool read(uint8_t* out, size_t n) {
    if (!peek(out, n)) return false;
    begin_ += n;
    consumed_ += n;
    return true;
  }
  // False when the source ends first.
  bool skip(uint64_t n) {
    const size_t buffered = end_ - begin_;
    if (n <= buffered) {
      begin_ += static_cast<size_t>(n);
      consumed_ += n;
      return true;
    }
    consumed_ += buffered;
    begin_ = end_ = 0;
    if (!discard(n - buffered)) return false;
    consumed_ += n - buffered;
    return true;
  }
  uint64_t offset() const { return consumed_; }
  // Bytes produced so far: after a skip past the end, all the source holds.
  uint64_t produced() const { return produced_; }

 protected:
  // Writes at most `room` new bytes to `to`; 0 at the end or on an error.
  virtual size_t produce(uint8_t* to, size_t room) = 0;
  // Passes over `n` bytes that were not produced yet.
  virtual bool discard(uint64_t n) {
    while (n > 0) {
      const size_t got = produce(buffer_.data(), n < kBufferSize ? static_cast<size_t>(n)
                                                                 : kBufferSize);
      if (got == 0) return false;
      produced_ += got;
      n -= got;
    }
    return true;
  }

 private:
  bool ensure(size_t n) {
    if (end_ - begin_ >= n) return true;
    memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    while (end_ < n) {
      const size_t got = produce(buffer_.data() + end_, kBufferSize - end_);
      if (got == 0) return false;
      end_ += got;
      produced_ += got;
    }
    return true;
  }

  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kBufferSize);
  size_t begin_ = 0;
  size_t end_ = 0;
  uint64_t consumed_ = 0;
  uint64_t produced_ = 0;
};

class FileSource : public Source {
 public:
  FileSource(FILE* file, uint64_t size) : file_(file), size_(size) {}

 protected:
  // Small reads: after a seek over a value only the next header is wanted.
  size_t produce(uint8_t* to, size_t room) override {
    return fread(to, 1, room < kReadSize ? room : kReadSize, file_);
  }
  bool discard(uint64_t n) override {
    const off_t at = ftello(file_);
    if (at < 0 || static_cast<uint64_t>(at) + n > size_) return false;
    return fseeko(file_, at + static_cast<off_t>(n), SEEK_SET) == 0;
  }

 private:
  FILE* file_;
  const uint64_t size_;
};

// The data set of the deflated syntax: raw deflate from the file's current position on.
class InflateSource : public Source {
 public:
  explicit InflateSource(FILE* file) : file_(file) {
    memset(&stream_, 0, sizeof stream_);
    ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
  }
  ~InflateSource() override {
    if (ready_) inflateEnd(&stream_);
  }

 protected:
  size_t produce(uint8_t* to, size_t room) override {
    if (!ready_ || done_) return 0;
    stream_.next_out = to;
    stream_.avail_out = static_cast<uInt>(room);
    while (stream_.avail_out == room) {
      if (stream_.avail_in == 0) {
        const size_t got = fread(input_, 1, sizeof input_, file_);
        if (got == 0) break;
        stream_.next_in = input_;
        stream_.avail_in = static_cast<uInt>(got);
      }
      const int status = inflate(&stream_, Z_NO_FLUSH);
      if (status != Z_OK) {
        done_ = true;  // the end of the stream, or data the library will refuse too
        break;
      }
    }
    return room - stream_.avail_out;
  }

 private:
  FILE* file_;
  z_stream stream_;
  bool ready_ = false;
  bool done_ = false;
  uint8_t input_[16 * 1024];
};

struct Syntax {
  bool explicitVR = true;
  bool bigEndian = false;
};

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

// Explicit VRs with a 2-byte length. The library reads any other VR name of two capital
// letters (OB, SQ, UN, ... and names it does not know) with a 4-byte length after two
// reserved bytes, and other bytes with a 2-byte length.
bool hasLongLength(const uint8_t* vr) {
  static const char kShort[] = "AEASATCSDADSDTFLFDISLOLTPNSHSLSSSTTMUIULUS";
  if (!isUpper(vr[0]) || !isUpper(vr[1])) return false;
  for (const char* p = kShort; *p != '\0'; p += 2)
    if (vr[0] == p[0] && vr[1] == p[1]) return false;
  return true;
}

// Guesses the encoding of a stream from its first element, as the library does when no
// transfer syntax is given: a VR name after the tag means explicit VR, and the byte order
// is the one that reads the smaller group number.
Syntax detectSyntax(Source& source) {
  uint8_t h[6];
  Syntax s;
  if (!source.peek(h, sizeof h)) return s;
  s.bigEndian = read16(h, true) < read16(h, false);
  s.explicitVR = isUpper(h[4]) && isUpper(h[5]);
  return s;
}

struct Header {
  uint16_t group = 0;
  uint16_t element = 0;
  uint8_t vr[2] = {};  // zero for implicit VR and for items and delimiters
  uint32_t length = 0;
};

// Reads one element header; items and delimiters (group FFFE) carry no VR.
bool readHeader(Source& source, Syntax syntax, Header& out) {
  uint8_t h[4];
  if (!source.read(h, 4)) return false;
  out = Header();
  out.group = read16(h, syntax.bigEndian);
  out.element = read16(h + 2, syntax.bigEndian);
  if (!source.read(h, 4)) return false;
  if (out.group == 0xfffe || !syntax.explicitVR) {
    out.length = read32(h, syntax.bigEndian);
    return true;
  }
  out.vr[0] = h[0];
  out.vr[1] = h[1];
  if (!hasLongLength(h)) {
    out.length = read16(h + 2, syntax.bigEndian);
    return true;
  }
  if (!source.read(h, 4)) return false;
  out.length = read32(h, syntax.bigEndian);
  return true;
}

bool isVR(const Header& h, const char* name) { return h.vr[0] == name[0] && h.vr[1] == name[1]; }

class Walker {
 public:
  // With `boundedValues`, a value longer than all the source holds is refused: read from
  // an inflating stream, the library allocates a value's whole length before reading it.
  explicit Walker(Source& source, bool boundedValues = false)
      : source_(source), boundedValues_(boundedValues) {}

  // Walks the elements up to the end of the source. A value that reaches past the end
  // stops the walk: the library reports the truncation.
  OFCondition walk(Syntax top) {
    for (;;) {
      while (!open_.empty() && !open_.back().undefined && source_.offset() >= open_.back().end)
        close();
      const Syntax syntax = open_.empty() ? top : open_.back().syntax;
      if (++headers_ > kMaxHeaders) return makeCondition(dcmCondition::TooManyElements);
      Header e;
      if (!readHeader(source_, syntax, e)) return EC_Normal;
      const uint32_t length = e.length;
      if (e.group == 0xfffe) {
        if (e.element == 0xe000) {
          if (!open(length, true, syntax)) return tooDeep();
        } else if (e.element == 0xe00d) {
          closeThrough(true);
        } else if (e.element == 0xe0dd) {
          closeThrough(false);
        } else if (length != DCM_UndefinedLength && !source_.skip(length)) {
          return EC_Normal;
        }
        continue;
      }
      const bool sq = isVR(e, "SQ");
      const bool un = isVR(e, "UN");

      if (e.group == 0x7fe0 && e.element == 0x0010 && length == DCM_UndefinedLength) {
        if (!skipFragments(syntax)) return EC_Normal;
        continue;
      }
      // The library reads undefined-length UN (and implicit VR) contents as implicit
      // little endian items.
      Syntax inner = syntax;
      if (un) inner = Syntax{false, false};
      if (length == DCM_UndefinedLength) {
        if (!open(length, false, inner)) return tooDeep();
        continue;
      }
      // A defined-length value is a sequence when it is one by VR or, where the VR does
      // not say (implicit VR, UN), when it starts with an item: either way the library may
      // parse it as one.
      if (sq || un || !syntax.explicitVR) {
        uint8_t h[4];
        const bool itemFirst = length >= 8 && source_.peek(h, 4) &&
                               read16(h, inner.bigEndian) == 0xfffe &&
                               read16(h + 2, inner.bigEndian) == 0xe000;
        if (sq || itemFirst) {
          if (!open(length, false, inner)) return tooDeep();
          continue;
        }
      }
      if (!source_.skip(length)) {
        if (boundedValues_ && length > source_.produced())
          return makeCondition(dcmCondition::ValueLength);
        return EC_Normal;
      }
    }
  }

 private:
  struct Level {
    uint64_t end;
    bool undefined;
    bool item;
    Syntax syntax;
  };

  bool open(uint32_t length, bool item, Syntax syntax) {
    const bool undefined = length == DCM_UndefinedLength;
    open_.push_back(Level{undefined ? 0 : source_.offset() + length, undefined, item, syntax});
    if (!item) ++sequences_;
    // Stray items without a sequence are bounded as well.
    return sequences_ <= kMaxSequenceNesting &&
           open_.size() <= 2 * static_cast<size_t>(kMaxSequenceNesting) + 2;
  }
  void close() {
    if (!open_.back().item) --sequences_;
    open_.pop_back();
  }
  // Closes levels up to and including the innermost undefined-length item (or sequence).
  void closeThrough(bool item) {
    size_t i = open_.size();
    while (i > 0 && !(open_[i - 1].undefined && open_[i - 1].item == item)) --i;
    if (i == 0) return;  // a stray delimiter: nothing to close
    while (open_.size() >= i) close();
  }
  OFCondition tooDeep() const {
    return makeCondition(dcmCondition::DeepNesting);
  }
  // Encapsulated pixel data: items of defined length up to the sequence delimiter.
  bool skipFragments(Syntax syntax) {
    uint8_t h[8];
    for (;;) {
      if (++headers_ > kMaxHeaders || !source_.read(h, 8)) return false;
      if (read16(h, syntax.bigEndian) != 0xfffe) return false;
      const uint16_t element = read16(h + 2, syntax.bigEndian);
      if (element == 0xe0dd) return true;
      const uint32_t length = read32(h + 4, syntax.bigEndian);
      if (element != 0xe000 || length == DCM_UndefinedLength || !source_.skip(length))
        return false;
    }
  }

  Source& source_;
  const bool boundedValues_;
  std::vector<Level> open_;
  int sequences_ = 0;
  uint64_t headers_ = 0;
};

// Walks the meta information and reads its transfer syntax. Like the library, it takes
// every element inside the group length for meta information, whatever its group, and
// group 0002 elements after it too. Lengths, and the end the group length gives, must
// stay inside the file, and no element there is a sequence or of undefined length.
OFCondition walkMeta(Source& source, Syntax syntax, uint64_t fileSize, std::string& xferUid) {
  uint64_t groupEnd = 0;
  for (int n = 0;; ++n) {
    uint8_t h[4];
    if (n > 1000) return makeCondition(dcmCondition::MetaWithoutEnd);
    if (!source.peek(h, 2)) return EC_Normal;
    if (source.offset() >= groupEnd && read16(h, syntax.bigEndian) != 0x0002) return EC_Normal;
    Header e;
    if (!readHeader(source, syntax, e)) return EC_Normal;
    if (isVR(e, "SQ") || e.group == 0xfffe)
      return makeCondition(dcmCondition::MetaSequence);
    if (e.length == DCM_UndefinedLength || source.offset() + e.length > fileSize)
      return makeCondition(dcmCondition::MetaValueLength);
    const bool meta = e.group == 0x0002;
    if (meta && e.element == 0x0000 && e.length == 4) {
      if (!source.read(h, 4)) return EC_Normal;
      groupEnd = source.offset() + read32(h, syntax.bigEndian);
      if (groupEnd > fileSize)
        return makeCondition(dcmCondition::MetaGroupLength);
    } else if (meta && e.element == 0x0010 && e.length <= 64) {
      char uid[65] = {};
      if (!source.read(reinterpret_cast<uint8_t*>(uid), e.length)) return EC_Normal;
      xferUid = uid;
      while (!xferUid.empty() && (xferUid.back() == ' ' || xferUid.back() == '\0'))
        xferUid.pop_back();
    } else if (!source.skip(e.length)) {
      return EC_Normal;
    }
  }
}

}  // namespace

OFCondition preScanFile(const char* path, bool metaOnly, PreScanFacts* found) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return EC_Normal;  // the library reports a missing file itself
  uint64_t size = 0;
  if (fseeko(file, 0, SEEK_END) == 0) size = static_cast<uint64_t>(ftello(file));
  fseeko(file, 0, SEEK_SET);

  FileSource source(file, size);
  uint8_t preamble[132];
  uint8_t first[2];
  const bool hasPreamble = source.peek(preamble, sizeof preamble) &&
                           memcmp(preamble + 128, "DICM", 4) == 0;
  if (hasPreamble) source.skip(sizeof preamble);

  OFCondition cond = EC_Normal;
  Syntax syntax = detectSyntax(source);
  std::string xferUid;
  if (source.peek(first, 2) && read16(first, syntax.bigEndian) == 0x0002)
    cond = walkMeta(source, syntax, size, xferUid);
  if (found != nullptr) {
    found->size = size;
    found->deflated = !xferUid.empty() &&
                      DcmXfer(xferUid.c_str()).getXfer() == EXS_DeflatedLittleEndianExplicit;
  }
  if (cond.good() && !metaOnly) {
    const E_TransferSyntax xfer =
        xferUid.empty() ? EXS_Unknown : DcmXfer(xferUid.c_str()).getXfer();
    if (xfer == EXS_DeflatedLittleEndianExplicit) {
      fseeko(file, static_cast<off_t>(source.offset()), SEEK_SET);
      InflateSource inflated(file);
      cond = Walker(inflated, /*boundedValues=*/true).walk(Syntax{true, false});
    } else {
      if (xfer == EXS_Unknown) syntax = detectSyntax(source);
      else syntax = Syntax{DcmXfer(xfer).isExplicitVR(), DcmXfer(xfer).isBigEndian()};
      cond = Walker(source).walk(syntax);
    }
  }
  fclose(file);
  return cond;
}

}  // namespace reader
}  // namespace dcmSDK
