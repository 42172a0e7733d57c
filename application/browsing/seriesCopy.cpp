#include "application/browsing/seriesCopy.h"

#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "application/dicomDB.h"
#include "engine/base/Scheduler.h"
#include "engine/platform/FileUtils.h"
#include "public/dcmtk/app/dcmConvertor.h"
#include "public/dcmtk/app/dcmReader.h"
#include "public/dcmtk/app/dcmReaderLanguage.h"
#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyTimeFunctions.h"
#include "public/kyui/UIJson.h"

namespace {

std::string tagText(dcmSDK::dcmReader& reader, unsigned short group, unsigned short element) {
  char buffer[256] = {0};
  if (!reader.getTagString(group, element, buffer, sizeof buffer)) return std::string();
  return buffer;
}

}  // namespace

seriesCopy::Result seriesCopy::run(dicomDB* db, const std::string& seriesFolder,
                                   const std::string& studyID) {
  Result result;
  if (db == nullptr || seriesFolder.empty()) return result;
  const std::string dicomFolder = db->getDicomFolder();
  // Only a folder inside the store, named without "..": the copy goes beside it and is
  // registered by its path relative to the store.
  for (const auto& part : std::filesystem::path(seriesFolder))
    if (part == "..") return result;
  std::string source = std::filesystem::path(seriesFolder).lexically_normal().string();
  if (source.empty()) return result;
  if (source.back() != '/') source += '/';
  if (source.compare(0, dicomFolder.size(), dicomFolder) != 0 || source.size() <= dicomFolder.size())
    return result;
  const std::string target = KyUI::getParentPath(source) + "/" + KyUI::getTimeStampString() + "/";
  if (!ge::FileUtils::getInstance()->createDirectory(target)) return result;
  const std::string relative = target.substr(dicomFolder.size());
  result.folder = target;

  std::vector<std::string> names;
  KyUI::listFiles(source, names, false, false);
  // One text for the whole copy: every file gets the same new series UID.
  const std::string suffix = KyUI::getTimeStampString();
  dcmSDK::dcmConvertor convertor;
  char buffer[1024];
  int number = 0;  // the instance number of each image row tried, from 1
  for (const std::string& name : names) {
    std::snprintf(buffer, sizeof buffer, "%s", suffix.c_str());
    if (!convertor.copyAsDerived((source + name).c_str(), (target + name).c_str(), "XXXXXX", buffer)) continue;
    const std::string uid = buffer;  // the copy's SOP Instance UID
    if (result.seriesID.empty()) {
      // The series row takes the copy's own header values, so the first file must read.
      dcmSDK::dcmReader reader;
      reader.convertNames = dcmSDK::readerNameConversion();
      if (!reader.loadFile((target + name).c_str())) {
        ge::FileUtils::getInstance()->removeFile(target + name);
        continue;
      }
      std::string id;
      if (!db->insertSeries(studyID, tagText(reader, 0x0020, 0x000E), tagText(reader, 0x0008, 0x0021),
                            tagText(reader, 0x0008, 0x0031), tagText(reader, 0x0008, 0x1030),
                            tagText(reader, 0x0008, 0x103E), relative, id))
        break;
      result.seriesID = id;
    }
    if (db->insertImage(result.seriesID, uid, std::to_string(++number), name)) ++result.copied;
  }
  return result;
}

void seriesCopy::start(dicomDB* db, const std::string& seriesFolder, const std::string& studyID,
                       Callback callback, void* requester, std::shared_ptr<bool> alive) {
  if (db == nullptr) return;
  db->retain();
  std::thread([=]() {
    const Result result = run(db, seriesFolder, studyID);
    auto deliver = [=]() {
      if (alive && *alive && !result.seriesID.empty()) {
        std::string json;
        KyUI::UIJson::setJsonValue(json, std::string("seriesid"), result.seriesID, true);
        db->requestSeries(callback, json, requester);
      }
      db->release();
    };
    // Without a main loop nothing is delivered, and the database goes here.
    if (!KyUI::withMainScheduler(
            [&deliver](ge::Scheduler* scheduler) { scheduler->performFunctionInMainThread(deliver); }))
      db->release();
  }).detach();
}
