#include "public/imageSDK/viewer/rzDicomInfo.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/base/Scheduler.h"
#include "public/dcmtk/app/dcmDateTime.h"
#include "public/dcmtk/app/dcmReader.h"
#include "public/dcmtk/app/dcmReaderLanguage.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"

namespace rzImageSDK {

namespace {

// The first of the elements the file has.
bool firstOf(const DicomTagReader& tag, std::initializer_list<std::pair<int, int>> elements,
             std::string* text) {
  for (const auto& e : elements)
    if (tag(e.first, e.second, text)) return true;
  return false;
}

}  // namespace

std::string dicomInfoJson(const DicomTagReader& tag) {
  std::string json, value;
  auto put = [&json](const char* key, const std::string& text) {
    KyUI::UIJson::setJsonValue(json, key, text, false);
  };
  if (tag(0x0020, 0x0010, &value)) put("studyID", value);
  if (tag(0x0020, 0x0011, &value)) put("seriesID", value);
  if (tag(0x0008, 0x0080, &value)) {
    std::replace(value.begin(), value.end(), ',', '_');
    put("hospital", value);
  }
  std::string date, time;
  if (!firstOf(tag, {{0x0008, 0x0021}, {0x0008, 0x0020}, {0x0008, 0x0022}}, &date)) date.clear();
  if (firstOf(tag, {{0x0008, 0x0031}, {0x0008, 0x0030}, {0x0008, 0x0032}}, &time))
    put("seriesTime", dcmSDK::displayDateTime(date, time));
  if (tag(0x0010, 0x0010, &value)) put("patient", value);
  // Sex and dates as the lists show them.
  std::string info = dcmSDK::recordSex(tag(0x0010, 0x0040, &value) ? value : std::string());
  if (tag(0x0010, 0x1010, &value))
    info += " " + value;
  else if (tag(0x0010, 0x0030, &value))
    info += " " + dcmSDK::displayDate(value);
  // A weight of zero in any spelling ("0", "0.000000") is a weight not recorded.
  if (tag(0x0010, 0x1030, &value) && std::strtod(value.c_str(), nullptr) != 0.0)
    info += " W=" + value;
  put("patientInfo", info);
  if (firstOf(tag, {{0x0018, 0x1030}, {0x0008, 0x103E}, {0x0008, 0x1030}}, &value))
    put("imageDesc", value);
  return json;
}

namespace {

// The loader's reference to its data: given back by the queued function on the main
// thread, else by the last holder (the scheduler dropping the function it never ran).
struct dicomInfoDataHold {
  explicit dicomInfoDataHold(rzImageData* held) : data(held) {}
  ~dicomInfoDataHold() { give(); }
  void give() {
    if (data) data->release();
    data = nullptr;
  }
  rzImageData* data;
};

// Reads the file and queues its text for the main thread; the hold goes with the queued
// function, or here without a main loop.
void readDicomInfoAndDeliver(std::shared_ptr<dicomInfoDataHold> hold, int scopeId,
                             const std::string& path) {
  dcmSDK::dcmReader reader;
  reader.convertNames = dcmSDK::readerNameConversion();
  std::string json;
  const bool read = reader.loadFile(path.c_str());
  if (read)
    json = dicomInfoJson([&reader](int group, int element, std::string* text) {
      char buffer[256];
      if (!reader.getTagString(group, element, buffer, sizeof buffer)) return false;
      *text = buffer;
      return true;
    });
  auto deliver = [hold = std::move(hold), scopeId, read, json] {
    if (read && hold->data) {
      hold->data->getPhaseHead()->setName(json);
      auto* text = new KyUI::KyNotificationData();
      text->setString(json);
      KyUI::KyNotificationCenter::getInstance()->postNotificationToScope(
          nullptr, kMsgDicomInfo, text, scopeId, false);
      text->release();
    }
    hold->give();
  };
  KyUI::withMainScheduler(
      [&deliver](ge::Scheduler* main) { main->performFunctionInMainThread(deliver); });
}

// The readers still running. The program's exit waits for them (a while at most): they use
// the DICOM dictionary and the main scheduler's lock, which go at exit.
class dicomInfoReaders {
 public:
  ~dicomInfoReaders() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait_for(lock, std::chrono::seconds(10), [this] { return running_ == 0; });
  }
  void begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++running_;
  }
  void end() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ == 0) done_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int running_ = 0;
};

dicomInfoReaders s_dicomInfoReaders;

}  // namespace

void loadDicomInfoText(rzImageData* data, ge::Ref* scope) {
  rzSlice* first = data ? data->getSliceInfo(0) : nullptr;
  if (!first || first->name.empty() || !KyUI::getMainScheduler()) return;
  // The name is written on the main thread, where it is read; the data's reference goes
  // there too, and is given back on the main thread also when the queued function never
  // runs (a scheduler torn down first drops it). The scheduler is the one installed when
  // the file has been read: the first may be gone by then; with none, the worker gives
  // the data back. The scope is kept by its id only: a node held by a queued function
  // would keep the scheduler that holds the function.
  // The reader starts in the next frame, so that a view's first frame is not drawn with
  // it running beside.
  data->retain();
  auto hold = std::make_shared<dicomInfoDataHold>(data);
  const int scopeId = scope ? scope->getObjectID() : 0;
  auto startReader = [hold, scopeId, path = first->name] {
    s_dicomInfoReaders.begin();
    std::thread([hold, scopeId, path]() mutable {
      readDicomInfoAndDeliver(std::move(hold), scopeId, path);
      s_dicomInfoReaders.end();  // the last thing the reader does
    }).detach();
  };
  hold.reset();  // the queued function holds it now
  KyUI::withMainScheduler(
      [&startReader](ge::Scheduler* main) { main->performFunctionInMainThread(startReader); });
}

}  // namespace rzImageSDK
