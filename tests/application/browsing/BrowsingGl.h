#pragma once
// A 1280 x 800 window over a running scene with the program's resources and sheets, a
// fresh home with the data service's study database (its storage server on loopback), and
// helpers that drive panels by touches.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "application/shell/dicomNodeDirectory.h"
#include "tests/support/TempDir.h"

namespace ge {
class Director;
class EventListenerCustom;
class GLViewImpl;
class Node;
class Scene;
}  // namespace ge
class dicomDB;

namespace browsetest {

/// The DICOM screens' side as the favourite views reach it: the send windows and scenes
/// asked for; a send window is an empty node named "sendWindow".
class recordingNodes : public dicomNodeDirectory {
 public:
  ge::Node* queryPanel() override { return nullptr; }
  ge::Node* sendWindow(const std::string& folder, const std::string& title) override;
  void showSendScene(const std::string& folder, const std::string& title) override {
    scenes.emplace_back(folder, title);
  }
  ge::Node* nodeListWindow() override { return nullptr; }
  std::vector<std::pair<std::string, std::string>> sent, scenes;
};

/// A real CT image of pydicom's test files.
constexpr const char* kCtSmall = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";
/// A real MR image of the same files (another kind of image, with other window presets).
constexpr const char* kMrSmall = "/usr/lib/python3/dist-packages/pydicom/data/test_files/MR_small.dcm";

class BrowsingGl : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void frames(int count = 3);
  /// Frames until the predicate holds; false after 30 seconds.
  template <class Pred>
  bool pumpUntil(Pred pred) {
    for (int i = 0; i < 3000 && !pred(); ++i) frames(1);
    return pred();
  }
  /// A tap at the node's centre.
  void tap(ge::Node* node);
  /// A tap at a window point in screen coordinates (origin top-left).
  void tapScreen(float x, float y);
  /// Imports the files into the study database and waits for their rows.
  void importFiles(const std::vector<std::string>& files);
  /// Output of the sqlite3 tool on the database, without the last line end.
  std::string sql(const std::string& statement) const;
  /// Red, green, blue of a window pixel (origin bottom-left) of the last drawn frame.
  void pixel(int x, int y, unsigned char rgb[3]) const;
  /// Mean grey of a window box of the last drawn frame.
  double meanGrey(int x, int y, int w, int h) const;
  dicomDB* db() const;

  std::unique_ptr<zxtest::TempHome> home;
  ge::GLViewImpl* view = nullptr;
  ge::Director* director = nullptr;
  ge::Scene* scene = nullptr;
  std::vector<std::string> savedPaths;
  std::vector<unsigned char> framePixels;  // RGBA rows, bottom first
  ge::EventListenerCustom* afterDraw = nullptr;
};

/// Writes a CT series of `count` 16 x 16 files of one patient into dir; returns the paths.
std::vector<std::string> writeSeries(const std::string& dir, const std::string& patientName,
                                     const std::string& patientID, const std::string& seriesUID,
                                     int count);

}  // namespace browsetest
