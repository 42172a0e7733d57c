// libFuzzer target: any bytes as an armature data file of one format (ZX_ARMATURE_FORMAT:
// 0 XML, 1 JSON, 2 binary image), decoded into a fresh data manager.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/editor-support/armature/ArmatureDataManager.h"
#include "engine/editor-support/armature/DataReaderHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  studio::DataReaderHelper::DataInfo info;
  info.filename = "fuzz";
  switch (ZX_ARMATURE_FORMAT) {
    case 0: studio::DataReaderHelper::addDataFromCache(bytes, &info); break;
    case 1: studio::DataReaderHelper::addDataFromJsonCache(bytes, &info); break;
    default: studio::DataReaderHelper::addDataFromBinaryCache(bytes.data(), bytes.size(), &info);
  }
  studio::ArmatureDataManager::destroyInstance();
  return 0;
}
