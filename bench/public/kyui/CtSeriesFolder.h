#pragma once
// A 500-slice CT series (512 x 512, 16-bit, written as DICOM by the phantom generator) in a
// fresh folder under /tmp, removed with everything in it on destruction.
#include <ftw.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "rzPhantom.h"

namespace kyuibench {

class CtSeriesFolder {
 public:
  /// @param tag [in] names the folder, e.g. "zip" gives /tmp/kyui-zip-bench-XXXXXX.
  explicit CtSeriesFolder(const std::string& tag) {
    std::string pattern = "/tmp/kyui-" + tag + "-bench-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return;
    root = pattern;
    rzphantom::Series s;
    s.folder = root + "/1.2.826.0.1.3680043.10.511.9";
    s.columns = 512;
    s.rows = 512;
    s.slices = 500;
    ok = rzphantom::write(s);
    series = s.folder;
  }
  ~CtSeriesFolder() {
    if (!root.empty()) nftw(root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  CtSeriesFolder(const CtSeriesFolder&) = delete;
  CtSeriesFolder& operator=(const CtSeriesFolder&) = delete;

  std::string root;    ///< the folder; empty when it could not be made
  std::string series;  ///< the series folder inside it
  bool ok = false;     ///< the series was written

 private:
  static int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return std::remove(path);
  }
};

}  // namespace kyuibench
