#include <iconv.h>
#include <png.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/dicomFileRecord.h"
#include "engine/base/JsonParse.h"
#include "engine/base/Log.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmImageRecord.h"
#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"

namespace {

void post(int id, KyUI::KyNotificationData* data, bool immediate) {
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, id, data, nullptr, immediate);
  data->release();
}

KyUI::KyNotificationData* textData(const char* text) {
  auto* data = new KyUI::KyNotificationData();
  data->setString(text != nullptr ? text : "");
  return data;
}

// The member's value as text: a string as it is, any other value as written in JSON;
// empty when the member is missing.
std::string memberText(const rapidjson::Value& object, const char* name) {
  const auto member = object.FindMember(name);
  if (member == object.MemberEnd()) return std::string();
  const rapidjson::Value& value = member->value;
  if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// What the send driver's events carry: a JSON object of the task id and, for progress,
// the percentage done, written as strings (numbers are read as well). Zero for what is
// missing or for a text that is not a JSON object.
struct SendTaskEvent {
  int taskID = 0;
  float value = 0;
};

SendTaskEvent sendTaskEventOf(const char* text) {
  SendTaskEvent event;
  if (text == nullptr) return event;
  rapidjson::Document doc;
  if (!ge::parseJson(doc, text) || !doc.IsObject()) return event;
  event.taskID = std::atoi(memberText(doc, "taskID").c_str());
  event.value = static_cast<float>(std::atof(memberText(doc, "value").c_str()));
  return event;
}

}  // namespace

void dataService::onDcmLog(const char* line) { ge::log("%s", line != nullptr ? line : ""); }

void dataService::onDcmEvent(uint64_t code, const char* text) {
  using namespace dataServiceMessage;
  switch (code) {
    case dcmSDK::kEventSendProgress: {
      const SendTaskEvent event = sendTaskEventOf(text);
      auto* data = new KyUI::KyNotificationData();
      data->setObjectId(event.taskID);
      data->setFloatValue(event.value);
      post(kSendProgress, data, true);
      return;
    }
    case dcmSDK::kEventSendDone:
    case dcmSDK::kEventSendFailed: {
      // The text goes along: a failure's reason is in it.
      auto* data = textData(text);
      data->setObjectId(sendTaskEventOf(text).taskID);
      post(code == dcmSDK::kEventSendDone ? kSendDone : kSendFailed, data, true);
      return;
    }
    case dcmSDK::kEventImageStored: {
      // The text is a record the receiver owns.
      std::unique_ptr<const dcmSDK::dcmImageRecord> record(
          reinterpret_cast<const dcmSDK::dcmImageRecord*>(text));
      if (!record) return;
      auto* data = new KyUI::KyNotificationData();
      data->setData(dicomFileRecordOf(*record));  // the database takes it and frees it
      post(dicomDBMessage::kFileStored, data, true);
      return;
    }
    case dcmSDK::kEventEchoAnswer: post(kEchoResult, textData(text), false); return;
    // Every answer of a find goes out in the next frame, not one per frame.
    case dcmSDK::kEventFindResponse: post(kFindResponse, textData(text), true); return;
    case dcmSDK::kEventFindFailed: post(kFindDone, textData(text), false); return;
    case dcmSDK::kEventGetProgress: post(kGetProgress, textData(text), true); return;
    case dcmSDK::kEventGetFileWritten: {
      auto* data = textData(text);
      data->setObjectId(1);
      post(kFileRetrieved, data, true);
      return;
    }
    case dcmSDK::kEventGetDone: post(kGetDone, textData(text), true); return;
    case dcmSDK::kEventGetFailed: post(kGetFailed, textData(text), true); return;
    default: return;  // other codes (the find's end, 11, included) post nothing
  }
}

void dataService::onDcmNameConvert(const char* input, char* output, int size) {
  if (output == nullptr || size <= 0) return;
  std::memset(output, 0, static_cast<size_t>(size));
  const std::string in = input != nullptr ? input : "";
  std::string result = in;
  iconv_t cd = iconv_open("UTF-8", "GB18030");
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    std::vector<char> out(in.size() * 4 + 4);
    char* from = const_cast<char*>(in.data());
    size_t fromLeft = in.size();
    char* to = out.data();
    size_t toLeft = out.size();
    // Text that is not valid GB 18030 is used unchanged.
    if (iconv(cd, &from, &fromLeft, &to, &toLeft) != static_cast<size_t>(-1) && fromLeft == 0)
      result.assign(out.data(), out.size() - toLeft);
    iconv_close(cd);
  }
  std::memcpy(output, result.data(), std::min(result.size(), static_cast<size_t>(size - 1)));
}

unsigned char* dataService::onDcmLoadRaw(const char* path, int* size, bool wholeFile) {
  return reinterpret_cast<unsigned char*>(KyUI::getFileData(path, size, wholeFile));
}

bool dataService::writePngFile(unsigned width, int height, const unsigned char* rgb,
                               const char* path) {
  if (path == nullptr || rgb == nullptr || width == 0 || height <= 0) return false;
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::fclose(file);
    return false;
  }
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    rows[static_cast<size_t>(y)] = const_cast<png_bytep>(rgb + static_cast<size_t>(y) * width * 3);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}
