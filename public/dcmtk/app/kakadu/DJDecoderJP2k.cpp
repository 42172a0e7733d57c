/*
 * Answers for JPEG 2000 pixel data in the codec list without decoding any frame. The
 * canChangeCoding() methods state which conversions a codec takes on, and createDecoderInstance()
 * supplies a decompressor whose decode() returns an error. The one conversion carried out here is
 * from the lossless syntax to EXS_JPEG2000, done by copying and relabelling the pixel sequence.
 */
#include "public/dcmtk/app/kakadu/DJDecoderJP2k.h"

#include <dcmtk/dcmdata/dcerror.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djdefine.h>

namespace {

bool unencapsulated(E_TransferSyntax xfer) { return !DcmXfer(xfer).isEncapsulated(); }

// Code 0x0201 keeps this condition apart from the encoder's 0x0200 in the same module.
OFCondition notDecodedHere() {
  return makeOFCondition(OFM_dcmjpeg, 0x0201, OF_error,
                         "JPEG 2000 frames are decoded by the DICOM reader, not by the codec list");
}

}  // namespace

// A true result claims the pair of syntaxes for this codec; a frame then sent to decode() still
// gets its error.
OFBool DJDecoderJP2k::canChangeCoding(const E_TransferSyntax oldRepType,
                                      const E_TransferSyntax newRepType) const {
  return oldRepType == supportedTransferSyntax() && unencapsulated(newRepType);
}

OFCondition DJDecoderJP2k::encode(const E_TransferSyntax, const DcmRepresentationParameter*,
                                  DcmPixelSequence*, const DcmRepresentationParameter*,
                                  DcmPixelSequence*&, const DcmCodecParameter*, DcmStack&,
                                  OFBool&) const {
  // Refused whatever the arguments, and the output sequence is left untouched.
  return EC_IllegalCall;
}

DJDecoder* DJDecoderJP2k::createDecoderInstance(const DcmRepresentationParameter*,
                                                const DJCodecParameter* cp, Uint8,
                                                OFBool isYBR) const {
  return new DJDecompressJP2k(cp, isYBR);
}

OFBool DJDecoderJP2kLossLess::canChangeCoding(const E_TransferSyntax oldRepType,
                                              const E_TransferSyntax newRepType) const {
  // EXS_JPEG2000 is the only encapsulated target let through. encode() relies on that, as it
  // ignores the requested representation and labels its result EXS_JPEG2000.
  return oldRepType == supportedTransferSyntax() &&
         (unencapsulated(newRepType) || newRepType == EXS_JPEG2000);
}

OFCondition DJDecoderJP2kLossLess::encode(const E_TransferSyntax fromRepType,
                                          const DcmRepresentationParameter*,
                                          DcmPixelSequence* fromPixSeq,
                                          const DcmRepresentationParameter*,
                                          DcmPixelSequence*& toPixSeq, const DcmCodecParameter*,
                                          DcmStack&, OFBool&) const {
  // Both refusals come before `toPixSeq` is assigned, so the caller's pointer is unchanged on
  // error.
  if (fromRepType != supportedTransferSyntax() || fromPixSeq == nullptr) return EC_IllegalCall;
  // A lossless stream is a valid stream of the lossless-or-lossy syntax as it stands.
  toPixSeq = new DcmPixelSequence(*fromPixSeq);
  // Applied to the copy alone, so the source sequence keeps its lossless syntax.
  toPixSeq->changeXfer(EXS_JPEG2000);
  return EC_Normal;
}

DJDecoder* DJDecoderJP2kLossLess::createDecoderInstance(const DcmRepresentationParameter*,
                                                        const DJCodecParameter* cp, Uint8,
                                                        OFBool isYBR) const {
  return new DJDecompressJP2k(cp, isYBR);
}

// Neither buffer is read or written, so the output holds no pixels after this call.
OFCondition DJDecompressJP2k::decode(Uint8*, Uint32, Uint8*, Uint32, OFBool) {
  return notDecodedHere();
}
