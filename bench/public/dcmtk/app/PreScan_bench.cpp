// Cost of the reader's pre-scan (the flat walk over element headers before DCMTK parses a
// file) against DCMTK's own load of the same file with the reader's options, in the same
// run. The ratio PreScan / LibraryLoad is the measure; three layouts:
//   ct:       one 512 x 512 16-bit CT image (the pixel value must be skipped, not read),
//   items:    a sequence of 20,000 items of four elements (an RT structure set's size),
//   frames:   500 encapsulated frames of 64 KiB (fragments passed one by one).
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "dcmtk/dcmdata/dcpxitem.h"
#include "public/dcmtk/app/dcmReaderInternal.h"

namespace {

void common(DcmDataset& ds, Uint16 bits) {
  ds.putAndInsertUint16(DCM_BitsAllocated, bits);
  ds.putAndInsertUint16(DCM_BitsStored, bits);
  ds.putAndInsertUint16(DCM_HighBit, bits - 1);
  ds.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
  ds.putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1143.1");
  ds.putAndInsertString(DCM_PatientName, "Bench^Scan");
  ds.putAndInsertUint16(DCM_Rows, 512);
  ds.putAndInsertUint16(DCM_Columns, 512);
  ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
  ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
}

std::string write(const char* name, DcmFileFormat& file, E_TransferSyntax xfer) {
  const std::string path = "/tmp/zxbench_prescan_" + std::to_string(getpid()) + "_" + name;
  file.saveFile(path.c_str(), xfer);
  return path;
}

// Never destroyed: the clean-up below runs among the static destructors.
const std::vector<std::string>& files() {
  static const std::vector<std::string>* paths = new std::vector<std::string>([] {
    std::vector<std::string> out;
    {
      DcmFileFormat file;
      DcmDataset& ds = *file.getDataset();
      common(ds, 16);
      ds.putAndInsertUint16(DCM_PixelRepresentation, 1);
      std::vector<Uint16> pixels(512 * 512, 1000);
      ds.putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());
      out.push_back(write("ct.dcm", file, EXS_LittleEndianExplicit));
    }
    {
      DcmFileFormat file;
      DcmDataset& ds = *file.getDataset();
      common(ds, 8);
      for (int i = 0; i < 20000; ++i) {
        DcmItem* item = nullptr;
        ds.findOrCreateSequenceItem(DCM_ROIContourSequence, item, -2);
        item->putAndInsertString(DCM_ROIDisplayColor, "255\\0\\0");
        item->putAndInsertString(DCM_ReferencedROINumber, std::to_string(i).c_str());
        item->putAndInsertString(DCM_ContourGeometricType, "CLOSED_PLANAR");
        item->putAndInsertString(DCM_NumberOfContourPoints, "3");
      }
      out.push_back(write("items.dcm", file, EXS_LittleEndianExplicit));
    }
    {
      DcmFileFormat file;
      DcmDataset& ds = *file.getDataset();
      common(ds, 8);
      ds.putAndInsertString(DCM_NumberOfFrames, "500");
      DcmPixelSequence* sequence = new DcmPixelSequence(DcmTag(DCM_PixelData, EVR_OB));
      sequence->insert(new DcmPixelItem(DcmTag(DCM_Item, EVR_OB)));
      std::vector<Uint8> fragment(65536, 0x55);
      fragment[0] = 0xff;
      fragment[1] = 0xd8;
      for (int f = 0; f < 500; ++f) {
        DcmPixelItem* item = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
        item->putUint8Array(fragment.data(), static_cast<unsigned long>(fragment.size()));
        sequence->insert(item);
      }
      DcmPixelData* pixelData = new DcmPixelData(DCM_PixelData);
      pixelData->putOriginalRepresentation(EXS_JPEGProcess1, nullptr, sequence);
      ds.insert(pixelData);
      out.push_back(write("frames.dcm", file, EXS_JPEGProcess1));
    }
    return out;
  }());
  return *paths;
}

void PreScan(benchmark::State& state) {
  const std::string& path = files()[static_cast<size_t>(state.range(0))];
  for (auto _ : state)
    benchmark::DoNotOptimize(dcmSDK::reader::preScanFile(path.c_str(), false).good());
}

void LibraryLoad(benchmark::State& state) {
  const std::string& path = files()[static_cast<size_t>(state.range(0))];
  for (auto _ : state) {
    DcmFileFormat file;
    benchmark::DoNotOptimize(
        file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, dcmSDK::reader::kMaxReadLength)
            .good());
  }
}

// 0: ct, 1: items, 2: frames.
BENCHMARK(PreScan)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(LibraryLoad)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

struct Cleanup {
  ~Cleanup() {
    for (const std::string& path : files()) remove(path.c_str());
  }
} cleanup;

}  // namespace
