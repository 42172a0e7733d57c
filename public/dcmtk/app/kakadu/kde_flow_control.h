#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "public/dcmtk/app/kakadu/J2kCodestream.h"

class raw_memory_out;

/// An output named after "-o" of the decode driver.
struct kde_file_binding {
  virtual ~kde_file_binding() = default;
  std::string name;  ///< stays empty for memory outputs
  int firstChannel = 0;
  int numChannels = 1;
  kde_file_binding* next = nullptr;  ///< not owned; the driver owns the list
};

/// A memory output: its writer and the buffer of 4 x columns x rows bytes it fills.
struct kde_memory_binding : kde_file_binding {
  std::unique_ptr<raw_memory_out> writer;
  std::unique_ptr<uint8_t[]> buffer;
  size_t capacity = 0;
};

/// Pulls the decoded lines of one tile column out of the code stream, tile row after
/// tile row, and hands them to the writers of the output channels. Components with
/// different vertical sub-sampling deliver their lines in proportion.
class kde_flow_control {
 public:
  /// Opens the first tile of column `tileColumn`. ok() is false when it cannot.
  /// @param outputs [in] the output list; channel i takes code-stream component i.
  kde_flow_control(kde_file_binding* outputs, int numChannels, j2k::J2kCodestream* codestream,
                   int tileColumn, bool allow16Bit);
  kde_flow_control(const kde_flow_control&) = delete;
  kde_flow_control& operator=(const kde_flow_control&) = delete;

  bool ok() const { return ok_; }
  /// True when at least one component obtained a new line.
  bool advance_components();
  /// Hands the new lines to the writers; a writer's fault makes ok() false.
  void process_components();
  /// Opens the tile below; false when the column is finished (or on a fault).
  bool advance_tile();

 private:
  struct Component {
    bool inUse = false;
    int subY = 1;
    int counter = 0;
    long linesLeft = 0;
    bool gotLine = false;
    std::vector<int32_t> line;
  };
  struct Channel {
    raw_memory_out* writer = nullptr;
    int component = 0;
  };

  bool openTile();

  j2k::J2kCodestream* codestream_;
  int tileColumn_;
  int tileRow_ = 0;
  bool allow16Bit_;
  bool ok_ = true;
  bool finished_ = false;
  int countStep_ = 1;
  std::vector<Component> components_;
  std::vector<Channel> channels_;
  std::vector<j2k::J2kTileComponent> tile_;
};
