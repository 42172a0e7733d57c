#pragma once
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmjpeg/djcodecd.h>
#include <dcmtk/dcmjpeg/djdecabs.h>

class DJCodecParameter;

// JPEG 2000 decoder codecs of the DICOM library's codec framework. Nothing registers
// them: JPEG 2000 pixel data are decoded by the DICOM reader itself. Stateless.

/// "1.2.840.10008.1.2.4.91": JPEG 2000, lossless or lossy.
class DJDecoderJP2k : public DJCodecDecoder {
 public:
  E_TransferSyntax supportedTransferSyntax() const override { return EXS_JPEG2000; }
  OFBool isLosslessProcess() const override { return OFFalse; }
  /// True from this syntax to an unencapsulated one. Never to "lossless only": a stream
  /// that may be lossy is not relabelled as lossless.
  OFBool canChangeCoding(const E_TransferSyntax oldRepType,
                         const E_TransferSyntax newRepType) const override;
  /// Re-coding between the JPEG 2000 syntaxes: refused with EC_IllegalCall (see
  /// canChangeCoding); the target is left untouched.
  OFCondition encode(const E_TransferSyntax fromRepType,
                     const DcmRepresentationParameter* fromRepParam, DcmPixelSequence* fromPixSeq,
                     const DcmRepresentationParameter* toRepParam, DcmPixelSequence*& toPixSeq,
                     const DcmCodecParameter* cp, DcmStack& objStack,
                     OFBool& removeOldRep) const override;
  using DJCodecDecoder::encode;

 private:
  /// A new DJDecompressJP2k, owned by the caller.
  DJDecoder* createDecoderInstance(const DcmRepresentationParameter* toRepParam,
                                   const DJCodecParameter* cp, Uint8 bitsPerSample,
                                   OFBool isYBR) const override;
};

/// "1.2.840.10008.1.2.4.90": JPEG 2000, lossless only.
class DJDecoderJP2kLossLess : public DJCodecDecoder {
 public:
  E_TransferSyntax supportedTransferSyntax() const override { return EXS_JPEG2000LosslessOnly; }
  OFBool isLosslessProcess() const override { return OFTrue; }
  /// True from this syntax to an unencapsulated one or to "lossless or lossy".
  OFBool canChangeCoding(const E_TransferSyntax oldRepType,
                         const E_TransferSyntax newRepType) const override;
  /// From this syntax: `toPixSeq` becomes a new copy of `fromPixSeq` (fragments and
  /// offset table unchanged, owned by the caller) labelled "lossless or lossy". Any other
  /// source syntax: EC_IllegalCall, the target untouched.
  OFCondition encode(const E_TransferSyntax fromRepType,
                     const DcmRepresentationParameter* fromRepParam, DcmPixelSequence* fromPixSeq,
                     const DcmRepresentationParameter* toRepParam, DcmPixelSequence*& toPixSeq,
                     const DcmCodecParameter* cp, DcmStack& objStack,
                     OFBool& removeOldRep) const override;
  using DJCodecDecoder::encode;

 private:
  DJDecoder* createDecoderInstance(const DcmRepresentationParameter* toRepParam,
                                   const DJCodecParameter* cp, Uint8 bitsPerSample,
                                   OFBool isYBR) const override;
};

/// The decompressor the decoder codecs create. It decodes nothing: a frame handed to it
/// is refused with an error rather than reported as decoded with no samples.
class DJDecompressJP2k : public DJDecoder {
 public:
  /// @param cp [in] the codec parameter (kept, not owned).
  DJDecompressJP2k(const DJCodecParameter* cp, OFBool isYBR) : cp_(cp), ycbcrInput_(isYBR) {}
  OFCondition init() override { return EC_Normal; }
  /// Writes nothing and fails: the DICOM reader decodes JPEG 2000 frames.
  OFCondition decode(Uint8* compressedFrameBuffer, Uint32 compressedFrameBufferSize,
                     Uint8* uncompressedFrameBuffer, Uint32 uncompressedFrameBufferSize,
                     OFBool isSigned) override;
  Uint16 bytesPerSample() const override { return 2; }
  EP_Interpretation getDecompressedColorModel() const override { return colorModel_; }

  const DJCodecParameter* codecParameter() const { return cp_; }
  bool ycbcrInput() const { return ycbcrInput_; }

 private:
  const DJCodecParameter* cp_;
  bool ycbcrInput_;
  EP_Interpretation colorModel_ = EPI_Unknown;
};
