// dcmReader: JPEG 2000 frames and re-encoding as JPEG 2000.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dcmtk/dcmdata/dcpixseq.h"
#include "dcmtk/dcmdata/dcpxitem.h"
#include "dcmtk/dcmjpeg/djrploss.h"
#include "public/dcmtk/app/dcmJpeg2000Frame.h"
#include "public/dcmtk/app/dcmPixelDecode.h"
#include "public/dcmtk/app/dcmReader.h"
#include "public/dcmtk/app/dcmReaderInternal.h"

namespace dcmSDK {
namespace {

bool startsCodeStream(const Uint8* p, size_t n) {
  return n >= 4 && p[0] == 0xFF && p[1] == 0x4F && p[2] == 0xFF && p[3] == 0x51;
}

struct Fragment {
  const Uint8* data = nullptr;
  size_t length = 0;
};

}  // namespace

const unsigned char* dcmReader::getJ2KPixels(int& count, int kind) {
  count = 0;
  if (!file_ || !reader::isJpeg2000(file_->getDataset()->getOriginalXfer())) {
    fail("the file is not stored as JPEG 2000");
    return nullptr;
  }
  if (!j2kDecoded_ && !decodeJ2KFrames(kind)) return nullptr;
  if (j2kPixels_ < 1) {
    fail("no JPEG 2000 frame decoded");
    return nullptr;
  }
  count = j2kPixels_;
  return j2kFrames_.data();
}

bool dcmReader::decodeJ2KFrames(int kind) {
  j2kFrames_.clear();
  j2kPixels_ = 0;
  char value[1024];
  int frames = 1;
  if (getTagString(0x0028, 0x0008, value, sizeof value)) frames = atoi(value);
  if (frames < 1) frames = 1;
  if (!getTagString(0x0028, 0x0010, value, sizeof value)) return fail("no Rows");
  const long long rows = atoi(value);
  if (!getTagString(0x0028, 0x0011, value, sizeof value)) return fail("no Columns");
  const long long columns = atoi(value);
  const long long pixels = rows * columns;
  if (rows < 1 || columns < 1 || pixels < 1) return fail("empty image");

  DcmElement* element = nullptr;
  if (file_->getDataset()->findAndGetElement(DCM_PixelData, element, OFFalse).bad() ||
      element->ident() != EVR_PixelData)
    return fail("no Pixel Data");
  DcmPixelSequence* sequence = nullptr;
  const OFCondition cond = static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(
      file_->getDataset()->getOriginalXfer(), nullptr, sequence);
  if (cond.bad() || sequence == nullptr) return fail("no encapsulated JPEG 2000 pixel data");

  if (sequence->card() < 1) return fail("no JPEG 2000 fragments");
  std::vector<Fragment> fragments;
  const Uint8* table = nullptr;
  size_t tableLength = 0;
  bool first = true;
  // Walked in order: the library's lookup by index starts from the first item each time.
  for (DcmObject* object = sequence->nextInContainer(nullptr); object != nullptr;
       object = sequence->nextInContainer(object)) {
    DcmPixelItem* item = static_cast<DcmPixelItem*>(object);
    Uint8* bytes = nullptr;
    const Uint32 length = item->getLength();
    if (length > 0 && (item->getUint8Array(bytes).bad() || bytes == nullptr))
      return fail("unreadable JPEG 2000 fragment");
    if (first) {
      table = bytes;
      tableLength = length;
      first = false;
    } else {
      fragments.push_back({bytes, length});
    }
  }
  if (frames > static_cast<int>(fragments.size())) frames = static_cast<int>(fragments.size());

  std::vector<reader::FragmentInfo> infos;
  for (const Fragment& f : fragments)
    infos.push_back({f.length, startsCodeStream(f.data, f.length)});
  std::vector<std::vector<int>> groups;
  if (!reader::groupFragments(infos, table, tableLength, frames, groups))
    return fail("the JPEG 2000 fragments do not match the frames");
  frames = static_cast<int>(groups.size());
  // Every frame must be able to hold a code stream, and the decode must fit its budget,
  // before the frame buffer is made.
  uint64_t largest = 0;
  for (size_t f = 0; f < groups.size(); ++f) {
    uint64_t bytes = 0;
    for (int k : groups[f]) bytes += fragments[k].length;
    if (bytes < reader::smallestFrameBytes(EXS_JPEG2000)) {
      refuse(dcmRefusal::PixelDataShort,
             "JPEG 2000 frame " + std::to_string(f + 1) + " holds " + std::to_string(bytes) +
                 " bytes, fewer than any code stream");
      return false;
    }
    largest = std::max(largest, bytes);
  }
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
  if (!withinDecodeBudget(layout, largest)) return false;

  const long long capacity = static_cast<long long>(frames) * pixels * 3 +
                             static_cast<long long>(pixels::kJpeg2000FrameSlack);
  const long long expected = kind == 2 ? 3 * pixels : (kind == 1 ? 2 * pixels : pixels);
  j2kFrames_.resize(static_cast<size_t>(capacity));
  long long filled = 0;
  std::vector<Uint8> joined;
  for (const auto& group : groups) {
    const Uint8* stream = fragments[group[0]].data;
    size_t length = fragments[group[0]].length;
    if (group.size() > 1) {
      joined.clear();
      for (int k : group)
        joined.insert(joined.end(), fragments[k].data, fragments[k].data + fragments[k].length);
      stream = joined.data();
      length = joined.size();
    }
    size_t start = 0;
    while (start + 4 <= length && !startsCodeStream(stream + start, length - start)) ++start;
    if (start + 4 > length) {
      j2kFrames_.clear();
      return fail("a JPEG 2000 frame has no code stream start");
    }
    const char* reason = "JPEG 2000 decoding failed";
    const int result = decodeJpeg2000Frame(kind, stream + start, static_cast<int>(length - start),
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
    filled += result;
    j2kPixels_ += static_cast<int>(pixels);
  }
  j2kDecoded_ = true;
  return true;
}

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
  if (cond.bad() || !dataset->canWriteXfer(EXS_JPEG2000LosslessOnly)) {
    error_ = std::string("cannot encode as JPEG 2000: ") +
             (cond.bad() ? cond.text() : "no JPEG 2000 encoder");
    return false;
  }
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
