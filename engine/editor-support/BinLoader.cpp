#include "engine/editor-support/BinLoader.h"

#include <cstring>

#include <zlib.h>

namespace studio {

namespace {

constexpr size_t kHeaderSize = 88;

uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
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
  std::vector<unsigned char> block(length);
  if (compressed == 0) {
    if (size - kHeaderSize < length) return false;
    if (length) std::memcpy(block.data(), buffer + kHeaderSize, length);
  } else {
    if (size - kHeaderSize < compressed) return false;
    uLongf out = length;
    if (uncompress(block.data(), &out, buffer + kHeaderSize, compressed) != Z_OK ||
        out != length)
      return false;
  }
  block_.swap(block);
  attributeArea_ = le32(buffer + 76);
  nodeArea_ = le32(buffer + 80);
  stringPool_ = le32(buffer + 84);
  root_ = nodeAt(nodeArea_, 1);
  if (!root_) block_.clear();
  return root_ != nullptr;
}

const char* BinLoader::text(uint32_t offset) const {
  const size_t start = static_cast<size_t>(stringPool_) + offset;
  if (start >= block_.size()) return "";
  const void* end = std::memchr(block_.data() + start, 0, block_.size() - start);
  return end ? reinterpret_cast<const char*>(block_.data() + start) : "";
}

uint32_t BinLoader::u32(size_t offset) const {
  return offset <= block_.size() && block_.size() - offset >= 4 ? le32(block_.data() + offset)
                                                                : 0;
}

const stExpBinNode* BinLoader::nodeAt(size_t offset, size_t count) const {
  if (offset > block_.size() || (block_.size() - offset) / sizeof(stExpBinNode) < count)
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
  const int type = loader->u8(attributeEntry) - 'N';
  if (type == 1 || type == 2) return boolType(loader->text(le32(raw + 8)));
  return type;
}

const char* stExpBinNode::GetValue(const BinLoader* loader) const {
  const char* value = loader->text(le32(raw + 8));
  if (std::strcmp(value, "null") == 0 && GetType(loader) == 5) return "";
  return value;
}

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
  return loader->nodeAt(loader->nodeArea() + le32(raw + 12), GetChildNum());
}

}  // namespace studio
