// dcmReader: JPEG 2000 frames and re-encoding as JPEG 2000.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dcmtk/dcmdata/dcfcache.h"
#include "dcmtk/dcmdata/dcpixseq.h"
#include "dcmtk/dcmdata/dcpxitem.h"
#include "dcmtk/dcmjpeg/djrploss.h"
#include "public/dcmtk/app/dcmJpeg2000Frame.h"
#include "public/dcmtk/app/dcmPixelDecode.h"
#include "public/dcmtk/app/dcmReader.h"
#include "public/dcmtk/app/dcmReaderInternal.h"

namespace dcmSDK {
namespace {

// A JPEG 2000 code stream opens with the marker FF 4F directly followed by FF 51. Testing all four
// bytes makes a chance match in other data unlikely, and n is tested first so that a short buffer
// is not read past its end.
bool startsCodeStream(const Uint8* p, size_t n) {
  return n >= 4 && p[0] == 0xFF && p[1] == 0x4F && p[2] == 0xFF && p[3] == 0x51;
}

}  // namespace

// Decodes on first use and then answers from j2kFrames_, so kind matters only for the call that
// does the decoding. count is in pixels, not bytes, and the returned pointer belongs to the
// reader.
const unsigned char* dcmReader::getJ2KPixels(int& count, int kind) {
  count = 0;
  if (!file_ || !reader::isJpeg2000(file_->getDataset()->getOriginalXfer())) {
    fail("the file is not stored as JPEG 2000");
    return nullptr;
  }
  if (!j2kDecoded_ && !decodeJ2KFrames(kind)) return nullptr;
  // Reached with no pixels when an earlier call found no fragments: that case sets j2kDecoded_
  // too, so the decode is not tried again.
  if (j2kPixels_ < 1) {
    fail("no JPEG 2000 frame decoded");
    return nullptr;
  }
  count = j2kPixels_;
  return j2kFrames_.data();
}

// Decodes the frames one after the other into j2kFrames_ without gaps. kind picks the sample form:
// 0 is one byte a pixel, 1 is two bytes, 2 is three bytes of R, G, B.
bool dcmReader::decodeJ2KFrames(int kind) {
  j2kFrames_.clear();
  j2kPixels_ = 0;
  char value[1024];
  int frames = 1;
  if (getTagString(0x0028, 0x0008, value, sizeof value)) frames = atoi(value);
  // atoi gives 0 for text that is not a number, so a malformed frame count is read as a single
  // frame.
  if (frames < 1) frames = 1;
  if (!getTagString(0x0028, 0x0010, value, sizeof value)) return fail("no Rows");
  const long long rows = atoi(value);
  if (!getTagString(0x0028, 0x0011, value, sizeof value)) return fail("no Columns");
  const long long columns = atoi(value);
  // The product is formed in 64 bits: 65535 by 65535 would not fit an int.
  const long long pixels = rows * columns;
  if (rows < 1 || columns < 1 || pixels < 1) return fail("empty image");

  // Item 0 is the offset table; there are no more frames than fragments after it.
  DcmElement* element = nullptr;
  if (file_->getDataset()->findAndGetElement(DCM_PixelData, element, OFFalse).bad() ||
      element == nullptr || element->ident() != EVR_PixelData)
    return fail("no Pixel Data");
  DcmPixelSequence* sequence = nullptr;
  const OFCondition cond = static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(
      file_->getDataset()->getOriginalXfer(), nullptr, sequence);
  if (cond.bad() || sequence == nullptr) return fail("no encapsulated JPEG 2000 pixel data");
  if (sequence->card() < 2) {
    j2kDecoded_ = true;  // no frame to decode: later calls answer at once
    return fail("no JPEG 2000 fragments");
  }
  // card() counts the offset table too. With 5 items and 10 declared frames, at most 4 frames can
  // exist, so frames becomes 4.
  if (static_cast<unsigned long>(frames) >= sequence->card())
    frames = static_cast<int>(sequence->card() - 1);

  dcmPixelLayout layout;
  layout.rows = static_cast<int>(rows);
  layout.columns = static_cast<int>(columns);
  layout.frames = frames;
  layout.samplesPerPixel = kind == 2 ? 3 : 1;
  layout.bitsAllocated = kind == 1 ? 16 : 8;
  uint16_t number = 0;
  layout.bitsStored = getTagUint16(0x0028, 0x0101, number) ? number : layout.bitsAllocated;
  layout.isSigned = getTagUint16(0x0028, 0x0103, number) && number == 1;
  layout.colour = kind == 2;
  layout.photometric = layout.colour ? "RGB" : "MONOCHROME2";
  // Which fragments make each frame, every frame long enough for a code stream, and the
  // decode within its budget: all from the items' lengths and first bytes, before any
  // fragment is read or the frame buffer made.
  std::vector<std::vector<int>> groups;
  if (!checkCompressedFrames(layout, &groups)) return false;

  if (groups.empty()) return fail("no JPEG 2000 fragments");
  std::vector<DcmPixelItem*> fragments;
  // Walked in order: the library's lookup by index starts from the first item each time.
  for (DcmObject* object = sequence->nextInContainer(nullptr); object != nullptr;
       object = sequence->nextInContainer(object))
    fragments.push_back(static_cast<DcmPixelItem*>(object));
  // With the table gone, index 0 is the first real fragment, which is how the indexes in groups
  // count.
  fragments.erase(fragments.begin());  // the offset table
  frames = static_cast<int>(groups.size());

  // Room for three bytes a pixel whatever the kind, plus a fixed slack.
  const long long capacity = static_cast<long long>(frames) * pixels * 3 +
                             static_cast<long long>(pixels::kJpeg2000FrameSlack);
  // Bytes one frame must decode to. For 512 by 512 pixels that is 786,432 for kind 2, 524,288 for
  // kind 1 and 262,144 for kind 0.
  const long long expected = kind == 2 ? 3 * pixels : (kind == 1 ? 2 * pixels : pixels);
  j2kFrames_.resize(static_cast<size_t>(capacity));
  long long filled = 0;
  std::vector<Uint8> stream;
  DcmFileCache cache;
  for (const auto& group : groups) {
    // The frame's fragments, read one after the other into one code stream.
    size_t length = 0;
    for (int k : group) length += fragments[static_cast<size_t>(k)]->getLengthField();
    stream.resize(length);
    size_t at = 0;
    for (int k : group) {
      DcmPixelItem* item = fragments[static_cast<size_t>(k)];
      const Uint32 n = item->getLengthField();
      // Empty fragments are skipped without a read. The shared cache serves the reads of all the
      // fragments, so the file need not be opened again for each one.
      if (n > 0 && item->getPartialValue(stream.data() + at, 0, n, &cache).bad()) {
        j2kFrames_.clear();
        j2kFrames_.shrink_to_fit();
        return fail("unreadable JPEG 2000 fragment");
      }
      at += n;
    }
    size_t start = 0;
    // Skips whatever precedes the code stream, such as the boxes of a wrapped file. With fewer
    // than 4 bytes the loop does not run and the test below refuses the frame.
    while (start + 4 <= length && !startsCodeStream(stream.data() + start, length - start))
      ++start;
    if (start + 4 > length) {
      j2kFrames_.clear();
      return fail("a JPEG 2000 frame has no code stream start");
    }
    const char* reason = "JPEG 2000 decoding failed";
    const int result = decodeJpeg2000Frame(kind, stream.data() + start, static_cast<int>(length - start),
                                           j2kFrames_.data() + filled,
                                           static_cast<int>(capacity - filled),
                                           static_cast<int>(columns), static_cast<int>(rows),
                                           &reason);
    if (result <= 0 || result != expected) {
      // A frame of the wrong size would shift every later frame: the image fails whole.
      j2kFrames_.clear();
      j2kFrames_.shrink_to_fit();
      return fail(result <= 0 ? reason : "a JPEG 2000 frame decoded to an unexpected size");
    }
    // filled advances in bytes and places the next frame; j2kPixels_ advances in pixels and
    // becomes the caller's count.
    filled += result;
    j2kPixels_ += static_cast<int>(pixels);
  }
  // Set after the last frame has succeeded, so a failure part way leaves the flag clear and the
  // next call starts over with an empty buffer.
  j2kDecoded_ = true;
  return true;
}

// Works on a second copy loaded from path_, so the reader's own dataset and its decoded pixels are
// untouched by the re-encoding.
bool dcmReader::saveAsJpeg2000(const char* path, int quality) {
  if (path_[0] == '\0') return fail("no file open");
  if (path == nullptr || path[0] == '\0') return fail("no output file name");
  DcmFileFormat copy;
  OFCondition cond = reader::loadWithReaderOptions(copy, path_);
  if (cond.bad()) {
    error_ = std::string("cannot read the file: ") + cond.text();
    return false;
  }
  DcmDataset* dataset = copy.getDataset();
  const DJ_RPLossy parameter(quality);
  cond = dataset->chooseRepresentation(EXS_JPEG2000LosslessOnly, &parameter);
  // A good condition is not enough: the dataset must also be writable in the new syntax before
  // anything is put on disk.
  if (cond.bad() || !dataset->canWriteXfer(EXS_JPEG2000LosslessOnly)) {
    error_ = std::string("cannot encode as JPEG 2000: ") +
             (cond.bad() ? cond.text() : "no JPEG 2000 encoder");
    return false;
  }
  // Group lengths are recalculated because the re-encoded pixel data has another size than the one
  // read.
  cond = copy.saveFile(path, EXS_JPEG2000LosslessOnly, EET_UndefinedLength, EGL_recalcGL,
                       EPD_noChange);
  if (cond.bad()) {
    unlink(path);  // no half-written file stays behind
    error_ = std::string("cannot write the file: ") + cond.text();
    return false;
  }
  return true;
}

}  // namespace dcmSDK
