#pragma once

#include <sys/types.h>

#include <string>

#include "engine/base/Clonable.h"
#include "engine/base/DataVisitor.h"
#include "engine/base/Ref.h"
#include "engine/base/RefArray.h"

namespace ge {

/// A reference-counted array of Ref objects that retains what it holds.
/// Create functions return autoreleased arrays (null when memory runs out);
/// init functions return false on failure. Indexes are not checked.
class __Array : public Ref, public Clonable {
 public:
  static __Array* create();
  static __Array* createWithCapacity(ssize_t capacity);
  static __Array* createWithObject(Ref* object);
  /// A list of objects ended by null. @return null when the first is null.
  static __Array* createWithObjects(Ref* object, ...);
  /// The other array's clone.
  static __Array* createWithArray(__Array* other);
  /// Reads a property-list array through FileUtils and holds a __String with
  /// the text of each value. A missing or unreadable file gives an empty array.
  static __Array* createWithContentsOfFile(const std::string& fileName);
  /// As createWithContentsOfFile, but not autoreleased: the caller releases it.
  static __Array* createWithContentsOfFileThreadSafe(const std::string& fileName);

  ~__Array() override;
  /// Hands the array to the visitor's array visit.
  virtual void acceptVisitor(DataVisitor& visitor);

  bool init();
  bool initWithCapacity(ssize_t capacity);
  bool initWithObject(Ref* object);
  /// A list of objects ended by null. @return false when the first is null.
  bool initWithObjects(Ref* object, ...);
  bool initWithArray(__Array* other);

  ssize_t count() const { return data->num; }
  ssize_t capacity() const { return data->max; }
  /// @return -1 when absent.
  ssize_t getIndexOfObject(Ref* object) const;
  Ref* getObjectAtIndex(ssize_t index) const { return data->arr[index]; }
  Ref* getLastObject() const { return data->num > 0 ? data->arr[data->num - 1] : nullptr; }
  /// An object picked with the C library's rand(); null when empty.
  Ref* getRandomObject() const;
  bool containsObject(Ref* object) const;
  /// True when both hold the same objects in the same order.
  bool isEqualToArray(__Array* other) const;

  void addObject(Ref* object);
  void addObjectsFromArray(__Array* other);
  void insertObject(Ref* object, ssize_t index);
  /// Stores object at index, releasing the object that was there.
  void setObject(Ref* object, ssize_t index);
  void removeLastObject(bool releaseObject = true);
  void removeObject(Ref* object, bool releaseObject = true);
  void removeObjectAtIndex(ssize_t index, bool releaseObject = true);
  void removeObjectsInArray(__Array* other);
  void removeAllObjects();
  void fastRemoveObject(Ref* object);
  void fastRemoveObjectAtIndex(ssize_t index);
  /// Nothing unless both are present.
  void exchangeObject(Ref* a, Ref* b);
  void exchangeObjectAtIndex(ssize_t a, ssize_t b);
  void replaceObjectAtIndex(ssize_t index, Ref* object);
  void reverseObjects();
  void reduceMemoryFootprint();

  /// Clones each clonable object up to the first empty slot; others are left
  /// out. @return a new autoreleased array.
  __Array* clone() const override;

  RefArray* data = nullptr;

 protected:
  __Array() = default;
};

}  // namespace ge
