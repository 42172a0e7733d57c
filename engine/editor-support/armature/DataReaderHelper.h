#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/Ref.h"
#include "engine/base/Timer.h"

namespace studio {

/// Reads armature data files (".xml", ".json"/".exportjson", ".gsb") into records and adds
/// them to the armature data manager, synchronously or through one loading thread.
/// Threads: requests, synchronous loads and the hand-back run on the main thread; the
/// loading thread only decodes. The request and result queues have a lock each; the
/// manager guards its stores itself. Counts, the loaded-file list and the targets'
/// retain/release are main-thread only.
class DataReaderHelper : public ge::Ref {
 public:
  /// One asynchronous request.
  struct AsyncStruct {
    std::string filename;
    std::string fileContent;
    int dataType = 0;  // 0 XML, 1 JSON, 2 binary
    std::string baseFilePath;
    ge::Ref* target = nullptr;  // retained while the request is pending
    ge::SEL_SCHEDULE selector = nullptr;
    bool autoLoadSpriteFile = false;
    std::string imagePath;
    std::string plistPath;
  };

  /// The context handed to the format decoders.
  struct DataInfo {
    AsyncStruct* asyncStruct = nullptr;  // null on a synchronous load
    std::queue<std::string> configFileQueue;
    float contentScale = 0;
    std::string filename;
    std::string baseFilePath;
    float xmlVersion = 0;
    float fileVersion = 0;
  };

  static DataReaderHelper* getInstance();
  /// Empties the loaded-file list and destroys the reader.
  static void purge();

  static void setPositionReadScale(float scale);
  static float getPositionReadScale();

  /// Reads and decodes the file now; a path already loaded is skipped.
  void addDataFromFile(const std::string& filePath);
  /// Reads the file now and decodes it on the loading thread; the records reach the
  /// manager there and the progress (done / requested) reaches the target one file per
  /// frame. A path already loaded reports the current progress at once.
  void addDataFromFileAsync(const std::string& imagePath, const std::string& plistPath,
                            const std::string& filePath, ge::Ref* target,
                            ge::SEL_SCHEDULE selector);
  /// Hands one decoded file back; scheduled every frame while requests are pending.
  void addDataAsyncCallBack(float dt);
  static void removeConfigFile(const std::string& configFile);

  /// The format decoders; each adds what it can decode to the manager.
  static void addDataFromCache(const std::string& xml, DataInfo* dataInfo);
  static void addDataFromJsonCache(const std::string& json, DataInfo* dataInfo);
  static void addDataFromBinaryCache(const char* data, size_t size, DataInfo* dataInfo);

  /// Loaded paths, in request order (for tests and tools).
  static const std::vector<std::string>& getLoadedFiles();
  /// Files decoded and waiting for their hand-back (for tests and tools; any thread).
  size_t getDecodedCount();
  /// Makes the next start of the loading thread fail as a thread start fails.
  static void TEST_failThreadStart(bool fail);

 protected:
  DataReaderHelper() = default;
  ~DataReaderHelper() override;

  /// The loading thread's loop.
  void loadData();

 private:
  static void decode(const std::string& content, int dataType, DataInfo* dataInfo);

  std::condition_variable sleepCondition_;
  std::thread* loadingThread_ = nullptr;
  std::mutex requestMutex_;  // the request queue; the loading thread sleeps under it
  std::mutex dataInfoMutex_;
  std::mutex getFileMutex_;
  uint64_t asyncRefCount_ = 0;
  uint64_t asyncRefTotalCount_ = 0;
  bool needQuit_ = false;
  std::queue<AsyncStruct*>* asyncStructQueue_ = nullptr;
  std::queue<DataInfo*>* dataQueue_ = nullptr;
};

}  // namespace studio
