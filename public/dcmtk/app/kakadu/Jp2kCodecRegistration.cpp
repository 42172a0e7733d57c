/*
 * Creates eight encoder objects and one parameter object, hands them to the DICOM library's global
 * codec list and later takes them back. The objects live in a single process-wide record, and each
 * of the three functions holds the same mutex while it reads or changes that record. The
 * registered flag decides whether a call acts: registration does nothing when it is set, clean-up
 * does nothing when it is clear. After a clean-up the record is empty again and a new registration
 * may use other settings.
 */
#include "public/dcmtk/app/kakadu/Jp2kCodecRegistration.h"

#include <dcmtk/dcmdata/dccodec.h>
// The encoders' rendering path renders colour frames through the library's image classes,
// which know colour only with this module's registration object linked in. Without a
// reference to it the linker (--as-needed) drops the colour library from optimised builds
// and every colour frame fails with "unsupported value for 'PhotometricInterpretation'".
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djencbas.h>
#include <dcmtk/dcmjpeg/djencext.h>
#include <dcmtk/dcmjpeg/djenclol.h>
#include <dcmtk/dcmjpeg/djencpro.h>
#include <dcmtk/dcmjpeg/djencsps.h>
#include <dcmtk/dcmjpeg/djencsv1.h>

#include <mutex>

#include "public/dcmtk/app/kakadu/DJEncoder2K.h"

namespace {

// Must equal the number of slots filled in registerJpegEncoders(): a smaller value would write
// past the array, a larger one would register null pointers.
constexpr int kCodecCount = 8;

// The process-wide registration, guarded by registrationMutex().
struct Registration {
  bool registered = false;
  DJCodecParameter* parameter = nullptr;
  DcmCodec* codecs[kCodecCount] = {};
};

// A local static is built on first use, and C++ makes that initialisation thread-safe, so the
// mutex also works when another static initialiser registers the codecs early.
std::mutex& registrationMutex() {
  static std::mutex m;
  return m;
}

Registration& registration() {
  static Registration r;
  return r;
}

}  // namespace

void registerJpegEncoders(E_CompressionColorSpaceConversion pCompressionCSConversion,
                          E_UIDCreation pCreateSOPInstanceUID, OFBool pOptimizeHuffman,
                          int pSmoothingFactor, int pForcedBitDepth, Uint32 pFragmentSize,
                          OFBool pCreateOffsetTable, E_SubSampling pSampleFactors,
                          OFBool pWriteYBR422, OFBool pConvertToSC, unsigned long pWindowType,
                          unsigned long pWindowParameter, double pVoiCenter, double pVoiWidth,
                          unsigned long pRoiLeft, unsigned long pRoiTop, unsigned long pRoiWidth,
                          unsigned long pRoiHeight, OFBool pUsePixelValues,
                          OFBool pUseModalityRescale, OFBool pAcceptWrongPaletteTags,
                          OFBool pAcrNemaCompatibility, OFBool pRealLossless) {
  std::lock_guard<std::mutex> lock(registrationMutex());
  Registration& r = registration();
  // A later caller's arguments are ignored, even if they differ. Changing the settings takes a
  // clean-up first.
  if (r.registered) return;
  // The decompression colour conversion, the planar configuration and the three OFFalse values are
  // fixed here, since callers have no argument for them. The argument order is that of the
  // DJCodecParameter constructor; many neighbours share a type, so a swap would compile unnoticed.
  r.parameter = new DJCodecParameter(
      pCompressionCSConversion, EDC_photometricInterpretation, pCreateSOPInstanceUID, EPC_default,
      OFFalse, OFFalse, OFFalse, pOptimizeHuffman, pSmoothingFactor, pForcedBitDepth, pFragmentSize,
      pCreateOffsetTable, pSampleFactors, pWriteYBR422, pConvertToSC, pWindowType, pWindowParameter,
      pVoiCenter, pVoiWidth, pRoiLeft, pRoiTop, pRoiWidth, pRoiHeight, pUsePixelValues,
      pUseModalityRescale, pAcceptWrongPaletteTags, pAcrNemaCompatibility, pRealLossless);
  r.codecs[0] = new DJEncoderBaseline();
  r.codecs[1] = new DJEncoderExtended();
  r.codecs[2] = new DJEncoderSpectralSelection();
  r.codecs[3] = new DJEncoderProgressive();
  r.codecs[4] = new DJEncoderP14SV1();
  r.codecs[5] = new DJEncoderLossless();
  r.codecs[6] = new DJEncoder2K();
  r.codecs[7] = new DJEncoder2KLossLess();
  // All eight encoders share this one parameter object, so it must stay alive as long as any of
  // them is registered. The null second argument supplies no default representation parameter.
  for (DcmCodec* codec : r.codecs) DcmCodecList::registerCodec(codec, nullptr, r.parameter);
  r.registered = true;
}

void cleanupJpegEncoders() {
  std::lock_guard<std::mutex> lock(registrationMutex());
  Registration& r = registration();
  if (!r.registered) return;
  // The loop variable is a reference to the slot, so that setting it to null clears the array and
  // not a copy.
  for (DcmCodec*& codec : r.codecs) {
    // Deregistering comes before the delete, or the library's list would hold a dangling pointer
    // for a moment.
    DcmCodecList::deregisterCodec(codec);
    delete codec;
    codec = nullptr;
  }
  // Deleted last, once no registered codec refers to it any more.
  delete r.parameter;
  r.parameter = nullptr;
  r.registered = false;
}

bool jpegEncodersRegistered() {
  std::lock_guard<std::mutex> lock(registrationMutex());
  return registration().registered;
}
