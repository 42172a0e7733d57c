/*
 * Builds small DICOM images for tests and reads back what other programs make of them. The pixel
 * setters fill a caller's data set, which writeDicom then completes with the identifiers it lacks
 * and saves. For reading, dcmdump's text is split into a map from tag to value; a single lookup
 * builds that whole map too, so each one runs the tool again. Failures come back as false or as
 * empty results.
 */
#include "tests/public/dcmtk/app/DicomFixtures.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "tests/support/Processes.h"

namespace zxtest {

// The UIDs go into the caller's own data set, and only where absent, so a value set beforehand
// wins. Tests that need distinct instances must set the instance UID themselves, as the default is
// fixed.
bool writeDicom(const std::string& path, DcmDataset& dataset, bool withMeta, bool implicitVR) {
  if (!dataset.tagExists(DCM_SOPClassUID))
    dataset.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
  if (!dataset.tagExists(DCM_SOPInstanceUID))
    dataset.putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1143.1.1");
  const E_TransferSyntax xfer = implicitVR ? EXS_LittleEndianImplicit : EXS_LittleEndianExplicit;
  if (!withMeta) return dataset.saveFile(path.c_str(), xfer).good();
  DcmFileFormat file(&dataset);
  return file.saveFile(path.c_str(), xfer).good();
}

void setGrey16(DcmDataset& dataset, int rows, int columns, int bitsStored, bool isSigned,
               const std::vector<uint16_t>& values) {
  dataset.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(rows));
  dataset.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(columns));
  dataset.putAndInsertUint16(DCM_SamplesPerPixel, 1);
  dataset.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  dataset.putAndInsertUint16(DCM_BitsAllocated, 16);
  dataset.putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(bitsStored));
  // Samples sit in the low bits of each 16-bit word: 12 stored bits give high bit 11.
  dataset.putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(bitsStored - 1));
  dataset.putAndInsertUint16(DCM_PixelRepresentation, isSigned ? 1 : 0);
  dataset.putAndInsertUint16Array(DCM_PixelData, values.data(), values.size());
}

void setRgb8(DcmDataset& dataset, int rows, int columns, int planar,
             const std::vector<uint8_t>& rgb) {
  dataset.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(rows));
  dataset.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(columns));
  dataset.putAndInsertUint16(DCM_SamplesPerPixel, 3);
  dataset.putAndInsertString(DCM_PhotometricInterpretation, "RGB");
  dataset.putAndInsertUint16(DCM_PlanarConfiguration, static_cast<Uint16>(planar));
  dataset.putAndInsertUint16(DCM_BitsAllocated, 8);
  dataset.putAndInsertUint16(DCM_BitsStored, 8);
  dataset.putAndInsertUint16(DCM_HighBit, 7);
  dataset.putAndInsertUint16(DCM_PixelRepresentation, 0);
  std::vector<uint8_t> stored = rgb;
  // Regroups the pixels by channel: with two pixels, n is 2 and the red of pixel 1 moves from
  // index 3 to index 1, its green from 4 to 3.
  if (planar == 1) {
    const size_t n = rgb.size() / 3;
    for (size_t p = 0; p < n; ++p)
      for (size_t c = 0; c < 3; ++c) stored[c * n + p] = rgb[3 * p + c];
  }
  dataset.putAndInsertUint8Array(DCM_PixelData, stored.data(), stored.size());
}

std::string runOutput(const std::vector<std::string>& argv) {
  const RunResult r = run(argv, 60);
  return r.exitCode == 0 ? r.output : std::string();
}

namespace {

std::string lineValue(const std::string& line) {
  const size_t open = line.find('[');
  const size_t hash = line.find(" #");
  // A bracket after " #" belongs to the trailing remark, not the value. The last ']' before the
  // remark closes the value, so "[A]B]" gives "A]B".
  if (open != std::string::npos && open < hash) {
    const size_t close = line.rfind(']', hash);
    return line.substr(open + 1, close - open - 1);
  }
  // The tag and the space after it take 12 characters. "(0028,0010) US 512 # 2, 1 Rows" leaves "US
  // 512", and the second word is the value.
  std::istringstream words(line.substr(12, hash - 12));
  std::string vr, value;
  words >> vr >> value;
  return value;
}

}  // namespace

std::string dcmdumpValue(const std::string& file, int group, int element) {
  char tag[16];
  snprintf(tag, sizeof tag, "(%04x,%04x)", group, element);
  const auto values = dcmdumpTopLevel(file);
  const auto it = values.find(tag);
  return it == values.end() ? std::string() : it->second;
}

std::map<std::string, std::string> dcmdumpTopLevel(const std::string& file) {
  std::map<std::string, std::string> values;
  std::istringstream lines(runOutput({"dcmdump", "+U8", "-Un", "-q", file}));
  std::string line;
  // Elements inside sequences are indented, so a '(' in the first column marks a top-level one.
  // The length check keeps lineValue's substr(12) within the line.
  while (std::getline(lines, line))
    if (line.size() > 12 && line[0] == '(') values[line.substr(0, 11)] = lineValue(line);
  return values;
}

bool readPnm(const std::string& path, int& width, int& height, int& channels,
             std::vector<uint8_t>& pixels) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  if (!(in >> magic >> width >> height >> maxValue) || maxValue != 255) return false;
  if (magic == "P5")
    channels = 1;
  else if (magic == "P6")
    channels = 3;
  else
    return false;
  // Exactly one whitespace byte ends the header. Skipping more could swallow pixels whose value
  // happens to be a whitespace code.
  in.get();
  pixels.resize(static_cast<size_t>(width) * height * channels);
  in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  return static_cast<size_t>(in.gcount()) == pixels.size();
}

}  // namespace zxtest
