#pragma once
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmjpeg/djencabs.h>

class DJCodecParameter;

/// Compressor of the JPEG 2000 encoder codecs: codes one frame into a JPEG 2000 code
/// stream through the memory encoder. Used by one thread at a time; it keeps no state
/// between frames apart from its fields.
class DJCompressJP2K : public DJEncoder {
 public:
  /// Mode of the lossy-or-lossless encoder (.91) and of the lossless-only one (.90).
  static constexpr int kModeLossy = 5;
  static constexpr int kModeLossless = 6;

  /// @param cp [in] the registration's codec parameter (kept, not owned).
  /// @param quality [in] 1 to 3 select irreversible coding of decreasing quality; any
  ///   other value (the default 90) reversible coding. Mode 6 is always reversible.
  /// @param bitsPerSample [in] 8 or 16 from the framework.
  DJCompressJP2K(const DJCodecParameter* cp, int mode, Uint8 quality, Uint8 bitsPerSample);
  ~DJCompressJP2K() override;

  OFCondition encode(Uint16 columns, Uint16 rows, EP_Interpretation interpr, Uint16 samplesPerPixel,
                     Uint16* image_buffer, Uint8*& to, Uint32& length) override;
  OFCondition encode(Uint16 columns, Uint16 rows, EP_Interpretation interpr, Uint16 samplesPerPixel,
                     Uint8* image_buffer, Uint8*& to, Uint32& length) override;
  Uint16 bytesPerSample() const override { return bitsPerSample_ <= 8 ? 1 : 2; }
  Uint16 bitsPerSample() const override { return bitsPerSample_; }

  /// Codes one frame. The output, when set, is a new array (delete[]) of the returned
  /// even length, padded with a zero byte where the code stream is odd; the caller owns
  /// it. Colour frames must be RGB with precision 8; others give EC_IllegalParameter.
  /// A frame the encoder cannot code gives an error and no output.
  OFCondition compress(Uint16 columns, Uint16 rows, EP_Interpretation interpr,
                       Uint16 samplesPerPixel, const void* frame, Uint8*& to, Uint32& length,
                       int sampleWidth);

  /// Irreversible rate (step in sample units) for the quality and frame size, or 0 for
  /// reversible coding.
  static double rateFor(int mode, Uint8 quality, Uint16 columns, Uint16 rows);

  // Set by the creator after construction.
  Sint32 precision = 0;      ///< sample precision handed to the encoder
  Sint32 byteOrder = 0;      ///< 1: 16-bit samples are in little-endian order and get swapped
  bool signedSamples = false;  ///< two's complement samples (Pixel Representation 1)

  const DJCodecParameter* codecParameter() const { return cp_; }
  Uint8 quality() const { return quality_; }
  int mode() const { return mode_; }

 private:
  const DJCodecParameter* cp_;
  Uint8 quality_;
  Uint8 bitsPerSample_;
  int mode_;
};
