// The records a volume view node hands to the desktop viewer: slice lists, preset rows,
// the default CT preset, mask records, thumbnails.
#include <cstdio>
#include <cstring>
#include <vector>

#include "desktop/qPane/qPane/MedicalViewNode.h"
#include "desktop/qPane/qPane/SliceHeaderRecord.h"
#include "desktop/qPane/qPane/VRPresetRecord.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/imageSDK/viewer/rzVRPreset.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"

namespace {

constexpr int kNotifyPresetThumbnail = 9148;

// The product is cut, not rounded: 0.5 gives 127.5 and so 127. Values outside 0 to 1 are clamped
// before the cast, because converting an out-of-range float to uint8_t is undefined.
uint8_t colourByte(float v) {
  const float scaled = v * 255.0f;
  if (!(scaled > 0.0f)) return 0;  // also NaN
  if (scaled > 255.0f) return 255;
  return static_cast<uint8_t>(scaled);
}

// Gives the delete the real type behind the void pointer, so a notification can own its preset
// copy.
void deletePreset(void* p) { delete static_cast<rzImageSDK::rzVRPreset*>(p); }

}  // namespace

// Yields null when the volume has no usable pixels or its dimensions are refused. The list points
// into the volume's own pixels, so the volume must stay alive while the list is in use.
SliceHeaderList* MedicalViewNode::buildSliceRecords(rzImageSDK::rzImageData* volume) {
  SliceVolumeSource source;
  if (!SliceVolumeSourceFrom(volume, &source)) return nullptr;
  SliceHeaderList* list = WriteSliceHeaderList(source);
  // These records carry no attributes: their tag block stays zero, numbers included.
  if (list != nullptr)
    for (int i = 0; i < list->Count; ++i) std::memset(list->Records[i].Tags, 0, sizeof list->Records[i].Tags);
  return list;
}

// Never returns null: without a preset the caller gets a zeroed record with no points, which it
// must still delete.
VRPresetRecord* MedicalViewNode::buildRowRecord(const rzImageSDK::rzVRPreset* preset, int table) {
  auto* row = new VRPresetRecord{};
  if (!preset) return row;
  row->Shade = preset->shading ? 1 : 0;
  row->GradientOpacityOn = 0;
  row->BlendMode = preset->vrtype == 2 ? 0 : 2;
  // Table 1 selects the second point array and its count; any other value selects the first. Array
  // and count have to be switched together.
  const rzImageSDK::rzVRPoint* points = table == 1 ? preset->pixel2 : preset->pixel;
  int count = table == 1 ? preset->num2 : preset->num;
  // The count is limited to 0 to 256 before it drives the loop and is stored, so PointCount equals
  // the number of points written. A preset claiming 300 points gives 256.
  if (count < 0) count = 0;
  if (count > 256) count = 256;
  for (int i = 0; i < count; ++i) {
    VRPresetPoint& p = row->Points[i];
    p.X = points[i].position;
    p.Opacity = points[i].opacity;
    p.Red = colourByte(points[i].red);
    p.Green = colourByte(points[i].green);
    p.Blue = colourByte(points[i].blue);
  }
  row->PointCount = count;
  row->GradientPointCount = 0;
  row->Diffuse = preset->diffuse;
  row->Ambient = preset->ambient;
  row->Specular = preset->specular;
  row->SpecularPower = preset->specularPower;
  return row;
}

void MedicalViewNode::buildDefaultPreset(const uint8_t table[768], float centre, float width,
                                         rzImageSDK::rzVRPreset* out) {
  *out = rzImageSDK::rzVRPreset{};
  out->vrtype = 1;
  out->type = 1;
  out->opacityFun = 1;
  out->diffuse = 0.9f;
  out->ambient = 0.15f;
  out->specular = 0.3f;
  out->specularPower = 15.0f;
  out->thumbnailScope = 0;
  out->num = 256;
  // With no points in the second array, buildRowRecord returns a row without points for table 1.
  out->num2 = 0;
  // The 256 points span the window: width / 255 apart (a width of 0 or less counts as 1).
  const double w = width > 0 ? static_cast<double>(width) : 1.0;
  // For centre 40 and width 400 the first point lies at -160, the step is about 1.569, and point
  // 255 lands at 240, the upper edge of the window.
  const float lower = static_cast<float>(static_cast<double>(centre) - 0.5 * w);
  const double step = w / 255.0;
  for (int e = 0; e < 256; ++e) {
    rzImageSDK::rzVRPoint& p = out->pixel[e];
    p.red = table[e * 3] / 255.0f;
    p.green = table[e * 3 + 1] / 255.0f;
    p.blue = table[e * 3 + 2] / 255.0f;
    // A linear ramp, the factor being about 1/255: point 0 is transparent, point 128 has about
    // 0.502 and point 255 about 1.
    p.opacity = e * 0.003921569f;
    p.position = static_cast<float>(lower + step * e);
  }
  out->shading = true;
}

MaskVolumeRecord* MedicalViewNode::copyMaskRecord(const MaskVolumeRecord& source,
                                                  size_t voxelBytes) {
  // This copies the source's Voxels pointer as well, so for the moment both records name the same
  // buffer.
  auto* record = new MaskVolumeRecord(source);
  uint8_t* voxels = nullptr;
  if (source.Voxels && voxelBytes > 0) {
    voxels = new uint8_t[voxelBytes];
    std::memcpy(voxels, source.Voxels, voxelBytes);
  }
  // Replaces the shared pointer in every case, with null if there was nothing to copy. Otherwise
  // releaseMaskRecord would free voxels that belong to the source.
  record->Voxels = voxels;
  return record;
}

void MedicalViewNode::releaseMaskRecord(void* p) {
  auto* record = static_cast<MaskVolumeRecord*>(p);
  if (!record) return;
  // The cast restores the element type copyMaskRecord allocated with; delete[] on a null pointer
  // does nothing.
  delete[] static_cast<const uint8_t*>(record->Voxels);
  delete record;
}

void MedicalViewNode::writeThumbnail(const QMSDK::FrameRecord* frame,
                                     const rzImageSDK::rzVRPreset& preset, int volumeId) {
  const int w = frame->width, h = frame->height;
  if (w < 1 || h < 1) return;
  // Frames run bottom row first; pictures are written top row first.
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    // Picture row 0 reads the last frame row: with w = 2 and h = 4 it starts at byte 3 x 2 x 4 =
    // 24. Source pixels take four bytes and target pixels three, as alpha is dropped.
    const uint8_t* src = frame->pixels + static_cast<size_t>(h - 1 - y) * w * 4;
    uint8_t* dst = rgb.data() + static_cast<size_t>(y) * w * 3;
    for (int x = 0; x < w; ++x) {
      dst[x * 3] = src[x * 4];
      dst[x * 3 + 1] = src[x * 4 + 1];
      dst[x * 3 + 2] = src[x * 4 + 2];
    }
  }
  // The extra byte guarantees a terminator even if the thumbnail field is filled to its last
  // character.
  char path[sizeof preset.thumbnail + 1];
  std::memcpy(path, preset.thumbnail, sizeof preset.thumbnail);
  path[sizeof preset.thumbnail] = '\0';
  dcmSDK::ImageWriterCallback writer = dcmSDK::imageWriterCallback();
  // Without a registered writer, or when writing fails, no notification goes out, so receivers are
  // not told of a picture that was not written.
  if (!writer || !writer(static_cast<unsigned>(w), h, rgb.data(), path)) {
    std::fprintf(stderr, "volume view: the preset thumbnail was not written\n");
    return;
  }
  auto* data = new KyUI::KyNotificationData();
  // The notification owns its own copy, so it does not depend on how long the caller's preset
  // lives.
  data->setOwnedData(new rzImageSDK::rzVRPreset(preset), &deletePreset);
  data->setString(path);
  // The menu lists only the presets of the volume it shows.
  data->setObjectId(volumeId);
  KyUI::KyNotificationCenter::getInstance()->postNotificationToScope(
      nullptr, kNotifyPresetThumbnail, data, preset.thumbnailScope, false);
  data->release();
}
