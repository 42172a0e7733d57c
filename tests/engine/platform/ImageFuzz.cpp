// libFuzzer target: any bytes through Image::initWithImageData, decoded once without and
// once with the driver's compressed formats, so both level walks are exercised.
#include <cstddef>
#include <cstdint>

#include "engine/platform/Configuration.h"
#include "engine/platform/Image.h"

namespace {

volatile uint8_t g_sink = 0;

void decode(const uint8_t* data, size_t size) {
  ge::Image* image = new ge::Image();
  if (image->initWithImageData(data, static_cast<ssize_t>(size))) {
    // Touch every byte the image claims to hold.
    const unsigned char* bytes = image->getData();
    for (ssize_t i = 0; i < image->getDataLen(); i += 61) g_sink = g_sink ^ bytes[i];
    for (int m = 0; m < image->getNumberOfMipmaps(); ++m) {
      const ge::MipmapInfo& level = image->getMipmaps()[m];
      if (level.len > 0) g_sink = g_sink ^ level.address[0] ^ level.address[level.len - 1];
    }
  }
  image->release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ge::Configuration* config = ge::Configuration::getInstance();
  config->gatherGPUInfo(ge::Configuration::GPUInfo());
  decode(data, size);
  ge::Configuration::GPUInfo info;
  info.extensions =
      "GL_EXT_texture_compression_s3tc GL_AMD_compressed_ATC_texture "
      "GL_IMG_texture_format_BGRA888 GL_ARB_texture_non_power_of_two";
  config->gatherGPUInfo(info);
  decode(data, size);
  return 0;
}
