// Encoding a 500-slice CT series (512 x 512, 16-bit slices from the phantom generator)
// with coderEncodeFile against the same salted triple-DES text written by Python's
// cryptography (cipher_ref.py legacy-encode) in the same run. Argument 0: the series packed with
// KyUI::zipFolder, as before an upload (the phantom packs small, so the key derivation
// dominates); 1: the slice files back to back (about 260 MB, the cipher dominates).
// Compare the two times per argument: coderEncodeFile should take at most 1/0.8 of Python's.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/openssl/KyCoderFile.h"
#include "CtSeriesFolder.h"

namespace {

int64_t fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// One series archive for the whole run, removed at exit.
struct SeriesArchive {
  SeriesArchive() : series("coder") {
    if (!series.ok) return;
    root = series.root;
    inputs[0] = root + "/series.zip";
    inputs[1] = root + "/series.raw";
    ok = KyUI::zipFolder(inputs[0], series.series, "", nullptr) &&
         concatenate(series.series, inputs[1]);
  }
  kyuibench::CtSeriesFolder series;
  std::string root;
  std::string inputs[2];
  bool ok = false;

  static bool concatenate(const std::string& folder, const std::string& target) {
    std::vector<std::string> slices;
    KyUI::listFiles(folder, slices, false, true);
    FILE* out = fopen(target.c_str(), "wb");
    if (out == nullptr) return false;
    bool ok = !slices.empty();
    std::vector<char> buf(1 << 16);
    for (const std::string& slice : slices) {
      FILE* in = fopen(slice.c_str(), "rb");
      if (in == nullptr) {
        ok = false;
        break;
      }
      size_t n;
      while ((n = fread(buf.data(), 1, buf.size(), in)) > 0)
        ok = ok && fwrite(buf.data(), 1, n, out) == n;
      fclose(in);
    }
    return fclose(out) == 0 && ok;
  }
};

SeriesArchive& archive() {
  static SeriesArchive a;
  return a;
}

void BM_CoderEncodeCtSeries(benchmark::State& state) {
  SeriesArchive& a = archive();
  if (!a.ok) {
    state.SkipWithError("phantom series not packed");
    return;
  }
  const std::string out = a.root + "/ours.coder";
  for (auto _ : state)
    if (!coderEncodeFile(a.inputs[state.range(0)], out, kCoderDefaultPassphrase)) state.SkipWithError("encode failed");
  state.SetBytesProcessed(state.iterations() * fileSize(a.inputs[state.range(0)]));
}
BENCHMARK(BM_CoderEncodeCtSeries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PythonTripleDesCtSeries(benchmark::State& state) {
  SeriesArchive& a = archive();
  if (!a.ok) {
    state.SkipWithError("phantom series not packed");
    return;
  }
  const std::string command = std::string("python3 '") + ZX_CIPHER_REF + "' legacy-encode '" +
                              kCoderDefaultPassphrase + "' '" + a.inputs[state.range(0)] + "' '" + a.root +
                              "/python.coder'";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("python encode failed");
  state.SetBytesProcessed(state.iterations() * fileSize(a.inputs[state.range(0)]));
}
BENCHMARK(BM_PythonTripleDesCtSeries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
