#pragma once

#include <string>

#include "engine/base/EventCustom.h"

namespace ge {
namespace extension {

class AssetsManagerEx;

/// One step of an assets manager's check or update, dispatched under the manager's event
/// name. Built on the manager's stack for one synchronous dispatch. Engine thread only.
class EventAssetsManagerEx : public EventCustom {
 public:
  enum class EventCode : int32_t {
    ERROR_NO_LOCAL_MANIFEST = 0,
    ERROR_DOWNLOAD_MANIFEST = 1,
    ERROR_PARSE_MANIFEST = 2,
    NEW_VERSION_FOUND = 3,
    ALREADY_UP_TO_DATE = 4,
    UPDATE_PROGRESSION = 5,
    ASSET_UPDATED = 6,
    ERROR_UPDATING = 7,
    UPDATE_FINISHED = 8,
    UPDATE_FAILED = 9,
    ERROR_DECOMPRESS = 10,
  };

  /// @param manager [in] the sender; not retained.
  EventAssetsManagerEx(const std::string& eventName, AssetsManagerEx* manager, EventCode code,
                       float percent, float percentByFile, const std::string& assetId,
                       const std::string& message, int curleCode, int curlmCode);

  EventCode getEventCode() const { return code_; }
  AssetsManagerEx* getAssetsManagerEx() const { return manager_; }
  const std::string& getAssetId() const { return assetId_; }
  const std::string& getMessage() const { return message_; }
  int getCurleCode() const { return curleCode_; }
  int getCurlmCode() const { return curlmCode_; }
  /// Byte progress in percent when the event was built.
  float getPercent() const { return percent_; }
  /// File-count progress in percent when the event was built.
  float getPercentByFile() const { return percentByFile_; }

 private:
  EventCode code_;
  AssetsManagerEx* manager_;
  std::string message_;
  std::string assetId_;
  int curleCode_;
  int curlmCode_;
  float percent_;
  float percentByFile_;
};

}  // namespace extension
}  // namespace ge
