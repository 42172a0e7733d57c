/*
 * Makes DICOM files whose declared image size or frame count differs from what their compressed
 * data holds. Both public functions go through forge, which loads a source file, overwrites the
 * header values, optionally changes the size inside the compressed stream, optionally appends
 * short fragments, and saves the result. They return the output path, or an empty string if a step
 * fails.
 */
#include "tests/public/dcmtk/app/ForgedFiles.h"

#include <algorithm>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "dcmtk/dcmdata/dcpixseq.h"
#include "dcmtk/dcmdata/dcpxitem.h"

namespace zxtest {

namespace {

std::string forge(const std::string& source, const std::string& out, uint16_t size, int frames,
                  bool streamSize, size_t fragmentBytes) {
  DcmFileFormat ff;
  if (ff.loadFile(source.c_str()).bad()) return std::string();
  DcmDataset* ds = ff.getDataset();
  // DCMTK can leave large values in the file until they are used; loading them now frees the later
  // steps from the source file.
  ds->loadAllDataIntoMemory();
  ds->putAndInsertUint16(DCM_Rows, size);
  ds->putAndInsertUint16(DCM_Columns, size);
  if (frames > 0) ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
  if (streamSize) {
    DcmElement* element = nullptr;
    DcmPixelSequence* sequence = nullptr;
    DcmPixelItem* fragment = nullptr;
    Uint8* bytes = nullptr;
    // Item 0 of the sequence is the offset table, so item 1 is the first fragment. The array
    // obtained is the item's own buffer, and writing to it changes the data set.
    if (ds->findAndGetElement(DCM_PixelData, element).bad() ||
        static_cast<DcmPixelData*>(element)
            ->getEncapsulatedRepresentation(ds->getOriginalXfer(), nullptr, sequence)
            .bad() ||
        sequence->getItem(fragment, 1).bad() || fragment->getUint8Array(bytes).bad())
      return std::string();
    // The first start of frame (JPEG or JPEG-LS) after the start of image.
    const Uint32 n = fragment->getLength();
    bool patched = false;
    for (Uint32 i = 2; i + 9 < n && !patched; ++i) {
      if (bytes[i] != 0xff) continue;
      const uint8_t m = bytes[i + 1];
      // C4, C8 and CC lie in the start-of-frame range but mark other things; F7 is the JPEG-LS
      // frame.
      if ((m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc) || m == 0xf7) {
        // Marker, length and precision take five bytes, then come height and width, high byte
        // first: size 4096 is written as 10 00 in both.
        for (int k : {5, 7}) {
          bytes[i + k] = static_cast<Uint8>(size >> 8);
          bytes[i + k + 1] = static_cast<Uint8>(size & 0xff);
        }
        patched = true;
      }
    }
    if (!patched) return std::string();
  }
  if (fragmentBytes > 0 && frames > 1) {
    DcmElement* element = nullptr;
    DcmPixelSequence* sequence = nullptr;
    DcmPixelItem* fragment = nullptr;
    Uint8* bytes = nullptr;
    if (ds->findAndGetElement(DCM_PixelData, element).bad() ||
        static_cast<DcmPixelData*>(element)
            ->getEncapsulatedRepresentation(ds->getOriginalXfer(), nullptr, sequence)
            .bad() ||
        sequence->getItem(fragment, 1).bad() || fragment->getUint8Array(bytes).bad())
      return std::string();
    // Copied after the patch above, so the appended fragments carry the forged size too if it lies
    // within the copied bytes.
    std::vector<Uint8> head(bytes, bytes + std::min<size_t>(fragmentBytes, fragment->getLength()));
    // DICOM values have even length: 101 bytes become 102.
    if (head.size() % 2) head.push_back(0);
    // One fragment is added for each frame after the first, so 5 frames add 4. The sequence takes
    // ownership of each item.
    for (int f = 1; f < frames; ++f) {
      DcmPixelItem* item = new DcmPixelItem(DCM_PixelItemTag);
      item->putUint8Array(head.data(), static_cast<unsigned long>(head.size()));
      sequence->insert(item);
    }
  }
  // Saving in the original transfer syntax keeps the altered stream as it is, without decoding it.
  if (ff.saveFile(out.c_str(), ds->getOriginalXfer()).bad()) return std::string();
  return out;
}

}  // namespace

std::string forgeCompressedFile(const std::string& source, const std::string& out,
                                uint16_t size, int frames, bool streamSize) {
  return forge(source, out, size, frames, streamSize, 0);
}

std::string forgeFramesOfFragments(const std::string& source, const std::string& out,
                                   uint16_t size, int frames, bool streamSize,
                                   size_t fragmentBytes) {
  return forge(source, out, size, frames, streamSize, fragmentBytes);
}

}  // namespace zxtest
