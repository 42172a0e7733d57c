// Packing a 500-slice CT series (512 x 512, 16-bit, written as DICOM by the phantom
// generator) with KyUI::zipFolder against Info-ZIP's `zip -9 -r` in the same run.
// Compare the two times: zipFolder should take at most 1/0.9 of zip's.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "public/kyui/KyFileFunctions.h"
#include "CtSeriesFolder.h"

namespace {

using SeriesFolder = kyuibench::CtSeriesFolder;

SeriesFolder& folder() {
  static SeriesFolder f("zip");
  return f;
}

void BM_ZipFolderCtSeries(benchmark::State& state) {
  SeriesFolder& f = folder();
  if (!f.ok) {
    state.SkipWithError("phantom series not written");
    return;
  }
  const std::string zip = f.root + "/ours.zip";
  for (auto _ : state) {
    std::remove(zip.c_str());
    if (!KyUI::zipFolder(zip, f.series, "", nullptr)) state.SkipWithError("zipFolder failed");
  }
}
BENCHMARK(BM_ZipFolderCtSeries)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_InfoZipCtSeries(benchmark::State& state) {
  SeriesFolder& f = folder();
  if (!f.ok) {
    state.SkipWithError("phantom series not written");
    return;
  }
  const std::string zip = f.root + "/infozip.zip";
  const std::string command = "cd '" + f.root + "' && zip -q -9 -r '" + zip + "' '" +
                              f.series.substr(f.root.size() + 1) + "'";
  for (auto _ : state) {
    std::remove(zip.c_str());
    if (std::system(command.c_str()) != 0) state.SkipWithError("zip failed");
  }
}
BENCHMARK(BM_InfoZipCtSeries)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
