/*
 * Turns a volume through one full revolution in equal steps and stores a rendered picture of each
 * step in one binary file. For each step writeSweep has frameRecord work out the oriented box,
 * castFrame render along that box's third axis and resample to its size, and writeFrame append
 * header and pixels. One caster, one camera and one pixel buffer serve the whole sweep, so frames
 * are made strictly one after another. Listeners hear of progress before each frame and receive
 * their own copy of it after it has been written.
 */
#include "public/imageSDK/viewer/rzVRRotationSweep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/math/Mat4.h"
#include "public/imageSDK/viewer/rzCamera.h"
#include "public/imageSDK/viewer/rzVRRayCaster.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"

namespace rzImageSDK {

namespace {

constexpr double kSweepPi = 3.141592502593994;

// Mat4 is stored column by column, whereas the record's transform is row by row; reading through
// this helper keeps the two layouts from being mixed up.
float element(const ge::Mat4& m, int row, int column) { return m.m[column * 4 + row]; }

// Writes the record with 0 in place of the pixel address, then the pixels.
bool writeFrame(FILE* file, const vrFrameRecord& record, const uint8_t* pixels) {
  vrFrameRecord stored = record;
  // Only the local copy loses its pointer, so the caller's record still leads to its pixels and
  // the file's bytes do not depend on a memory address.
  stored.pixels = nullptr;
  const size_t bytes = static_cast<size_t>(record.width) * record.height * 3;
  // A frame of zero width or height counts as written once its 96-byte record is out.
  return std::fwrite(&stored, sizeof stored, 1, file) == 1 &&
         (bytes == 0 || std::fwrite(pixels, 1, bytes, file) == bytes);
}

// Maximum intensity through the frame's box along its third axis, resampled onto the
// frame's width x height.
void castFrame(vrRayCaster& caster, rzCamera* camera, const vrVolumeDesc& volume,
               const vrFrameRecord& r, std::vector<uint8_t>& out) {
  // The buffer is sized and blackened before any early return, so a frame that cannot be rendered
  // is still written with the byte count its record announces.
  out.assign(static_cast<size_t>(r.width) * r.height * 3, 0);
  if (r.width < 1 || r.height < 1 || r.spacing0 <= 0.0f || r.spacing1 <= 0.0f) return;
  // The caster's pixels are square: render rows in proportion, then sample.
  const int wr = std::max(2, static_cast<int>(r.width));
  // Rows are counted in units of spacing0: 100 rows of 2 mm beside columns of 0.5 mm are rendered
  // as 400 rows, and the loop below picks 100 of them.
  const int hr = std::max(2, static_cast<int>(std::lround(r.height * r.spacing1 / r.spacing0)));
  // The viewport spans the frame's width.
  const float zoom = r.spacing0 * static_cast<float>(r.width) / static_cast<float>(wr);
  // Columns 1 and 2 of the row-major transform: the directions in which the picture's rows advance
  // and in which the camera looks.
  const ge::Vec3 axis1(r.transform[1], r.transform[5], r.transform[9]);
  const ge::Vec3 axis2(r.transform[2], r.transform[6], r.transform[10]);
  // Voxel centres run from 0 to (n - 1) spacing.
  const ge::Vec3 centre((volume.dims[0] - 1) * volume.spacing[0] / 2.0f,
                        (volume.dims[1] - 1) * volume.spacing[1] / 2.0f,
                        (volume.dims[2] - 1) * volume.spacing[2] / 2.0f);
  // The sum of the three edges is at least the box's diagonal. With the camera 2 x reach + 5 from
  // the centre and the far plane at twice that distance, the volume lies between the near and far
  // planes at every angle.
  const float reach = volume.dims[0] * volume.spacing[0] + volume.dims[1] * volume.spacing[1] +
                      volume.dims[2] * volume.spacing[2];
  camera->setOrthographic();
  camera->setProjection(ge::Mat4(), 30.0f, static_cast<float>(wr), static_cast<float>(hr), 1.0f,
                        4.0f * reach + 10.0f);
  camera->setZoom(zoom);
  camera->setPosition3D(centre - axis2 * (2.0f * reach + 5.0f));
  // The up vector is the negated second axis because image rows count from the top: going down the
  // picture then means going forward along axis1.
  camera->lookAt(centre, -axis1);
  // The caster copies the projection and view, so this has to follow all camera changes and be
  // repeated for every frame.
  caster.setCamera(camera, true);
  // Every frame at full size: the caster otherwise scales its next image down after a
  // fast render.
  caster.setRenderScale(1.0f);
  caster.render();
  const vrImage image = caster.getImage();
  if (image.pixels == nullptr || image.width < 1 || image.height < 1) return;
  for (int k = 0; k < r.height; ++k) {
    // Nearest sample with first and last rows matched: from 400 rendered rows to 100, row 0 takes
    // 0, row 50 takes 202 and row 99 takes 399. A single row takes the middle one, which also
    // avoids dividing by zero.
    const int sk = r.height > 1 ? static_cast<int>(std::lround(k * (image.height - 1.0) / (r.height - 1.0)))
                                : image.height / 2;
    for (int c = 0; c < r.width; ++c) {
      const int sc = r.width > 1 ? static_cast<int>(std::lround(c * (image.width - 1.0) / (r.width - 1.0)))
                                 : image.width / 2;
      std::memcpy(&out[(static_cast<size_t>(k) * r.width + c) * 3],
                  image.pixels + (static_cast<size_t>(sk) * image.width + sc) * 3, 3);
    }
  }
}

}  // namespace

vrFrameRecord vrRotationSweep::frameRecord(const vrVolumeDesc& volume, int axis, int frame) const {
  const int nx = volume.dims[0], ny = volume.dims[1], nz = volume.dims[2];
  const float sx = volume.spacing[0], sy = volume.spacing[1], sz = volume.spacing[2];
  // 100 steps give 3.6 degrees each, so frame 25 stands at 90 degrees and the last, 99, at 356.4;
  // the starting view is not repeated at the end.
  const float stepAngle = 360.0f / static_cast<float>(steps_);
  const float angle = static_cast<float>(frame * kSweepPi * static_cast<double>(stepAngle) / 180.0);
  ge::Mat4 R;
  if (axis == 0)
    ge::Mat4::createRotationX(angle, &R);
  else if (axis == 1)
    ge::Mat4::createRotationY(angle, &R);
  else
    ge::Mat4::createRotationZ(angle, &R);
  R.inverse();
  float M[3][3];
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) M[row][col] = element(R, row, col);

  // The box's extent along each frame axis is the sum of the absolute parts.
  const float c = std::fabs(std::cos(angle)), s = std::fabs(std::sin(angle));
  vrFrameRecord r{};
  // About X or Y, the turned axes blend their counts and spacings by |cos| and |sin|: at 0 degrees
  // about X the rows are ny at sy, at 90 degrees nz at sz. Counts between are truncated, so the
  // frame size varies during the sweep.
  if (axis == 0) {
    r.width = nx;
    r.spacing0 = sx;
    r.height = static_cast<int32_t>(c * ny + s * nz);
    r.spacing1 = c * sy + s * sz;
    r.depth = static_cast<int32_t>(s * ny + c * nz);
    r.spacing2 = s * sy + c * sz;
  } else if (axis == 1) {
    r.width = static_cast<int32_t>(c * nx + s * nz);
    r.spacing0 = c * sx + s * sz;
    r.height = ny;
    r.spacing1 = sy;
    r.depth = static_cast<int32_t>(s * nx + c * nz);
    r.spacing2 = s * sx + c * sz;
  } else {
    const float Lx = nx * sx, Ly = ny * sy;
    const float m = std::min(sx, std::min(sy, sz));
    // No angle enters here, so all frames of a Z sweep have one size, with square pixels of the
    // finest spacing. A base of 100 x 100 mm at 0.5 mm gives 20000 / 141.42 / 0.5, truncated to
    // 282 columns.
    r.width = static_cast<int32_t>(2.0f * Lx * Ly / std::sqrt(Lx * Lx + Ly * Ly) / m);
    r.spacing0 = m;
    r.height = static_cast<int32_t>(nz * sz / m);
    r.spacing1 = m;
    r.depth = r.width;
    r.spacing2 = sz;
    // The frame's second axis runs along the volume's Z axis.
    for (int row = 0; row < 3; ++row) {
      // The old second column is saved because the next line overwrites it. Negating one of the
      // swapped columns keeps the axes right-handed and puts the volume's high Z end in the top
      // row.
      const float second = M[row][1];
      M[row][1] = -M[row][2];
      M[row][2] = second;
    }
  }
  const float C[3] = {nx * sx / 2.0f, ny * sy / 2.0f, nz * sz / 2.0f};
  const float h[3] = {r.width * r.spacing0 / 2.0f, r.height * r.spacing1 / 2.0f,
                      r.depth * r.spacing2 / 2.0f};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) r.transform[row * 4 + col] = M[row][col];
    // Stepping back from the volume's middle by half the frame along each axis gives the frame's
    // corner, so both boxes share a centre. For frame 0 about X both halves are equal and the
    // translation is 0.
    r.transform[row * 4 + 3] = C[row] - (M[row][0] * h[0] + M[row][1] * h[1] + M[row][2] * h[2]);
  }
  r.transform[12] = r.transform[13] = r.transform[14] = 0.0f;
  r.transform[15] = 1.0f;
  r.pixels = nullptr;
  return r;
}

bool vrRotationSweep::writeSweep(const vrVolumeDesc& volume, int axis, const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  vrRayCaster caster;
  caster.setWindowLevel(width_, centre_);
  unsigned char grey[768];
  for (int i = 0; i < 768; ++i) grey[i] = static_cast<unsigned char>(i / 3);
  caster.setColors(grey);
  caster.setRenderMode(3);
  caster.setVolume(&volume);
  caster.update();
  rzCamera* camera = rzCamera::create();
  camera->retain();
  KyUI::KyNotificationCenter* centre = KyUI::KyNotificationCenter::getInstance();
  bool ok = true;
  std::vector<uint8_t> pixels;
  // A failed write ends the loop through ok rather than by returning, so the camera is still
  // released and the file closed.
  for (int i = 0; i < steps_ && ok; ++i) {
    // The fraction is that of frames already finished: 100 steps report 0 to 0.99, and 1 is not
    // posted.
    centre->postFloatNotification(nullptr, kSweepProgressMessage,
                                  static_cast<float>(i) / static_cast<float>(steps_), nullptr,
                                  false);
    vrFrameRecord record = frameRecord(volume, axis, i);
    castFrame(caster, camera, volume, record, pixels);
    record.pixels = pixels.data();
    ok = writeFrame(file, record, pixels.data());
    // The copies belong to the handler; with nobody listening they are not made.
    if (ok && centre->hasObservers(kSweepFrameMessage)) {
      auto* copy = new vrFrameRecord(record);
      // The handler needs its own buffer since the next castFrame overwrites pixels. At least one
      // byte is allocated, even for an empty frame.
      copy->pixels = new uint8_t[pixels.size() > 0 ? pixels.size() : 1];
      std::memcpy(copy->pixels, pixels.data(), pixels.size());
      auto* data = new KyUI::KyNotificationData();
      data->setData(copy);
      centre->postNotification(nullptr, kSweepFrameMessage, data, nullptr, false);
      data->release();
    }
  }
  camera->release();
  // fclose stands first so that it runs even after a failed write; it also flushes buffered data,
  // so its own failure makes the sweep fail.
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

}  // namespace rzImageSDK
