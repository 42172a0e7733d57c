#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace studio {

class BinLoader;

/// One node of an older compact studio image (a JSON document as a tree of nodes): a
/// name, a type (rapidjson's numbering: 0 null, 1 false, 2 true, 3 object, 4 array,
/// 5 string, 6 number), a value text and children. Nodes are 16 raw bytes inside the
/// loader's block, read field by field; every accessor stays inside the block.
struct stExpBinNode {
  unsigned char raw[16];

  int GetType(const BinLoader* loader) const;
  /// The value text; "" when it lies outside the string pool. A string "null" reads "".
  const char* GetValue(const BinLoader* loader) const;
  const char* GetName(const BinLoader* loader) const;
  int GetChildNum() const { return raw[4]; }
  /// The first of GetChildNum consecutive children; null for a value of an array (whose
  /// count byte is its type) and when they lie outside the node area.
  const stExpBinNode* GetChildArray(const BinLoader* loader) const;
};

/// Reads an older compact studio image: an 88-byte header (data length at 64, compressed
/// length at 68, area offsets at 76, 80, 84) followed by the data block, stored or zlib
/// compressed. The block is copied, so the caller's buffer may go after ReadBinBuff.
/// The load checks the whole tree: blocks of at most 64 MiB that inflate to exactly their
/// length, every index, offset and child range inside its area, every text ending inside
/// the string pool, children after their parent and each with one parent. Areas end where
/// the next one starts (the object descriptions start the block).
/// Threads: one thread at a time.
class BinLoader {
 public:
  BinLoader() = default;
  BinLoader(const BinLoader&) = delete;
  BinLoader& operator=(const BinLoader&) = delete;

  /// Loads the image of size bytes; false (and no root) when any check fails. A loaded
  /// image stays: a second call changes nothing and returns true.
  bool ReadBinBuff(const unsigned char* buffer, size_t size);
  /// The root node; null before a successful load.
  const stExpBinNode* GetRootNode() const { return root_; }

  /// The text at a string-pool offset; "" when outside the pool or not terminated.
  const char* text(uint32_t offset) const;
  /// Reads a little-endian field of the block; 0 when outside it.
  uint32_t u32(size_t offset) const;
  uint8_t u8(size_t offset) const { return offset < block_.size() ? block_[offset] : 0; }
  uint32_t attributeArea() const { return attributeArea_; }
  const stExpBinNode* nodeAt(size_t offset, size_t count) const;
  size_t nodeArea() const { return nodeArea_; }
  static bool hasChildren(const stExpBinNode& node);

 private:
  bool setAreas();
  bool validString(uint32_t offset) const;
  bool validNode(const stExpBinNode& node) const;
  bool validTree() const;

  std::vector<unsigned char> block_;
  uint32_t attributeArea_ = 0;
  uint32_t nodeArea_ = 0;
  uint32_t stringPool_ = 0;
  size_t objectEnd_ = 0, attributeEnd_ = 0, nodeEnd_ = 0, poolEnd_ = 0;
  const stExpBinNode* root_ = nullptr;
};

}  // namespace studio
