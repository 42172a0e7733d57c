// Decoded values of real files against an independent answer: pydicom's pixel_array after
// the modality rescale (tests/support/pixels/pixel_reference.py), for every file of
// pydicom's test data and of the layouts tests/support/pixels/make_layouts.py writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "public/dcmtk/app/dcmReader.h"
#include "public/imageSDK/viewer/rzBinReader.h"
#include "public/imageSDK/viewer/rzDcmSliceIO.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzImagePlane.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "rzTestSupport.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

using dcmSDK::dcmReader;
using dcmSDK::dcmRefusal;
using rzImageSDK::rzSlice;

struct Reference {
  bool ok = false;
  std::string header;  // the JSON line
  int frames = 0, rows = 0, columns = 0, samples = 1, bits = 8;
  std::vector<double> stored;    // pixel_array (colour as R, G, B)
  std::vector<double> modality;  // after the rescale
};

int jsonInt(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\":");
  return at == std::string::npos ? 0 : std::atoi(json.c_str() + at + key.size() + 3);
}

bool readReference(const std::string& path, Reference& ref) {
  std::ifstream in(path, std::ios::binary);
  if (!std::getline(in, ref.header)) return false;
  ref.ok = ref.header.find("\"status\": \"ok\"") != std::string::npos;
  if (!ref.ok) return true;
  ref.frames = jsonInt(ref.header, "frames");
  ref.rows = jsonInt(ref.header, "rows");
  ref.columns = jsonInt(ref.header, "columns");
  ref.samples = jsonInt(ref.header, "samples");
  ref.bits = jsonInt(ref.header, "bits");
  const size_t n = static_cast<size_t>(ref.frames) * ref.rows * ref.columns * ref.samples;
  ref.stored.resize(n);
  ref.modality.resize(n);
  in.read(reinterpret_cast<char*>(ref.stored.data()), static_cast<std::streamsize>(n * 8));
  in.read(reinterpret_cast<char*>(ref.modality.data()), static_cast<std::streamsize>(n * 8));
  return static_cast<bool>(in);
}

// The reference of a file: NAME.ref beside it when its maker wrote one, else pydicom's.
Reference referenceFor(const std::string& file, const zxtest::TempDir& dir) {
  Reference ref;
  const std::string sidecar = fs::path(file).replace_extension(".ref").string();
  if (zxtest::fileExists(sidecar)) {
    EXPECT_TRUE(readReference(sidecar, ref)) << sidecar;
    return ref;
  }
  const std::string out = dir.file("reference.bin");
  fs::remove(out);
  const std::string work = dir.file("work");
  fs::create_directories(work);
  const zxtest::RunResult r = zxtest::run(
      {"/usr/bin/python3", zxtest::sourceDir() + "/tests/support/pixels/pixel_reference.py",
       file, out, work},
      120);
  EXPECT_EQ(0, r.exitCode) << file << ": " << r.output;
  EXPECT_TRUE(readReference(out, ref)) << file << ": " << r.output;
  return ref;
}

// The outcome of a file that is not "equal to the reference".
const std::map<std::string, dcmRefusal>& refusedFiles() {
  static const std::map<std::string, dcmRefusal> files = {
      {"test_files/MR_truncated.dcm", dcmRefusal::CutShort},
      {"test_files/rtplan_truncated.dcm", dcmRefusal::Damaged},
      {"test_files/rtstruct.dcm", dcmRefusal::NotDicom},
      // Pixel Data without Rows and Columns.
      {"test_files/meta_missing_tsyntax.dcm", dcmRefusal::BadPixelModule},
      {"test_files/nested_priv_SQ.dcm", dcmRefusal::BadPixelModule},
      {"test_files/badVR.dcm", dcmRefusal::BadPixelModule},  // Number of Frames "1A"
      {"test_files/ExplVR_BigEndNoMeta.dcm", dcmRefusal::NotDicom},
      {"test_files/ExplVR_LitEndNoMeta.dcm", dcmRefusal::NotDicom},
      {"test_files/no_meta.dcm", dcmRefusal::NotDicom},
      {"test_files/README.txt", dcmRefusal::NotDicom},
      {"test_files/dicomdirtests/README.txt", dcmRefusal::NotDicom},
      {"test_files/dicomdirtests/TINY_ALPHA/README", dcmRefusal::NotDicom},
      {"charset_files/chrJapMulti.dcm", dcmRefusal::NoPixelData},
      {"charset_files/chrJapMultiExplicitIR6.dcm", dcmRefusal::NoPixelData},
      {"charset_files/chrKoreanMulti.dcm", dcmRefusal::NoPixelData},
      // A fragment cut by a stray sequence delimiter: no decoder reads the code stream.
      {"test_files/JPEG2000-embedded-sequence-delimiter.dcm", dcmRefusal::DecodeFailed},
  };
  return files;
}

std::vector<std::string> dataFiles() {
  std::vector<std::string> files;
  const fs::path root(zxtest::pydicomDataDir());
  for (const char* folder : {"test_files", "charset_files"})
    for (const auto& entry : fs::recursive_directory_iterator(root.parent_path() / folder))
      if (entry.is_regular_file()) {
        // Not data: JSON and dump texts, an archive, the folder's notes on its files.
        const std::string ext = entry.path().extension().string();
        if (ext == ".json" || ext == ".dump" || ext == ".gz" ||
            entry.path().filename() == "FileInfo.txt")
          continue;
        files.push_back(fs::relative(entry.path(), root.parent_path()).string());
      }
  std::sort(files.begin(), files.end());
  return files;
}

// One file through the reader and the slice decoding of the image SDK.
struct Decoded {
  bool ok = false;
  dcmRefusal refusal = dcmRefusal::None;
  std::string why;
  rzSlice slice;
  std::vector<unsigned char> pixels;
  std::vector<double> readerValues;  // dcmReader::getPixels, as numbers
  std::vector<unsigned char> preview;
};

bool decode(const std::string& path, Decoded& d) {
  dcmReader reader;
  rzImageSDK::rzDcmFileHeader header;
  if (!rzImageSDK::readSliceHeader(reader, path, d.slice, header, d.why)) {
    d.refusal = header.refusal;
    return false;
  }
  d.pixels.resize(d.slice.pixelBytes());
  d.slice.pixels = d.pixels.data();
  const bool ok = rzImageSDK::decodeSlicePixels(reader, d.slice, d.why);
  d.slice.pixels = nullptr;
  if (!ok) {
    d.refusal = reader.refusal();
    return false;
  }
  int kind = -1, count = 0;
  const void* p = reader.getPixels(kind, count);
  dcmSDK::dcmPixelLayout layout;
  reader.getPixelLayout(layout);
  const size_t n = kind == 2 ? static_cast<size_t>(count) * 3 : static_cast<size_t>(count);
  for (size_t i = 0; p != nullptr && i < n; ++i) {
    switch (kind) {
      case 0: case 2: d.readerValues.push_back(static_cast<const uint8_t*>(p)[i]); break;
      case 1: {
        const uint16_t v = static_cast<const uint16_t*>(p)[i];
        d.readerValues.push_back(layout.isSigned && !layout.colour
                                     ? static_cast<double>(static_cast<int16_t>(v))
                                     : static_cast<double>(v));
        break;
      }
      default: {
        const uint32_t v = static_cast<const uint32_t*>(p)[i];
        d.readerValues.push_back(layout.isSigned && !layout.colour
                                     ? static_cast<double>(static_cast<int32_t>(v))
                                     : static_cast<double>(v));
      }
    }
  }
  int w = 0, h = 0;
  if (const unsigned char* rgb = reader.getPreviewRGB(w, h, false))
    d.preview.assign(rgb, rgb + static_cast<size_t>(w) * h * 3);
  d.ok = true;
  return true;
}

// The slice's value i in output units (stored value after the slice's rescale).
double sliceValue(const rzSlice& s, const std::vector<unsigned char>& pixels, size_t i) {
  double v = 0;
  switch (s.pixelType) {
    case rzImageSDK::kPixelUInt8: case rzImageSDK::kPixelRGB: v = pixels[i]; break;
    case rzImageSDK::kPixelInt16: v = reinterpret_cast<const int16_t*>(pixels.data())[i]; break;
    case rzImageSDK::kPixelUInt16: v = reinterpret_cast<const uint16_t*>(pixels.data())[i]; break;
    case rzImageSDK::kPixelFloat: v = reinterpret_cast<const float*>(pixels.data())[i]; break;
  }
  if (s.pixelType == rzImageSDK::kPixelRGB) return v;
  return v * s.rescaleSlope + s.rescaleIntercept;
}

// Compares one decoded file with its reference; returns the failures as text.
std::string compare(const std::string& name, const Decoded& d, const Reference& ref) {
  std::ostringstream failures;
  const rzSlice& s = d.slice;
  if (s.frames != ref.frames || s.rows != ref.rows || s.columns != ref.columns ||
      (s.pixelType == rzImageSDK::kPixelRGB) != (ref.samples == 3)) {
    failures << name << ": " << s.frames << "x" << s.rows << "x" << s.columns << " type "
             << s.pixelType << " against " << ref.header << "\n";
    return failures.str();
  }
  const size_t n = ref.modality.size();
  const bool colour = ref.samples == 3;
  const bool fraction = s.pixelType == rzImageSDK::kPixelFloat ||
                        std::floor(s.rescaleSlope) != s.rescaleSlope ||
                        std::floor(s.rescaleIntercept) != s.rescaleIntercept;
  const double tolerance = fraction ? 0.5 : 1e-9;
  const double top = std::ldexp(1.0, ref.bits) - 1.0;
  int wrong = 0, readerWrong = 0, previewWrong = 0;
  for (size_t i = 0; i < n; ++i) {
    // The slices hold colour as 8 bits: the reference scaled with rounding.
    const double want = colour && ref.bits > 8 ? std::floor(ref.modality[i] * 255.0 / top + 0.5)
                                                : ref.modality[i];
    const double got = sliceValue(s, d.pixels, i);
    if (!(std::fabs(got - want) <= tolerance) && wrong++ < 4)
      failures << name << ": value " << i << " is " << got << ", reference " << want << "\n";
    if (i < d.readerValues.size() && d.readerValues[i] != ref.stored[i] && readerWrong++ < 2)
      failures << name << ": reader value " << i << " is " << d.readerValues[i] << ", reference "
               << ref.stored[i] << "\n";
  }
  if (d.readerValues.size() != ref.stored.size() &&
      !(colour && ref.bits > 8 && d.readerValues.size() == n))  // JPEG 2000 colour is 8-bit
    failures << name << ": the reader gave " << d.readerValues.size() << " values for "
             << ref.stored.size() << "\n";
  // Colour thumbnails show the decoded colour of the first frame (images of more than
  // ten pixels have one).
  if (colour && s.rows * s.columns > 10) {
    const size_t frame = static_cast<size_t>(s.rows) * s.columns * 3;
    if (d.preview.size() != frame) {
      failures << name << ": preview of " << d.preview.size() << " bytes\n";
    } else {
      for (size_t i = 0; i < frame; ++i)
        if (d.preview[i] != d.pixels[i]) ++previewWrong;
      if (previewWrong) failures << name << ": " << previewWrong << " preview bytes differ\n";
    }
  }
  if (wrong > 4) failures << name << ": " << wrong << " of " << n << " values differ\n";
  return failures.str();
}

// Every file of pydicom's test data: decoded values equal pydicom's (float rescales
// within 0.5), or the file is refused with its named reason where pydicom refuses too.
TEST(rzDecodeReference, EveryPydicomFileEqualsPydicomOrIsRefusedWithItsReason) {
  if (!zxtest::fileExists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  zxtest::TempDir dir;
  const std::string root = fs::path(zxtest::pydicomDataDir()).parent_path().string();
  int compared = 0;
  for (const std::string& name : dataFiles()) {
    const std::string path = root + "/" + name;
    Decoded d;
    const bool ours = decode(path, d);
    const auto refused = refusedFiles().find(name);
    if (refused != refusedFiles().end()) {
      EXPECT_FALSE(ours) << name;
      EXPECT_EQ(static_cast<int>(refused->second), static_cast<int>(d.refusal))
          << name << ": " << d.why;
      continue;
    }
    if (!ours) {
      // Not an image (reports, plans, directories): pydicom finds no pixels either.
      EXPECT_EQ(static_cast<int>(dcmRefusal::NotAnImage), static_cast<int>(d.refusal))
          << name << ": " << d.why;
      const Reference ref = referenceFor(path, dir);
      EXPECT_FALSE(ref.ok) << name << " decodes in pydicom: " << ref.header;
      continue;
    }
    const Reference ref = referenceFor(path, dir);
    ASSERT_TRUE(ref.ok) << name << ": " << ref.header;
    EXPECT_EQ("", compare(name, d, ref));
    ++compared;
  }
  EXPECT_GT(compared, 60);
}

// The layouts the test data lacks, made by a pydicom script at test time.
TEST(rzDecodeReference, GeneratedLayoutsEqualTheirValues) {
  if (!zxtest::fileExists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  zxtest::TempDir dir;
  const std::string out = dir.file("layouts");
  const zxtest::RunResult made = zxtest::run(
      {"/usr/bin/python3", zxtest::sourceDir() + "/tests/support/pixels/make_layouts.py", out},
      120);
  ASSERT_EQ(0, made.exitCode) << made.output;
  static const char* const names[] = {
      "ybr_full_planar0", "ybr_full_planar1", "ybr_full_rle", "rgb8_planar1", "rgb16_planar1",
      "palette8", "mr12_overlay_bits", "ct12_signed_high_bits", "grey8_signed", "mask1_odd",
      "grey32_signed", "enhanced"};
  for (const char* name : names) {
    const std::string path = out + "/" + name + ".dcm";
    Decoded d;
    ASSERT_TRUE(decode(path, d)) << name << ": " << d.why;
    const Reference ref = referenceFor(path, dir);
    ASSERT_TRUE(ref.ok) << name << ": " << ref.header;
    EXPECT_EQ("", compare(name, d, ref));
  }
}

}  // namespace

namespace {

class rzDecodeSeries : public rztest::MainLoopTest {
 protected:
  std::string makeLayouts() {
    const std::string out = home_.path() + "/layouts";
    const zxtest::RunResult made = zxtest::run(
        {"/usr/bin/python3", zxtest::sourceDir() + "/tests/support/pixels/make_layouts.py", out},
        120);
    EXPECT_EQ(0, made.exitCode) << made.output;
    return out;
  }
};

// A CT series whose slices carry different Rescale Slope and Intercept forms one volume
// whose values equal pydicom's slice by slice, and a maximum across the slices compares
// values of one unit.
TEST_F(rzDecodeSeries, PerSliceRescaleFormsOneVolumeInOneScale) {
  if (!zxtest::fileExists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  const std::string folder = makeLayouts() + "/rescaled";
  rzImageSDK::rzBinReader* reader = openSeries(folder);
  ASSERT_NE(nullptr, reader);
  rzImageSDK::rzImageData* data = reader->getOutput();
  ASSERT_EQ(4, data->getSliceCount());
  EXPECT_TRUE(data->formsVolume());
  EXPECT_EQ(rzImageSDK::kPixelFloat, data->getPixelType());
  zxtest::TempDir dir;
  std::vector<double> highest(16 * 16, -1e30);
  for (int k = 0; k < 4; ++k) {
    const rzSlice* s = data->getSlice(k);
    ASSERT_TRUE(s && s->loaded.load());
    EXPECT_EQ(1.0f, s->rescaleSlope);
    EXPECT_EQ(0.0f, s->rescaleIntercept);
    const Reference ref = referenceFor(s->name, dir);
    ASSERT_TRUE(ref.ok) << s->name;
    ASSERT_EQ(256u, ref.modality.size());
    const float* v = static_cast<const float*>(s->pixels);
    int wrong = 0;
    for (size_t i = 0; i < 256; ++i) {
      if (!(std::fabs(v[i] - ref.modality[i]) <= 0.5)) ++wrong;
      highest[i] = std::max(highest[i], ref.modality[i]);
    }
    EXPECT_EQ(0, wrong) << s->name;
    // The same tissue reads the same on every slice (44 HU on slice 0 + 10 per slice).
    EXPECT_NEAR(44.0 + 10 * k - 40, v[0], 0.5) << s->name;
  }
  rzImageSDK::rzImagePlane* plane = rzImageSDK::rzImagePlane::create();
  plane->setPhaseInput(data);
  plane->setSlabMode(1);  // maximum
  plane->setSlabThickness(10.0f);
  plane->setSliceIndex(2);
  plane->update();
  const rzSlice* mip = plane->getOutput()->getSlice(0);
  ASSERT_NE(nullptr, mip);
  ASSERT_EQ(rzImageSDK::kPixelFloat, mip->pixelType);
  const float* m = static_cast<const float*>(mip->pixels);
  int wrong = 0;
  for (size_t i = 0; i < 256; ++i)
    if (!(std::fabs(m[i] * mip->rescaleSlope + mip->rescaleIntercept - highest[i]) <= 0.5))
      ++wrong;
  EXPECT_EQ(0, wrong);
  reader->release();
}

// The loading threads of the series reader (pixels read as stored, or decoded) hold the
// values the single-file decoding gives, for the layouts that need masking or conversion.
TEST_F(rzDecodeSeries, LoadingThreadsHoldTheSameValuesAsTheDecoding) {
  if (!zxtest::fileExists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  const std::string out = makeLayouts();
  const std::string data = fs::path(zxtest::pydicomDataDir()).string();
  const std::vector<std::string> files = {
      out + "/mr12_overlay_bits.dcm", out + "/ct12_signed_high_bits.dcm",
      out + "/ybr_full_planar1.dcm",  out + "/palette8.dcm",
      out + "/grey32_signed.dcm",     out + "/grey8_signed.dcm",
      data + "/SC_ybr_full_422_uncompressed.dcm", data + "/liver_1frame.dcm",
      data + "/J2K_pixelrep_mismatch.dcm", data + "/SC_rgb_rle_16bit.dcm"};
  int k = 0;
  for (const std::string& file : files) {
    Decoded d;
    ASSERT_TRUE(decode(file, d)) << file << ": " << d.why;
    const std::string folder = home_.path() + "/series" + std::to_string(k++);
    copyInto(file, folder);
    rzImageSDK::rzBinReader* reader = openSeries(folder);
    ASSERT_NE(nullptr, reader) << file;
    const rzSlice* s = reader->getOutput()->getSlice(0);
    ASSERT_TRUE(s && s->loaded.load()) << file;
    EXPECT_EQ(d.slice.pixelType, s->pixelType) << file;
    ASSERT_EQ(d.pixels.size(), s->pixelBytes()) << file;
    EXPECT_EQ(0, std::memcmp(s->pixels, d.pixels.data(), d.pixels.size())) << file;
    reader->release();
  }
}

// An enhanced multi-frame file keeps spacing, position, orientation and window in its
// functional-group sequences; the slice record takes them from there.
TEST_F(rzDecodeSeries, EnhancedMultiFrameTakesItsFunctionalGroups) {
  if (!zxtest::fileExists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  const std::string path = makeLayouts() + "/enhanced.dcm";
  dcmReader reader;
  rzSlice s;
  rzImageSDK::rzDcmFileHeader header;
  std::string why;
  ASSERT_TRUE(rzImageSDK::readSliceHeader(reader, path, s, header, why)) << why;
  EXPECT_EQ(3, s.frames);
  EXPECT_FLOAT_EQ(0.75f, s.spacingY);
  EXPECT_FLOAT_EQ(0.8f, s.spacingX);
  EXPECT_FLOAT_EQ(3.0f, s.thickness);
  EXPECT_TRUE(s.hasPosition);
  EXPECT_FLOAT_EQ(600.0f, s.windowWidth);
  EXPECT_FLOAT_EQ(300.0f, s.windowCenter);
  // The first frame's position, in scene coordinates (head-first supine by default).
  const ge::Vec3 first = rzImageSDK::patientFromScene(
      s.patientPosition, s.patientEntry,
      ge::Vec3(s.matrix.m[12], s.matrix.m[13], s.matrix.m[14]));
  EXPECT_FLOAT_EQ(-10.0f, first.x);
  EXPECT_FLOAT_EQ(20.0f, first.y);
  EXPECT_FLOAT_EQ(5.0f, first.z);
}

}  // namespace

namespace {

// The two cheap denials of service: a file declaring far more pixels than it stores is
// refused from its header, before any memory is given to its pixels; a file of 200,000
// sequence items opens. (Their time and memory are measured by zxbench_rzhostile.)
TEST(rzDecodeHostile, DeclaredSizeBeyondTheStoredDataIsRefusedAndLongSequencesOpen) {
  if (!zxtest::fileExists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  zxtest::TempDir dir;
  const zxtest::RunResult made = zxtest::run(
      {"/usr/bin/python3", zxtest::sourceDir() + "/tests/support/pixels/make_hostile.py",
       dir.path()},
      120);
  ASSERT_EQ(0, made.exitCode) << made.output;
  dcmReader reader;
  rzSlice s;
  rzImageSDK::rzDcmFileHeader header;
  std::string why;
  EXPECT_FALSE(rzImageSDK::readSliceHeader(reader, dir.file("huge_declared.dcm"), s, header, why));
  EXPECT_EQ(static_cast<int>(dcmRefusal::PixelDataShort), static_cast<int>(header.refusal)) << why;
  EXPECT_TRUE(header.isImage);
  int kind = -1, count = 0;
  EXPECT_EQ(nullptr, reader.getPixels(kind, count));
  EXPECT_EQ(static_cast<int>(dcmRefusal::PixelDataShort), static_cast<int>(reader.refusal()));

  rzSlice t;
  ASSERT_TRUE(rzImageSDK::readSliceHeader(reader, dir.file("many_items.dcm"), t, header, why))
      << why;
  EXPECT_EQ(2, t.rows);
  std::vector<unsigned char> pixels(t.pixelBytes());
  t.pixels = pixels.data();
  EXPECT_TRUE(rzImageSDK::decodeSlicePixels(reader, t, why)) << why;
  t.pixels = nullptr;
}

}  // namespace
