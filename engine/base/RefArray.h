#pragma once

#include <sys/types.h>

namespace ge {

class Ref;

/// A growable array of Ref pointers that retains what it holds. Allocated on
/// the C heap by refArrayNew and freed by refArrayFree. Indexes are not
/// checked: callers pass 0 <= index < num (num for insertion).
struct RefArray {
  ssize_t num;
  ssize_t max;
  Ref** arr;
};

/// Capacity 0 gives 7. @return null when memory runs out.
RefArray* refArrayNew(ssize_t capacity);
/// Releases every object, frees the array and sets *array to null.
void refArrayFree(RefArray** array);
void refArrayDoubleCapacity(RefArray* array);
void refArrayEnsureExtraCapacity(RefArray* array, ssize_t extra);
void refArrayShrink(RefArray* array);
/// @return the first index holding object, or -1.
ssize_t refArrayIndexOf(const RefArray* array, const Ref* object);
bool refArrayContains(const RefArray* array, const Ref* object);
/// Retains and stores at the end; the caller makes room first.
void refArrayAppend(RefArray* array, Ref* object);
void refArrayAppendWithResize(RefArray* array, Ref* object);
void refArrayAppendArray(RefArray* array, const RefArray* other);
void refArrayAppendArrayWithResize(RefArray* array, const RefArray* other);
void refArrayInsertAt(RefArray* array, Ref* object, ssize_t index);
void refArraySwap(RefArray* array, ssize_t a, ssize_t b);
void refArrayRemoveAt(RefArray* array, ssize_t index, bool releaseObject);
/// Releases the object at index and moves the last object into its slot.
void refArrayFastRemoveAt(RefArray* array, ssize_t index);
void refArrayFastRemove(RefArray* array, Ref* object);
void refArrayRemove(RefArray* array, Ref* object, bool releaseObject);
void refArrayRemoveArray(RefArray* array, const RefArray* other);
/// Removes every slot whose object is in other, releasing each, keeping order.
void refArrayFullRemoveArray(RefArray* array, const RefArray* other);
/// Releases the objects from the last to the first; the capacity stays.
void refArrayRemoveAll(RefArray* array);

}  // namespace ge
