#pragma once
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmjpeg/djdecabs.h>

class DJCodecParameter;

/// Decompressor of the JPEG 2000 decoder codecs. JPEG 2000 pixel data are decoded by
/// the DICOM reader through the memory decoder, not through the codec framework: this
/// object decodes nothing, and says so instead of reporting an empty frame as success.
class DJDecompressJP2k : public DJDecoder {
 public:
  DJDecompressJP2k(const DJCodecParameter* cp, OFBool isYBR);
  ~DJDecompressJP2k() override;

  OFCondition init() override;
  /// Always fails (EC_IllegalCall) and writes nothing.
  OFCondition decode(Uint8* compressedFrameBuffer, Uint32 compressedFrameBufferSize,
                     Uint8* uncompressedFrameBuffer, Uint32 uncompressedFrameBufferSize,
                     OFBool isSigned) override;
  Uint16 bytesPerSample() const override { return 2; }
  EP_Interpretation getDecompressedColorModel() const override {
    return static_cast<EP_Interpretation>(colorModel_);
  }
  /// Does nothing: raw code streams carry no planar configuration.
  void setPlanarConfiguration(int) {}

 private:
  const DJCodecParameter* cp_;
  void* decoder_[3] = {nullptr, nullptr, nullptr};
  Sint32 ycbcrInput_;
  Sint32 colorModel_ = 0;
};
