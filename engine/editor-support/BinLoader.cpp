/*
 * Unpacks a node tree image into one block, checks it once and then reads nodes straight from the
 * raw bytes. ReadBinBuff fills the block, setAreas works out where the four areas end, and
 * validTree walks the nodes from the root; root_ is set only after both pass. Node accessors take
 * the loader as an argument because a node holds only indexes and offsets, which the loader turns
 * into texts, types and children.
 */
#include "engine/editor-support/BinLoader.h"

#include <cstring>

#include <zlib.h>

namespace studio {

namespace {

constexpr size_t kHeaderSize = 88;
// Larger data blocks are refused before anything is allocated.
constexpr uint32_t kMaxBlock = 64u << 20;

uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
// The signed result matters: bytes FF FF read as -1, and a negative index means that the node has
// no object or no attribute.
int16_t le16(const unsigned char* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

// Booleans are stored as a value text: "0..." is false.
int boolType(const char* value) { return value[0] == '0' ? 1 : 2; }

}  // namespace

bool BinLoader::ReadBinBuff(const unsigned char* buffer, size_t size) {
  if (root_) return true;
  if (!buffer || size < kHeaderSize) return false;
  const uint32_t length = le32(buffer + 64);
  const uint32_t compressed = le32(buffer + 68);
  if (length > kMaxBlock || compressed > kMaxBlock) return false;
  std::vector<unsigned char> block(length);
  if (compressed == 0) {
    if (size - kHeaderSize < length) return false;
    if (length) std::memcpy(block.data(), buffer + kHeaderSize, length);
  } else {
    if (size - kHeaderSize < compressed) return false;
    // uncompress takes the capacity in out and leaves the number of bytes produced there; a stream
    // that ends early can still give Z_OK, so the length is compared as well.
    uLongf out = length;
    if (uncompress(block.data(), &out, buffer + kHeaderSize, compressed) != Z_OK ||
        out != length)
      return false;
  }
  // The checks below read the members, so the block and its offsets are stored first. root_ stays
  // null until they pass, so a refused image doesn't stop a later call from trying again.
  block_.swap(block);
  attributeArea_ = le32(buffer + 76);
  nodeArea_ = le32(buffer + 80);
  stringPool_ = le32(buffer + 84);
  if (!setAreas() || !validTree()) {
    block_.clear();
    return false;
  }
  root_ = reinterpret_cast<const stExpBinNode*>(block_.data() + nodeArea_);
  return true;
}

bool BinLoader::setAreas() {
  // With starts 0, 120, 200 and 264 in a block of 300 bytes, the ends are 120, 200, 264 and 300.
  // Two areas with the same start share one end.
  const size_t starts[] = {0, attributeArea_, nodeArea_, stringPool_};
  size_t ends[4];
  for (int i = 0; i < 4; ++i) {
    if (starts[i] > block_.size()) return false;
    // An area ends where the next one starts, the last at the end of the block.
    ends[i] = block_.size();
    for (int j = 0; j < 4; ++j) {
      if (starts[j] > starts[i] && starts[j] < ends[i]) ends[i] = starts[j];
    }
  }
  objectEnd_ = ends[0];
  attributeEnd_ = ends[1];
  nodeEnd_ = ends[2];
  poolEnd_ = ends[3];
  return nodeEnd_ - nodeArea_ >= sizeof(stExpBinNode);
}

bool BinLoader::validString(uint32_t offset) const {
  const size_t start = static_cast<size_t>(stringPool_) + offset;
  return start < poolEnd_ && std::memchr(block_.data() + start, 0, poolEnd_ - start) != nullptr;
}

bool BinLoader::validNode(const stExpBinNode& node) const {
  // Bytes 0 and 2 start the object and attribute indexes, byte 8 the value text offset. Object
  // entries take 12 bytes, so object 2 occupies bytes 24 to 35; its 8-byte attribute records start
  // at the offset held in entry + 8, counted from the attribute area.
  const int16_t object = le16(node.raw);
  const int16_t attribute = le16(node.raw + 2);
  if (!validString(le32(node.raw + 8))) return false;
  if (object >= 0) {
    const size_t entry = static_cast<size_t>(object) * 12;
    if (entry + 12 > objectEnd_ || !validString(u32(entry + 4))) return false;
    if (attribute >= 0) {
      const size_t at = static_cast<size_t>(attributeArea_) + u32(entry + 8) +
                        static_cast<size_t>(attribute) * 8;
      if (at < attributeArea_ || at + 8 > attributeEnd_ || !validString(u32(at + 4))) return false;
    }
  } else if (attribute >= 0) {
    return validString(le32(node.raw + 12));
  }
  return true;
}

bool BinLoader::validTree() const {
  // Every node reachable from the root: its texts, indexes and children inside their
  // areas; children after their parent, each with one parent (no cycles, no sharing).
  const size_t count = (nodeEnd_ - nodeArea_) / sizeof(stExpBinNode);
  std::vector<bool> seen(count, false);
  std::vector<size_t> pending{0};
  seen[0] = true;
  while (!pending.empty()) {
    const size_t index = pending.back();
    pending.pop_back();
    const auto* node =
        reinterpret_cast<const stExpBinNode*>(block_.data() + nodeArea_) + index;
    if (!validNode(*node)) return false;
    if (!hasChildren(*node)) continue;
    const size_t childOffset = le32(node->raw + 12);
    if (childOffset % sizeof(stExpBinNode) != 0) return false;
    const size_t first = childOffset / sizeof(stExpBinNode);
    // The range test on first comes before the subtraction, which could wrap otherwise. With 10
    // nodes, 3 children from index 8 are refused because 10 - 8 is 2.
    if (first <= index || first > count || count - first < node->GetChildNum()) return false;
    for (size_t i = first; i < first + node->GetChildNum(); ++i) {
      if (seen[i]) return false;
      seen[i] = true;
      pending.push_back(i);
    }
  }
  return true;
}

bool BinLoader::hasChildren(const stExpBinNode& node) {
  // A value of an array (no object, an attribute) keeps its type in the count byte.
  const bool value = le16(node.raw) < 0 && le16(node.raw + 2) >= 0;
  return !value && node.GetChildNum() > 0;
}

const char* BinLoader::text(uint32_t offset) const {
  return validString(offset) ? reinterpret_cast<const char*>(block_.data() + stringPool_ + offset)
                             : "";
}

uint32_t BinLoader::u32(size_t offset) const {
  return offset <= block_.size() && block_.size() - offset >= 4 ? le32(block_.data() + offset)
                                                                : 0;
}

const stExpBinNode* BinLoader::nodeAt(size_t offset, size_t count) const {
  if (offset < nodeArea_ || offset > nodeEnd_ || (nodeEnd_ - offset) / sizeof(stExpBinNode) < count)
    return nullptr;
  return reinterpret_cast<const stExpBinNode*>(block_.data() + offset);
}

int stExpBinNode::GetType(const BinLoader* loader) const {
  const int16_t object = le16(raw);
  const int16_t attribute = le16(raw + 2);
  if (object < 0 && attribute < 0) return 4;
  if (attribute < 0) return 3;
  if (object < 0) {
    const int type = raw[4];
    return type == 1 || type == 2 ? boolType(loader->text(le32(raw + 8))) : type;
  }
  const size_t objectEntry = static_cast<size_t>(object) * 12;
  const size_t attributeEntry = static_cast<size_t>(loader->attributeArea()) +
                                loader->u32(objectEntry + 8) +
                                static_cast<size_t>(attribute) * 8;
  // The record's first letter counts up from 'N', so 'S' gives 5, a string. Types 1 and 2 say only
  // that the value is a boolean; its text decides which.
  const int type = loader->u8(attributeEntry) - 'N';
  if (type == 1 || type == 2) return boolType(loader->text(le32(raw + 8)));
  return type;
}

const char* stExpBinNode::GetValue(const BinLoader* loader) const {
  const char* value = loader->text(le32(raw + 8));
  if (std::strcmp(value, "null") == 0 && GetType(loader) == 5) return "";
  return value;
}

// The indexes decide where the name is: in the attribute record when both are set, in the node's
// own text for an object (its entry's name when that is empty), at byte 12 for a value of an
// array, and at byte 8 for an array.
const char* stExpBinNode::GetName(const BinLoader* loader) const {
  const int16_t object = le16(raw);
  const int16_t attribute = le16(raw + 2);
  const size_t objectEntry = object >= 0 ? static_cast<size_t>(object) * 12 : 0;
  if (object >= 0 && attribute >= 0) {
    const size_t entry = static_cast<size_t>(loader->attributeArea()) +
                         loader->u32(objectEntry + 8) + static_cast<size_t>(attribute) * 8;
    return loader->text(loader->u32(entry + 4));
  }
  if (object >= 0) {
    const char* value = loader->text(le32(raw + 8));
    return value[0] ? value : loader->text(loader->u32(objectEntry + 4));
  }
  if (attribute >= 0) return loader->text(le32(raw + 12));
  return loader->text(le32(raw + 8));
}

const stExpBinNode* stExpBinNode::GetChildArray(const BinLoader* loader) const {
  if (!BinLoader::hasChildren(*this)) return nullptr;
  // The child offset counts from the start of the node area, while nodeAt expects one from the
  // start of the block.
  return loader->nodeAt(loader->nodeArea() + le32(raw + 12), GetChildNum());
}

}  // namespace studio
