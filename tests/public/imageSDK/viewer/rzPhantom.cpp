/*
 * Builds a synthetic DICOM series whose voxels can be recomputed at will. One formula gives the
 * stored number for a column, row and slice; the writer fills each file's pixels from it, so a
 * reader's result can be checked without keeping a reference image. Geometry comes from the
 * series' orientation, gap and tilt, while file names and instance numbers are shuffled, leaving
 * the image position as the attribute that tells the slice order.
 */
#include "rzPhantom.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <random>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcrleerg.h"
#include "dcmtk/dcmdata/dctk.h"
#include "dcmtk/dcmjpeg/djencode.h"

namespace rzphantom {

// Column and row are scaled so that the body's edge is the unit circle: 64 x 64 gives half-axes of
// 28.8 columns and 22.4 rows around (32, 32).
int16_t value(const Series& s, int x, int y, int k) {
  const double cx = (x - s.columns / 2.0) / (s.columns * 0.45);
  const double cy = (y - s.rows / 2.0) / (s.rows * 0.35);
  if (cx * cx + cy * cy > 1.0) return -1000;
  // The remainder keeps the ramp within -200 to 1299, which fits int16_t. The unequal steps for k,
  // x and y expose swapped axes: x = 32, y = 32, k = 7 gives -200 + 515 = 315.
  return static_cast<int16_t>(-200 + (k * 37 + x * 3 + y * 5) % 1500);
}

// Returns false at the first slice that fails to encode or save; files already written stay on
// disk and in the list. Zero slices give true and no files.
bool write(const Series& s, std::vector<std::string>* files) {
  std::error_code ec;
  // The error code overload does not throw; a folder that can't be created shows up later as a
  // failed save.
  std::filesystem::create_directories(s.folder, ec);
  // A fixed seed repeats the same shuffles on each run with the same library, and adding the
  // series number varies them between series.
  std::mt19937 rng(s.seed + s.seriesNumber);
  std::vector<int> names(s.slices), instances(s.slices);
  std::iota(names.begin(), names.end(), 0);
  std::iota(instances.begin(), instances.end(), 1);
  std::shuffle(names.begin(), names.end(), rng);
  std::shuffle(instances.begin(), instances.end(), rng);

  // Row x column direction, the axis along which slices are stacked. It is not normalized, so the
  // directions must be perpendicular unit vectors for sliceGap to be the true distance.
  const float normal[3] = {s.rowDir[1] * s.colDir[2] - s.rowDir[2] * s.colDir[1],
                           s.rowDir[2] * s.colDir[0] - s.rowDir[0] * s.colDir[2],
                           s.rowDir[0] * s.colDir[1] - s.rowDir[1] * s.colDir[0]};
  const std::string root = "1.2.826.0.1.3680043.10.1138." + std::to_string(s.seed);
  // The study UID depends on the seed alone, so series with the same seed and different numbers
  // belong to one study.
  const std::string study = root + ".1";
  const std::string series = root + ".2." + std::to_string(s.seriesNumber);
  char text[256];
  std::vector<Uint16> pixels(static_cast<size_t>(s.columns) * s.rows);
  for (int k = 0; k < s.slices; ++k) {
    DcmFileFormat file;
    DcmDataset* d = file.getDataset();
    // Numbered by k, not by the shuffled instance number.
    const std::string sop = series + "." + std::to_string(k + 1);
    d->putAndInsertString(DCM_SOPClassUID, s.modality == "DX"
                                               ? UID_DigitalXRayImageStorageForPresentation
                                               : UID_CTImageStorage);
    d->putAndInsertString(DCM_SOPInstanceUID, sop.c_str());
    d->putAndInsertString(DCM_StudyInstanceUID, study.c_str());
    d->putAndInsertString(DCM_SeriesInstanceUID, series.c_str());
    d->putAndInsertString(DCM_Modality, s.modality.c_str());
    d->putAndInsertString(DCM_PatientName, "Phantom^Test");
    d->putAndInsertString(DCM_PatientID, "PHANTOM");
    d->putAndInsertString(DCM_PatientPosition, s.patientPosition.c_str());
    std::snprintf(text, sizeof text, "%d", s.seriesNumber);
    d->putAndInsertString(DCM_SeriesNumber, text);
    std::snprintf(text, sizeof text, "%d", instances[k]);
    d->putAndInsertString(DCM_InstanceNumber, text);
    std::snprintf(text, sizeof text, "%g\\%g", s.pixelSpacing, s.pixelSpacing);
    d->putAndInsertString(DCM_PixelSpacing, text);
    std::snprintf(text, sizeof text, "%g", s.sliceGap);
    d->putAndInsertString(DCM_SliceThickness, text);
    std::snprintf(text, sizeof text, "%.6f\\%.6f\\%.6f\\%.6f\\%.6f\\%.6f", s.rowDir[0], s.rowDir[1],
                  s.rowDir[2], s.colDir[0], s.colDir[1], s.colDir[2]);
    d->putAndInsertString(DCM_ImageOrientationPatient, text);
    // With the defaults, slice 7 lies 8.75 along the normal, at z = -30 + 8.75 = -21.25.
    const float along = k * s.sliceGap;
    const float shift = along * static_cast<float>(std::tan(s.gantryTilt * M_PI / 180.0));
    std::snprintf(text, sizeof text, "%.4f\\%.4f\\%.4f",
                  s.origin[0] + along * normal[0] + shift * s.colDir[0],
                  s.origin[1] + along * normal[1] + shift * s.colDir[1],
                  s.origin[2] + along * normal[2] + shift * s.colDir[2]);
    d->putAndInsertString(DCM_ImagePositionPatient, text);
    if (s.gantryTilt != 0.0f) {
      std::snprintf(text, sizeof text, "%g", s.gantryTilt);
      d->putAndInsertString(DCM_GantryDetectorTilt, text);
    }
    if (s.storesWindow) {
      d->putAndInsertString(DCM_WindowCenter, "40");
      d->putAndInsertString(DCM_WindowWidth, "400");
    }
    // An identity rescale makes the stored numbers equal the output values.
    d->putAndInsertString(DCM_RescaleIntercept, "0");
    d->putAndInsertString(DCM_RescaleSlope, "1");
    d->putAndInsertString(DCM_PhotometricInterpretation, s.photometric.c_str());
    d->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    d->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(s.rows));
    d->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(s.columns));
    d->putAndInsertUint16(DCM_BitsAllocated, 16);
    d->putAndInsertUint16(DCM_BitsStored, 16);
    d->putAndInsertUint16(DCM_HighBit, 15);
    // 1 marks the samples as signed. The cast to Uint16 below keeps the bits, so -1000 is stored
    // as 64536 and reads back as -1000.
    d->putAndInsertUint16(DCM_PixelRepresentation, 1);
    for (int y = 0; y < s.rows; ++y)
      for (int x = 0; x < s.columns; ++x)
        pixels[static_cast<size_t>(y) * s.columns + x] = static_cast<Uint16>(value(s, x, y, k));
    // The array is copied into the dataset, so the next slice can reuse the buffer.
    d->putAndInsertUint16Array(DCM_PixelData, pixels.data(),
                               static_cast<unsigned long>(pixels.size()));
    std::snprintf(text, sizeof text, "%s%05d.dcm", s.namePrefix.c_str(), names[k]);
    const std::string path = s.folder + "/" + text;
    E_TransferSyntax syntax = EXS_LittleEndianExplicit;
    // The encoder must be registered before chooseRepresentation can compress to its syntax;
    // repeating the call for later slices does no harm.
    if (s.coding == Series::Coding::Rle) {
      DcmRLEEncoderRegistration::registerCodecs();
      syntax = EXS_RLELossless;
    } else if (s.coding == Series::Coding::JpegLossless) {
      DJEncoderRegistration::registerCodecs();
      syntax = EXS_JPEGProcess14SV1;
    }
    if (syntax != EXS_LittleEndianExplicit && d->chooseRepresentation(syntax, nullptr).bad())
      return false;
    if (file.saveFile(path.c_str(), syntax).bad()) return false;
    // Appended without clearing, so entry k is slice k only if the list was empty at the start.
    if (files) files->push_back(path);
  }
  return true;
}

}  // namespace rzphantom
