// A study of real and generated series opened in one series browser in a real window:
// the drawn planes against the phantom's own voxel values, the grid's first page, region
// captures against crops of the phantom, and the corner texts against dcmdump's reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/2d/Scene.h"
#include "public/imageSDK/viewer/rzActorManager.h"
#include "public/imageSDK/viewer/rzActorOverlay.h"
#include "public/imageSDK/viewer/rzBinReader.h"
#include "public/imageSDK/viewer/rzClut.h"
#include "public/imageSDK/viewer/rzDcmScan.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzNodeOverlayText.h"
#include "public/imageSDK/viewer/rzSharedObjects.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/imageSDK/viewer/rzViewerBrowser.h"
#include "public/imageSDK/viewer/rzViewerImage.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "tests/public/imageSDK/viewer/rzPhantom.h"
#include "tests/public/imageSDK/viewer/rzViewerUiFixture.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fs = std::filesystem;
using namespace rzImageSDK;

// The window the drawn planes are read at: the phantom's body range, air black.
constexpr float kWidth = 1500.0f, kCentre = 550.0f;

// One tag of a file as dcmdump prints it (the text between the brackets), empty when
// absent or without a value.
std::string dcmdumpValue(const std::string& file, const char* tag) {
  const std::string command = "dcmdump -q +P " + std::string(tag) + " '" + file + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  char line[512];
  std::string text;
  while (std::fgets(line, sizeof line, pipe.get())) text += line;
  const size_t open = text.find('['), close = text.find(']', open);
  return open == std::string::npos || close == std::string::npos
             ? std::string()
             : text.substr(open + 1, close - open - 1);
}

// Every overlay text under the node.
void collectTexts(ge::Node* node, std::vector<rzNodeOverlayText*>* out) {
  if (!node) return;
  if (auto* text = dynamic_cast<rzNodeOverlayText*>(node)) out->push_back(text);
  for (ge::Node* child : node->getChildren()) collectTexts(child, out);
}

// A square 8-bit colour secondary capture without position, orientation or spacing, one
// instance of a fixed series; every pixel bright (no channel below 60).
bool writeCapture(const std::string& path, int side, const char* photometric, int instance) {
  const std::string root = "1.2.826.0.1.3680043.10.1138.125";
  DcmFileFormat file;
  DcmDataset* d = file.getDataset();
  d->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
  d->putAndInsertString(DCM_SOPInstanceUID, (root + ".3." + std::to_string(instance)).c_str());
  d->putAndInsertString(DCM_StudyInstanceUID, (root + ".1").c_str());
  d->putAndInsertString(DCM_SeriesInstanceUID, (root + ".2").c_str());
  d->putAndInsertString(DCM_Modality, "OT");
  d->putAndInsertString(DCM_PatientName, "Two^Sizes");
  d->putAndInsertString(DCM_SeriesNumber, "1");
  d->putAndInsertString(DCM_InstanceNumber, std::to_string(instance).c_str());
  d->putAndInsertString(DCM_PhotometricInterpretation, photometric);
  d->putAndInsertUint16(DCM_SamplesPerPixel, 3);
  d->putAndInsertUint16(DCM_PlanarConfiguration, 0);
  d->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(side));
  d->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(side));
  d->putAndInsertUint16(DCM_BitsAllocated, 8);
  d->putAndInsertUint16(DCM_BitsStored, 8);
  d->putAndInsertUint16(DCM_HighBit, 7);
  d->putAndInsertUint16(DCM_PixelRepresentation, 0);
  // Luminance or red from 100 to 250, the other two channels at their middle.
  std::vector<Uint8> pixels(static_cast<size_t>(side) * side * 3, 128);
  for (size_t i = 0; i < pixels.size() / 3; ++i)
    pixels[3 * i] = static_cast<Uint8>(100 + (i * 37) % 151);
  d->putAndInsertUint8Array(DCM_PixelData, pixels.data(),
                            static_cast<unsigned long>(pixels.size()));
  return file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}

class rzViewerStudyGl : public rztest::BrowserUiTest {
 protected:
  void TearDown() override {
    removeBrowser();
    for (rzBinReader* reader : readers) reader->release();
    rzSharedObjects::destroyInstance();
    BrowserUiTest::TearDown();
  }

  // The folder's first series, scanned into its cache and read back by the loading threads.
  rzImageData* openSeries(const std::string& folder) {
    rzDcmScan scan;
    if (!scan.createBuffer(folder)) return nullptr;
    rzBinReader* reader = rzBinReader::create();
    reader->setKey(7, nullptr);
    reader->setFileName(folder, rzDcmScan::getBufferPath(folder));
    if (!reader->hasValidHeader()) {
      reader->release();
      return nullptr;
    }
    reader->update();
    EXPECT_TRUE(reader->TEST_waitUntilIdle(60000));
    readers.push_back(reader);
    return reader->getOutput();
  }
  std::string folder(const std::string& name) const { return home.path() + "/study/" + name; }

  // The generated CT: 20 x 16 pixels of 1 mm, 40 axial slices 1 mm apart, head first
  // supine (rows to the patient's left, columns to the back, slices towards the head).
  rzphantom::Series ctSeries() const {
    rzphantom::Series s;
    s.folder = folder("ct");
    s.columns = 20;
    s.rows = 16;
    s.slices = 40;
    s.pixelSpacing = 1.0f;
    s.sliceGap = 1.0f;
    const float origin[3] = {-10.0f, -8.0f, -20.0f};
    std::copy(origin, origin + 3, s.origin);
    return s;
  }

  // Reads the tile's pixels on screen where its plane passes close to a voxel centre of
  // a smooth part of the volume and compares them with the window's grey of that voxel.
  // `voxel` maps a world point to continuous voxel coordinates and gives the value there
  // (false outside). Returns the number of pixels compared.
  int expectDrawn(rzViewerImage* tile, float tolerance, bool inverse,
                  const std::function<bool(const ge::Vec3&, float*, double*)>& voxel) {
    const ge::Vec2 origin = browser->getPosition() + tile->getPosition();
    const ge::Size size = tile->getContentSize();
    int compared = 0, wrong = 0;
    for (int py = static_cast<int>(origin.y + size.height * 0.25f); py < origin.y + size.height * 0.75f; ++py)
      for (int px = static_cast<int>(origin.x + size.width * 0.25f); px < origin.x + size.width * 0.75f; ++px) {
        ge::Vec3 world;
        if (!tile->pickPoint(ge::Vec2(px + 0.5f, py + 0.5f), &world)) continue;
        float offset = 0.0f;
        double value = 0.0;
        if (!voxel(world, &offset, &value) || offset > 0.25f) continue;
        const int grey = rzClut::windowIndex(value, kWidth, kCentre, 0);
        const int expected = inverse ? 255 - grey : grey;
        const Pixel p = at(px, py);
        ++compared;
        if (std::abs(p.r - expected) > tolerance || p.r != p.g || p.g != p.b) {
          if (++wrong <= 5)
            ADD_FAILURE() << "pixel " << px << "," << py << ": " << p.r << "," << p.g << ","
                          << p.b << " for grey " << expected << " (value " << value << ") at "
                          << world.x << "," << world.y << "," << world.z;
        }
      }
    EXPECT_EQ(wrong, 0) << "of " << compared;
    return compared;
  }

  // The generated CT's voxel nearest to a world point, when it and its neighbours lie in
  // the body and differ little (no edge of the body and no wrap of the ramp).
  static bool ctVoxel(const rzphantom::Series& s, const ge::Vec3& world, float* offset, double* value) {
    // The viewer's world is the table's; the files hold patient coordinates.
    const ge::Vec3 patient = rzImageSDK::patientFromScene(0, 0, world);
    const ge::Vec3 d = patient - ge::Vec3(s.origin[0], s.origin[1], s.origin[2]);
    const ge::Vec3 row(s.rowDir[0], s.rowDir[1], s.rowDir[2]), col(s.colDir[0], s.colDir[1], s.colDir[2]);
    ge::Vec3 normal;
    ge::Vec3::cross(row, col, &normal);
    const float c[3] = {d.dot(row) / s.pixelSpacing, d.dot(col) / s.pixelSpacing,
                        d.dot(normal) / s.sliceGap};
    int v[3];
    *offset = 0.0f;
    for (int i = 0; i < 3; ++i) {
      v[i] = static_cast<int>(std::lround(c[i]));
      *offset = std::max(*offset, std::fabs(c[i] - v[i]));
    }
    if (v[0] < 1 || v[1] < 1 || v[2] < 1 || v[0] >= s.columns - 1 || v[1] >= s.rows - 1 ||
        v[2] >= s.slices - 1)
      return false;
    const int centre = rzphantom::value(s, v[0], v[1], v[2]);
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (std::abs(rzphantom::value(s, v[0] + dx, v[1] + dy, v[2] + dz) - centre) > 50)
            return false;
    *value = centre;
    return true;
  }

  // The planes alone: no cross lines, corner or edge texts.
  void showTiles() {
    browser->setTilesActive(false);
    for (rzViewerImage* tile : browser->getTiles())
      if (rzActorOverlay* overlay = tile->getActorManager()->getOverlayActor()) overlay->setTextsVisible(false);
    browser->setWindowLevel(kWidth, kCentre);
    frames(scene, 3);
  }

  zxtest::TempHome home;
  std::vector<rzBinReader*> readers;
};

TEST_F(rzViewerStudyGl, CtVolumeDrawsItsAxialSagittalCoronalAndObliquePlanes) {
  const rzphantom::Series s = ctSeries();
  ASSERT_TRUE(rzphantom::write(s));
  rzImageData* ct = openSeries(s.folder);
  ASSERT_NE(ct, nullptr);
  ASSERT_TRUE(ct->formsVolume());
  browser->setImageData(ct);
  auto voxel = [&s](const ge::Vec3& w, float* offset, double* value) { return ctVoxel(s, w, offset, value); };
  rzViewerImage* tile = browser->getTiles()[0];

  struct View {
    int kind, slices;
  } views[] = {{kViewAxial, 40}, {kViewSagittal, 20}, {kViewCoronal, 16}};
  for (const View& v : views) {
    SCOPED_TRACE(v.kind);
    browser->setViewKind(v.kind);
    EXPECT_EQ(tile->getViewKind(), v.kind);
    EXPECT_EQ(browser->getSliceCount(), v.slices);
    EXPECT_EQ(browser->getCurrentSliceIndex(), v.slices / 2);
    showTiles();
    EXPECT_GT(expectDrawn(tile, 3, false, voxel), 40);
  }

  // An oblique plane through the middle of the volume, the axial plane turned 30 degrees
  // about x.
  browser->setViewKind(kViewOblique);
  const float c = std::cos(0.5235988f), sn = std::sin(0.5235988f);
  ge::Mat4 plane;
  plane.set(ge::Vec3(1, 0, 0), ge::Vec3(0, sn, -c), ge::Vec3(0, c, sn), ge::Vec3(0.0f, 0.0f, 0.0f));
  browser->setObliquePlane(plane);
  browser->setTilesFitted(false);
  showTiles();
  rzSlice* shown = browser->getCurrentSlice();
  ASSERT_NE(shown, nullptr);
  EXPECT_NEAR(shown->matrix.m[9], c, 1e-4f);  // the plane's normal
  EXPECT_GT(expectDrawn(tile, 6, false, voxel), 20);
}

TEST_F(rzViewerStudyGl, FortySlicesInATwoByTwoGridStartAtTheCentredPage) {
  const rzphantom::Series s = ctSeries();
  ASSERT_TRUE(rzphantom::write(s));
  rzImageData* ct = openSeries(s.folder);
  ASSERT_NE(ct, nullptr);
  browser->setNotificationKey(6, browser);
  browser->setImageData(ct);
  browser->setViewKind(kViewAxial);
  browser->setGrid(2, 2);
  frames(scene, 1);  // the new layout
  browser->setLinked(false);
  browser->centrePage();
  EXPECT_EQ(browser->getPageStart(), 18);
  auto voxel = [&s](const ge::Vec3& w, float* offset, double* value) { return ctVoxel(s, w, offset, value); };
  showTiles();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    rzViewerImage* tile = browser->getTiles()[i];
    EXPECT_EQ(tile->getSliceIndex(), 18 + i);
    // Each tile draws its own slice: a voxel of slice 18 + i at its centre.
    ge::Vec3 world;
    const ge::Vec2 mid = tile->getPosition() + ge::Vec2(tile->getContentSize().width / 2, tile->getContentSize().height / 2);
    ASSERT_TRUE(tile->pickPoint(mid, &world));
    EXPECT_NEAR(world.y, s.origin[2] + 18 + i, 1e-3f);  // the table's y is the patient's z
    EXPECT_GT(expectDrawn(tile, 3, false, voxel), 10);
  }

  // The visible part of a zoomed tile comes back as a record of the phantom's pixels.
  rzViewerImage* tile = browser->getTiles()[1];
  auto* zoom = new KyUI::KyNotificationData();
  zoom->setFloatValue(2.5f);
  tile->command(9084, zoom, nullptr);
  zoom->release();
  frames(scene, 2);
  rzSlice* captured = nullptr;
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      listener, nullptr,
      [&](ge::Ref*, int, KyUI::KyNotificationData* d) { captured = static_cast<rzSlice*>(d->getData()); },
      9144, nullptr);
  auto* request = new KyUI::KyNotificationData();
  request->setNotificationKey(6, browser);
  request->setObjectId(static_cast<int>(tile->getObjectID()));
  tile->command(9143, request, nullptr);
  request->release();
  ASSERT_TRUE(runUntil([&] { return captured != nullptr; }));  // queued behind the tiles' posts
  std::unique_ptr<rzSlice> piece(captured);
  // The crop the window's corners give on the slice, in the phantom's pixel grid.
  const ge::Vec2 at0 = tile->getPosition();
  int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
  for (const ge::Vec2& corner : {ge::Vec2(0, 0), ge::Vec2(tile->getContentSize().width, 0),
                                 ge::Vec2(0, tile->getContentSize().height),
                                 ge::Vec2(tile->getContentSize().width, tile->getContentSize().height)}) {
    ge::Vec3 world;
    ASSERT_TRUE(tile->pickPoint(at0 + corner, &world));
    const ge::Vec3 p = rzImageSDK::patientFromScene(0, 0, world);
    const int x = static_cast<int>(std::floor(p.x - s.origin[0]));
    const int y = static_cast<int>(std::floor(p.y - s.origin[1]));
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  x0 = std::max(x0, 0), y0 = std::max(y0, 0);
  x1 = std::min(x1, s.columns - 1), y1 = std::min(y1, s.rows - 1);
  ASSERT_LT(x1 - x0 + 1, s.columns);
  ASSERT_EQ(piece->columns, x1 - x0 + 1);
  ASSERT_EQ(piece->rows, y1 - y0 + 1);
  // The record's corner in the table's coordinates: x the patient's x, z minus the patient's y.
  EXPECT_NEAR(piece->matrix.m[12], s.origin[0] + x0, 1e-3f);
  EXPECT_NEAR(piece->matrix.m[14], -(s.origin[1] + y0), 1e-3f);
  const int k = static_cast<int>(std::lround(piece->matrix.m[13] - s.origin[2]));
  EXPECT_EQ(k, 19);
  const auto* pixels = static_cast<const int16_t*>(piece->pixels);
  int wrong = 0;
  for (int r = 0; r < piece->rows; ++r)
    for (int col = 0; col < piece->columns; ++col)
      wrong += pixels[r * piece->columns + col] != rzphantom::value(s, x0 + col, y0 + r, k);
  EXPECT_EQ(wrong, 0);
}

TEST_F(rzViewerStudyGl, StudyOfSeveralSeriesOpensInOneBrowser) {
  // A generated MONOCHROME1 DX image, a real two-frame colour image and a float PET volume.
  rzphantom::Series dx;
  dx.folder = folder("dx");
  dx.columns = 24;
  dx.rows = 18;
  dx.slices = 1;
  dx.pixelSpacing = 1.0f;
  dx.modality = "DX";
  dx.photometric = "MONOCHROME1";
  dx.seriesNumber = 2;
  ASSERT_TRUE(rzphantom::write(dx));
  fs::create_directories(folder("frames"));
  fs::copy_file(zxtest::pydicomFile("SC_rgb_rle_2frame.dcm"), folder("frames") + "/frames.dcm");

  rzImageData* dxData = openSeries(dx.folder);
  ASSERT_NE(dxData, nullptr);
  EXPECT_FALSE(dxData->formsVolume());
  browser->setImageData(dxData);
  rzViewerImage* tile = browser->getTiles()[0];
  EXPECT_EQ(tile->getViewKind(), kViewNative);
  EXPECT_FALSE(browser->canStepForward());
  EXPECT_FALSE(tile->isScaleBarWhite());  // inverted table, black bar
  showTiles();
  // The single slice: the voxel nearest the pixel, in plane; drawn inverted.
  auto dxPixel = [&dx](const ge::Vec3& w, float* offset, double* value) {
    const ge::Vec3 p = rzImageSDK::patientFromScene(0, 0, w);
    const float cx = p.x - dx.origin[0], cy = p.y - dx.origin[1];
    const int x = static_cast<int>(std::lround(cx)), y = static_cast<int>(std::lround(cy));
    if (x < 1 || y < 1 || x >= dx.columns - 1 || y >= dx.rows - 1) return false;
    *offset = std::max(std::fabs(cx - x), std::fabs(cy - y));
    const int v = rzphantom::value(dx, x, y, 0);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx2 = -1; dx2 <= 1; ++dx2)
        if (std::abs(rzphantom::value(dx, x + dx2, y + dy, 0) - v) > 40) return false;
    *value = v;
    return true;
  };
  EXPECT_GT(expectDrawn(tile, 3, true, dxPixel), 40);

  rzImageData* colour = openSeries(folder("frames"));
  ASSERT_NE(colour, nullptr);
  browser->setImageData(colour);
  ASSERT_NE(browser->getCurrentSlice(), nullptr);
  EXPECT_EQ(browser->getCurrentSlice()->frames, 2);
  EXPECT_EQ(browser->getCurrentSlice()->pixelType, kPixelRGB);
  browser->setContentSize(ge::Size(300, 300));  // room for the cine buttons
  browser->requestLayout();
  frames(scene, 2);
  tile->updateOverlay(true);
  ge::Node* next = tile->getActorManager()->getOverlayActor()->findItem("multi_next");
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(next->isVisible());
  browser->setContentSize(ge::Size(kW, kH));
  browser->requestLayout();

  // A float PET ramp: an inverted table and a white scale bar.
  rztest::VolumeSpec pet;
  pet.dims[0] = 20;
  pet.dims[1] = 16;
  pet.dims[2] = 6;
  pet.pixelType = kPixelFloat;
  pet.modality = kModalityPT;
  pet.matrix.set(ge::Vec3(1, 0, 0), ge::Vec3(0, 1, 0), ge::Vec3(0, 0, 1), ge::Vec3(0, 0, 0));
  auto petValue = [](int x, int y, int z) { return 40.0 * x + 15.25 * y + z; };
  rzImageData* petData = rztest::makeVolume(pet, petValue);
  ASSERT_NE(petData, nullptr);
  keep(petData);
  for (int i = 0; i < petData->getSliceCount(); ++i) petData->getSliceInfo(i)->name.clear();
  browser->setImageData(petData);
  EXPECT_TRUE(tile->isScaleBarWhite());
  showTiles();
  const int k = browser->getCurrentSliceIndex();
  auto petPixel = [&](const ge::Vec3& w, float* offset, double* value) {
    const int x = static_cast<int>(std::lround(w.x)), y = static_cast<int>(std::lround(w.y));
    if (x < 0 || y < 0 || x >= pet.dims[0] || y >= pet.dims[1]) return false;
    *offset = std::max(std::fabs(w.x - x), std::fabs(w.y - y));
    *value = petValue(x, y, k);
    return true;
  };
  EXPECT_GT(expectDrawn(tile, 3, true, petPixel), 40);
}

TEST_F(rzViewerStudyGl, CornerTextsAgreeWithDcmdump) {
  const std::string dir = folder("ctsmall");
  fs::create_directories(dir);
  const std::string file = dir + "/ct.dcm";
  fs::copy_file(zxtest::pydicomFile("CT_small.dcm"), file);
  rzImageData* data = openSeries(dir);
  ASSERT_NE(data, nullptr);
  browser->setContentSize(ge::Size(300, 300));
  browser->setImageData(data);
  rzViewerImage* tile = browser->getTiles()[0];
  browser->requestLayout();
  frames(scene, 1);
  tile->updateOverlay(false);
  auto textOf = [&](int id) {
    std::vector<rzNodeOverlayText*> texts;
    collectTexts(tile->getActorManager()->getOverlayActor()->getContainer(rzActorOverlay::kTopRight), &texts);
    for (rzNodeOverlayText* t : texts)
      if (t->getMessageId() == id) return t->getValue();
    return std::string("(none)");
  };
  ASSERT_TRUE(runUntil([&] { return textOf(9106) != "(none)" && !textOf(9106).empty(); }));

  // The series date and time (or the study's, or the acquisition's) as YYYY.MM.DD HH:MM:SS.
  std::string date = dcmdumpValue(file, "0008,0021"), time = dcmdumpValue(file, "0008,0031");
  if (date.empty()) date = dcmdumpValue(file, "0008,0020");
  if (time.empty()) time = dcmdumpValue(file, "0008,0030");
  ASSERT_GE(date.size(), 8u);
  ASSERT_GE(time.size(), 6u);
  const std::string when = date.substr(0, 4) + "." + date.substr(4, 2) + "." + date.substr(6, 2) +
                           " " + time.substr(0, 2) + ":" + time.substr(2, 2) + ":" + time.substr(4, 2);
  EXPECT_EQ(textOf(9106), when);

  // Sex as the lists show it (F, M or O, else U), age (or birth date) and weight, a weight of
  // zero, however written, left out.
  const std::string sex = dcmdumpValue(file, "0010,0040"), age = dcmdumpValue(file, "0010,1010"),
                    birth = dcmdumpValue(file, "0010,0030"), weight = dcmdumpValue(file, "0010,1030");
  std::string info = !sex.empty() && (sex[0] == 'F' || sex[0] == 'M' || sex[0] == 'O') ? sex : "U";
  if (!age.empty()) info += " " + age;
  else if (!birth.empty()) info += " " + birth;
  if (!weight.empty() && std::atof(weight.c_str()) != 0) info += " W=" + weight;
  EXPECT_EQ(textOf(9108), info);
  EXPECT_EQ(weight, "0.000000");
  EXPECT_EQ(info, "O 000Y");  // CT_small holds sex O
}

// A series of a 3 x 3 RGB and a 100 x 100 YBR capture: each slice is fitted whole, square in
// the wider window, as the wheel steps between them, and neither has edge letters.
TEST_F(rzViewerStudyGl, TwoSizeSeriesFitsEachSliceAndHasNoEdgeLetters) {
  const std::string dir = folder("twosizes");
  fs::create_directories(dir);
  ASSERT_TRUE(writeCapture(dir + "/small.dcm", 3, "RGB", 1));
  ASSERT_TRUE(writeCapture(dir + "/large.dcm", 100, "YBR_FULL", 2));
  rzImageData* data = openSeries(dir);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->getSliceCount(), 2);
  EXPECT_FALSE(data->formsVolume());
  browser->setImageData(data);
  rzViewerImage* tile = browser->getTiles()[0];
  frames(scene, 3);

  // The lit run of a window row or column through the middle.
  auto litRun = [&](bool row, int* first, int* last) {
    const int n = row ? kW : kH;
    *first = -1, *last = -1;
    for (int i = 0; i < n; ++i) {
      const Pixel p = row ? at(i, kH / 2 + 10) : at(kW / 2 + 10, i);
      if (p.r + p.g + p.b < 60) continue;
      if (*first < 0) *first = i;
      *last = i;
    }
  };
  struct Step {
    int side;
    float wheel;  // then: down (a positive scroll) to the next slice, up to the previous one
  } steps[] = {{3, 1.0f}, {100, -1.0f}, {3, 0.0f}};
  for (const Step& step : steps) {
    const int side = step.side;
    SCOPED_TRACE(side);
    rzSlice* shown = tile->getSliceInfo();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->columns, side);
    EXPECT_FALSE(shown->hasOrientation);
    rzActorOverlay* overlay = tile->getActorManager()->getOverlayActor();
    for (int edge : {rzActorOverlay::kTop, rzActorOverlay::kBottom, rzActorOverlay::kLeft,
                     rzActorOverlay::kRight})
      if (rzNodeOverlayText* letter = overlay->getEdgeText(edge))
        EXPECT_EQ(letter->getValue(), "") << edge;
    showTiles();
    // The square fills the window's height, centred across its width.
    int x0, x1, y0, y1;
    litRun(true, &x0, &x1);
    litRun(false, &y0, &y1);
    EXPECT_NEAR(x0, (kW - kH) / 2, 1);
    EXPECT_NEAR(x1, (kW + kH) / 2 - 1, 1);
    EXPECT_NEAR(y0, 0, 1);
    EXPECT_NEAR(y1, kH - 1, 1);
    // The cursor is projected onto the next slice's plane, not moved to its centre.
    ge::Vec3 cursor, next;
    tile->getCursorPoint(&cursor);
    tile->onMouseScroll(1, 1, step.wheel);
    frames(scene, 3);
    tile->getCursorPoint(&next);
    EXPECT_LT(next.distance(cursor), 1e-4f);
  }
}

// The generated colour series, a 3 x 3 RGB capture without position and a 100 x 100 YBR
// one, both 100 mm wide with centres 16 mm apart each way: the wheel turned over the window
// steps down to the large one and up again; the small one shows its nine colours as flat
// squares, and each is fitted whole and centred.
TEST_F(rzViewerStudyGl, ColourSeriesOfTwoSizesStepsByTheWheelAndShowsEachSliceWhole) {
  if (!zxtest::fileExists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  // Pointer positions in window pixels, the design size the window's.
  view->setDesignResolutionSize(kW, kH, ge::ResolutionPolicy::EXACT_FIT);
  const std::string dir = folder("colours");
  const zxtest::RunResult made = zxtest::run(
      {"/usr/bin/python3", zxtest::sourceDir() + "/tests/support/pixels/make_colour_series.py", dir});
  ASSERT_EQ(0, made.exitCode) << made.output;
  rzImageData* data = openSeries(dir);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->getSliceCount(), 2);
  browser->setImageData(data);
  rzViewerImage* tile = browser->getTiles()[0];
  showTiles();
  auto shown = [&] { return tile->getSliceInfo() ? tile->getSliceInfo()->columns : 0; };
  ASSERT_EQ(shown(), 3);

  // The square fills the window's height, centred across its width: 40 pixels a capture
  // pixel. Each of them one flat colour, the nine all different.
  const int side = kH, left = (kW - kH) / 2, cell = side / 3;
  std::vector<int> colours;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      const Pixel c = at(left + i * cell + cell / 2, j * cell + cell / 2);
      const int rgb = (c.r << 16) | (c.g << 8) | c.b;
      EXPECT_EQ(std::count(colours.begin(), colours.end(), rgb), 0) << i << "," << j;
      colours.push_back(rgb);
      int blended = 0;
      for (int y = j * cell + 2; y < (j + 1) * cell - 2; ++y)
        for (int x = left + i * cell + 2; x < left + (i + 1) * cell - 2; ++x) {
          const Pixel p = at(x, y);
          blended += std::abs(p.r - c.r) + std::abs(p.g - c.g) + std::abs(p.b - c.b) > 3;
        }
      EXPECT_EQ(blended, 0) << "capture pixel " << i << "," << j;
    }

  // The extent of the pixels that pass a test along the middle row or column.
  auto run = [&](bool row, const std::function<bool(const Pixel&)>& lit, int* first, int* last) {
    *first = *last = -1;
    for (int i = 0; i < (row ? kW : kH); ++i) {
      if (!lit(row ? at(i, kH / 2) : at(kW / 2, i))) continue;
      if (*first < 0) *first = i;
      *last = i;
    }
  };
  const auto any = [](const Pixel& p) { return p.r + p.g + p.b > 60; };
  const auto red = [](const Pixel& p) { return p.r > 160 && p.g < 80 && p.b < 80; };
  const struct {
    const char* button;  // 5 the wheel down, 4 up
    int columns;
  } turns[] = {{"5", 100}, {"4", 3}};
  for (const auto& turn : turns) {
    SCOPED_TRACE(turn.columns);
    xdotool({"mousemove", std::to_string(kW / 2), std::to_string(kH / 2)});
    xdotool({"click", turn.button});
    ASSERT_TRUE(runUntil([&] { return shown() == turn.columns; })) << "shows " << shown();
    showTiles();
    int x0, x1, y0, y1;
    run(true, any, &x0, &x1);
    run(false, any, &y0, &y1);
    EXPECT_NEAR(x0, left, 1);
    EXPECT_NEAR(x1, left + side - 1, 1);
    EXPECT_NEAR(y0, 0, 1);
    EXPECT_NEAR(y1, kH - 1, 1);
    if (turn.columns != 100) continue;
    // The red square of 20 of the 100 pixels in the middle.
    run(true, red, &x0, &x1);
    run(false, red, &y0, &y1);
    EXPECT_NEAR((x0 + x1) / 2.0, kW / 2.0, 1.5);
    EXPECT_NEAR(x1 - x0 + 1, side / 5, 2);
    EXPECT_NEAR((y0 + y1) / 2.0, kH / 2.0, 1.5);
  }
}

// The locator turns the oblique plane a few degrees and keeps the scale: the turned plane
// shows fitted, as the first one did.
TEST_F(rzViewerStudyGl, ObliquePlaneTurnedByTheLocatorKeepsTheFittedScale) {
  const rzphantom::Series s = ctSeries();
  ASSERT_TRUE(rzphantom::write(s));
  rzImageData* ct = openSeries(s.folder);
  ASSERT_NE(ct, nullptr);
  EXPECT_TRUE(ct->getSliceInfo(0)->hasOrientation);  // kept through the scan cache
  browser->setImageData(ct);
  rzViewerImage* tile = browser->getTiles()[0];
  frames(scene, 2);
  browser->setViewKind(kViewOblique);
  ASSERT_EQ(tile->getViewKind(), kViewOblique);
  EXPECT_NEAR(browser->getScale(), 1.0f, 1e-4f);

  const float c = std::cos(0.035f), sn = std::sin(0.035f);  // 2 degrees about x
  ge::Mat4 plane = tile->getSliceInfo()->matrix;
  const ge::Vec3 y(plane.m + 4), n(plane.m + 8);
  const ge::Vec3 y2 = y * c + n * sn, n2 = n * c - y * sn;
  plane.set(ge::Vec3(plane.m), y2, n2, ge::Vec3(plane.m + 12));
  const float scale = browser->getScale();
  browser->setObliquePlane(plane);
  browser->setTilesFitted(false);
  browser->setScale(scale);
  frames(scene, 2);
  const float zoom = tile->getCamera()->getZoom();
  tile->cameraChanged(false);  // a fresh fit of the turned plane
  EXPECT_NEAR(zoom, tile->getCamera()->getZoom(), 1e-4f);
  EXPECT_NEAR(browser->getScale(), 1.0f, 1e-4f);
  showTiles();
  auto voxel = [&s](const ge::Vec3& w, float* offset, double* value) {
    return ctVoxel(s, w, offset, value);
  };
  EXPECT_GT(expectDrawn(tile, 6, false, voxel), 20);
}

}  // namespace
