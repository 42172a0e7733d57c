/*
 * Stores entries in a slot array and keeps a second array of slot numbers in key order, so that a
 * binary search finds keys while entries stay in their slots. Insertions first search for the key,
 * then either store the entry at the sorted place found or merge with or replace the one already
 * there. Slots below used are live and non-null; those from used up to size hold null or spare
 * entries left by a reset, which can be taken out for reuse. Inserting hands the entry over to the
 * array, while extracting or taking a spare hands it to the caller.
 */
#include "public/kyui/httpd/array.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace httpd {

#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/array", x, #x)

array* arr_new() {
  array* a = static_cast<array*>(calloc(1, sizeof(array)));
  force_assert(a);
  return a;
}

array* arr_copy(const array* src) {
  array* a = arr_new();
  // With no slots, calloc could return null for zero bytes and trip the assertion below.
  if (src->size == 0) return a;
  a->data = static_cast<data_value**>(calloc(src->size, sizeof(*a->data)));
  a->sorted = static_cast<size_t*>(calloc(src->size, sizeof(*a->sorted)));
  force_assert(a->data && a->sorted);
  // Walks size, not used, so spares are copied too; equal slot numbers keep the copied sorted
  // array valid.
  for (size_t i = 0; i < src->size; ++i) {
    if (src->data[i]) a->data[i] = src->data[i]->fn->copy(src->data[i]);
  }
  memcpy(a->sorted, src->sorted, src->size * sizeof(*a->sorted));
  a->used = src->used;
  a->size = src->size;
  a->unique_ndx = src->unique_ndx;
  return a;
}

void arr_free(array* a) {
  if (!a) return;
  for (size_t i = 0; i < a->size; ++i) {
    if (a->data[i]) a->data[i]->fn->free(a->data[i]);
  }
  free(a->data);
  free(a->sorted);
  free(a);
}

void arr_reset(array* a) {
  if (!a) return;
  // Entries stay in their slots as spares; sorted needs no clearing because used bounds each
  // search.
  for (size_t i = 0; i < a->used; ++i) a->data[i]->fn->reset(a->data[i]);
  a->used = 0;
  a->unique_ndx = 0;
}

// Looking up "c" among "b" and "d" probes "d", then "b", and ends with lo = 1, the place where "c"
// belongs.
long array_get_index(const array* a, const char* key, size_t klen, size_t* rndx) {
  force_assert(a->used < SIZE_MAX / 2);
  size_t lo = 0, hi = a->used;
  while (lo < hi) {
    size_t probe = lo + (hi - lo) / 2;
    const buffer* k = a->data[a->sorted[probe]]->key;
    int cmp = caseless_compare(key, klen, k->ptr ? k->ptr : "", buf_length(k));
    if (cmp == 0) {
      if (rndx) *rndx = probe;
      return static_cast<long>(a->sorted[probe]);
    }
    if (cmp < 0) hi = probe; else lo = probe + 1;
  }
  if (rndx) *rndx = lo;
  return -1;
}

data_value* arr_get(const array* a, const char* key) {
  force_assert(NULL != key);
  long ndx = array_get_index(a, key, strlen(key), NULL);
  return ndx < 0 ? NULL : a->data[ndx];
}

// Removes the entry without freeing it; the caller owns the result.
data_value* arr_extract(array* a, const char* key) {
  force_assert(NULL != key);
  size_t sndx;
  long ndx = array_get_index(a, key, strlen(key), &sndx);
  if (ndx < 0) return NULL;
  data_value* entry = a->data[ndx];
  size_t last = a->used - 1;
  // The last live entry moves into the freed slot; its sorted position follows it.
  if (static_cast<size_t>(ndx) != last) {
    a->data[ndx] = a->data[last];
    for (size_t i = 0; i < a->used; ++i) {
      if (a->sorted[i] == last) {
        a->sorted[i] = static_cast<size_t>(ndx);
        break;
      }
    }
  }
  // Closes the gap in key order. With used = 4 and slot 1 extracted, slot 3 has moved into slot 1
  // and its sorted number changed from 3 to 1 before this shift.
  memmove(a->sorted + sndx, a->sorted + sndx + 1, (last - sndx) * sizeof(*a->sorted));
  // The spare slots keep their entries; the moved-from slot is emptied.
  a->data[last] = NULL;
  a->used = last;
  return entry;
}

data_value* arr_take_unused(array* a, int type) {
  for (size_t i = a->used; i < a->size; ++i) {
    data_value* d = a->data[i];
    if (d && d->type == type) {
      // The first spare fills the hole and slot used becomes null, so the next store finds it free
      // and has no spare to discard.
      a->data[i] = a->data[a->used];
      a->data[a->used] = NULL;
      return d;
    }
  }
  return NULL;
}

namespace {

void store_at(array* a, data_value* entry, size_t sndx);

// Gives generated keys, finds the key and, when it is new, stores the entry.
// @return the slot of an existing entry with the same key, or null after storing.
data_value** insert_or_find(array* a, data_value* entry) {
  // An entry already carrying a generated key is renumbered from this array's counter.
  if (buf_is_empty(entry->key) || entry->generated_key) {
    buf_assign_int(entry->key, static_cast<int64_t>(a->unique_ndx++));
    entry->generated_key = 1;
  }
  size_t sndx;
  long ndx = array_get_index(a, entry->key->ptr, buf_length(entry->key), &sndx);
  if (ndx >= 0) return &a->data[ndx];
  store_at(a, entry, sndx);
  return NULL;
}

}  // namespace

// The caller must not change the array between the search and this call, since sndx is only
// checked against the range.
void arr_insert_at(array* a, data_value* entry, size_t sndx) {
  force_assert(sndx <= a->used && !buf_is_empty(entry->key) && !entry->generated_key);
  store_at(a, entry, sndx);
}

namespace {

void store_at(array* a, data_value* entry, size_t sndx) {
  if (a->used == a->size) {
    size_t n = a->size + 16;
    a->data = static_cast<data_value**>(realloc(a->data, n * sizeof(*a->data)));
    a->sorted = static_cast<size_t*>(realloc(a->sorted, n * sizeof(*a->sorted)));
    force_assert(a->data && a->sorted);
    for (size_t i = a->size; i < n; ++i) {
      a->data[i] = NULL;
      a->sorted[i] = 0;
    }
    a->size = n;
  }
  // A spare in the slot about to be filled is freed, or it would leak.
  if (a->data[a->used]) a->data[a->used]->fn->free(a->data[a->used]);
  a->data[a->used] = entry;
  // With sorted {1, 0}, used = 2 and sndx = 1, the result is {1, 2, 0}.
  memmove(a->sorted + sndx + 1, a->sorted + sndx, (a->used - sndx) * sizeof(*a->sorted));
  a->sorted[sndx] = a->used;
  ++a->used;
}

}  // namespace

void arr_insert(array* a, data_value* entry) {
  data_value** old = insert_or_find(a, entry);
  if (!old) return;
  // Merging relies on both entries being the same kind; the new entry is freed by it, so callers
  // must not use it afterwards.
  force_assert((*old)->type == entry->type);
  entry->fn->merge_duplicate(*old, entry);
}

void arr_replace(array* a, data_value* entry) {
  data_value** old = insert_or_find(a, entry);
  if (!old) return;
  // Reinserting the stored entry itself would free it and then keep the dangling pointer. The
  // sorted index needs no change, as slot and key order stay the same.
  force_assert(*old != entry);
  (*old)->fn->free(*old);
  *old = entry;
}

void arr_print_indent(int depth) {
  for (int i = 0; i < depth; ++i) fputs("    ", stdout);
}

size_t arr_max_key_length(const array* a) {
  size_t m = 0;
  for (size_t i = 0; i < a->used; ++i) {
    size_t n = buf_length(a->data[i]->key);
    if (n > m) m = n;
  }
  return m;
}

void arr_print(const array* a, int depth) {
  // One to five strings, counts or integers with generated keys fit on one line; one explicit key
  // or other type forces the long form.
  bool oneline = a->used >= 1 && a->used <= 5;
  for (size_t i = 0; oneline && i < a->used; ++i) {
    const data_value* d = a->data[i];
    if (!d->generated_key || (d->type != TYPE_STRING && d->type != TYPE_COUNT && d->type != TYPE_INTEGER)) {
      oneline = false;
    }
  }
  if (oneline) {
    fputs("(", stdout);
    for (size_t i = 0; i < a->used; ++i) {
      if (i) fputs(", ", stdout);
      a->data[i]->fn->print(a->data[i], depth);
    }
    fputs(")", stdout);
    return;
  }
  size_t maxlen = arr_max_key_length(a);
  fputs("(\n", stdout);
  for (size_t i = 0; i < a->used; ++i) {
    const data_value* d = a->data[i];
    arr_print_indent(depth + 1);
    if (!d->generated_key) {
      if (i && i % 5 == 0) {
        printf("# %zu\n", i);
        arr_print_indent(depth + 1);
      }
      fputc('"', stdout);
      fwrite(d->key->ptr, 1, buf_length(d->key), stdout);
      fputc('"', stdout);
      // Pads after the closing quote to align the arrows: a 4-character key gets 2 spaces when the
      // longest has 6.
      for (size_t j = buf_length(d->key); j < maxlen; ++j) fputc(' ', stdout);
      fputs(" => ", stdout);
    }
    d->fn->print(d, depth + 1);
    fputs(",\n", stdout);
  }
  if (a->used >= 2 || a->used == 0) {
    arr_print_indent(depth + 1);
    printf("# %zu\n", a->used);
  }
  arr_print_indent(depth);
  fputs(")", stdout);
}

}  // namespace httpd
