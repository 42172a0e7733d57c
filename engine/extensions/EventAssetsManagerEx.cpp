/*
 * Packs one step of an update into a custom event. The name goes to the base class, the texts and
 * numbers are copied as they stand at construction, and the manager stays a bare pointer.
 */
#include "engine/extensions/EventAssetsManagerEx.h"

namespace ge {
namespace extension {

EventAssetsManagerEx::EventAssetsManagerEx(const std::string& eventName, AssetsManagerEx* manager,
                                           EventCode code, float percent, float percentByFile,
                                           const std::string& assetId, const std::string& message,
                                           int curleCode, int curlmCode)
    : EventCustom(eventName),
      code_(code),
      manager_(manager),
      message_(message),
      assetId_(assetId),
      curleCode_(curleCode),
      curlmCode_(curlmCode),
      percent_(percent),
      percentByFile_(percentByFile) {}

}  // namespace extension
}  // namespace ge
