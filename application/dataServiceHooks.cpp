#include <iconv.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/dicomFileRecord.h"
#include "engine/base/Log.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmImageRecord.h"
#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"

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

}  // namespace

void dataService::onDcmLog(const char* line) { ge::log("%s", line != nullptr ? line : ""); }

void dataService::onDcmEvent(uint64_t code, const char* text) {
  using namespace dataServiceMessage;
  const std::string json = text != nullptr && code != dcmSDK::kEventImageStored ? text : "";
  switch (code) {
    case 0: {
      auto* data = new KyUI::KyNotificationData();
      data->setObjectId(KyUI::UIJson::getJsonInt(json, "taskID", 0));
      data->setFloatValue(KyUI::UIJson::getJsonFloat(json, "value", 0));
      post(kSendProgress, data, true);
      return;
    }
    case 1:
    case 2: {
      auto* data = new KyUI::KyNotificationData();
      data->setObjectId(KyUI::UIJson::getJsonInt(json, "taskID", 0));
      post(code == 1 ? kSendDone : kSendFailed, data, true);
      return;
    }
    case dcmSDK::kEventImageStored: {
      // The text is a record the receiver owns.
      std::unique_ptr<const dcmSDK::dcmImageRecord> record(
          reinterpret_cast<const dcmSDK::dcmImageRecord*>(text));
      if (!record) return;
      auto* data = new KyUI::KyNotificationData();
      data->setOwnedData(dicomFileRecordOf(*record),
                         [](void* p) { delete static_cast<dicomFileRecord*>(p); });
      post(dicomDBMessage::kFileStored, data, true);
      return;
    }
    case 4: post(kEchoResult, textData(text), false); return;
    // Every answer of a find goes out in the next frame, not one per frame.
    case 5: post(kFindResponse, textData(text), true); return;
    case 6: post(kFindDone, textData(text), false); return;
    case 7: post(kGetProgress, textData(text), true); return;
    case 8: {
      auto* data = textData(text);
      data->setObjectId(1);
      post(kFileRetrieved, data, true);
      return;
    }
    case 9: post(kGetDone, textData(text), true); return;
    case 10: post(kGetFailed, textData(text), true); return;
    default: return;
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
