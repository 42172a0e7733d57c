#pragma once
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmjpeg/djcodecd.h>

/// JPEG 2000 decoder codecs. Nothing registers them: JPEG 2000 pixel data are decoded
/// by the DICOM reader through the memory decoder. Their re-coding only relabels a
/// pixel sequence where that is honest: a lossless-only (.90) stream may be labelled
/// lossless-or-lossy (.91), never the other way round, since a .91 stream may be lossy.

/// "1.2.840.10008.1.2.4.91".
class DJDecoderJP2k : public DJCodecDecoder {
 public:
  E_TransferSyntax supportedTransferSyntax() const override { return EXS_JPEG2000; }
  OFBool isLosslessProcess() const override { return OFFalse; }
  /// True only from JPEG 2000 to an unencapsulated syntax.
  OFBool canChangeCoding(const E_TransferSyntax oldRepType,
                         const E_TransferSyntax newRepType) const override;
  /// Refuses every re-coding (EC_IllegalCall): a .91 stream is never relabelled .90.
  OFCondition encode(const E_TransferSyntax fromRepType, const DcmRepresentationParameter* fromRepParam,
                     DcmPixelSequence* fromPixSeq, const DcmRepresentationParameter* toRepParam,
                     DcmPixelSequence*& toPixSeq, const DcmCodecParameter* cp, DcmStack& objStack,
                     OFBool& removeOldRep) const override;
  using DJCodecDecoder::encode;

 private:
  DJDecoder* createDecoderInstance(const DcmRepresentationParameter* toRepParam,
                                   const DJCodecParameter* cp, Uint8 bitsPerSample,
                                   OFBool isYBR) const override;
};

/// "1.2.840.10008.1.2.4.90".
class DJDecoderJP2kLossLess : public DJCodecDecoder {
 public:
  E_TransferSyntax supportedTransferSyntax() const override { return EXS_JPEG2000LosslessOnly; }
  OFBool isLosslessProcess() const override { return OFTrue; }
  /// True from JPEG 2000 lossless only to an unencapsulated syntax or to JPEG 2000.
  OFBool canChangeCoding(const E_TransferSyntax oldRepType,
                         const E_TransferSyntax newRepType) const override;
  /// From .90: the target := a copy of the source sequence labelled .91; any other source
  /// syntax: EC_IllegalCall, target untouched. The copy belongs to the caller.
  OFCondition encode(const E_TransferSyntax fromRepType, const DcmRepresentationParameter* fromRepParam,
                     DcmPixelSequence* fromPixSeq, const DcmRepresentationParameter* toRepParam,
                     DcmPixelSequence*& toPixSeq, const DcmCodecParameter* cp, DcmStack& objStack,
                     OFBool& removeOldRep) const override;
  using DJCodecDecoder::encode;

 private:
  DJDecoder* createDecoderInstance(const DcmRepresentationParameter* toRepParam,
                                   const DJCodecParameter* cp, Uint8 bitsPerSample,
                                   OFBool isYBR) const override;
};
