#pragma once

#include <sys/types.h>

namespace ge {

/// A growable array of plain pointers, without reference counting.
/// Allocated on the C heap by pointerArrayNew and freed by pointerArrayFree.
/// Indexes are not checked.
struct PointerArray {
  ssize_t num;
  ssize_t max;
  void** arr;
};

/// Capacity 0 gives 7. @return null when memory runs out.
PointerArray* pointerArrayNew(ssize_t capacity);
void pointerArrayFree(PointerArray** array);
void pointerArrayRemoveAll(PointerArray* array);
void pointerArrayDoubleCapacity(PointerArray* array);
void pointerArrayEnsureExtraCapacity(PointerArray* array, ssize_t extra);
/// @return the first index holding value, or -1.
ssize_t pointerArrayIndexOf(const PointerArray* array, const void* value);
bool pointerArrayContains(const PointerArray* array, const void* value);
void pointerArrayInsertAt(PointerArray* array, void* value, ssize_t index);
/// Stores at the end, then doubles the capacity once the array is full.
void pointerArrayAppend(PointerArray* array, void* value);
void pointerArrayAppendWithResize(PointerArray* array, void* value);
void pointerArrayAppendArray(PointerArray* array, const PointerArray* other);
void pointerArrayAppendArrayWithResize(PointerArray* array, const PointerArray* other);
void pointerArrayRemoveAt(PointerArray* array, ssize_t index);
void pointerArrayFastRemoveAt(PointerArray* array, ssize_t index);
void pointerArrayRemove(PointerArray* array, const void* value);
void pointerArrayRemoveArray(PointerArray* array, const PointerArray* other);
/// Removes every occurrence of every value of other, keeping the order.
void pointerArrayFullRemoveArray(PointerArray* array, const PointerArray* other);

}  // namespace ge
