/*
 * Checks that BinLoader turns a compact image, stored or compressed, into a node tree and refuses
 * damaged images. Test files go through load into ReadBinBuff, and walk prints the resulting tree
 * as one line of text. The damage cases change a good image, mostly by patching one field, and
 * expect a failed load with a null root.
 */
#include "engine/editor-support/BinLoader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/engine/editor-support/StudioTestSupport.h"
#include "tests/support/TestPaths.h"

namespace {

using studio::BinLoader;
using studio::stExpBinNode;

const std::string kLayouts = zxtest::binaryPath(ZX_STUDIO_LAYOUTS);

// Fields are little-endian. Going from the highest byte down gives the same number on every host
// and needs no alignment, and the cast keeps bytes from 0x80 up from being sign-extended.
uint32_t get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}
void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void put16(std::string& s, size_t at, int16_t v) {
  s[at] = static_cast<char>(v & 0xff);
  s[at + 1] = static_cast<char>((v >> 8) & 0xff);
}

bool load(BinLoader& loader, const std::string& bytes) {
  // An exact-size copy, so the address checker sees reads past the end.
  std::vector<unsigned char> copy(bytes.begin(), bytes.end());
  // The copy is gone once this returns, so the loader must hold its own bytes: walk reads names
  // and values through it later.
  return loader.ReadBinBuff(copy.data(), copy.size());
}

// The tree as text: name:type=value, children in braces.
std::string walk(const BinLoader& loader, const stExpBinNode* node) {
  std::string out = std::string(node->GetName(&loader)) + ":" +
                    std::to_string(node->GetType(&loader)) + "=" + node->GetValue(&loader);
  // The recursion ends only in a tree without cycles, which is why an image whose nodes point back
  // to a parent has to be refused on load.
  if (const stExpBinNode* children = node->GetChildArray(&loader)) {
    out += "{";
    for (int i = 0; i < node->GetChildNum(); ++i)
      out += (i ? " " : "") + walk(loader, &children[i]);
    out += "}";
  }
  return out;
}

TEST(BinLoaderTest, StoredAndCompressedImagesReadAlike) {
  // Array elements have no name and start with the colon, so ":6=3" is the first entry of list.
  // Objects and arrays have an empty value before their brace.
  const char* expected =
      ":3={name:5= on:2=1 off:1=0 count:6=12 ratio:6=0.5 nothing:0= child:3={x:6=1 y:5=two} "
      "list:4={:6=3 :5=four :3={z:6=5} :4={:6=6}}}";
  for (const char* file : {"/image_doc.bin", "/image_doc_z.bin"}) {
    BinLoader loader;
    ASSERT_TRUE(load(loader, zxtest::readAll(kLayouts + file))) << file;
    ASSERT_NE(loader.GetRootNode(), nullptr);
    EXPECT_EQ(walk(loader, loader.GetRootNode()), expected) << file;
    // The "null" string stays empty on later reads.
    const stExpBinNode* name = loader.GetRootNode()->GetChildArray(&loader);
    EXPECT_STREQ(name->GetValue(&loader), "");
    EXPECT_STREQ(name->GetValue(&loader), "");
  }
}

TEST(BinLoaderTest, HostileImagesFailCleanly) {
  const std::string good = zxtest::readAll(kLayouts + "/image_doc.bin");
  // The header is 88 bytes long, and the offset at byte 80 counts from its end.
  const uint32_t nodeArea = get32(good, 80);
  const size_t root = 88 + nodeArea;  // the root node in the file
  // A node takes 16 bytes: object index at 0, attribute index at 2, child count at 4, value offset
  // at 8 and child offset at 12. Child offsets count from the start of the node area, so 0 means
  // the root. The root's children follow it directly, which puts the seventh one, "child", at
  // firstChild + 16 * 6.
  const size_t firstChild = root + 16;
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"shorter than the header", [](std::string& s) { s.resize(87); }},
      {"block cut short", [](std::string& s) { s.resize(s.size() - 1); }},
      {"length over the cap", [](std::string& s) { put32(s, 64, (64u << 20) + 1); }},
      {"compressed length over the cap", [](std::string& s) { put32(s, 68, 0xffffffffu); }},
      {"compressed length past the end", [](std::string& s) { put32(s, 68, s.size()); }},
      {"not a zlib stream", [](std::string& s) { put32(s, 68, 16); }},
      {"node area outside the block", [](std::string& s) { put32(s, 80, 0x7fffffff); }},
      {"string pool outside the block", [](std::string& s) { put32(s, 84, 0x7fffffff); }},
      {"root refers to itself", [=](std::string& s) { put32(s, root + 12, 0); }},
      {"child refers to its parent",
       [=](std::string& s) { put32(s, firstChild + 16 * 6 + 12, 0); }},  // "child" object
      {"children past the node area",
       [=](std::string& s) { s[root + 4] = static_cast<char>(250); }},
      {"object index out of range", [=](std::string& s) { put16(s, firstChild, 400); }},
      {"attribute index out of range", [=](std::string& s) { put16(s, firstChild + 2, 300); }},
      {"value outside the pool", [=](std::string& s) { put32(s, firstChild + 8, 1u << 30); }},
      {"pool not terminated", [](std::string& s) { s.back() = 'x'; }},
      {"children misaligned", [=](std::string& s) { put32(s, root + 12, 17); }},
  };
  for (const Case& c : cases) {
    // Each case damages a new copy, so an error comes from that case alone.
    std::string bytes = good;
    c.damage(bytes);
    BinLoader loader;
    EXPECT_FALSE(load(loader, bytes)) << c.what;
    EXPECT_EQ(loader.GetRootNode(), nullptr) << c.what;
  }
  // A compressed image whose stream inflates to fewer bytes than it says.
  std::string packed = zxtest::readAll(kLayouts + "/image_doc_z.bin");
  // One more byte is promised than the unchanged stream can deliver, so only the check of the
  // inflated size can catch it.
  put32(packed, 64, get32(packed, 64) + 1);
  BinLoader loader;
  EXPECT_FALSE(load(loader, packed));
}

TEST(BinLoaderTest, FirstImageStays) {
  BinLoader loader;
  ASSERT_TRUE(load(loader, zxtest::readAll(kLayouts + "/image_doc.bin")));
  const stExpBinNode* root = loader.GetRootNode();
  // Reading into a filled loader reports success but keeps the first tree, so node pointers taken
  // earlier stay good. The 8 children counted below are those of image_doc.bin.
  EXPECT_TRUE(load(loader, zxtest::readAll(kLayouts + "/panel_solid.bin")));
  EXPECT_EQ(loader.GetRootNode(), root);
  EXPECT_EQ(loader.GetRootNode()->GetChildNum(), 8);
}

}  // namespace
