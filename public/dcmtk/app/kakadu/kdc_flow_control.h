#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "public/dcmtk/app/kakadu/J2kEncoder.h"

class raw_memory_in;
class kdu_roi_image;

/// An input named after "-i" of the encode driver.
struct kdc_file_binding {
  virtual ~kdc_file_binding() = default;
  std::string name;  ///< stays empty for memory inputs
  int firstComponent = 0;
  int numComponents = 1;
  kdc_file_binding* next = nullptr;  ///< not owned; the driver owns the list
};

/// A memory input: its reader and the caller's samples it reads (not owned).
struct kdc_memory_binding : kdc_file_binding {
  std::unique_ptr<raw_memory_in> reader;
  const uint8_t* samples = nullptr;
  size_t length = 0;
};

/// Feeds the lines of one tile column from the readers into the code stream, tile row
/// after tile row. Components with different vertical sub-sampling are read in
/// proportion.
class kdc_flow_control {
 public:
  /// Opens the first tile of column `tileColumn`. `roi` may be null (not owned).
  kdc_flow_control(kdc_file_binding* inputs, j2k::J2kEncoder* codestream, int tileColumn,
                   bool allow16Bit, const kdu_roi_image* roi);
  kdc_flow_control(const kdc_flow_control&) = delete;
  kdc_flow_control& operator=(const kdc_flow_control&) = delete;

  bool ok() const { return ok_; }
  bool advance_components();
  void process_components();
  bool advance_tile();

 private:
  struct Component {
    raw_memory_in* reader = nullptr;
    bool reversible = true;
    int subY = 1;
    int counter = 0;
    long linesLeft = 0;
    bool gotLine = false;
    std::vector<int32_t> line;
  };

  bool openTile();

  j2k::J2kEncoder* codestream_;
  int tileColumn_;
  int tileRow_ = 0;
  bool allow16Bit_;
  const kdu_roi_image* roi_;
  bool ok_ = true;
  bool finished_ = false;
  int countStep_ = 1;
  std::vector<Component> components_;
  std::vector<j2k::J2kTileComponentEncoder> tile_;
};
