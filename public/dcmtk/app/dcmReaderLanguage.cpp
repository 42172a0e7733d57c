/*
 * Keeps the language number in one atomic integer, so setter and getter need no lock.
 */
#include "public/dcmtk/app/dcmReaderLanguage.h"

#include <atomic>

namespace dcmSDK {
namespace {
std::atomic<int> g_language{0};
}  // namespace

void setReaderLanguage(int languageNumber) { g_language.store(languageNumber); }

int readerNameConversion() { return g_language.load(); }

}  // namespace dcmSDK
