#include "public/dcmtk/app/dcmCodecRegistry.h"

#include <cstdlib>
#include <mutex>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/dcmdata/dcdicent.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcrledrg.h"
#include "dcmtk/dcmjpeg/djdecode.h"
#include "dcmtk/dcmjpeg/djencode.h"
#include "dcmtk/dcmjpls/djdecode.h"
#include "dcmtk/oflog/oflog.h"
#include "public/dcmtk/app/kakadu/Jp2kCodecRegistration.h"

namespace dcmSDK {
namespace {

OFLogger codecLogger = OFLog::getLogger("dicom codecs");

std::mutex g_mutex;            // guards every flag below
bool g_decoders = false;
bool g_encoders = false;
int g_decoderRegistrations = 0;
bool g_releaseAtExit = false;

// Whatever is still registered is released at exit, while the library's codec list still
// stands: the handler is installed after the library has loaded, so it runs before the
// library's own objects go. Called with g_mutex held.
void releaseAtExitLocked() {
  if (g_releaseAtExit) return;
  g_releaseAtExit = std::atexit(releaseCodecs) == 0;
}

// The one place where the encoders join the library's codec list: the library's JPEG
// encoders and the JPEG 2000 encoders (DJEncoder2K, DJEncoder2KLossLess), entered together
// under one shared parameter. Called with g_mutex held.
void registerEncodersLocked() {
  if (g_encoders) return;
  ::registerJpegEncoders();
  g_encoders = true;
  releaseAtExitLocked();
}

// Counterpart of registerEncodersLocked(). Called with g_mutex held.
void releaseEncodersLocked() {
  if (!g_encoders) return;
  ::cleanupJpegEncoders();
  g_encoders = false;
}

}  // namespace

void registerCodecs() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_decoders) {
    DJLSDecoderRegistration::registerCodecs();
    DJDecoderRegistration::registerCodecs(EDC_photometricInterpretation, EUC_default,
                                          EPC_default, OFFalse);
    DcmRLEDecoderRegistration::registerCodecs();
    g_decoders = true;
    ++g_decoderRegistrations;
    releaseAtExitLocked();
  }
  registerEncodersLocked();
}

void registerJpegEncoders() {
  std::lock_guard<std::mutex> lock(g_mutex);
  registerEncodersLocked();
}

void releaseCodecs() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_decoders) {
    DJDecoderRegistration::cleanup();
    DJLSDecoderRegistration::cleanup();
    DcmRLEDecoderRegistration::cleanup();
    g_decoders = false;
  }
  releaseEncodersLocked();
}

bool dataDictionaryReady() {
  static const bool ready = [] {
    const DcmDataDictionary& dict = dcmDataDict.rdlock();
    const bool ok = dict.isDictionaryLoaded() &&
                    dict.findEntry(DCM_PatientName, nullptr) != nullptr &&
                    dict.findEntry(DCM_PixelData, nullptr) != nullptr;
    dcmDataDict.rdunlock();
    if (!ok) OFLOG_ERROR(codecLogger, "the DICOM data dictionary is not loaded");
    return ok;
  }();
  return ready;
}

int TEST_decoderRegistrations() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_decoderRegistrations;
}

}  // namespace dcmSDK
