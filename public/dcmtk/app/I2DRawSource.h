#pragma once
#include <cstdint>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/libi2d/i2dimgs.h"

namespace dcmSDK {

/// Image source of the image-to-DICOM converter for raw 8-bit RGB files (interleaved,
/// rows top to bottom), read through the raw-loader hook. A file whose length is not
/// rows x columns x 3 bytes is refused.
class I2DRawSource : public I2DImgSource {
 public:
  I2DRawSource(int32_t rows, int32_t columns) : rows_(rows), columns_(columns) {}
  ~I2DRawSource() override = default;
  I2DRawSource(const I2DRawSource&) = delete;
  I2DRawSource& operator=(const I2DRawSource&) = delete;

  OFString inputFormat() const override;
  /// Hands the loaded bytes over in `pixData` (new[]; the converter frees them).
  OFCondition readPixelData(Uint16& rows, Uint16& cols, Uint16& samplesPerPixel,
                            OFString& photoMetrInt, Uint16& bitsAlloc, Uint16& bitsStored,
                            Uint16& highBit, Uint16& pixelRepr, Uint16& planConf,
                            Uint16& pixAspectH, Uint16& pixAspectV, char*& pixData,
                            Uint32& length, E_TransferSyntax& ts) override;
  OFCondition getLossyComprInfo(OFBool& srcEncodingLossy,
                                OFString& srcLossyComprMethod) const override;

 private:
  int32_t rows_;
  int32_t columns_;
};

}  // namespace dcmSDK
