#include "public/kyui/httpd/buffer.h"

#include <gtest/gtest.h>

#include <string>

using namespace httpd;

namespace {

struct Buf {
  buffer* b = buf_new();
  ~Buf() { buf_delete(b); }
  std::string str() const { return std::string(b->ptr ? b->ptr : "", buf_length(b)); }
};

}  // namespace

TEST(HttpdBuffer, EmptinessAndCapacity) {
  Buf b;
  EXPECT_TRUE(buf_is_unset(b.b));
  EXPECT_TRUE(buf_is_empty(b.b));
  buf_assign(b.b, "", 0);
  EXPECT_FALSE(buf_is_unset(b.b));
  EXPECT_TRUE(buf_is_empty(b.b));
  EXPECT_EQ(1u, b.b->used);

  std::string s63(63, 'x');
  Buf a;
  buf_assign(a.b, s63.data(), 63);
  EXPECT_EQ(128u, a.b->size);
  Buf c;
  buf_assign(c.b, s63.data(), 62);
  EXPECT_EQ(64u, c.b->size);
  buf_append(c.b, "y", 1);
  EXPECT_EQ(64u, c.b->size);
  buf_append(c.b, "z", 1);
  EXPECT_EQ(128u, c.b->size);
  EXPECT_EQ(s63.substr(0, 62) + "yz", c.str());

  std::string big(4999, 'q');
  Buf d;
  buf_assign(d.b, big.data(), big.size());
  EXPECT_GT(d.b->size, 4096u);
  buf_clear(d.b);
  EXPECT_EQ(nullptr, d.b->ptr);
  EXPECT_EQ(0u, d.b->size);
  buf_grow(d.b, 4096);
  ASSERT_EQ(4096u + 64, d.b->size);  // rounded strictly above
  buf_set_length(d.b, 4000);
  d.b->size = 4096;  // a block of exactly 4096 survives clearing
  buf_clear(d.b);
  EXPECT_NE(nullptr, d.b->ptr);
  EXPECT_EQ(0u, d.b->used);
}

TEST(HttpdBuffer, MoveSwapsStorage) {
  Buf a, b;
  buf_assign_cstr(a.b, "dest");
  buf_assign_cstr(b.b, "source");
  buf_move(a.b, b.b);
  EXPECT_EQ("source", a.str());
  EXPECT_TRUE(buf_is_unset(b.b));
  buf_move(nullptr, a.b);
  EXPECT_TRUE(buf_is_unset(a.b));
}

TEST(HttpdBuffer, NumbersAndHex) {
  struct { uint64_t v; const char* hex; } cases[] = {
      {0, "00"}, {1, "01"}, {255, "ff"}, {256, "0100"}, {4096, "1000"},
      {0xffffffffffffffffull, "ffffffffffffffff"}, {0x10000, "010000"}};
  for (auto& c : cases) {
    Buf b;
    buf_append_hex(b.b, c.v);
    EXPECT_EQ(c.hex, b.str()) << c.v;
  }
  Buf b;
  buf_assign_int(b.b, INT64_MIN);
  EXPECT_EQ("-9223372036854775808", b.str());
  buf_append_int(b.b, 0);
  EXPECT_EQ("-92233720368547758080", b.str());
  char tmp[4];
  uint_to_dec(tmp, sizeof tmp, 999);
  EXPECT_STREQ("999", tmp);
  EXPECT_DEATH(uint_to_dec(tmp, sizeof tmp, 1000), "public/kyui/httpd/buffer\\.[0-9]+: assertion failed");
  for (int c = 0; c < 256; ++c) {
    int want = std::string("0123456789").find(char(c)) != std::string::npos ? c - '0'
             : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    EXPECT_EQ(want, hex_value(c)) << c;
  }
  char hex[7];
  bytes_to_hex(hex, sizeof hex, "\x00\xab\x7f", 3);
  EXPECT_STREQ("00ab7f", hex);
  buf_assign_hex(b.b, "\xff\x10", 2);
  EXPECT_EQ("ff10", b.str());
}

TEST(HttpdBuffer, CaselessCompare) {
  struct { const char* a; const char* b; int sign; } cases[] = {
      {"abc", "ABCD", -1}, {"Host", "host", 0}, {"b", "A", 1}, {"", "", 0},
      {"", "a", -1}, {"[", "a", -1},  // '[' is below 'a' once 'A' folds
      {"Z", "[", 1}};
  for (auto& c : cases) {
    int r = caseless_compare(c.a, strlen(c.a), c.b, strlen(c.b));
    EXPECT_EQ(c.sign, (r > 0) - (r < 0)) << c.a << " vs " << c.b;
  }
  Buf b;
  buf_assign_cstr(b.b, "Content-Type");
  EXPECT_TRUE(buf_equal_caseless_cstr(b.b, "content-TYPE", 12));
  EXPECT_FALSE(buf_equal_caseless_cstr(b.b, "content-TYP", 11));
}

TEST(HttpdBuffer, SearchAndEnds) {
  Buf a, b;
  buf_assign_cstr(a.b, "index.html");
  buf_assign_cstr(b.b, ".html");
  EXPECT_TRUE(buf_ends_equal(a.b, b.b, 5));
  EXPECT_FALSE(buf_ends_equal(a.b, b.b, 6));
  EXPECT_TRUE(buf_ends_equal(a.b, b.b, 0));
  Buf unset;
  EXPECT_FALSE(buf_ends_equal(a.b, unset.b, 0));
  EXPECT_EQ(a.b->ptr + 5, buf_find(a.b, ".h", 2));
  EXPECT_EQ(nullptr, buf_find(b.b, "index.html", 10));
  EXPECT_EQ(nullptr, buf_find(unset.b, "x", 1));
  buf_to_upper(a.b);
  EXPECT_EQ("INDEX.HTML", a.str());
  buf_to_lower(a.b);
  EXPECT_EQ("index.html", a.str());
}

TEST(HttpdBuffer, EncoderModes) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += char(c);
  // Independent answer: the encoded set of each mode spelled out as a table.
  auto uri = [](int c, bool slash) {
    return c <= 0x20 || c >= 0x7f || std::string("\"#$%&'+,:;<=>?@[\\]^`{|}").find(char(c)) != std::string::npos ||
           (slash && c == '/');
  };
  auto html = [](int c, bool high) {
    return c < 0x20 || c == 0x7f || (high && c >= 0x80) || std::string("\"&'<>`").find(char(c)) != std::string::npos;
  };
  char hx[3];
  for (int mode = 0; mode <= 5; ++mode) {
    std::string want;
    for (int c = 0; c < 256; ++c) {
      snprintf(hx, sizeof hx, "%02x", c);
      bool enc = mode == 0 ? uri(c, false) : mode == 1 ? uri(c, true)
               : mode == 2 ? html(c, true) : mode == 3 ? html(c, false) : mode == 4 ? true : c == '\n';
      if (!enc) want += char(c);
      else if (mode <= 1) want += std::string("%") + hx;
      else if (mode <= 3) want += std::string("&#x") + hx + ";";
      else if (mode == 4) want += hx;
      else want += "\n\t";
    }
    Buf b;
    buf_append_cstr(b.b, "pre");
    buf_append_encoded(b.b, all.data(), all.size(), mode);
    EXPECT_EQ("pre" + want, b.str()) << "mode " << mode;
  }
  Buf b;
  buf_append_encoded(b.b, "a\nb", 3, ENCODING_HTTP_HEADER);
  EXPECT_EQ("a\n\tb", b.str());
  buf_assign(b.b, "", 0);
  buf_append_encoded(b.b, "/a b/?", 6, ENCODING_REL_URI);
  EXPECT_EQ("/a%20b/%3f", b.str());
  EXPECT_DEATH(buf_append_encoded(b.b, "x", 1, 6), "assertion failed");
}

TEST(HttpdBuffer, LogEscapeAndEnvName) {
  Buf b;
  buf_append_log_escaped(b.b, "a\"\\\t\n\r\x01\xff~", 9);
  EXPECT_EQ("a\"\\\\t\\n\\r\\x01\\xff~", b.str());
  struct { const char* name; bool prefix; const char* want; } cases[] = {
      {"user-agent", true, "HTTP_USER_AGENT"}, {"Content-type", true, "CONTENT_TYPE"},
      {"x.y9", false, "X_Y9"}, {"a\xe9", true, "HTTP_A_"}};
  for (auto& c : cases) {
    buf_assign_cstr(b.b, "old");
    buf_assign_env_name(b.b, c.name, strlen(c.name), c.prefix);
    EXPECT_EQ(c.want, b.str()) << c.name;
  }
}

TEST(HttpdBuffer, UrlAndQueryDecode) {
  struct { const char* in; bool query; const char* want; } cases[] = {
      {"a+b%20c%2", true, "a b c%2"},
      {"a+b%20c%2", false, "a+b c%2"},
      {"%00x", false, "_x"},
      {"%7f%7F%1f%20", false, "___ "},
      {"%", false, "%"},
      {"%%41", false, "%A"},
      {"%4", false, "%4"},
      {"%zz%41", false, "%zzA"},
      {"%e9%C3%A9", false, "\xe9\xc3\xa9"},
      {"plain", true, "plain"},
      {"%2B+", true, "+ "},
  };
  for (auto& c : cases) {
    Buf b;
    buf_assign_cstr(b.b, c.in);
    if (c.query) buf_query_decode(b.b); else buf_url_decode(b.b);
    EXPECT_EQ(c.want, b.str()) << c.in;
    EXPECT_EQ(b.str().size() + 1, b.b->used) << c.in;
  }
  Buf empty;
  buf_url_decode(empty.b);
  EXPECT_TRUE(buf_is_unset(empty.b));
}

TEST(HttpdBuffer, PathSimplify) {
  struct { const char* in; const char* want; } cases[] = {
      {"/a/./b/../c//d", "/a/c/d"}, {"a/b", "/a/b"}, {"   ", "/"}, {"/..", "/"},
      {"/a/b/..", "/a/"}, {"/.hidden", "/.hidden"}, {"/a..b/", "/a..b/"},
      {"  /x", "/x"}, {"/a/.", "/a/"}, {"/../../etc/passwd", "/etc/passwd"},
      {"a", "/a"}, {"/", "/"}, {"//", "/"}, {"/a//", "/a/"}, {"/a/b/../../..", "/"},
      {"..", "/"}, {"/...", "/..."}, {"/a/../b/", "/b/"}, {"/a/b/c/../../d", "/a/d"},
  };
  for (auto& c : cases) {
    Buf src, dst;
    buf_assign_cstr(src.b, c.in);
    buf_path_simplify(dst.b, src.b);
    EXPECT_EQ(c.want, dst.str()) << c.in;
    buf_path_simplify(src.b, src.b);
    EXPECT_EQ(c.want, src.str()) << "in place " << c.in;
  }
  Buf unset, dst;
  buf_path_simplify(dst.b, unset.b);
  EXPECT_TRUE(buf_is_empty(dst.b));
  EXPECT_FALSE(buf_is_unset(dst.b));
}

TEST(HttpdBuffer, Strftime) {
  struct tm tm = {};
  tm.tm_year = 126; tm.tm_mon = 11; tm.tm_mday = 16; tm.tm_hour = 1; tm.tm_min = 2; tm.tm_sec = 3;
  Buf b;
  buf_append_strftime(b.b, "%Y-%m-%d %H:%M:%S", &tm);
  EXPECT_EQ("2026-12-16 01:02:03", b.str());
  buf_append_strftime(b.b, "", &tm);
  buf_append_strftime(b.b, nullptr, &tm);
  EXPECT_EQ("2026-12-16 01:02:03", b.str());
  std::string longfmt(1000, 'x');
  Buf c;
  buf_append_strftime(c.b, longfmt.c_str(), &tm);
  EXPECT_EQ(longfmt, c.str());
  std::string toolong(5000, 'x');
  Buf d;
  buf_append_strftime(d.b, toolong.c_str(), &tm);
  EXPECT_TRUE(buf_is_empty(d.b));
}
