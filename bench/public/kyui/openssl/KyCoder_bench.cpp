// Encoding a 500-slice CT series archive (512 x 512, 16-bit slices from the phantom
// generator, packed once with KyUI::zipFolder, as before an upload) with coderEncodeFile against the
// same format written by Python's AESGCM (cipher_ref.py v2-encode) in the same run.
// Compare the two times: coderEncodeFile should take at most 1/0.8 of Python's.

#include <benchmark/benchmark.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/openssl/KyCoderFile.h"
#include "rzPhantom.h"

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

int64_t fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// One series archive for the whole run, removed at exit.
struct SeriesArchive {
  SeriesArchive() {
    char folder[] = "/tmp/kyui-coder-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    root = folder;
    rzphantom::Series s;
    s.folder = root + "/1.2.826.0.1.3680043.10.511.9";
    s.columns = 512;
    s.rows = 512;
    s.slices = 500;
    zip = root + "/series.zip";
    ok = rzphantom::write(s) && KyUI::zipFolder(zip, s.folder, "", nullptr);
  }
  ~SeriesArchive() {
    if (!root.empty()) nftw(root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  std::string root;
  std::string zip;
  bool ok = false;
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
    if (!coderEncodeFile(a.zip, out, kCoderDefaultPassphrase)) state.SkipWithError("encode failed");
  state.SetBytesProcessed(state.iterations() * fileSize(a.zip));
}
BENCHMARK(BM_CoderEncodeCtSeries)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PythonAesGcmCtSeries(benchmark::State& state) {
  SeriesArchive& a = archive();
  if (!a.ok) {
    state.SkipWithError("phantom series not packed");
    return;
  }
  const std::string command = std::string("python3 '") + ZX_CIPHER_REF + "' v2-encode '" +
                              kCoderDefaultPassphrase + "' '" + a.zip + "' '" + a.root +
                              "/python.coder'";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("python encode failed");
  state.SetBytesProcessed(state.iterations() * fileSize(a.zip));
}
BENCHMARK(BM_PythonAesGcmCtSeries)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
