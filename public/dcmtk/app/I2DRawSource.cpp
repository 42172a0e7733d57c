/*
 * Feeds the image-to-DICOM converter from a headerless RGB file: the registered loader hook reads
 * the bytes, their count is checked against the rows and columns given at construction, and only
 * then are the image attributes set and the buffer handed over.
 */
#include "public/dcmtk/app/I2DRawSource.h"

#include "public/dcmtk/app/dcmConditions.h"
#include "public/dcmtk/app/dcmHooks.h"

namespace dcmSDK {

OFString I2DRawSource::inputFormat() const { return "RAW"; }

OFCondition I2DRawSource::readPixelData(Uint16& rows, Uint16& cols, Uint16& samplesPerPixel,
                                        OFString& photoMetrInt, Uint16& bitsAlloc,
                                        Uint16& bitsStored, Uint16& highBit, Uint16& pixelRepr,
                                        Uint16& planConf, Uint16& pixAspectH, Uint16& pixAspectV,
                                        char*& pixData, Uint32& length, E_TransferSyntax& ts) {
  // Cleared first, so each error return leaves the caller no buffer to free.
  pixData = nullptr;
  length = 0;
  RawLoaderCallback loader = rawLoaderCallback();
  if (loader == nullptr) return rawDataMissing();
  int count = 0;
  unsigned char* bytes = loader(m_imageFile.c_str(), &count, true);
  if (bytes == nullptr) return rawDataMissing();
  // A length that disagrees with the geometry would give a file whose pixel data do not
  // match its rows and columns.
  const long long expected = static_cast<long long>(rows_) * columns_ * 3;
  // Both dimensions must also fit the Uint16 outputs, where 65536 would wrap to 0. For 512 x 512,
  // count must be exactly 786432.
  if (rows_ <= 0 || columns_ <= 0 || rows_ > 65535 || columns_ > 65535 || count != expected) {
    // Not yet handed over through pixData, so the buffer is released here.
    delete[] bytes;
    return makeCondition(dcmCondition::RawDataSize);
  }
  rows = static_cast<Uint16>(rows_);
  cols = static_cast<Uint16>(columns_);
  samplesPerPixel = 3;
  photoMetrInt = "RGB";
  bitsAlloc = 8;
  bitsStored = 8;
  highBit = 7;
  pixelRepr = 0;
  // 0 means interleaved samples (RGBRGB), the order of the loaded bytes.
  planConf = 0;
  pixAspectH = 1;
  pixAspectV = 1;
  pixData = reinterpret_cast<char*>(bytes);
  length = static_cast<Uint32>(count);
  ts = EXS_LittleEndianExplicit;
  return EC_Normal;
}

OFCondition I2DRawSource::getLossyComprInfo(OFBool& srcEncodingLossy,
                                            OFString& /*srcLossyComprMethod*/) const {
  // The method string stays untouched, as there is no lossy compression to name.
  srcEncodingLossy = OFFalse;
  return EC_Normal;
}

}  // namespace dcmSDK
