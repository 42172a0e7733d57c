/*
 * Tests an array that keeps entries in insertion order and finds them through a sorted index that
 * ignores case. The helpers build string entries, turn buffers into std::string and capture
 * printed output. Inserting hands an entry over to the array, so the tests free the array itself,
 * plus entries that were taken out or never accepted.
 */
#include "public/kyui/httpd/array.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>

using namespace httpd;

namespace {

data_string* str(const char* key, const char* value, bool response = false) {
  data_string* d = response ? data_response_init() : data_string_init();
  // A null key leaves the key empty, and arr_insert then generates a number as key.
  if (key) buf_assign_cstr(d->key, key);
  buf_assign_cstr(d->value, value);
  return d;
}

std::string text(const buffer* b) { return std::string(b->ptr ? b->ptr : "", buf_length(b)); }

// Captures what a print routine writes to standard output.
template <typename F>
std::string captured(F f) {
  // Text already waiting in stdio has to go to the real output before descriptor 1 is redirected,
  // or it would land in the captured text.
  fflush(stdout);
  char name[] = "/tmp/httpd_print_XXXXXX";
  int fd = mkstemp(name);
  int saved = dup(1);
  dup2(fd, 1);
  f();
  // Flushes while descriptor 1 still points to the file; after the switch back the text would go
  // to the real output.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string out;
  char buf[4096];
  // Descriptor 1 was a duplicate of fd and shared its offset, which now stands at the end of the
  // written text.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fd);
  unlink(name);
  return out;
}

}  // namespace

TEST(HttpdArray, MergesOfEveryKind) {
  array* a = arr_new();
  // Response entries merge into a further header line under the first spelling of the key, while
  // the plain strings below are joined with a comma.
  arr_insert(a, str("Content-Type", "text/html", true));
  arr_insert(a, str("content-type", "text/plain", true));
  ASSERT_EQ(1u, a->used);
  auto* ct = static_cast<data_string*>(arr_get(a, "CONTENT-TYPE"));
  ASSERT_NE(nullptr, ct);
  EXPECT_EQ("text/html\r\nContent-Type: text/plain", text(ct->value));

  arr_insert(a, str("index-file.names", "a"));
  arr_insert(a, str("INDEX-FILE.NAMES", "b"));
  EXPECT_EQ("a, b", text(static_cast<data_string*>(arr_get(a, "index-file.names"))->value));

  // An entry with an empty value takes the new text as it is, so the result is "now" and not ",
  // now".
  data_string* unset = data_string_init();
  buf_assign_cstr(unset->key, "empty");
  buf_clear(unset->value);
  arr_insert(a, unset);
  arr_insert(a, str("empty", "now"));
  EXPECT_EQ("now", text(static_cast<data_string*>(arr_get(a, "empty"))->value));

  // Counters with the same key are added up: 1 + 2 + 3 gives 6.
  for (int i = 0; i < 3; ++i) {
    data_count* c = data_count_init();
    buf_assign_cstr(c->key, "hits");
    c->count = i + 1;
    arr_insert(a, c);
  }
  EXPECT_EQ(6, static_cast<data_count*>(arr_get(a, "hits"))->count);

  // For integers, lists and the fastcgi entries below, the first one stays and the later one with
  // the same key changes nothing.
  data_integer* i1 = data_integer_init();
  buf_assign_cstr(i1->key, "port");
  i1->value = 80;
  arr_insert(a, i1);
  data_integer* i2 = data_integer_init();
  buf_assign_cstr(i2->key, "port");
  i2->value = 81;
  arr_insert(a, i2);
  EXPECT_EQ(80, static_cast<data_integer*>(arr_get(a, "port"))->value);

  data_array* l1 = data_array_init();
  buf_assign_cstr(l1->key, "list");
  arr_insert(l1->value, str(nullptr, "x"));
  arr_insert(a, l1);
  data_array* l2 = data_array_init();
  buf_assign_cstr(l2->key, "list");
  arr_insert(a, l2);
  EXPECT_EQ(1u, static_cast<data_array*>(arr_get(a, "list"))->value->used);

  data_fastcgi* f1 = data_fastcgi_init();
  buf_assign_cstr(f1->key, "b1");
  buf_assign_cstr(f1->host, "h1");
  arr_insert(a, f1);
  data_fastcgi* f2 = data_fastcgi_init();
  buf_assign_cstr(f2->key, "b1");
  buf_assign_cstr(f2->host, "h2");
  arr_insert(a, f2);
  EXPECT_EQ("h1", text(static_cast<data_fastcgi*>(arr_get(a, "b1"))->host));

  // The copy is read after the original has been freed, so it must own its entries, nested lists
  // included.
  array* copy = arr_copy(a);
  arr_free(a);
  EXPECT_EQ("a, b", text(static_cast<data_string*>(arr_get(copy, "Index-File.Names"))->value));
  EXPECT_EQ(1u, static_cast<data_array*>(arr_get(copy, "list"))->value->used);
  arr_free(copy);
}

TEST(HttpdArray, TypeMismatchAndSelfReplaceAreFatal) {
  array* a = arr_new();
  arr_insert(a, str("k", "v"));
  data_integer* i = data_integer_init();
  buf_assign_cstr(i->key, "k");
  // EXPECT_DEATH runs the statement in a child process. The array here stays unchanged and i still
  // belongs to the test, which frees it below.
  EXPECT_DEATH(arr_insert(a, i), "public/kyui/httpd/array\\.[0-9]+: assertion failed: \\(\\*old\\)->type == entry->type");
  EXPECT_DEATH(arr_replace(a, a->data[0]), "assertion failed");
  EXPECT_DEATH(arr_get(a, nullptr), "assertion failed: NULL != key");
  i->fn->free(i);
  // "K" finds the entry stored as "k" and takes its place, so the count stays at 1.
  arr_replace(a, str("K", "w"));
  ASSERT_EQ(1u, a->used);
  EXPECT_EQ("w", text(static_cast<data_string*>(arr_get(a, "k"))->value));
  arr_free(a);
}

TEST(HttpdArray, GeneratedKeysAndReuse) {
  array* a = arr_new();
  for (const char* v : {"a", "b", "c"}) arr_insert(a, str(nullptr, v));
  EXPECT_EQ("0", text(a->data[0]->key));
  EXPECT_EQ("2", text(a->data[2]->key));
  // arr_reset sets the count to 0 but keeps the entries for reuse, so the same pointer must come
  // back below.
  data_value* spare0 = a->data[0];
  arr_reset(a);
  EXPECT_EQ(0u, a->used);
  data_value* reused = arr_take_unused(a, TYPE_STRING);
  EXPECT_EQ(spare0, reused);
  // Two string entries are still spare, but a spare is given out for its own type alone.
  EXPECT_EQ(nullptr, arr_take_unused(a, TYPE_INTEGER));
  buf_assign_cstr(static_cast<data_string*>(reused)->value, "x");
  arr_insert(a, reused);  // the flag stays set, so it gets a fresh generated key
  for (const char* v : {"y", "z"}) arr_insert(a, str(nullptr, v));
  EXPECT_EQ("0", text(a->data[0]->key));
  EXPECT_EQ("1", text(a->data[1]->key));
  EXPECT_EQ("2", text(a->data[2]->key));
  EXPECT_EQ("z", text(static_cast<data_string*>(arr_get(a, "2"))->value));
  arr_free(a);
}

TEST(HttpdArray, ExtractGrowAndLookups) {
  array* a = arr_new();
  for (const char* k : {"one", "two", "three"}) arr_insert(a, str(k, k));
  // Extracting passes ownership to the caller, who has to free the entry.
  data_value* d = arr_extract(a, "ONE");
  ASSERT_NE(nullptr, d);
  d->fn->free(d);
  EXPECT_EQ(2u, a->used);
  EXPECT_NE(nullptr, arr_get(a, "two"));
  EXPECT_NE(nullptr, arr_get(a, "three"));
  EXPECT_EQ(nullptr, arr_get(a, "one"));
  EXPECT_EQ(nullptr, arr_extract(a, "one"));

  array* b = arr_new();
  char key[16];
  for (int i = 0; i < 17; ++i) {
    // The keys run from "k16" down to "k00", so each one belongs at the front of the sorted index.
    // The first 16 fit into the initial size, and the 17th doubles it to 32.
    snprintf(key, sizeof key, "k%02d", 16 - i);
    arr_insert(b, str(key, key));
    EXPECT_EQ(i < 16 ? 16u : 32u, b->size);
  }
  for (int i = 0; i <= 16; ++i) {
    snprintf(key, sizeof key, "K%02d", i);
    size_t pos = 99;
    long slot = array_get_index(b, key, 3, &pos);
    ASSERT_GE(slot, 0) << key;
    EXPECT_EQ(static_cast<size_t>(i), pos) << key;  // sorted position follows key order
  }
  size_t pos = 99;
  // A failed look-up returns -1 but still sets pos to the place where the key would be inserted.
  EXPECT_EQ(-1, array_get_index(b, "k005", 4, &pos));
  EXPECT_EQ(1u, pos);  // after "k00", before "k01"
  arr_free(a);
  arr_free(b);
}

TEST(HttpdArray, Printing) {
  array* a = arr_new();
  for (const char* v : {"a", "b", "c"}) arr_insert(a, str(nullptr, v));
  // With generated keys alone, the list prints on one line and without keys.
  EXPECT_EQ("(\"a\", \"b\", \"c\")", captured([&] { arr_print(a, 0); }));
  arr_free(a);

  array* m = arr_new();
  arr_insert(m, str("key", "say \"hi\""));
  data_integer* n = data_integer_init();
  buf_assign_cstr(n->key, "longer");
  n->value = -3;
  arr_insert(m, n);
  // The shorter key is padded so that the arrows line up, quotes in values are escaped, and the
  // last comment gives the number of entries.
  EXPECT_EQ("(\n    \"key\"    => \"say \\\"hi\\\"\",\n    \"longer\" => -3,\n    # 2\n)",
            captured([&] { arr_print(m, 0); }));
  arr_free(m);

  array* e = arr_new();
  // Each level of depth adds four blanks: at depth 1 the content starts at 8 and the closing
  // bracket at 4.
  EXPECT_EQ("(\n        # 0\n    )", captured([&] { arr_print(e, 1); }));
  arr_free(e);

  array* six = arr_new();
  for (const char* k : {"a", "b", "c", "d", "e", "f"}) arr_insert(six, str(k, k));
  std::string out = captured([&] { arr_print(six, 0); });
  // A count is printed after the fifth entry and again at the end, here 5 and 6.
  EXPECT_NE(std::string::npos, out.find("    # 5\n    \"f\" => \"f\",\n    # 6\n)")) << out;
  arr_free(six);
}

// An entry stored at the place a failed look-up gave: over growth and over spare entries
// taken back after a reset, every key is found again at its sorted place, and insertion
// order stays.
TEST(HttpdArray, InsertAtTheLookedUpPlace) {
  array* a = arr_new();
  char key[16];
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 17; ++i) {
      // 7 and 17 have no common factor, so the 17 steps give each number from 0 to 16 once, out of
      // sorted order: 0, 7, 14, 4 and so on.
      snprintf(key, sizeof key, "H%02d", (i * 7) % 17);
      size_t sndx = 99;
      ASSERT_EQ(-1, array_get_index(a, key, 3, &sndx)) << key;
      data_string* d = static_cast<data_string*>(arr_take_unused(a, TYPE_STRING));
      if (pass == 0) ASSERT_EQ(nullptr, d);
      if (pass == 1) ASSERT_NE(nullptr, d);  // the reset kept it
      if (!d) d = data_response_init();
      buf_assign_cstr(d->key, key);
      buf_assign_cstr(d->value, key);
      arr_insert_at(a, d, sndx);
    }
    ASSERT_EQ(17u, a->used);
    for (int i = 0; i < 17; ++i) {
      snprintf(key, sizeof key, "h%02d", i);
      size_t pos = 99;
      const long slot = array_get_index(a, key, 3, &pos);
      ASSERT_GE(slot, 0) << key;
      EXPECT_EQ(static_cast<size_t>(i), pos) << key;
      // The slot is the step at which the key was stored. For "h05" it is 25 % 17 = 8, and step 8
      // made the key 56 % 17 = 5.
      EXPECT_EQ(static_cast<long>((i * 5) % 17), slot) << key;  // 7 * 5 = 1 (mod 17)
    }
    // The second pass starts with the grown array and its 17 spare entries, so it tests reuse
    // instead of growth.
    arr_reset(a);
  }
  arr_free(a);
}
