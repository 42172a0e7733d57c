#include "public/dcmtk/app/dcmCodecRegistry.h"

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

namespace dcmSDK {
namespace {

OFLogger codecLogger = OFLog::getLogger("dicom codecs");

std::mutex g_mutex;            // guards every flag below
bool g_decoders = false;
bool g_encoders = false;
bool g_jpeg2000 = false;
int g_decoderRegistrations = 0;

// The one place where the JPEG 2000 codecs join the library's codec list. They live in
// the JPEG 2000 library of this layer and are not linked in yet, so nothing registers
// and the JPEG 2000 transfer syntaxes have no encoder. Called with g_mutex held.
bool registerJpeg2000CodecsLocked() {
  return false;
}

// Counterpart of registerJpeg2000CodecsLocked(). Called with g_mutex held.
void releaseJpeg2000CodecsLocked() {}

void registerJpegEncodersLocked() {
  if (g_encoders) return;
  DJEncoderRegistration::registerCodecs();
  g_jpeg2000 = registerJpeg2000CodecsLocked();
  g_encoders = true;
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
  }
  registerJpegEncodersLocked();
}

void registerJpegEncoders() {
  std::lock_guard<std::mutex> lock(g_mutex);
  registerJpegEncodersLocked();
}

void releaseCodecs() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_decoders) {
    DJDecoderRegistration::cleanup();
    DJLSDecoderRegistration::cleanup();
    DcmRLEDecoderRegistration::cleanup();
    g_decoders = false;
  }
  if (g_encoders) {
    DJEncoderRegistration::cleanup();
    if (g_jpeg2000) releaseJpeg2000CodecsLocked();
    g_jpeg2000 = false;
    g_encoders = false;
  }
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
