/*
 * Loads armature files, skipping paths already listed, and passes their content to the decoder
 * chosen by extension. A synchronous load reads and decodes in the caller. An asynchronous one
 * reads in the caller and queues the content for a single thread, started on the first such
 * request. A scheduled callback then takes finished results one by one, loads their sprite sheets
 * and reports progress. The request travels with its result; the callback, or the destructor for
 * results left over, frees both and drops the target's reference. The pending count decides how
 * long the callback stays scheduled.
 */
#include "engine/editor-support/armature/DataReaderHelper.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <system_error>

#include "engine/base/Scheduler.h"
#include "engine/editor-support/DictionaryHelper.h"
#include "engine/editor-support/armature/DataReaderHelperInternal.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"

// The reader: the loaded-file list, the loading thread and its hand-back, and the choice of
// decoder by file type. The decoders are in DataReaderHelperXml.cpp, DataReaderHelperJson.cpp
// and DataReaderHelperBinary.cpp.
namespace studio {

namespace dataReader {

namespace {

// The manager keeps its own reference; the reader's is dropped.
template <typename T>
void addRecord(T* data, const DataInfo* info,
               void (ArmatureDataManager::*add)(const std::string&, T*, const std::string&)) {
  (dataManager()->*add)(data->name, data, info->filename);
  data->release();
}

}  // namespace

void addArmature(ArmatureData* data, const DataInfo* info) {
  addRecord(data, info, &ArmatureDataManager::addArmatureData);
}
void addAnimation(AnimationData* data, const DataInfo* info) {
  addRecord(data, info, &ArmatureDataManager::addAnimationData);
}
void addTexture(TextureData* data, const DataInfo* info) {
  addRecord(data, info, &ArmatureDataManager::addTextureData);
}

bool autoLoadSprites(const DataInfo* info) {
  // An asynchronous load uses the setting stored with its request, so a change made while the file
  // waits does not affect it.
  return info->asyncStruct ? info->asyncStruct->autoLoadSpriteFile
                           : dataManager()->getAutoLoadSpriteFile();
}

void indexFramesByDuration(MovementBoneData* bone) {
  // The running sum gives each frame its start: durations 5, 3 and 2 give indexes 0, 5 and 8 and a
  // track duration of 10. The sum is 64-bit so that it can pass the int range; only the stored
  // index is limited to it.
  long long total = 0;
  for (FrameData* frame : bone->frameList) {
    frame->frameIndex = static_cast<int>(std::clamp<long long>(total, INT32_MIN, INT32_MAX));
    total += frame->duration;
  }
  bone->duration = static_cast<float>(total);
}

// Shifts a frame by one full turn where it is more than half a turn away from the following frame,
// so that blending takes the short way. Going from last to first compares each frame with a later
// one that is already shifted.
void unwrapRotations(MovementBoneData* bone) {
  auto& frames = bone->frameList;
  for (ssize_t j = frames.size() - 1; j > 0; --j) {
    FrameData* next = frames.at(j);
    FrameData* prev = frames.at(j - 1);
    for (float FrameData::*skew : {&FrameData::skewX, &FrameData::skewY}) {
      // With 3.0 followed by -3.0, d is -6.0, so the earlier value becomes about -3.28 and the gap
      // shrinks to 0.28.
      const double d = static_cast<double>(next->*skew) - prev->*skew;
      if (d < -kPi || d > kPi)
        prev->*skew = static_cast<float>(prev->*skew + (d < 0 ? -kTwoPi : kTwoPi));
    }
  }
}

// Repeats the last frame at the track's end so that its duration has a frame to end on: with
// frames at 0, 5 and 8 and a duration of 10, the copy gets index 10. The track duration must be
// set before this.
void addClosingFrame(MovementBoneData* bone) {
  if (bone->frameList.empty()) return;
  FrameData* closing = newRecord<FrameData>();
  if (!closing) return;
  closing->copy(bone->frameList.back());
  // Limited in double because the largest int has no exact float: it would round up to 2147483648,
  // outside the int range.
  closing->frameIndex = static_cast<int>(
      std::clamp<double>(bone->duration, INT32_MIN, INT32_MAX));
  bone->addFrameData(closing);
  closing->release();
}

bool sheetName(const std::string& entry, std::string* name) {
  // Cuts at the last dot, so "hero.v2.plist" gives "hero.v2". The output is left untouched when
  // there is no dot.
  const size_t dot = entry.rfind('.');
  if (dot == std::string::npos) return false;
  *name = entry.substr(0, dot);
  return true;
}

}  // namespace dataReader

using namespace dataReader;

namespace {

DataReaderHelper* s_helper = nullptr;
std::vector<std::string> s_configFileList;
float s_positionReadScale = 1.0f;
bool s_failThreadStart = false;  // tests only

// Keeps the slash so that a file name can be appended directly: "ui/hero.xml" gives "ui/", and a
// bare name gives an empty string.
std::string basePathOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// 0 XML, 1 JSON, 2 binary, -1 unknown.
int dataTypeOf(const std::string& path) {
  const std::string ext = ge::FileUtils::getInstance()->getFileExtension(path);
  if (ext == ".xml") return 0;
  if (ext == ".json" || ext == ".exportjson") return 1;
  if (ext == ".gsb") return 2;
  return -1;
}

std::string readWholeFile(const std::string& path, int dataType) {
  ssize_t size = 0;
  unsigned char* bytes =
      ge::FileUtils::getInstance()->getFileData(path, dataType == 2 ? "rb" : "r", &size);
  std::string content;
  if (bytes && size > 0) content.assign(reinterpret_cast<const char*>(bytes), size);
  std::free(bytes);
  return content;
}

}  // namespace

DataReaderHelper* DataReaderHelper::getInstance() {
  if (!s_helper) s_helper = new (std::nothrow) DataReaderHelper();
  return s_helper;
}

void DataReaderHelper::purge() {
  s_configFileList.clear();
  if (s_helper) s_helper->release();
  s_helper = nullptr;
}

void DataReaderHelper::setPositionReadScale(float scale) { s_positionReadScale = scale; }
float DataReaderHelper::getPositionReadScale() { return s_positionReadScale; }

const std::vector<std::string>& DataReaderHelper::getLoadedFiles() { return s_configFileList; }

void DataReaderHelper::TEST_failThreadStart(bool fail) { s_failThreadStart = fail; }

size_t DataReaderHelper::getDecodedCount() {
  std::lock_guard<std::mutex> lock(dataInfoMutex_);
  return dataQueue_ ? dataQueue_->size() : 0;
}

DataReaderHelper::~DataReaderHelper() {
  {
    // Setting the flag under the request lock keeps the thread from missing it between testing its
    // wait condition and going to sleep. The thread leaves only once its queue is empty, so the
    // join below waits until the queued requests are decoded.
    std::lock_guard<std::mutex> lock(requestMutex_);
    needQuit_ = true;
  }
  sleepCondition_.notify_one();
  if (loadingThread_) {
    loadingThread_->join();
    delete loadingThread_;
    loadingThread_ = nullptr;
  }
  // Results not handed back yet: their targets were retained for the hand-back.
  if (dataQueue_) {
    while (!dataQueue_->empty()) {
      DataInfo* info = dataQueue_->front();
      dataQueue_->pop();
      if (info->asyncStruct && info->asyncStruct->target) info->asyncStruct->target->release();
      delete info->asyncStruct;
      delete info;
    }
  }
  delete asyncStructQueue_;
  delete dataQueue_;
  if (asyncRefCount_ > 0) {
    if (auto* director = ge::Director::getInstance())
      director->getScheduler()->unschedule(
          static_cast<ge::SEL_SCHEDULE>(&DataReaderHelper::addDataAsyncCallBack), this);
  }
  if (s_helper == this) s_helper = nullptr;
}

void DataReaderHelper::removeConfigFile(const std::string& configFile) {
  auto it = std::find(s_configFileList.begin(), s_configFileList.end(), configFile);
  if (it != s_configFileList.end()) s_configFileList.erase(it);
}

void DataReaderHelper::decode(const std::string& content, int dataType, DataInfo* dataInfo) {
  switch (dataType) {
    case 0: addDataFromCache(content, dataInfo); break;
    case 1: addDataFromJsonCache(content, dataInfo); break;
    case 2: addDataFromBinaryCache(content.data(), content.size(), dataInfo); break;
    default: break;
  }
}

void DataReaderHelper::addDataFromFile(const std::string& filePath) {
  if (std::find(s_configFileList.begin(), s_configFileList.end(), filePath) !=
      s_configFileList.end())
    return;
  // Listed before the read, so the path counts as loaded whatever the decoder makes of it, until
  // removeConfigFile or purge takes it off.
  s_configFileList.push_back(filePath);

  const int dataType = dataTypeOf(filePath);
  std::string content;
  {
    std::lock_guard<std::mutex> lock(getFileMutex_);
    content = readWholeFile(filePath, dataType);
  }
  DataInfo dataInfo;
  dataInfo.filename = filePath;
  dataInfo.baseFilePath = basePathOf(filePath);
  decode(content, dataType, &dataInfo);
}

void DataReaderHelper::addDataFromFileAsync(const std::string& imagePath,
                                            const std::string& plistPath,
                                            const std::string& filePath, ge::Ref* target,
                                            ge::SEL_SCHEDULE selector) {
  if (std::find(s_configFileList.begin(), s_configFileList.end(), filePath) !=
      s_configFileList.end()) {
    if (target && selector) {
      // The first case avoids dividing by zero when nothing has been requested. With 4 requested
      // and 3 still pending the result is 0.25.
      const float progress =
          asyncRefTotalCount_ == 0 && asyncRefCount_ == 0
              ? 1.0f
              : static_cast<float>(asyncRefTotalCount_ - asyncRefCount_) / asyncRefTotalCount_;
      (target->*selector)(progress);
    }
    return;
  }

  // A null request queue means that the thread has not been started. The queues must exist before
  // it, since its loop uses them at once.
  if (!asyncStructQueue_) {
    DictionaryHelper::getInstance();  // made here, not first on the loading thread
    {
      std::lock_guard<std::mutex> lock(requestMutex_);
      asyncStructQueue_ = new std::queue<AsyncStruct*>();
      dataQueue_ = new std::queue<DataInfo*>();
      needQuit_ = false;
    }
    try {
      if (s_failThreadStart)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      loadingThread_ = new std::thread(&DataReaderHelper::loadData, this);
    } catch (const std::system_error&) {
      loadingThread_ = nullptr;
    }
    if (!loadingThread_) {
      // No loading thread: the file is loaded here and now, and reported done. Left to
      // the caller, the error would leave the path listed and every later request queued
      // for a thread that is not there.
      delete asyncStructQueue_;
      delete dataQueue_;
      asyncStructQueue_ = nullptr;
      dataQueue_ = nullptr;
      // addDataFromFile lists the path itself and would skip one already listed, so the listing
      // below has to come after this branch.
      addDataFromFile(filePath);
      if (!imagePath.empty() && !plistPath.empty())
        dataManager()->addSpriteFrameFromFile(plistPath, imagePath, filePath);
      if (target && selector) (target->*selector)(1.0f);
      return;
    }
  }
  s_configFileList.push_back(filePath);

  // Only the step from none to one pending schedules the callback; addDataAsyncCallBack removes it
  // when the count is back at zero.
  if (asyncRefCount_ == 0) {
    ge::Director::getInstance()->getScheduler()->scheduleSelector(
        static_cast<ge::SEL_SCHEDULE>(&DataReaderHelper::addDataAsyncCallBack), this, 0, false);
  }
  ++asyncRefCount_;
  ++asyncRefTotalCount_;
  if (target) target->retain();

  auto* request = new AsyncStruct();
  request->filename = filePath;
  request->baseFilePath = basePathOf(filePath);
  request->target = target;
  request->selector = selector;
  request->autoLoadSpriteFile = dataManager()->getAutoLoadSpriteFile();
  request->imagePath = imagePath;
  request->plistPath = plistPath;

  const int dataType = dataTypeOf(filePath);
  const std::string fullPath = ge::FileUtils::getInstance()->fullPathForFilename(filePath);
  {
    std::lock_guard<std::mutex> lock(getFileMutex_);
    request->fileContent = readWholeFile(fullPath, dataType);
  }
  request->dataType = dataType < 0 ? 0 : dataType;

  {
    std::lock_guard<std::mutex> lock(requestMutex_);
    asyncStructQueue_->push(request);
  }
  sleepCondition_.notify_one();
}

void DataReaderHelper::loadData() {
  for (;;) {
    AsyncStruct* request = nullptr;
    {
      // The lock covers just the queue, so the main thread can add requests while a file is being
      // decoded.
      std::unique_lock<std::mutex> lock(requestMutex_);
      sleepCondition_.wait(lock, [this] { return !asyncStructQueue_->empty() || needQuit_; });
      if (asyncStructQueue_->empty()) break;  // quitting with nothing left to decode
      request = asyncStructQueue_->front();
      asyncStructQueue_->pop();
    }
    auto* info = new DataInfo();
    info->asyncStruct = request;
    info->filename = request->filename;
    info->baseFilePath = request->baseFilePath;
    decode(request->fileContent, request->dataType, info);
    std::lock_guard<std::mutex> lock(dataInfoMutex_);
    dataQueue_->push(info);
  }
}

void DataReaderHelper::addDataAsyncCallBack(float) {
  DataInfo* info = nullptr;
  {
    // One result is taken per call, which spreads sheet loading and target calls over several
    // frames.
    std::lock_guard<std::mutex> lock(dataInfoMutex_);
    if (!dataQueue_ || dataQueue_->empty()) return;
    info = dataQueue_->front();
    dataQueue_->pop();
  }
  AsyncStruct* request = info->asyncStruct;
  if (!request->imagePath.empty() && !request->plistPath.empty()) {
    std::lock_guard<std::mutex> lock(getFileMutex_);
    dataManager()->addSpriteFrameFromFile(request->plistPath, request->imagePath, info->filename);
  }
  // These names were queued by the decoder, which ran on the loading thread; their sheets are
  // loaded here instead.
  while (!info->configFileQueue.empty()) {
    const std::string name = info->configFileQueue.front();
    info->configFileQueue.pop();
    std::lock_guard<std::mutex> lock(getFileMutex_);
    dataManager()->addSpriteFrameFromFile(request->baseFilePath + name + ".plist",
                                      request->baseFilePath + name + ".png", info->filename);
  }
  // Lowered before the report so that the last file gives 1.0: with 3 requested and this one the
  // last pending, it is (3 - 0) / 3.
  --asyncRefCount_;
  if (request->target && request->selector)
    (request->target->*request->selector)(
        static_cast<float>(asyncRefTotalCount_ - asyncRefCount_) / asyncRefTotalCount_);
  if (request->target) request->target->release();
  delete request;
  delete info;
  // Tested after the selector, which may itself request another file; the count is then above zero
  // and the callback stays scheduled.
  if (asyncRefCount_ == 0) {
    asyncRefTotalCount_ = 0;
    ge::Director::getInstance()->getScheduler()->unschedule(
        static_cast<ge::SEL_SCHEDULE>(&DataReaderHelper::addDataAsyncCallBack), this);
  }
}

}  // namespace studio
