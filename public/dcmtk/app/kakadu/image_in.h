#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace j2k {
class J2kParams;
}

/// Source of image lines for the encoder, one component each.
class kdu_image_in_base {
 public:
  virtual ~kdu_image_in_base() = default;
  /// Fills `line` with `width` level-shifted integers of `component` for tile column
  /// `tileColumn`; false when the component has no rows left or on a fault (ok()).
  virtual bool get(int component, int32_t* line, long width, int tileColumn) = 0;
};

/// Reads raw samples of one component from memory: big-endian words of (P + 7) / 8
/// bytes, of which only the low P bits count; unsigned samples lose the DC offset
/// 2^(P-1), signed ones are sign-extended from bit P - 1. Every row is read once, at
/// tile column 0, and shared out between the tile columns.
class raw_memory_in : public kdu_image_in_base {
 public:
  /// Takes component *nextComponent (and increments it) and reads its "Sdims",
  /// "Sprecision" and "Ssigned" from `size`. ok() is false, with the message written,
  /// when one is missing or the precision exceeds 32 bits.
  /// @param samples [in] not owned; must stay valid while lines are read.
  raw_memory_in(const uint8_t* samples, size_t length, const j2k::J2kParams& size,
                int* nextComponent);
  ~raw_memory_in() override;
  raw_memory_in(const raw_memory_in&) = delete;
  raw_memory_in& operator=(const raw_memory_in&) = delete;

  bool ok() const { return ok_; }
  /// False with ok() still true when no rows remain; ok() false on a short sample area.
  bool get(int component, int32_t* line, long width, int tileColumn) override;
  int component() const { return component_; }

 private:
  struct LineBuf {
    std::vector<uint8_t> bytes;
    long handedOut = 0;
    int nextColumn = 0;
  };

  int component_ = -1;
  long rowsLeft_ = 0;
  long width_ = 0;
  int precision_ = 8;
  bool signed_ = false;
  int bytes_ = 1;
  const uint8_t* samples_;
  size_t length_;
  size_t position_ = 0;
  bool ok_ = true;
  std::vector<LineBuf*> active_;
  std::vector<LineBuf*> free_;
};
