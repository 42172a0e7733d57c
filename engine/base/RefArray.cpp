/*
 * Keeps Ref pointers in a C heap block where each stored object accounts for one reference:
 * storing retains, and removing releases unless the caller asks to keep the reference. Unlike
 * pointerArrayAppend, the plain append never grows the block, so callers make room first or use
 * the WithResize variants. Releasing can delete an object and run its destructor, which may reach
 * back into the array, so removals generally update the slots and num before they release.
 */
#include "engine/base/RefArray.h"

#include <cstdlib>
#include <cstring>

#include "engine/base/Ref.h"

namespace ge {

namespace {
constexpr ssize_t kDefaultCapacity = 7;

// Reallocates the slot block; the array is left as it was when that fails.
bool resize(RefArray* array, ssize_t capacity) {
  void* slots = std::realloc(array->arr, static_cast<size_t>(capacity) * sizeof(Ref*));
  if (!slots) return false;
  array->arr = static_cast<Ref**>(slots);
  array->max = capacity;
  return true;
}
}  // namespace

RefArray* refArrayNew(ssize_t capacity) {
  if (capacity <= 0) capacity = kDefaultCapacity;
  auto* array = static_cast<RefArray*>(std::malloc(sizeof(RefArray)));
  if (!array) return nullptr;
  array->num = 0;
  array->max = capacity;
  array->arr = static_cast<Ref**>(std::calloc(static_cast<size_t>(capacity), sizeof(Ref*)));
  if (!array->arr) {
    std::free(array);
    return nullptr;
  }
  return array;
}

void refArrayFree(RefArray** array) {
  if (!array || !*array) return;
  refArrayRemoveAll(*array);
  std::free((*array)->arr);
  std::free(*array);
  *array = nullptr;
}

void refArrayDoubleCapacity(RefArray* array) { resize(array, array->max * 2); }

// Doubles the capacity until the extra entries fit; with max 7, num 6 and extra 3, 9 slots are
// needed and max becomes 14. Nothing is reallocated when the room is already there.
void refArrayEnsureExtraCapacity(RefArray* array, ssize_t extra) {
  ssize_t capacity = array->max > 0 ? array->max : 1;
  while (capacity < array->num + extra) capacity *= 2;
  if (capacity != array->max) resize(array, capacity);
}

// Cuts the capacity to num but never below 1, as a realloc to size 0 may free the block: max 14
// with num 5 becomes 5, and with num 0 becomes 1. An empty array already at 1 is left alone.
void refArrayShrink(RefArray* array) {
  if (array->num < array->max && !(array->max == 1 && array->num == 0))
    resize(array, array->num > 0 ? array->num : 1);
}

ssize_t refArrayIndexOf(const RefArray* array, const Ref* object) {
  for (ssize_t i = 0; i < array->num; ++i)
    if (array->arr[i] == object) return i;
  return -1;
}

bool refArrayContains(const RefArray* array, const Ref* object) {
  return refArrayIndexOf(array, object) != -1;
}

void refArrayAppend(RefArray* array, Ref* object) {
  object->retain();
  array->arr[array->num++] = object;
}

void refArrayAppendWithResize(RefArray* array, Ref* object) {
  refArrayEnsureExtraCapacity(array, 1);
  refArrayAppend(array, object);
}

void refArrayAppendArray(RefArray* array, const RefArray* other) {
  const ssize_t n = other->num;  // other may be array itself
  for (ssize_t i = 0; i < n; ++i) refArrayAppend(array, other->arr[i]);
}

void refArrayAppendArrayWithResize(RefArray* array, const RefArray* other) {
  refArrayEnsureExtraCapacity(array, other->num);
  refArrayAppendArray(array, other);
}

void refArrayInsertAt(RefArray* array, Ref* object, ssize_t index) {
  refArrayEnsureExtraCapacity(array, 1);
  // Inserting at index 1 of 3 moves 2 entries up one slot; memmove is needed because source and
  // target overlap. At index num nothing moves.
  const ssize_t behind = array->num - index;
  if (behind > 0)
    std::memmove(&array->arr[index + 1], &array->arr[index],
                 static_cast<size_t>(behind) * sizeof(Ref*));
  object->retain();
  array->arr[index] = object;
  ++array->num;
}

// Both objects stay in the array, so no counts change.
void refArraySwap(RefArray* array, ssize_t a, ssize_t b) {
  Ref* t = array->arr[a];
  array->arr[a] = array->arr[b];
  array->arr[b] = t;
}

// With releaseObject false, the array's reference is not dropped and passes to the caller, who
// must release it later.
void refArrayRemoveAt(RefArray* array, ssize_t index, bool releaseObject) {
  Ref* object = array->arr[index];
  --array->num;
  const ssize_t behind = array->num - index;
  if (behind > 0)
    std::memmove(&array->arr[index], &array->arr[index + 1],
                 static_cast<size_t>(behind) * sizeof(Ref*));
  // Released once the slot is gone, so a destructor sees a consistent array.
  if (releaseObject && object) object->release();
}

void refArrayFastRemoveAt(RefArray* array, ssize_t index) {
  Ref* object = array->arr[index];
  const ssize_t last = --array->num;
  // The last entry takes the freed slot along with its reference, so no retain is needed; the
  // order changes. For the last index this copies the entry onto itself.
  array->arr[index] = array->arr[last];
  if (object) object->release();
}

void refArrayFastRemove(RefArray* array, Ref* object) {
  ssize_t index = refArrayIndexOf(array, object);
  if (index != -1) refArrayFastRemoveAt(array, index);
}

void refArrayRemove(RefArray* array, Ref* object, bool releaseObject) {
  ssize_t index = refArrayIndexOf(array, object);
  if (index != -1) refArrayRemoveAt(array, index, releaseObject);
}

// Removes one occurrence for each entry of other, so an object stored twice but listed once stays
// in the array once.
void refArrayRemoveArray(RefArray* array, const RefArray* other) {
  for (ssize_t i = 0; i < other->num; ++i) refArrayRemove(array, other->arr[i], true);
}

// Packs the survivors in place and sets the removed objects aside, releasing them only after num
// is final, so their destructors see a complete array. [a, b, a, c] without [a] leaves [b, c] and
// releases a twice.
void refArrayFullRemoveArray(RefArray* array, const RefArray* other) {
  ssize_t kept = 0;
  const ssize_t n = array->num;
  Ref** removed = nullptr;
  ssize_t removedCount = 0;
  for (ssize_t i = 0; i < n; ++i) {
    Ref* object = array->arr[i];
    if (refArrayContains(other, object)) {
      // Allocated at the first match, with n slots for the case that every entry goes. If the
      // allocation fails, the object is released on the spot.
      if (!removed) removed = static_cast<Ref**>(std::malloc(static_cast<size_t>(n) * sizeof(Ref*)));
      if (removed) {
        removed[removedCount++] = object;
      } else {
        object->release();
      }
    } else {
      array->arr[kept++] = object;
    }
  }
  array->num = kept;
  for (ssize_t i = 0; i < removedCount; ++i) removed[i]->release();
  std::free(removed);
}

void refArrayRemoveAll(RefArray* array) {
  // num drops before each release, so a destructor no longer finds its object in the array. Since
  // num is read again every round, objects appended by a destructor are released too.
  while (array->num > 0) {
    Ref* object = array->arr[--array->num];
    if (object) object->release();
  }
}

}  // namespace ge
