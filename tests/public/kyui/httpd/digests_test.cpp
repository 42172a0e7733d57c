/*
 * Runs the MD5, Base64, splay tree, name table and address text code on fixed vectors, a file of
 * reference rows and a seeded random sequence. Small helpers turn a digest or a buffer into a
 * string, so that one comparison covers both length and bytes. Tree calls hand back a new root,
 * which has to replace the old pointer before the next call. The tests share no state; buffers,
 * trees and the cache belong to the test that made them.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "public/kyui/httpd/base64.h"
#include "public/kyui/httpd/keyvalue.h"
#include "public/kyui/httpd/md5.h"
#include "public/kyui/httpd/splaytree.h"
#include "tests/support/TestPaths.h"

using namespace httpd;

namespace {

// Feeds s in pieces of step bytes, the last one shorter: 26 letters at step 7 go in as 7, 7, 7 and
// 5. An empty s makes no update call, so init and final alone must give its digest. A step of 0
// would loop forever.
std::string md5_hex(const std::string& s, size_t step) {
  md5_context ctx;
  md5_init(&ctx);
  for (size_t i = 0; i < s.size(); i += step) {
    md5_update(&ctx, s.data() + i, static_cast<uint32_t>(std::min(step, s.size() - i)));
  }
  unsigned char d[16];
  md5_final(d, &ctx);
  // Holds 32 digits and a NUL. Each snprintf writes two digits and a NUL, which the next round
  // overwrites.
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

// The explicit length keeps NUL bytes inside the text. With a null ptr the result relies on
// buf_length giving 0.
std::string text(const buffer* b) { return std::string(b->ptr ? b->ptr : "", buf_length(b)); }

// Checks sizes and the search-tree order; returns the node count.
int check_tree(const splaytree_node* t, long lo, long hi) {
  // Both bounds are exclusive and narrow on the way down, so a misplaced key is caught at any
  // depth, not just beside its parent. Under root 10 and left child 5, a right grandchild must lie
  // between 5 and 10; 12 fails although it is above 5. A repeated key fails too.
  if (!t) return 0;
  EXPECT_GT(t->key, lo);
  EXPECT_LT(t->key, hi);
  int n = 1 + check_tree(t->left, lo, t->key) + check_tree(t->right, t->key, hi);
  EXPECT_EQ(n, t->size);
  return n;
}

// Deletes the root's own key until no root comes back. The data pointers are left alone: in these
// tests they are addresses of locals or plain numbers, never heap memory.
void free_tree(splaytree_node* t) {
  while (t) t = splaytree_delete(t, t->key);
}

}  // namespace

// The step sizes exercise the carry between updates, as MD5 works in 64-byte blocks. With the
// 80-digit input at step 7, nine updates leave 63 bytes pending, and the tenth completes the block
// with one byte and carries six. Step 1000 passes each input in a single call.
TEST(HttpdDigest, Md5Rfc1321Suite) {
  struct { const char* in; const char* hex; } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"}};
  for (auto& c : cases) {
    for (size_t step : {size_t(1), size_t(7), size_t(64), size_t(1000)}) {
      EXPECT_EQ(c.hex, md5_hex(c.in, step)) << c.in << " step " << step;
    }
  }
  // A million 'a's crosses many blocks (md5sum: 7707d6ae4e027c70eea2a935c2296f21).
  EXPECT_EQ("7707d6ae4e027c70eea2a935c2296f21", md5_hex(std::string(1000000, 'a'), 4099));
}

TEST(HttpdDigest, Base64AgainstPython) {
  std::ifstream in(zxtest::sourcePath(ZX_HTTPD_TEST_DATA "/base64_python.txt"));
  ASSERT_TRUE(in.good());
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string hex, std64, url64;
    f >> hex >> std64 >> url64;
    // Fields are split at white space and so cannot be empty; the file writes "-" for an empty
    // one.
    if (hex == "-") hex.clear();
    if (std64 == "-") std64.clear();
    if (url64 == "-") url64.clear();
    for (char& c : url64) if (c == '=') c = '.';  // our URL alphabet fills with '.'
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (int cs : {BASE64_STANDARD, BASE64_URL}) {
      const std::string& want = cs == BASE64_STANDARD ? std64 : url64;
      buffer* b = buf_new();
      base64_encode_append(b, p, bytes.size(), cs);
      EXPECT_EQ(want, text(b)) << line;
      buf_assign(b, "", 0);
      base64_encode_append_raw(b, p, bytes.size(), cs);
      // Cuts the expected text at its first fill character. Without fill, find_first_of gives npos
      // and substr keeps the whole text.
      std::string raw = want.substr(0, want.find_first_of("=."));
      EXPECT_EQ(raw, text(b)) << line;
      // The prefix shows that decoding appends and does not overwrite.
      buf_assign_cstr(b, "pre");
      ASSERT_NE(nullptr, base64_decode_append(b, want.data(), want.size(), cs)) << line;
      EXPECT_EQ("pre" + bytes, text(b)) << line;
      buf_assign(b, "", 0);
      ASSERT_NE(nullptr, base64_decode_append(b, raw.data(), raw.size(), cs)) << line;
      EXPECT_EQ(bytes, text(b)) << line;
      buf_delete(b);
    }
    ++rows;
  }
  // Without a minimum, a data file holding just comments would pass with nothing compared.
  EXPECT_GE(rows, 50);
}

TEST(HttpdDigest, Base64FillAndHostileCases) {
  // Leftover bits must be zero: "YQ" is 011000 010000, which is 'a' and four zero bits, while 'R'
  // is 010001 and leaves a one, so "YR==" is refused. "YWJ=" fails likewise on its last two bits,
  // and a single "Y" has too few bits for a byte. Blanks and line ends are skipped, and text after
  // the fill is ignored.
  struct { const char* in; int cs; const char* want; } cases[] = {
      {"YQ==", BASE64_STANDARD, "a"}, {"YR==", BASE64_STANDARD, nullptr},
      {"Y===", BASE64_STANDARD, nullptr}, {"YQ", BASE64_STANDARD, "a"},
      {"YW Jj\r\nZA==", BASE64_STANDARD, "abcd"}, {"YW*Jj", BASE64_STANDARD, nullptr},
      {"*", BASE64_STANDARD, nullptr}, {"YQ==", BASE64_URL, nullptr},
      {"YQ..", BASE64_STANDARD, nullptr}, {"YQ..", BASE64_URL, "a"},
      {"-_-_", BASE64_STANDARD, nullptr}, {"+/+/", BASE64_URL, nullptr},
      {"-_-_", BASE64_URL, "\xfb\xff\xbf"}, {"YWI=", BASE64_STANDARD, "ab"},
      {"YWJ=", BASE64_STANDARD, nullptr}, {"Y", BASE64_STANDARD, nullptr},
      {"YWJj\xc3\xa9", BASE64_STANDARD, nullptr}, {"YQ==trailing", BASE64_STANDARD, "a"},
      {"=", BASE64_STANDARD, nullptr}, {"", BASE64_STANDARD, ""}, {"YQ==", 2, nullptr},
  };
  // after a short text, and after one that fills its buffer to the last byte, so that only
  // the room the decoder prepares holds what it writes (an unpadded end included)
  for (const size_t before : {1, 127}) {
    for (auto& c : cases) {
      buffer* b = buf_new();
      const std::string start(before, 'x');
      // For 127 the text arrives as 63 and then 64 characters, after which used equals size, as
      // asserted below.
      buf_assign(b, start.data(), 63 < before ? 63 : before);
      if (before > 63) buf_append(b, start.data(), before - 63);
      if (before == 127) ASSERT_EQ(b->used, b->size);
      unsigned char* p = base64_decode_append(b, c.in, strlen(c.in), c.cs);
      if (c.want) {
        ASSERT_NE(nullptr, p) << c.in << " after " << before;
        EXPECT_EQ(start + c.want, text(b)) << c.in << " after " << before;
      } else {
        // A refused input must leave the buffer's text as it was, even when valid characters came
        // before the bad one, as in "YW*Jj".
        EXPECT_EQ(nullptr, p) << c.in << " after " << before;
        EXPECT_EQ(start, text(b)) << c.in << " after " << before;
      }
      buf_delete(b);
    }
  }
  // Decoding stops at a NUL byte inside the given length.
  buffer* b = buf_new();
  // The '*' would make the decoder return null if it were read.
  ASSERT_NE(nullptr, base64_decode_append(b, "YQ\0*", 4, BASE64_STANDARD));
  EXPECT_EQ("a", text(b));
  char out[3];
  // Padded output for two bytes takes four characters and out has three. The death checks run in a
  // child process, so b and out stay usable here.
  EXPECT_DEATH(base64_encode_padded(out, sizeof out, reinterpret_cast<const unsigned char*>("ab"), 2, 0),
               "assertion failed: require_space <= out_length");
  EXPECT_DEATH(base64_encode_raw(out, 2, reinterpret_cast<const unsigned char*>("ab"), 2, 0),
               "assertion failed: require_space <= out_length");
  // Three characters fit exactly, so no NUL is written and the text must be read with its length.
  EXPECT_EQ(3u, base64_encode_raw(out, sizeof out, reinterpret_cast<const unsigned char*>("ab"), 2, 0));
  EXPECT_EQ("YWI", std::string(out, 3));
  EXPECT_DEATH(base64_encode_append(b, reinterpret_cast<const unsigned char*>("ab"), 2, 7),
               "assertion failed: 0 && \"invalid charset\"");
  buf_delete(b);
}

TEST(HttpdSplayTree, AgainstReferenceMap) {
  // A fixed seed repeats the same sequence on each run, so a failure can be reproduced.
  std::mt19937 rnd(301);
  splaytree_node* t = nullptr;
  std::map<int, void*> ref;
  for (int i = 0; i < 4000; ++i) {
    int key = static_cast<int>(rnd() % 500);
    void* data = reinterpret_cast<void*>(static_cast<intptr_t>(i + 1));
    switch (rnd() % 3) {
      case 0:
      case 1:
        t = splaytree_insert(t, key, data);
        ref.emplace(key, data);  // an existing key keeps its data in both
        // The inserted key must end up at the root, even if it was there before.
        ASSERT_EQ(key, t->key);
        EXPECT_EQ(ref[key], t->data);
        break;
      default:
        // Many of these keys are absent; deleting one must leave the size alone.
        t = splaytree_delete(t, key);
        ref.erase(key);
        break;
    }
    ASSERT_EQ(static_cast<int>(ref.size()), splaytree_size(t));
    // A full walk visits each node, so it runs on every 97th round only. The bounds -1 and 1000
    // lie outside the keys, which are 0 to 499.
    if (i % 97 == 0) {
      ASSERT_EQ(static_cast<int>(ref.size()), check_tree(t, -1, 1000));
    }
  }
  // Splaying a missing key brings up a neighbour on its search path.
  if (t) {
    t = splaytree_splay(t, 250);
    // lower_bound finds the first key not below 250. With 240 and 260 as the nearest keys, either
    // may be the new root.
    auto it = ref.lower_bound(250);
    bool neighbour = (it != ref.end() && it->first == t->key) ||
                     (it != ref.begin() && std::prev(it)->first == t->key);
    EXPECT_TRUE(neighbour) << t->key;
  }
  free_tree(t);
}

TEST(HttpdSplayTree, SmallCases) {
  EXPECT_EQ(nullptr, splaytree_splay(nullptr, 3));
  EXPECT_EQ(nullptr, splaytree_delete(nullptr, 3));
  EXPECT_EQ(0, splaytree_size(nullptr));
  int a = 1, b = 2;
  splaytree_node* t = splaytree_insert(nullptr, 10, &a);
  // The second insert of 10 keeps &a and adds no node.
  t = splaytree_insert(t, 10, &b);
  EXPECT_EQ(1, splaytree_size(t));
  EXPECT_EQ(&a, t->data);
  t = splaytree_insert(t, 5, &b);
  t = splaytree_insert(t, 20, &b);
  t = splaytree_delete(t, 7);
  EXPECT_EQ(3, splaytree_size(t));
  EXPECT_EQ(3, check_tree(t, -1, 100));
  // What is left on both sides of 10 has to be joined into one tree of 5 and 20.
  t = splaytree_delete(t, 10);
  EXPECT_EQ(2, splaytree_size(t));
  EXPECT_EQ(2, check_tree(t, -1, 100));
  free_tree(t);
}

TEST(HttpdNames, Tables) {
  EXPECT_STREQ("HTTP/1.1", http_version_name(1));
  EXPECT_EQ(0, http_version_key("HTTP/1.0"));
  EXPECT_EQ(-1, http_version_key("HTTP/2"));
  EXPECT_EQ(nullptr, http_version_name(2));
  EXPECT_EQ(0, http_method_key("GET"));
  EXPECT_EQ(-1, http_method_key("get"));
  EXPECT_EQ(37, http_method_key("VERSION-CONTROL"));
  EXPECT_STREQ("PROPFIND", http_method_name(26));
  EXPECT_EQ(nullptr, http_method_name(38));
  EXPECT_EQ(nullptr, http_method_name(-1));
  // The round trip over keys 0 to 37 shows that each name leads back to its own index.
  for (int k = 0; k < 38; ++k) EXPECT_EQ(k, http_method_key(http_method_name(k)));
  EXPECT_STREQ("Multi-status", http_status_text(207));
  EXPECT_STREQ("Service Not Available", http_status_text(503));
  EXPECT_STREQ("Insufficient Storage", http_status_text(507));
  EXPECT_EQ(nullptr, http_status_text(418));
  int known = 0;
  // Counting the whole range catches an added or lost status that the single checks above would
  // miss.
  for (int c = 100; c < 600; ++c) known += http_status_text(c) != nullptr;
  EXPECT_EQ(48, known);

  regex_keyvalue_list* l = regex_keyvalue_list_new();
  // Even this plain pattern is refused with -1, and the list still has to be freed.
  EXPECT_EQ(-1, regex_keyvalue_list_append(nullptr, l, "^/a", "/b"));
  regex_keyvalue_list_free(l);
}

TEST(HttpdNames, AddressTextCache) {
  sock_addr_cache cache = {};
  sockaddr_in a = {}, b = {};
  a.sin_family = b.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  inet_pton(AF_INET, "10.1.2.3", &b.sin_addr);
  a.sin_port = htons(1);
  const char* t1 = sock_addr_text(&cache, reinterpret_cast<sockaddr*>(&a), 100);
  EXPECT_STREQ("127.0.0.1", t1);
  a.sin_port = htons(2);  // the port does not matter
  cache.text[0] = 'X';    // a hit returns the cached text as it is
  EXPECT_STREQ("X27.0.0.1", sock_addr_text(&cache, reinterpret_cast<sockaddr*>(&a), 101));
  // A hit leaves the stored time at 100, although the lookup passed 101.
  EXPECT_EQ(100, cache.ts);
  EXPECT_STREQ("10.1.2.3", sock_addr_text(&cache, reinterpret_cast<sockaddr*>(&b), 102));
  EXPECT_STREQ("127.0.0.1", sock_addr_text(&cache, reinterpret_cast<sockaddr*>(&a), 103));
  EXPECT_EQ(103, cache.ts);
  sockaddr_in6 v6 = {};
  v6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::ffff:127.0.0.1", &v6.sin6_addr);
  EXPECT_STREQ("::ffff:127.0.0.1", sock_addr_text(&cache, reinterpret_cast<sockaddr*>(&v6), 104));
}
