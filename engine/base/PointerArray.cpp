/*
 * Keeps plain pointers in a C heap block that grows by reallocation and never touches what they
 * point to. Appending stores first and grows afterwards, so it relies on a free slot being there
 * on entry; the WithResize variants make that room beforehand. Removal closes the gap by shifting
 * the tail, or by moving the last entry when order does not matter, and leaves the capacity alone.
 */
#include "engine/base/PointerArray.h"

#include <cstdlib>
#include <cstring>

namespace ge {

namespace {
constexpr ssize_t kDefaultCapacity = 7;

// When realloc fails the old block is still valid, so arr and max are changed only after success.
bool resize(PointerArray* array, ssize_t capacity) {
  void* slots = std::realloc(array->arr, static_cast<size_t>(capacity) * sizeof(void*));
  if (!slots) return false;
  array->arr = static_cast<void**>(slots);
  array->max = capacity;
  return true;
}
}  // namespace

PointerArray* pointerArrayNew(ssize_t capacity) {
  if (capacity <= 0) capacity = kDefaultCapacity;
  auto* array = static_cast<PointerArray*>(std::malloc(sizeof(PointerArray)));
  if (!array) return nullptr;
  array->num = 0;
  array->max = capacity;
  array->arr = static_cast<void**>(std::malloc(static_cast<size_t>(capacity) * sizeof(void*)));
  if (!array->arr) {
    std::free(array);
    return nullptr;
  }
  return array;
}

void pointerArrayFree(PointerArray** array) {
  if (!array || !*array) return;
  std::free((*array)->arr);
  std::free(*array);
  *array = nullptr;
}

void pointerArrayRemoveAll(PointerArray* array) { array->num = 0; }

void pointerArrayDoubleCapacity(PointerArray* array) { resize(array, array->max * 2); }

// Doubles from the current capacity until the extra entries fit: with max 7, num 7 and extra 10,
// it goes 7, 14, 28, since 17 slots are needed.
void pointerArrayEnsureExtraCapacity(PointerArray* array, ssize_t extra) {
  ssize_t capacity = array->max > 0 ? array->max : 1;
  while (capacity < array->num + extra) capacity *= 2;
  if (capacity != array->max) resize(array, capacity);
}

ssize_t pointerArrayIndexOf(const PointerArray* array, const void* value) {
  for (ssize_t i = 0; i < array->num; ++i)
    if (array->arr[i] == value) return i;
  return -1;
}

bool pointerArrayContains(const PointerArray* array, const void* value) {
  return pointerArrayIndexOf(array, value) != -1;
}

// Keeps a spare slot after the insertion, as pointerArrayAppend needs one: with max 7 and num 6,
// it grows to 14 before storing the seventh entry. If that growth fails, nothing is inserted. An
// index equal to num stores at the end without moving anything.
void pointerArrayInsertAt(PointerArray* array, void* value, ssize_t index) {
  // Grows also when the array is already full (after an append without room).
  if (array->num + 1 >= array->max && !resize(array, 2 * (array->num + 1))) return;
  const ssize_t behind = array->num - index;
  if (behind > 0)
    std::memmove(&array->arr[index + 1], &array->arr[index],
                 static_cast<size_t>(behind) * sizeof(void*));
  array->arr[index] = value;
  ++array->num;
}

void pointerArrayAppend(PointerArray* array, void* value) {
  array->arr[array->num++] = value;
  if (array->num >= array->max) pointerArrayDoubleCapacity(array);
}

void pointerArrayAppendWithResize(PointerArray* array, void* value) {
  pointerArrayEnsureExtraCapacity(array, 1);
  pointerArrayAppend(array, value);
}

void pointerArrayAppendArray(PointerArray* array, const PointerArray* other) {
  // The count is fixed first because other may be array itself, whose num rises with each append.
  // other->arr is read anew each time, since an append may move the block.
  const ssize_t n = other->num;
  for (ssize_t i = 0; i < n; ++i) pointerArrayAppend(array, other->arr[i]);
}

void pointerArrayAppendArrayWithResize(PointerArray* array, const PointerArray* other) {
  pointerArrayEnsureExtraCapacity(array, other->num);
  pointerArrayAppendArray(array, other);
}

void pointerArrayRemoveAt(PointerArray* array, ssize_t index) {
  // With num already lowered, behind counts the entries after index: removing index 1 of 5 gives
  // num 4 and moves 3 entries.
  --array->num;
  const ssize_t behind = array->num - index;
  if (behind > 0)
    std::memmove(&array->arr[index], &array->arr[index + 1],
                 static_cast<size_t>(behind) * sizeof(void*));
}

// Does not keep the order. When index is the last entry, it is copied onto itself and dropped by
// the lower num.
void pointerArrayFastRemoveAt(PointerArray* array, ssize_t index) {
  const ssize_t last = --array->num;
  array->arr[index] = array->arr[last];
}

void pointerArrayRemove(PointerArray* array, const void* value) {
  ssize_t index = pointerArrayIndexOf(array, value);
  if (index != -1) pointerArrayRemoveAt(array, index);
}

// Each entry of other removes one occurrence, the first, so duplicates in array can remain;
// pointerArrayFullRemoveArray removes them all.
void pointerArrayRemoveArray(PointerArray* array, const PointerArray* other) {
  for (ssize_t i = 0; i < other->num; ++i) pointerArrayRemove(array, other->arr[i]);
}

void pointerArrayFullRemoveArray(PointerArray* array, const PointerArray* other) {
  // kept never passes i, so survivors can be packed in place without overwriting unread entries:
  // [a, b, a, c] without [a] becomes [b, c].
  ssize_t kept = 0;
  for (ssize_t i = 0; i < array->num; ++i)
    if (!pointerArrayContains(other, array->arr[i])) array->arr[kept++] = array->arr[i];
  array->num = kept;
}

}  // namespace ge
