#pragma once
#include <cstdint>
#include <string>

#include "engine/base/Clonable.h"
#include "engine/base/Ref.h"

namespace ge {
class __Array;
class __String;
class DataVisitor;
}  // namespace ge

namespace KyUI {

struct KyDictElement;

/// Reference-counted dictionary of Ref objects under string keys or integer keys (one kind
/// per dictionary, fixed by the first insertion), built from property lists with every
/// leaf kept as a string object. Each element holds one retain on its object.
/// Not locked: one thread at a time.
class KyDictionary : public ge::Ref, public ge::Clonable {
 public:
  /// String keys keep at most this many characters (their last ones).
  static constexpr size_t kMaxKeyLength = 255;

  KyDictionary();
  ~KyDictionary() override;

  static KyDictionary* create();
  /// The source's clone (autoreleased).
  static KyDictionary* createWithDictionary(KyDictionary* source);
  /// A property-list file converted; owned by the caller (not autoreleased), so a worker
  /// thread may build it. An unreadable file gives an empty dictionary.
  static KyDictionary* createWithContentsOfFileThreadSafe(const char* path);
  static KyDictionary* createWithContentsOfFile(const char* path);
  /// Property-list text held in memory (autoreleased).
  static KyDictionary* createWithContentsOfData(const std::string& text);
  bool init() { return true; }

  /// The stored object, or null.
  ge::Ref* objectForKey(const std::string& key);
  ge::Ref* objectForKey(intptr_t key);
  /// The stored string object, or a new autoreleased empty one.
  ge::__String* valueForKey(const std::string& key);
  ge::__String* valueForKey(intptr_t key);
  int count() const;
  /// New __String or __Integer keys in insertion order (autoreleased); null when empty.
  ge::__Array* allKeys();
  /// Keys whose object is exactly `object`; null when the dictionary is empty.
  ge::__Array* allKeysForObject(ge::Ref* object);
  /// The object under a random key; null when empty.
  ge::Ref* randomObject();

  /// Stores the object (retained) under the key, replacing another object there. A null
  /// object, or a key of the other kind than the dictionary's, is ignored.
  void setObject(ge::Ref* object, const std::string& key);
  void setObject(ge::Ref* object, intptr_t key);
  void removeObjectForKey(const std::string& key);
  void removeObjectForKey(intptr_t key);
  /// removeObjectForKey for every __String of the array.
  void removeObjectsForKeys(ge::__Array* keys);
  void removeAllObjects();

  /// Writes the string-keyed elements as a property list (see the .cpp for the types).
  bool writeToFile(const char* path);
  /// Does nothing.
  virtual void acceptVisitor(ge::DataVisitor& visitor) { (void)visitor; }
  /// A new autoreleased dictionary of clones of every clonable object, same keys.
  KyDictionary* clone() const override;

 private:
  enum class KeyType { None, String, Integer };

  KyDictElement* find(const std::string& key) const;
  KyDictElement* find(intptr_t key) const;
  void insert(KyDictElement* element, ge::Ref* object);
  void remove(KyDictElement* element);

  KyDictElement* elements_ = nullptr;  // uthash table head
  KeyType keyType_ = KeyType::None;
};

}  // namespace KyUI
