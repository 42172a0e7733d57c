#pragma once
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmjpeg/djcodece.h>

class DJCompressJP2K;

/// JPEG 2000 encoder codecs of the DICOM library's codec list. Stateless; each
/// compression gets its own DJCompressJP2K. The lossy-or-lossless syntax goes through the
/// library's rendering path; the lossless-only one, in true lossless mode, through our
/// own path, which codes the stored samples with Bits Stored as precision and the
/// signedness of Pixel Representation.

/// "1.2.840.10008.1.2.4.91": JPEG 2000, lossless or lossy.
class DJEncoder2K : public DJCodecEncoder {
 public:
  E_TransferSyntax supportedTransferSyntax() const override { return EXS_JPEG2000; }
  OFBool isLosslessProcess() const override { return OFFalse; }
  /// The library's encoding; colour frames, which our compressor takes as RGB and codes
  /// as RGB, keep Photometric Interpretation "RGB" (the library would write the JPEG
  /// label "YBR_FULL", which would make readers convert the colours a second time).
  OFCondition encode(const Uint16* pixelData, const Uint32 length,
                     const DcmRepresentationParameter* toRepParam, DcmPixelSequence*& pixSeq,
                     const DcmCodecParameter* cp, DcmStack& objStack,
                     OFBool& removeOldRep) const override;
  using DJCodecEncoder::encode;
  /// "Lossy compression with JPEG 2K , quality factor <q>, compression ratio <r>".
  void createDerivationDescription(const DcmRepresentationParameter* toRepParam,
                                   const DJCodecParameter* cp, Uint8 bitsPerSample, double ratio,
                                   OFString& derivationDescription) const override;
  /// A new DJCompressJP2K (mode 5), owned by the caller.
  DJEncoder* createEncoderInstance(const DcmRepresentationParameter* toRepParam,
                                   const DJCodecParameter* cp, Uint8 bitsPerSample) const override;

 private:
  /// Lossy Image Compression "01", the ratio appended, and the method of JPEG 2000
  /// ("ISO_15444_1") instead of the library's JPEG one.
  OFCondition updateLossyCompressionRatio(DcmItem* dataset, double ratio) const override;
};

/// "1.2.840.10008.1.2.4.90": JPEG 2000, lossless only; always coded reversibly.
class DJEncoder2KLossLess : public DJCodecEncoder {
 public:
  E_TransferSyntax supportedTransferSyntax() const override { return EXS_JPEG2000LosslessOnly; }
  OFBool isLosslessProcess() const override { return OFTrue; }
  /// "LossLess compression with JPEG 2K, compression ratio <r>".
  void createDerivationDescription(const DcmRepresentationParameter* toRepParam,
                                   const DJCodecParameter* cp, Uint8 bitsPerSample, double ratio,
                                   OFString& derivationDescription) const override;
  /// A new DJCompressJP2K (mode 6), owned by the caller.
  DJEncoder* createEncoderInstance(const DcmRepresentationParameter* toRepParam,
                                   const DJCodecParameter* cp, Uint8 bitsPerSample) const override;

 private:
  OFCondition encodeTrueLossless(const DcmRepresentationParameter* toRepParam,
                                 DcmPixelSequence*& pixSeq, const DcmCodecParameter* cp,
                                 DcmStack& objStack) const override;
};

/// Quality of a representation parameter read as DJ_RPLossy (90 without one), low
/// eight bits.
Uint8 jp2kQualityOf(const DcmRepresentationParameter* toRepParam);
