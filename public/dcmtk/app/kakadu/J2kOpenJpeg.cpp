/*
 * Connects OpenJPEG's message callbacks to the kit's error and warning output, trimming trailing
 * newlines and blanks since the wrapping ends each line itself.
 */
#include "public/dcmtk/app/kakadu/J2kOpenJpeg.h"

#include <string>

#include "public/dcmtk/app/kakadu/J2kMessage.h"

namespace j2k {
namespace {

std::string trimmed(const char* msg) {
  std::string s = msg ? msg : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

void onError(const char* msg, void*) { error(trimmed(msg)); }
void onWarning(const char* msg, void*) { warning(trimmed(msg)); }
// Informational messages are dropped, which keeps engine progress out of the standard output.
void onInfo(const char*, void*) {}

}  // namespace

void installMessageHandlers(opj_codec_t* codec) {
  opj_set_error_handler(codec, onError, nullptr);
  opj_set_warning_handler(codec, onWarning, nullptr);
  opj_set_info_handler(codec, onInfo, nullptr);
}

}  // namespace j2k
