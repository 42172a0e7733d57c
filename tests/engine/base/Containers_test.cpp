/*
 * Checks that Vector and Map take one reference for each stored entry and give it back on erase,
 * replace, assignment, clear and destruction. The fixture owns three objects with one reference
 * each, and the expected counts are that one plus the entries holding the object. Containers are
 * local to the test bodies, so they are gone before TearDown expects each count to be 1 again. A
 * reference lost in a destructor therefore fails there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/Map.h"
#include "engine/base/Vector.h"
#include "tests/engine/base/LiveObject.h"

using ge::Ref;
using zxtest::LiveObject;

namespace {

class Containers : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline_ = LiveObject::live().load();
    for (auto*& o : obj_) o = new LiveObject;
  }
  void TearDown() override {
    // Checked before the releases below, since an object with one reference is destroyed by them
    // and cannot be asked any more.
    for (auto* o : obj_) EXPECT_EQ(1u, o->getReferenceCount());
    for (auto* o : obj_) o->release();
    EXPECT_EQ(baseline_, LiveObject::live().load());
  }
  // Counts in the order A, B, C: {1, 2, 1} means that just B is held once outside the fixture.
  std::vector<unsigned int> counts() const {
    std::vector<unsigned int> c;
    for (auto* o : obj_) c.push_back(o->getReferenceCount());
    return c;
  }
  // Copies bare pointers without retaining them, so comparing contents does not disturb the
  // counts.
  static std::vector<Ref*> items(const ge::Vector<Ref*>& v) {
    return std::vector<Ref*>(v.begin(), v.end());
  }

  LiveObject* obj_[3];  // A, B, C; the fixture holds one reference each
  int baseline_ = 0;
};

}  // namespace

TEST_F(Containers, VectorPushAndErase) {
  Ref* a = obj_[0];
  Ref* b = obj_[1];
  ge::Vector<Ref*> v;
  v.pushBack(a);
  v.pushBack(a);
  EXPECT_EQ(2, v.size());
  // Duplicates are retained separately: the fixture's reference plus two entries.
  EXPECT_EQ(3u, a->getReferenceCount());
  // Without the second argument only the first match is erased, leaving one entry at index 0.
  v.eraseObject(a);
  EXPECT_EQ(2u, a->getReferenceCount());
  EXPECT_EQ(0, v.getIndex(a));
  EXPECT_EQ(-1, v.getIndex(b));
  EXPECT_FALSE(v.contains(b));
  v.eraseObject(b);  // absent: nothing changes
  EXPECT_EQ(1, v.size());

  v.clear();
  for (Ref* o : {a, b, a, a}) v.pushBack(o);
  // With true every match goes. The three entries of a, at 0, 2 and 3, are released and b remains.
  v.eraseObject(a, true);
  EXPECT_EQ((std::vector<Ref*>{b}), items(v));
  EXPECT_EQ(1u, a->getReferenceCount());
}

TEST_F(Containers, VectorInsertPopEraseReplace) {
  Ref* a = obj_[0];
  Ref* b = obj_[1];
  Ref* c = obj_[2];
  ge::Vector<Ref*> v;
  v.insert(0, b);
  v.insert(1, c);  // at size: appends
  v.insert(0, a);  // first
  EXPECT_EQ((std::vector<Ref*>{a, b, c}), items(v));
  v.erase(1);
  EXPECT_EQ((std::vector<Ref*>{a, c}), items(v));
  EXPECT_EQ(1u, b->getReferenceCount());
  v.popBack();
  EXPECT_EQ((std::vector<Ref*>{a}), items(v));
  EXPECT_EQ(1u, c->getReferenceCount());
  // The replaced object is released and the new one retained, so A falls back to 1 and B rises to
  // 2.
  v.replace(0, b);
  EXPECT_EQ((std::vector<Ref*>{b}), items(v));
  EXPECT_EQ((std::vector<unsigned int>{1, 2, 1}), counts());
}

TEST_F(Containers, ReplacingAnObjectByItselfKeepsItAlive) {
  const int before = LiveObject::live().load();
  auto* only = new LiveObject;
  ge::Vector<Ref*> v;
  v.pushBack(only);
  only->release();  // the vector holds the last reference
  // The entry holds the only reference. Releasing the old object before retaining the new one
  // would destroy it and leave a dangling pointer in the vector.
  v.replace(0, only);
  EXPECT_EQ(before + 1, LiveObject::live().load());
  EXPECT_EQ(1u, v.at(0)->getReferenceCount());

  ge::Map<std::string, Ref*> m;
  auto* value = new LiveObject;
  m.insert("k", value);
  value->release();
  // The same hazard for a map: the key is present and its value is the object being inserted.
  m.insert("k", value);
  EXPECT_EQ(before + 2, LiveObject::live().load());
  EXPECT_EQ(1u, m.at("k")->getReferenceCount());
}

TEST_F(Containers, VectorCopyAssignAndClear) {
  Ref* a = obj_[0];
  Ref* b = obj_[1];
  Ref* c = obj_[2];
  ge::Vector<Ref*> ab;
  ab.pushBack(a);
  ab.pushBack(b);
  {
    ge::Vector<Ref*> copy(ab);
    // The copy retains its own entries: the fixture, ab and copy make 3 each for A and B. The end
    // of the scope takes one back.
    EXPECT_EQ((std::vector<unsigned int>{3, 3, 1}), counts());
  }
  EXPECT_EQ((std::vector<unsigned int>{2, 2, 1}), counts());

  ge::Vector<Ref*> onlyC;
  onlyC.pushBack(c);
  // Assignment releases the old A and B and retains C, which is then held by the fixture, onlyC
  // and ab.
  ab = onlyC;
  EXPECT_EQ((std::vector<Ref*>{c}), items(ab));
  EXPECT_EQ((std::vector<unsigned int>{1, 1, 3}), counts());
  const ge::Vector<Ref*>& alias = ab;
  // Assigns the vector to itself. Counts must stay put, and the contents must not be cleared
  // before they are copied.
  ab = alias;
  EXPECT_EQ((std::vector<unsigned int>{1, 1, 3}), counts());

  ge::Vector<Ref*> big;
  big.reserve(8);
  big.pushBack(a);
  // Pushing a vector appends its elements one by one, here just C, and retains each.
  big.pushBack(ab);
  EXPECT_EQ((std::vector<Ref*>{a, c}), items(big));
  const ssize_t capacity = big.capacity();
  big.clear();
  big.clear();  // empty: nothing
  // Clearing releases the entries but keeps the storage, even when repeated on an empty vector.
  EXPECT_EQ(capacity, big.capacity());
  EXPECT_EQ(0, big.size());
  EXPECT_EQ((std::vector<unsigned int>{1, 1, 3}), counts());
}

TEST_F(Containers, MapInsertEraseAndDestroy) {
  Ref* a = obj_[0];
  Ref* b = obj_[1];
  {
    ge::Map<int, Ref*> m;
    m.insert(1, a);
    EXPECT_EQ(1u, m.size());
    EXPECT_EQ(2u, a->getReferenceCount());
    m.insert(1, b);  // present key, other object
    EXPECT_EQ(1u, m.size());
    EXPECT_EQ(1u, a->getReferenceCount());
    EXPECT_EQ(2u, b->getReferenceCount());
    // Erasing by key returns how many entries went, so 0 for an absent key, and looking one up
    // gives null instead of throwing.
    EXPECT_EQ(0u, m.erase(2));
    EXPECT_EQ(nullptr, m.at(2));
    EXPECT_EQ(b, m.at(1));
    EXPECT_EQ(1u, m.erase(1));
    EXPECT_EQ(1u, b->getReferenceCount());
    m.insert(3, a);
    m.insert(4, b);
    m.insert(5, a);
    // A sits under keys 3 and 5 and B under 4, which gives 3 and 2 with the fixture's references.
    EXPECT_EQ((std::vector<unsigned int>{3, 2, 1}), counts());
    m.erase(m.find(4));
    EXPECT_EQ((std::vector<unsigned int>{3, 1, 1}), counts());
  }
  // The map still held A twice when its scope ended, so this checks the destructor.
  EXPECT_EQ((std::vector<unsigned int>{1, 1, 1}), counts());

  ge::Map<const void*, Ref*> byPointer;  // keys hold no reference
  byPointer.insert(a, b);
  EXPECT_EQ(1u, a->getReferenceCount());
  ge::Map<const void*, Ref*> copy(byPointer);
  // Copying the map retains the values again: the fixture, byPointer and copy.
  EXPECT_EQ(3u, b->getReferenceCount());
  byPointer.clear();
  copy.clear();
}
