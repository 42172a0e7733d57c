#include "public/dcmtk/app/dcmLibrary.h"

#include <cstdlib>
#include <cstring>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdict.h"
#include "public/dcmtk/app/dcmCodecRegistry.h"

namespace dcmSDK {
namespace {
char g_dictionaryPath[1024];
}  // namespace

void setDictionaryPath(const char* text) {
  if (text == nullptr) text = "";
  const size_t n = strnlen(text, sizeof g_dictionaryPath - 1);
  memcpy(g_dictionaryPath, text, n);
  g_dictionaryPath[n] = '\0';
  // The library reads its dictionary list from DCMDICTPATH when it builds the dictionary.
  if (n > 0)
    setenv(DCM_DICT_ENVIRONMENT_VARIABLE, g_dictionaryPath, 1);
  else
    unsetenv(DCM_DICT_ENVIRONMENT_VARIABLE);
  // Reload also when the last list failed to load (the dictionary then reads as not
  // loaded), so that a good list after a bad one makes the dictionary usable again.
  DcmDataDictionary& dict = dcmDataDict.wrlock();
  dict.reloadDictionaries(OFTrue /*builtin*/, OFTrue /*external*/);
  dcmDataDict.wrunlock();
}

const char* dictionaryPath() { return g_dictionaryPath; }

void cleanupCodecs() {
  // The registry keeps track of what it registered, so that a later registration works.
  releaseCodecs();
}

}  // namespace dcmSDK
