/*
 * Builds a growable array of retained Ref objects on the RefArray functions, which manage the
 * storage behind data. The basic create functions construct an empty object, run an init function
 * and autorelease the result; a failed init releases the half-built array and gives null. Storage
 * comes from initWithCapacity, which the other init functions call, so an init must succeed before
 * elements are touched: accessors and mutators read data without a null test. clone and
 * createWithArray duplicate the elements, while initWithArray and addObjectsFromArray share them.
 */
#include "engine/base/__Array.h"

#include <cstdarg>
#include <cstdlib>
#include <new>

#include "engine/base/Value.h"
#include "engine/base/__String.h"
#include "engine/base/FileSource.h"

namespace ge {

namespace {
constexpr ssize_t kDefaultCapacity = 7;
}  // namespace

__Array* __Array::create() { return createWithCapacity(kDefaultCapacity); }

__Array* __Array::createWithCapacity(ssize_t capacity) {
  auto* array = new (std::nothrow) __Array();
  if (!array) return nullptr;
  if (!array->initWithCapacity(capacity)) {
    array->release();
    return nullptr;
  }
  array->autorelease();
  return array;
}

__Array* __Array::createWithObject(Ref* object) {
  auto* array = new (std::nothrow) __Array();
  if (!array) return nullptr;
  if (!array->initWithObject(object)) {
    array->release();
    return nullptr;
  }
  array->autorelease();
  return array;
}

__Array* __Array::createWithObjects(Ref* object, ...) {
  if (!object) return nullptr;
  __Array* array = create();
  if (!array) return nullptr;
  array->addObject(object);
  va_list args;
  va_start(args, object);
  // The arguments carry no count, so the list must end with a null pointer; without one the loop
  // reads past the last argument.
  for (Ref* next = va_arg(args, Ref*); next; next = va_arg(args, Ref*)) array->addObject(next);
  va_end(args);
  return array;
}

__Array* __Array::createWithArray(__Array* other) { return other->clone(); }

__Array* __Array::createWithContentsOfFile(const std::string& fileName) {
  __Array* array = createWithContentsOfFileThreadSafe(fileName);
  if (array) array->autorelease();
  return array;
}

__Array* __Array::createWithContentsOfFileThreadSafe(const std::string& fileName) {
  const ValueVector values = fileSource().getValueVectorFromFile(fileName);
  auto* array = new (std::nothrow) __Array();
  if (!array) return nullptr;
  if (!array->initWithCapacity(static_cast<ssize_t>(values.size()))) {
    array->release();
    return nullptr;
  }
  for (const Value& value : values) {
    auto* text = new (std::nothrow) __String(value.asString());
    if (!text) {
      // Releasing the array also lets go of the texts added so far.
      array->release();
      return nullptr;
    }
    array->addObject(text);
    // The array has retained the text, so this gives up the reference from new and leaves the
    // array as its owner. Without it the text would outlive the array.
    text->release();
  }
  return array;
}

__Array::~__Array() { refArrayFree(&data); }

void __Array::acceptVisitor(DataVisitor& visitor) { visitor.visit(this); }

bool __Array::init() { return initWithCapacity(kDefaultCapacity); }

bool __Array::initWithCapacity(ssize_t capacity) {
  // Lets an array be initialised again: the former storage goes first, along with the array's hold
  // on its objects. On a first call data is still null.
  refArrayFree(&data);
  data = refArrayNew(capacity);
  return data != nullptr;
}

bool __Array::initWithObject(Ref* object) {
  if (!initWithCapacity(kDefaultCapacity)) return false;
  addObject(object);
  return true;
}

bool __Array::initWithObjects(Ref* object, ...) {
  if (!object) return false;
  if (!initWithCapacity(1)) return false;
  addObject(object);
  va_list args;
  va_start(args, object);
  for (Ref* next = va_arg(args, Ref*); next; next = va_arg(args, Ref*)) addObject(next);
  va_end(args);
  return true;
}

bool __Array::initWithArray(__Array* other) {
  // Sized for the other array's elements up front. Its objects are then shared, not cloned, so a
  // change to one shows through both arrays.
  if (!initWithCapacity(other->data->num)) return false;
  addObjectsFromArray(other);
  return true;
}

ssize_t __Array::getIndexOfObject(Ref* object) const { return refArrayIndexOf(data, object); }

Ref* __Array::getRandomObject() const {
  if (data->num == 0) return nullptr;
  double r = static_cast<double>(std::rand()) / 2147483648.0;
  // A ratio of 1 would give index num, one past the end. Otherwise the cast rounds down: with 4
  // objects, 0.75 gives index 3 and 0.2 gives index 0.
  if (r == 1.0) r = 0.0;
  return data->arr[static_cast<ssize_t>(static_cast<double>(data->num) * r)];
}

bool __Array::containsObject(Ref* object) const { return refArrayContains(data, object); }

bool __Array::isEqualToArray(__Array* other) const {
  // A longer array that starts with the same objects counts as equal.
  if (!other || other->count() < count()) return false;
  // Elements are compared by pointer, so two separate strings with equal text differ. The loop
  // bound also fits the other array, which was just found to be at least as long.
  for (ssize_t i = 0; i < data->num; ++i)
    if (data->arr[i] != other->data->arr[i]) return false;
  return true;
}

void __Array::addObject(Ref* object) { refArrayAppendWithResize(data, object); }

void __Array::addObjectsFromArray(__Array* other) {
  if (other) refArrayAppendArrayWithResize(data, other->data);
}

void __Array::insertObject(Ref* object, ssize_t index) { refArrayInsertAt(data, object, index); }

void __Array::setObject(Ref* object, ssize_t index) {
  Ref* old = data->arr[index];
  if (old == object) return;
  // The new object is retained and stored before the old one is released, because that release may
  // destroy the old object and with it the last other reference to the new one. object must not be
  // null.
  object->retain();
  data->arr[index] = object;
  if (old) old->release();
}

void __Array::removeLastObject(bool releaseObject) {
  if (data->num > 0) refArrayRemoveAt(data, data->num - 1, releaseObject);
}

void __Array::removeObject(Ref* object, bool releaseObject) {
  refArrayRemove(data, object, releaseObject);
}

void __Array::removeObjectAtIndex(ssize_t index, bool releaseObject) {
  refArrayRemoveAt(data, index, releaseObject);
}

void __Array::removeObjectsInArray(__Array* other) {
  if (other) refArrayRemoveArray(data, other->data);
}

void __Array::removeAllObjects() { refArrayRemoveAll(data); }

void __Array::fastRemoveObject(Ref* object) { refArrayFastRemove(data, object); }

void __Array::fastRemoveObjectAtIndex(ssize_t index) { refArrayFastRemoveAt(data, index); }

void __Array::exchangeObject(Ref* a, Ref* b) {
  ssize_t i = refArrayIndexOf(data, a);
  if (i == -1) return;
  ssize_t j = refArrayIndexOf(data, b);
  if (j == -1) return;
  refArraySwap(data, i, j);
}

void __Array::exchangeObjectAtIndex(ssize_t a, ssize_t b) { refArraySwap(data, a, b); }

void __Array::replaceObjectAtIndex(ssize_t index, Ref* object) {
  // Inserting first moves the old object up one place, where it is then removed: replacing index 1
  // of A, B, C with X gives A, X, B, C and then A, X, C.
  refArrayInsertAt(data, object, index);
  refArrayRemoveAt(data, index + 1, true);
}

void __Array::reverseObjects() {
  if (data->num < 2) return;
  // Swaps pairs from the ends inward; with 5 objects these are 0 and 4, then 1 and 3, and the
  // middle one stays.
  for (ssize_t i = 0; i < data->num / 2; ++i) refArraySwap(data, i, data->num - 1 - i);
}

void __Array::reduceMemoryFootprint() { refArrayShrink(data); }

__Array* __Array::clone() const {
  __Array* copy = createWithCapacity(data->num > 0 ? data->num : 1);
  if (!copy) return nullptr;
  for (ssize_t i = 0; i < data->num; ++i) {
    Ref* object = data->arr[i];
    if (!object) break;
    auto* clonable = dynamic_cast<Clonable*>(object);
    // Skipped objects leave no gap, so later clones move down: a string, a non-clonable object and
    // a string give a copy of two, with the second string at index 1.
    if (!clonable) continue;
    if (auto* cloned = dynamic_cast<Ref*>(clonable->clone())) copy->addObject(cloned);
  }
  return copy;
}

}  // namespace ge
