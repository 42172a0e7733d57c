/*
 * Compresses DICOM pixel data to JPEG 2000 along two routes. The lossy codec leaves the work to
 * the library's encoder, supplies the compressor through createEncoderInstance and corrects the
 * colour label afterwards. The lossless codec's encodeTrueLossless runs encodeStoredPixels, which
 * takes the image attributes from the dataset, compresses the stored samples frame by frame and
 * gathers them in a new pixel sequence. Both routes expect the object stack to hold the pixel data
 * on top and its dataset directly below.
 */
#include "public/dcmtk/app/kakadu/DJEncoder2K.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmdata/dcswap.h>
#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djrploss.h>

#include <memory>
#include <vector>

#include "public/dcmtk/app/kakadu/DJCompressJP2K.h"

// The cast yields null for a null pointer as well as for another parameter type, and both fall
// back to the default quality. Only the low byte survives, so a quality of 300 would come out as
// 44.
Uint8 jp2kQualityOf(const DcmRepresentationParameter* toRepParam) {
  const DJ_RPLossy fallback;  // quality 90
  const DJ_RPLossy* rp = dynamic_cast<const DJ_RPLossy*>(toRepParam);
  if (!rp) rp = &fallback;
  return static_cast<Uint8>(rp->getQuality() & 0xFF);
}

namespace {

// Derivation Description is LT: at most 1024 characters.
constexpr size_t kMaxDerivationLength = 1024;

// The lossless path: codes the stored pixel data frame by frame, with the precision of
// Bits Stored and the signedness of Pixel Representation, no rendering.
OFCondition encodeStoredPixels(const DJEncoder2KLossLess& codec,
                               const DcmRepresentationParameter* toRepParam,
                               DcmPixelSequence*& pixSeq, const DcmCodecParameter* cp,
                               DcmStack& objStack) {
  // Cleared first, so the caller sees null after every failure; the finished sequence is handed
  // over only at the end.
  pixSeq = nullptr;
  const DJCodecParameter* djcp = static_cast<const DJCodecParameter*>(cp);
  // Works on a copy, so the pop below leaves the caller's stack as it was.
  DcmStack stack(objStack);
  DcmObject* top = stack.top();
  if (!top || top->ident() != EVR_PixelData) return EC_IllegalCall;
  DcmPixelData* pixelData = static_cast<DcmPixelData*>(top);
  stack.pop();
  DcmObject* parent = stack.top();
  // A leaf cannot contain attributes, so the cast to DcmItem below depends on this test.
  if (!parent || parent->isLeaf()) return EC_IllegalCall;
  DcmItem* dataset = static_cast<DcmItem*>(parent);

  Uint16 spp = 0, rows = 0, columns = 0, allocated = 0, stored = 0, representation = 0, planar = 0;
  OFString photometric;
  if (dataset->findAndGetUint16(DCM_SamplesPerPixel, spp).bad() ||
      dataset->findAndGetUint16(DCM_Rows, rows).bad() ||
      dataset->findAndGetUint16(DCM_Columns, columns).bad() ||
      dataset->findAndGetUint16(DCM_BitsAllocated, allocated).bad() ||
      dataset->findAndGetUint16(DCM_BitsStored, stored).bad() ||
      dataset->findAndGetOFString(DCM_PhotometricInterpretation, photometric).bad())
    return EC_MissingAttribute;
  // These two results are not tested: an absent attribute leaves 0, meaning unsigned samples and
  // pixel-interleaved colour.
  dataset->findAndGetUint16(DCM_PixelRepresentation, representation);
  dataset->findAndGetUint16(DCM_PlanarConfiguration, planar);
  Sint32 frames = 1;
  // A missing, zero or negative frame count is treated as a single frame.
  if (dataset->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1) frames = 1;
  // The pointer arithmetic below relies on whole-byte samples and a non-empty frame, so other
  // layouts are refused before any pixel is touched.
  if ((allocated != 8 && allocated != 16) || stored < 1 || stored > allocated ||
      (spp != 1 && spp != 3) || rows == 0 || columns == 0)
    return EC_IllegalParameter;

  const size_t bytesPerSample = allocated / 8;
  // The first factor is widened so that the product is formed in size_t. 512 rows of 512 columns,
  // one sample of 16 bits, give 524288 bytes.
  const size_t frameBytes = static_cast<size_t>(rows) * columns * spp * bytesPerSample;
  Uint8* raw = nullptr;
  if (pixelData->getUint8Array(raw).bad() || !raw) return EC_IllegalCall;
  const size_t available = pixelData->getLengthField();
  // Longer data are accepted because DICOM values are padded to even length: a 3 x 3 frame of
  // 8-bit samples needs 9 bytes but is stored in 10.
  if (available < frameBytes * static_cast<size_t>(frames)) return EC_IllegalParameter;

  // Any other photometric interpretation reaches the compressor as EPI_Unknown.
  EP_Interpretation interpr = EPI_Unknown;
  if (photometric == "RGB") interpr = EPI_RGB;
  else if (photometric == "MONOCHROME1") interpr = EPI_Monochrome1;
  else if (photometric == "MONOCHROME2") interpr = EPI_Monochrome2;
  else if (photometric == "PALETTE COLOR") interpr = EPI_PaletteColor;

  DJCompressJP2K compressor(djcp, DJCompressJP2K::kModeLossless, jp2kQualityOf(toRepParam),
                            static_cast<Uint8>(allocated));
  // Precision follows Bits Stored, not the container size: 12-bit samples in 16-bit words are
  // coded with precision 12.
  compressor.precision = stored;
  compressor.byteOrder = gLocalByteOrder == EBO_LittleEndian ? 1 : 0;
  // Colour samples are coded as unsigned whatever Pixel Representation says.
  compressor.signedSamples = spp == 1 && representation == 1;

  // Owns the sequence until the end, so each early return below frees it with the items stored so
  // far.
  std::unique_ptr<DcmPixelSequence> sequence(new DcmPixelSequence(DcmTag(DCM_PixelData, EVR_OB)));
  // The offset table has to be the first item of encapsulated pixel data, so it is inserted empty
  // now and filled once the frame offsets are known.
  DcmPixelItem* offsetTable = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
  sequence->insert(offsetTable);
  DcmOffsetList offsets;
  size_t compressedTotal = 0;
  std::vector<Uint8> interleaved;
  for (Sint32 f = 0; f < frames; ++f) {
    Uint8* frame = raw + frameBytes * static_cast<size_t>(f);
    if (spp == 3 && planar == 1 && allocated == 8) {
      // Our compressor takes pixel-interleaved colour.
      size_t n = static_cast<size_t>(rows) * columns;
      // Keeps its storage from frame to frame. With n = 4 pixels, the green sample of pixel 1
      // moves from frame[5] to interleaved[4].
      interleaved.resize(3 * n);
      for (size_t i = 0; i < n; ++i)
        for (size_t k = 0; k < 3; ++k) interleaved[3 * i + k] = frame[k * n + i];
      frame = interleaved.data();
    }
    Uint8* code = nullptr;
    Uint32 length = 0;
    // The sample width selects the overload; 16-bit frames are the same bytes viewed as words.
    OFCondition cond = allocated == 8
                           ? compressor.encode(columns, rows, interpr, spp, frame, code, length)
                           : compressor.encode(columns, rows, interpr, spp,
                                               reinterpret_cast<Uint16*>(frame), code, length);
    // The compressor may have allocated a buffer before failing; deleting a null pointer is
    // harmless.
    if (cond.bad()) {
      delete[] code;
      return cond;
    }
    // Splits the frame into fragments of the configured size and notes its length in offsets,
    // which the offset table is built from. The code buffer is released before the result is
    // examined, so a failure here does not leak it.
    cond = sequence->storeCompressedFrame(offsets, code, length, djcp->getFragmentSize());
    compressedTotal += length;
    delete[] code;
    if (cond.bad()) return cond;
  }
  // Without this option the first item stays in place with no content.
  if (djcp->getCreateOffsetTable()) {
    OFCondition cond = offsetTable->createOffsetTable(offsets);
    if (cond.bad()) return cond;
  }
  // Planar Configuration applies to colour only, so a monochrome dataset does not gain the
  // attribute.
  if (spp == 3) dataset->putAndInsertUint16(DCM_PlanarConfiguration, 0);

  // Compares container bytes with coded bytes over all frames: 5242880 raw bytes coded in 2097152
  // give 2.5. The test avoids a division by zero.
  double ratio = compressedTotal ? static_cast<double>(frameBytes * frames) / compressedTotal : 1.0;
  OFString text;
  codec.createDerivationDescription(toRepParam, djcp, static_cast<Uint8>(allocated), ratio, text);
  OFString previous;
  if (dataset->findAndGetOFString(DCM_DerivationDescription, previous).good() && !previous.empty())
    text = previous + " " + text;
  // The cut removes the end, so earlier text has priority: after 1000 old characters and a space,
  // 23 characters of the new description remain.
  if (text.length() > kMaxDerivationLength) text.erase(kMaxDerivationLength);
  OFCondition cond = dataset->putAndInsertOFStringArray(DCM_DerivationDescription, text);
  if (cond.bad()) return cond;
  // Ownership passes to the caller only after the dataset has been updated successfully.
  pixSeq = sequence.release();
  return EC_Normal;
}

}  // namespace

// The bits per sample and the codec parameter do not affect the text. Quality is read through
// jp2kQualityOf, so the text names the value the compressor was given.
void DJEncoder2K::createDerivationDescription(const DcmRepresentationParameter* toRepParam,
                                              const DJCodecParameter*, Uint8, double ratio,
                                              OFString& derivationDescription) const {
  char quality[16];
  OFStandard::snprintf(quality, sizeof(quality), "%u", static_cast<unsigned>(jp2kQualityOf(toRepParam)));
  derivationDescription = "Lossy compression with JPEG 2K ";
  derivationDescription += ", quality factor ";
  derivationDescription += quality;
  derivationDescription += ", compression ratio ";
  appendCompressionRatio(derivationDescription, ratio);
}

DJEncoder* DJEncoder2K::createEncoderInstance(const DcmRepresentationParameter* toRepParam,
                                              const DJCodecParameter* cp, Uint8 bitsPerSample) const {
  auto* c = new DJCompressJP2K(cp, DJCompressJP2K::kModeLossy, jp2kQualityOf(toRepParam), bitsPerSample);
  // The rendering path hands over unsigned samples of bitsPerSample bits in machine order.
  c->precision = bitsPerSample;
  // 1 stands for little-endian samples, 0 for big-endian ones.
  c->byteOrder = gLocalByteOrder == EBO_LittleEndian ? 1 : 0;
  return c;
}

// The base class must run first, since it writes the label that is corrected here. On its failure
// the dataset is not touched further.
OFCondition DJEncoder2K::encode(const Uint16* pixelData, const Uint32 length,
                                const DcmRepresentationParameter* toRepParam,
                                DcmPixelSequence*& pixSeq, const DcmCodecParameter* cp,
                                DcmStack& objStack, OFBool& removeOldRep) const {
  OFCondition cond =
      DJCodecEncoder::encode(pixelData, length, toRepParam, pixSeq, cp, objStack, removeOldRep);
  if (cond.bad()) return cond;
  DcmStack stack(objStack);
  stack.pop();  // the pixel data
  DcmObject* parent = stack.top();
  // With no dataset below the pixel data there is no label to correct, and the successful result
  // of the encoding stands.
  if (!parent || parent->isLeaf()) return cond;
  DcmItem* dataset = static_cast<DcmItem*>(parent);
  Uint16 spp = 0;
  // Only the first three characters are compared, so "YBR_FULL" and "YBR_FULL_422" are both
  // replaced.
  OFString photometric;
  // Our compressor accepts colour only as RGB, so a coded colour frame is RGB.
  if (dataset->findAndGetUint16(DCM_SamplesPerPixel, spp).good() && spp == 3 &&
      dataset->findAndGetOFString(DCM_PhotometricInterpretation, photometric).good() &&
      photometric.compare(0, 3, "YBR") == 0)
    cond = dataset->putAndInsertString(DCM_PhotometricInterpretation, "RGB");
  return cond;
}

// Ratio and method are parallel lists, so each call adds one value to both. A stored ratio "10"
// with method "ISO_10918_1" and a new ratio text "4.2" become "10\4.2" and
// "ISO_10918_1\ISO_15444_1".
OFCondition DJEncoder2K::updateLossyCompressionRatio(DcmItem* dataset, double ratio) const {
  if (!dataset) return EC_IllegalCall;
  OFCondition cond = dataset->putAndInsertString(DCM_LossyImageCompression, "01");
  if (cond.bad()) return cond;
  char text[32];
  OFStandard::ftoa(text, sizeof(text), ratio, OFStandard::ftoa_uppercase, 0, 5);
  // Multi-valued: earlier lossy steps stay in front of this one.
  OFString ratios, methods;
  // An absent attribute leaves its string empty, and the new value is then written without a
  // leading separator.
  dataset->findAndGetOFStringArray(DCM_LossyImageCompressionRatio, ratios);
  dataset->findAndGetOFStringArray(DCM_LossyImageCompressionMethod, methods);
  if (!ratios.empty()) ratios += "\\";
  ratios += text;
  if (!methods.empty()) methods += "\\";
  methods += "ISO_15444_1";
  cond = dataset->putAndInsertOFStringArray(DCM_LossyImageCompressionRatio, ratios);
  // Skipped when the ratio could not be written; the flag set above remains in either case.
  if (cond.good()) cond = dataset->putAndInsertOFStringArray(DCM_LossyImageCompressionMethod, methods);
  return cond;
}

void DJEncoder2KLossLess::createDerivationDescription(const DcmRepresentationParameter*,
                                                      const DJCodecParameter*, Uint8, double ratio,
                                                      OFString& derivationDescription) const {
  derivationDescription = "LossLess compression with JPEG 2K";
  derivationDescription += ", compression ratio ";
  appendCompressionRatio(derivationDescription, ratio);
}

// Serves the library's rendering path; true lossless coding builds its own compressor in
// encodeStoredPixels. The quality is passed on here too, but the mode asks for reversible coding.
DJEncoder* DJEncoder2KLossLess::createEncoderInstance(const DcmRepresentationParameter* toRepParam,
                                                      const DJCodecParameter* cp,
                                                      Uint8 bitsPerSample) const {
  auto* c = new DJCompressJP2K(cp, DJCompressJP2K::kModeLossless, jp2kQualityOf(toRepParam), bitsPerSample);
  c->precision = bitsPerSample;
  c->byteOrder = gLocalByteOrder == EBO_LittleEndian ? 1 : 0;
  return c;
}

// Passes itself along so that the shared routine can obtain this codec's derivation text.
OFCondition DJEncoder2KLossLess::encodeTrueLossless(const DcmRepresentationParameter* toRepParam,
                                                    DcmPixelSequence*& pixSeq,
                                                    const DcmCodecParameter* cp,
                                                    DcmStack& objStack) const {
  return encodeStoredPixels(*this, toRepParam, pixSeq, cp, objStack);
}
