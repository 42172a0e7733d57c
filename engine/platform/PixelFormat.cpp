/*
 * Describes how each uploadable pixel format is passed to GL, in one constant table keyed by
 * format. Callers either walk the whole table or look up a single format, and a format without a
 * row yields null instead of a default.
 */
#include "engine/platform/PixelFormat.h"

#include <GL/gl.h>
#include <GL/glext.h>

namespace ge {
namespace {

using PF = PixelFormat;
// Fills the format and type columns of the compressed rows, since a compressed upload takes only
// the internal format.
constexpr uint32_t kNoGLEnum = 0xFFFFFFFFu;

// The fourth column is bits per pixel, so a 64 x 64 DXT1 level takes 64 * 64 * 4 / 8 = 2048 bytes.
const PixelFormatInfoMap kPixelFormatInfoMap = {
    {PF::BGRA8888, {GL_BGRA, GL_BGRA, GL_UNSIGNED_BYTE, 32, false, true}},
    {PF::RGBA8888, {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 32, false, true}},
    {PF::RGBA4444, {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 16, false, true}},
    {PF::RGB5A1, {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, 16, false, true}},
    {PF::RGB565, {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 16, false, false}},
    {PF::RGB888, {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, 24, false, false}},
    {PF::A8, {GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE, 8, false, false}},
    {PF::I8, {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE, 8, false, false}},
    {PF::AI88, {GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 16, false, true}},
    {PF::I16, {GL_LUMINANCE16, GL_LUMINANCE, GL_UNSIGNED_SHORT, 16, false, false}},
    {PF::S3TC_DXT1, {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, kNoGLEnum, kNoGLEnum, 4, true, false}},
    {PF::S3TC_DXT3, {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, kNoGLEnum, kNoGLEnum, 8, true, false}},
    {PF::S3TC_DXT5, {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, kNoGLEnum, kNoGLEnum, 8, true, false}},
};

}  // namespace

const PixelFormatInfoMap& pixelFormatInfoMap() { return kPixelFormatInfoMap; }

const PixelFormatInfo* findPixelFormatInfo(PixelFormat format) {
  auto it = kPixelFormatInfoMap.find(format);
  // The pointer leads into the constant table; callers must not free it.
  return it == kPixelFormatInfoMap.end() ? nullptr : &it->second;
}

}  // namespace ge
