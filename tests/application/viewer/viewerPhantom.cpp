/*
 * Computes a synthetic chest slice from ellipses, writes it as a DICOM series and checks a screen
 * picture against a reference picture. The tissue function serves both ends: the writer takes its
 * pixel values from it, and the comparison asks it again where tissues meet so that those borders
 * can be left out. A change of shape reaches both, so the reference must come from files written
 * with the same shape. The PGM reader fills the byte array passed as that reference.
 */
#include "tests/application/viewer/viewerPhantom.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"

namespace viewerphantom {

// Pixel centres map to about -1..1, symmetric around the middle: i = 0 gives -0.992 and i = 127
// gives 0.992. The body's half width of 0.85 is 54.4 pixels, so at mid height columns 10 to 117
// are body. y grows downwards, which puts the spine in the lower half.
int phantomHu(int i, int j, int softTissueHu) {
  const double x = (i - kPhantomSize / 2 + 0.5) / (kPhantomSize / 2);
  const double y = (j - kPhantomSize / 2 + 0.5) / (kPhantomSize / 2);
  if ((x / 0.85) * (x / 0.85) + (y / 0.62) * (y / 0.62) > 1.0) return -1000;
  for (int side : {-1, 1}) {
    const double lx = (x - side * 0.4) / 0.27, ly = (y + 0.05) / 0.38;
    if (lx * lx + ly * ly <= 1.0) return -850;
  }
  if (x * x + (y - 0.42) * (y - 0.42) <= 0.11 * 0.11) return 700;
  return softTissueHu;
}

int phantomHu(int i, int j) { return phantomHu(i, j, 40); }

namespace {

// The PET activity over the phantom's parts, sampled at the middle of a 2 x 2 block.
int petActivity(int i, int j) {
  // Matches the exact values phantomHu returns; a new value there would count as body here. The
  // two-argument form is used, so a series' softTissueHu does not change its PET activity.
  switch (phantomHu(2 * i + 1, 2 * j + 1)) {
    case -1000: return 0;
    case -850: return 200;
    case 700: return 3000;
    default: return 1000;
  }
}

}  // namespace

bool writePhantomSeries(const std::string& folder, int slices, const PhantomSeries& s) {
  std::filesystem::create_directories(folder);
  const int size = s.pet ? kPhantomSize / 2 : kPhantomSize;
  for (int k = 0; k < slices; ++k) {
    DcmFileFormat ff;
    DcmDataset* ds = ff.getDataset();
    bool ok = true;
    // Inserts only while ok still holds, so the first failure skips the rest of the slice and its
    // file is not saved; slices written earlier stay in the folder.
    auto put = [&](const DcmTagKey& tag, const std::string& v) {
      ok = ok && ds->putAndInsertString(tag, v.c_str()).good();
    };
    put(DCM_SOPClassUID, s.pet ? UID_PositronEmissionTomographyImageStorage : UID_CTImageStorage);
    put(DCM_SOPInstanceUID, s.seriesUID + "." + std::to_string(k + 1));
    put(DCM_StudyInstanceUID, s.studyUID);
    put(DCM_SeriesInstanceUID, s.seriesUID);
    put(DCM_FrameOfReferenceUID, s.frameOfReferenceUID);
    put(DCM_PatientName, s.patientName);
    put(DCM_PatientID, s.patientID);
    put(DCM_Modality, s.pet ? "PT" : "CT");
    put(DCM_StudyDate, "20240102");
    put(DCM_SeriesNumber, std::to_string(s.seriesNumber));
    put(DCM_InstanceNumber, std::to_string(k + 1));
    put(DCM_PatientPosition, "HFS");
    // Slice k = 3 lies at z = 15 mm. Both grids span 256 mm, as 128 x 2 or 64 x 4.
    put(DCM_ImagePositionPatient, "-128\\-128\\" + std::to_string(5 * k));
    put(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    put(DCM_PixelSpacing, s.pet ? "4\\4" : "2\\2");
    put(DCM_SliceThickness, "5");
    put(DCM_PhotometricInterpretation, "MONOCHROME2");
    put(DCM_RescaleIntercept, s.pet ? "0" : "-1024");
    put(DCM_RescaleSlope, "1");
    put(DCM_WindowCenter, s.pet ? "1500" : "40");
    put(DCM_WindowWidth, s.pet ? "3000" : "400");
    if (s.pet) put(DCM_Units, "BQML");
    ok = ok && ds->putAndInsertUint16(DCM_SamplesPerPixel, 1).good();
    ok = ok && ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(size)).good();
    ok = ok && ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(size)).good();
    ok = ok && ds->putAndInsertUint16(DCM_BitsAllocated, 16).good();
    ok = ok && ds->putAndInsertUint16(DCM_BitsStored, 12).good();
    ok = ok && ds->putAndInsertUint16(DCM_HighBit, 11).good();
    ok = ok && ds->putAndInsertUint16(DCM_PixelRepresentation, 0).good();
    std::vector<Uint16> px(static_cast<size_t>(size) * size);
    // The intercept undoes the + 1024: -1000 is stored as 24 and 700 as 1724. Values must fit 12
    // unsigned bits, so softTissueHu has to lie in -1024..3071.
    for (int j = 0; j < size; ++j)
      for (int i = 0; i < size; ++i)
        px[static_cast<size_t>(j) * size + i] =
            static_cast<Uint16>(s.pet ? petActivity(i, j) : phantomHu(i, j, s.softTissueHu) + 1024);
    ok = ok && ds->putAndInsertUint16Array(DCM_PixelData, px.data(), static_cast<unsigned long>(px.size())).good();
    const std::string path = folder + "/ph" + std::to_string(k) + ".dcm";
    if (!ok || ff.saveFile(path.c_str(), EXS_LittleEndianExplicit).bad()) return false;
  }
  return true;
}

bool readGreyPgm(const std::string& path, int* w, int* h, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  if (!(in >> magic >> *w >> *h >> maxValue) || magic != "P5" || maxValue != 255) return false;
  // Takes the single whitespace byte after the header; left unread, it would shift every pixel by
  // one.
  in.get();
  out->resize(static_cast<size_t>(*w) * *h);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(out->size())));
}

Comparison compareView(const std::function<Grey(int, int)>& screen, int vx, int vy, int vw, int vh,
                       const std::vector<uint8_t>& reference, int rw, int rh) {
  Comparison result;
  const int x0 = vx + 30, x1 = vx + vw - 30, y0 = vy + 60, y1 = vy + vh - 60;
  // With no bright pixel these values leave right below left, and the result returns with scale 0
  // and nothing compared. Rows count from the bottom, so the body's top is the highest y.
  int left = x1, right = -1, top = -1;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const Grey p = screen(x, y);
      if (p.r > 60 && p.g > 60) left = std::min(left, x), right = std::max(right, x), top = std::max(top, y);
    }
  int refLeft = rw, refRight = -1, refTop = rh;
  for (int j = 0; j < rh; ++j)
    for (int i = 0; i < rw; ++i)
      if (reference[static_cast<size_t>(j) * rw + i] > 60)
        refLeft = std::min(refLeft, i), refRight = std::max(refRight, i), refTop = std::min(refTop, j);
  if (right <= left || refRight <= refLeft) return result;
  // Reference columns 10 to 117 shown at 400 to 831 give 432 / 108 = 4; screen x = 402 then maps
  // to 10 + 2.5 / 4 = 10.6, column 10.
  const double scale = static_cast<double>(right - left + 1) / (refRight - refLeft + 1);
  result.scale = scale;
  result.centreX = (left + right + 1) / 2.0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const double fi = refLeft + (x + 0.5 - left) / scale;
      const double fj = refTop + (top + 0.5 - y) / scale;
      const int i = static_cast<int>(std::floor(fi)), j = static_cast<int>(std::floor(fj));
      if (i < 2 || j < 2 || i >= rw - 2 || j >= rh - 2) continue;
      // Reference indices go straight into phantomHu, so the picture must be on the phantom's 128
      // x 128 grid. Only pixels whose 5 x 5 surroundings share one value count, which keeps small
      // scale errors and smoothing at borders out of the result.
      const int hu = phantomHu(i, j);
      bool edge = false;
      for (int dj = -2; dj <= 2 && !edge; ++dj)
        for (int di = -2; di <= 2 && !edge; ++di) edge = phantomHu(i + di, j + dj) != hu;
      if (edge) continue;
      ++result.compared;
      const int expected = reference[static_cast<size_t>(j) * rw + i];
      const Grey p = screen(x, y);
      if (std::abs(p.r - expected) > 8 || std::abs(p.g - expected) > 8 || std::abs(p.b - expected) > 8) {
        if (result.differing == 0)
          result.firstFault = "screen " + std::to_string(x) + "," + std::to_string(y) + " shows " +
                              std::to_string(p.r) + " for reference " + std::to_string(expected) + " (" +
                              std::to_string(hu) + " HU)";
        ++result.differing;
      }
    }
  return result;
}

}  // namespace viewerphantom
