/*
 * Implements the dictionary as a uthash table and converts it to and from the engine's Value
 * trees. Loading recurses through convert: maps become dictionaries, vectors become arrays and
 * other values become strings; saving goes back through mapOf and valueOf. Lookups by key go
 * through the two find overloads, which give null when the key is of the other kind. Changes go
 * through insert and remove, which keep the table link and the object's reference count in step.
 */
#include "public/kyui/KyDictionary.h"

#include <uthash.h>

#include <cstring>
#include <new>

#include "engine/base/Value.h"
#include "engine/base/__Array.h"
#include "engine/base/__Numbers.h"
#include "engine/base/__String.h"
#include "engine/platform/FileUtils.h"

namespace KyUI {

// The table links elements through hh and, for string keys, keeps a pointer to strKey itself. An
// element must therefore stay at its address with its key unchanged until remove has unlinked it.
struct KyDictElement {
  char strKey[KyDictionary::kMaxKeyLength + 1];  // zero-terminated; empty for integer keys
  intptr_t intKey = 0;
  ge::Ref* object = nullptr;  // one retain
  UT_hash_handle hh;
};

namespace {

// An array made without an autorelease pool (the engine's constructor is protected).
class OwnedArray : public ge::__Array {
 public:
  OwnedArray() = default;
};

ge::Ref* convert(const ge::Value& value);

KyDictionary* dictionaryFrom(const ge::ValueMap& map) {
  auto* dict = new KyDictionary();
  for (const auto& entry : map) {
    ge::Ref* object = convert(entry.second);
    dict->setObject(object, entry.first);
    // setObject took its own retain, so this drops the reference that convert returned and leaves
    // the dictionary as the owner.
    object->release();
  }
  return dict;
}

// A new object (one reference for the caller) for a property-list value.
ge::Ref* convert(const ge::Value& value) {
  if (value.getType() == ge::Value::Type::MAP) return dictionaryFrom(value.asValueMap());
  if (value.getType() == ge::Value::Type::VECTOR) {
    auto* array = new OwnedArray();
    array->initWithCapacity(static_cast<ssize_t>(value.asValueVector().size()));
    for (const ge::Value& item : value.asValueVector()) {
      ge::Ref* object = convert(item);
      array->addObject(object);
      object->release();
    }
    return array;
  }
  if (value.getType() == ge::Value::Type::BOOLEAN) return new ge::__String(value.asBool() ? "true" : "false");
  return new ge::__String(value.asString());
}

ge::Value valueOf(ge::Ref* object);

ge::ValueMap mapOf(KyDictionary* dict) {
  ge::ValueMap map;
  ge::__Array* keys = dict->allKeys();
  for (ssize_t i = 0; keys != nullptr && i < keys->count(); ++i) {
    auto* key = dynamic_cast<ge::__String*>(keys->getObjectAtIndex(i));
    // An element stored under the empty string is left out as well. A dictionary with integer keys
    // thus gives an empty map, also when it is nested in another one.
    if (key == nullptr || key->length() == 0) continue;  // integer keys are not written
    map[key->getCString()] = valueOf(dict->objectForKey(key->getCString()));
  }
  return map;
}

// Tries the known types in turn and recurses into dictionaries and arrays. An object of another
// type, or null, becomes an empty Value, so its key is still written.
ge::Value valueOf(ge::Ref* object) {
  if (auto* s = dynamic_cast<ge::__String*>(object)) return ge::Value(s->getCString());
  if (auto* d = dynamic_cast<KyDictionary*>(object)) return ge::Value(mapOf(d));
  if (auto* a = dynamic_cast<ge::__Array*>(object)) {
    ge::ValueVector list;
    for (ssize_t i = 0; i < a->count(); ++i) list.push_back(valueOf(a->getObjectAtIndex(i)));
    return ge::Value(list);
  }
  if (auto* d = dynamic_cast<ge::__Double*>(object)) return ge::Value(d->getValue());
  if (auto* f = dynamic_cast<ge::__Float*>(object)) return ge::Value(f->getValue());
  if (auto* n = dynamic_cast<ge::__Integer*>(object)) return ge::Value(n->getValue());
  if (auto* b = dynamic_cast<ge::__Bool*>(object)) return ge::Value(b->getValue());
  return ge::Value();
}

// A string key as stored: its last kMaxKeyLength characters.
std::string storedKey(const std::string& key) {
  // A key of 300 characters is kept from index 45 on. Two long keys with the same last 255
  // characters therefore share one element, and the later setObject replaces the earlier object.
  return key.size() > KyDictionary::kMaxKeyLength
             ? key.substr(key.size() - KyDictionary::kMaxKeyLength)
             : key;
}

KyDictionary* autoreleased(KyDictionary* dict) {
  dict->autorelease();
  return dict;
}

}  // namespace

KyDictionary::KyDictionary() = default;

KyDictionary::~KyDictionary() { removeAllObjects(); }

KyDictionary* KyDictionary::create() { return autoreleased(new KyDictionary()); }

KyDictionary* KyDictionary::createWithDictionary(KyDictionary* source) {
  return source != nullptr ? source->clone() : create();
}

KyDictionary* KyDictionary::createWithContentsOfFileThreadSafe(const char* path) {
  // The conversion makes its objects with plain new and autoreleases none of them, so the result
  // comes back with one reference that the caller must release.
  return dictionaryFrom(ge::FileUtils::getInstance()->getValueMapFromFile(path != nullptr ? path : ""));
}

KyDictionary* KyDictionary::createWithContentsOfFile(const char* path) {
  return autoreleased(createWithContentsOfFileThreadSafe(path));
}

KyDictionary* KyDictionary::createWithContentsOfData(const std::string& text) {
  return autoreleased(dictionaryFrom(ge::FileUtils::getInstance()->getValueMapFromData(
      text.data(), static_cast<int>(text.size()))));
}

KyDictElement* KyDictionary::find(const std::string& key) const {
  if (keyType_ != KeyType::String || elements_ == nullptr) return nullptr;
  KyDictElement* e = nullptr;
  // Hashes the characters without the terminating zero, as insert does with strlen. A length that
  // counted the zero on one side only would make lookups miss.
  HASH_FIND(hh, elements_, key.data(), static_cast<unsigned>(key.size()), e);
  return e;
}

KyDictElement* KyDictionary::find(intptr_t key) const {
  if (keyType_ != KeyType::Integer || elements_ == nullptr) return nullptr;
  KyDictElement* e = nullptr;
  // Hashes the raw bytes of the key, so its width must equal the sizeof(intptr_t) used in insert.
  HASH_FIND(hh, elements_, &key, sizeof key, e);
  return e;
}

// The pointer is borrowed: no retain is added for the caller, who must retain the object to keep
// it past its replacement or removal here.
ge::Ref* KyDictionary::objectForKey(const std::string& key) {
  KyDictElement* e = find(key);
  return e != nullptr ? e->object : nullptr;
}

ge::Ref* KyDictionary::objectForKey(intptr_t key) {
  KyDictElement* e = find(key);
  return e != nullptr ? e->object : nullptr;
}

// An object that is not a __String counts as missing. The empty string returned then is not
// stored, so changing it leaves the dictionary as it was.
ge::__String* KyDictionary::valueForKey(const std::string& key) {
  if (auto* s = dynamic_cast<ge::__String*>(objectForKey(key))) return s;
  return ge::__String::create("");
}

ge::__String* KyDictionary::valueForKey(intptr_t key) {
  if (auto* s = dynamic_cast<ge::__String*>(objectForKey(key))) return s;
  return ge::__String::create("");
}

int KyDictionary::count() const { return static_cast<int>(HASH_COUNT(elements_)); }

ge::__Array* KyDictionary::allKeys() {
  const int n = count();
  if (n == 0) return nullptr;
  ge::__Array* keys = ge::__Array::createWithCapacity(n);
  // uthash links elements through hh.next in the order they were added, which gives the keys their
  // order. The array is a snapshot, so the caller may remove elements while walking it.
  for (KyDictElement* e = elements_; e != nullptr; e = static_cast<KyDictElement*>(e->hh.next)) {
    if (keyType_ == KeyType::String)
      keys->addObject(ge::__String::create(e->strKey));
    else
      keys->addObject(ge::__Integer::create(static_cast<int>(e->intKey)));
  }
  return keys;
}

// Compares addresses, not contents. When the dictionary has elements but none holds the object,
// the result is an empty array rather than null.
ge::__Array* KyDictionary::allKeysForObject(ge::Ref* object) {
  if (count() == 0) return nullptr;
  ge::__Array* keys = ge::__Array::create();
  for (KyDictElement* e = elements_; e != nullptr; e = static_cast<KyDictElement*>(e->hh.next)) {
    if (e->object != object) continue;
    if (keyType_ == KeyType::String)
      keys->addObject(ge::__String::create(e->strKey));
    else
      keys->addObject(ge::__Integer::create(static_cast<int>(e->intKey)));
  }
  return keys;
}

ge::Ref* KyDictionary::randomObject() {
  ge::__Array* keys = allKeys();
  if (keys == nullptr) return nullptr;
  ge::Ref* key = keys->getRandomObject();
  if (auto* s = dynamic_cast<ge::__String*>(key)) return objectForKey(s->getCString());
  if (auto* n = dynamic_cast<ge::__Integer*>(key)) return objectForKey(static_cast<intptr_t>(n->getValue()));
  return nullptr;
}

// The caller must have set keyType_, filled the matching key field and removed an element with the
// same key, because uthash does not look for duplicates when adding. Takes the element's own
// retain on the object.
void KyDictionary::insert(KyDictElement* element, ge::Ref* object) {
  object->retain();
  element->object = object;
  if (keyType_ == KeyType::String) {
    HASH_ADD_KEYPTR(hh, elements_, element->strKey,
                    static_cast<unsigned>(std::strlen(element->strKey)), element);
  } else {
    HASH_ADD(hh, elements_, intKey, sizeof(intptr_t), element);
  }
}

void KyDictionary::remove(KyDictElement* element) {
  HASH_DEL(elements_, element);
  ge::Ref* object = element->object;
  delete element;
  // Comes last because it may run the object's destructor; by then the element is out of the table
  // and freed, so code called from there no longer finds it.
  object->release();
}

void KyDictionary::setObject(ge::Ref* object, const std::string& key) {
  if (object == nullptr || keyType_ == KeyType::Integer) return;
  // Must precede insert, which picks the key field by it. It is not reset when elements are
  // removed, so a dictionary emptied by removeAllObjects still refuses the other kind of key.
  keyType_ = KeyType::String;
  const std::string stored = storedKey(key);
  KyDictElement* old = find(stored);
  if (old != nullptr && old->object == object) return;
  object->retain();  // keeps it alive if the old element held the last other reference
  // Replacing is a removal and a new insertion, so the key moves to the end of the order that
  // allKeys reports. Storing the same object again returned above and keeps its place.
  if (old != nullptr) remove(old);
  auto* e = new KyDictElement();
  std::memcpy(e->strKey, stored.c_str(), stored.size() + 1);
  insert(e, object);
  // Gives back the temporary retain; the one taken in insert remains.
  object->release();
}

void KyDictionary::setObject(ge::Ref* object, intptr_t key) {
  if (object == nullptr || keyType_ == KeyType::String) return;
  keyType_ = KeyType::Integer;
  KyDictElement* old = find(key);
  if (old != nullptr && old->object == object) return;
  // Guards the object while remove runs, as in the string overload.
  object->retain();
  if (old != nullptr) remove(old);
  auto* e = new KyDictElement();
  e->strKey[0] = '\0';
  e->intKey = key;
  insert(e, object);
  object->release();
}

void KyDictionary::removeObjectForKey(const std::string& key) {
  if (KyDictElement* e = find(key)) remove(e);
}

void KyDictionary::removeObjectForKey(intptr_t key) {
  if (KyDictElement* e = find(key)) remove(e);
}

void KyDictionary::removeObjectsForKeys(ge::__Array* keys) {
  for (ssize_t i = 0; keys != nullptr && i < keys->count(); ++i)
    if (auto* s = dynamic_cast<ge::__String*>(keys->getObjectAtIndex(i))) removeObjectForKey(s->getCString());
}

void KyDictionary::removeAllObjects() {
  KyDictElement* e;
  KyDictElement* tmp;
  // HASH_ITER reads the next element into tmp before the body runs, so remove can delete e; a
  // plain walk along hh.next would read freed memory.
  HASH_ITER(hh, elements_, e, tmp) { remove(e); }
}

bool KyDictionary::writeToFile(const char* path) {
  return ge::FileUtils::getInstance()->writeToFile(mapOf(this), path != nullptr ? path : "");
}

// Nested dictionaries are cloned through this same method. Elements whose object cannot be cloned
// are dropped, so the copy may be smaller. The copy of an empty dictionary has no key kind yet and
// accepts either.
KyDictionary* KyDictionary::clone() const {
  KyDictionary* copy = create();
  for (KyDictElement* e = elements_; e != nullptr; e = static_cast<KyDictElement*>(e->hh.next)) {
    auto* clonable = dynamic_cast<ge::Clonable*>(e->object);
    auto* cloned = clonable != nullptr ? dynamic_cast<ge::Ref*>(clonable->clone()) : nullptr;
    if (cloned == nullptr) continue;
    if (keyType_ == KeyType::String)
      copy->setObject(cloned, e->strKey);
    else
      copy->setObject(cloned, e->intKey);
  }
  return copy;
}

}  // namespace KyUI
