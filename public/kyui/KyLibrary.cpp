#include "public/kyui/KyLibrary.h"

#include <atomic>

#include "public/kyui/KyDataManager.h"
#include "public/kyui/KyHttpClient.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/sniffer.h"

namespace KyUI {
namespace {

// format formats into storage of its own per call, so the library keeps no buffer.
std::atomic<bool> s_started{false};

}  // namespace

void initLibrary() { s_started = true; }

void releaseLibrary() {
  sniffer::destroyInstance();  // its thread posts through the centre
  KyDataManager::destroyInstance();
  KyHttpClient::destroyInstance();
  KyNotificationCenter::destroyInstance();
  s_started = false;
}

bool isLibraryStarted() { return s_started; }

}  // namespace KyUI
