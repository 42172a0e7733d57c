/*
 * Checks element order, capacity and reference counts for the plain array functions over retained
 * objects, the ones over bare pointers, and the __Array object. Tests share a fixture that
 * compares the number of live objects before and after each body, so a leaked reference fails even
 * when the body's own checks pass. Arrays made by the create calls are not released by the tests.
 * They stay until the fixture clears the main autorelease pool, and keep their references on the
 * elements until then.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/Clonable.h"
#include "engine/base/PointerArray.h"
#include "engine/base/PoolManager.h"
#include "engine/base/RefArray.h"
#include "engine/base/__Array.h"
#include "tests/engine/base/LiveObject.h"

using ge::Ref;
using zxtest::LiveObject;

namespace {

// An array element that can be cloned. The tag tells which original a copy came from, since the
// copy has a different address.
class CloneObject : public LiveObject, public ge::Clonable {
 public:
  explicit CloneObject(int tag) : tag(tag) {}
  CloneObject* clone() const override {
    auto* copy = new CloneObject(tag);
    // Hands the creation reference to the pool, so the array that receives the copy has to retain
    // it. Without this the copy would outlive the test and TearDown would count it.
    copy->autorelease();
    return copy;
  }
  const int tag;
};

class Arrays : public ::testing::Test {
 protected:
  // Later counts are compared with this value, not with zero, so objects that already live
  // elsewhere do not matter.
  void SetUp() override { baseline_ = LiveObject::live().load(); }
  void TearDown() override {
    // The pool has to be emptied before counting, because autoreleased arrays and clones still
    // hold live objects up to here.
    ge::PoolManager::getInstance()->getMainPool()->clear();
    EXPECT_EQ(baseline_, LiveObject::live().load());
  }
  int baseline_ = 0;
};

// Copies the used slots only, num of them and not max. The pointers are not retained, so taking a
// snapshot leaves the reference counts as they were.
std::vector<Ref*> contents(const ge::RefArray* a) {
  return std::vector<Ref*>(a->arr, a->arr + a->num);
}

}  // namespace

TEST_F(Arrays, RefArrayGrowsAndRetains) {
  ge::RefArray* a = ge::refArrayNew(0);
  ASSERT_NE(nullptr, a);
  // Asking for capacity 0 still gives 7 slots. The eight objects below overflow them, and one
  // doubling to 14 is enough.
  EXPECT_EQ(7, a->max);
  LiveObject* objects[8];
  for (auto*& o : objects) {
    o = new LiveObject;
    ge::refArrayAppendWithResize(a, o);
    EXPECT_EQ(2u, o->getReferenceCount());
    // Gives up the creation reference, which leaves the array as sole owner. The pointers in
    // objects stay valid only until refArrayRemoveAll.
    o->release();
  }
  EXPECT_EQ(14, a->max);
  EXPECT_EQ(8, a->num);
  EXPECT_EQ(3, ge::refArrayIndexOf(a, objects[3]));
  ge::refArrayShrink(a);
  EXPECT_EQ(8, a->max);
  // Removing everything releases the objects but keeps the 8 slots that shrinking left.
  ge::refArrayRemoveAll(a);
  EXPECT_EQ(0, a->num);
  EXPECT_EQ(8, a->max);
  ge::refArrayFree(&a);
  EXPECT_EQ(nullptr, a);
}

TEST_F(Arrays, RefArrayRemovals) {
  auto* x = new LiveObject;
  auto* y = new LiveObject;
  auto* z = new LiveObject;
  auto* w = new LiveObject;
  ge::RefArray* a = ge::refArrayNew(4);
  ge::RefArray* other = ge::refArrayNew(1);
  for (Ref* o : {x, y, x, z}) ge::refArrayAppendWithResize(a, o);
  ge::refArrayAppendWithResize(other, x);
  EXPECT_EQ(4u, x->getReferenceCount());  // own, twice in a, once in other
  // The full form removes every occurrence of what other holds: x goes from 4 references to 2, and
  // y and z close up in their old order.
  ge::refArrayFullRemoveArray(a, other);
  EXPECT_EQ((std::vector<Ref*>{y, z}), contents(a));
  EXPECT_EQ(2u, x->getReferenceCount());  // released twice, only other's left
  // The plain form removes the first occurrence of each, released.
  ge::refArrayAppendWithResize(a, x);
  ge::refArrayAppendWithResize(a, x);
  EXPECT_EQ(4u, x->getReferenceCount());
  ge::refArrayRemoveArray(a, other);
  EXPECT_EQ((std::vector<Ref*>{y, z, x}), contents(a));
  EXPECT_EQ(3u, x->getReferenceCount());
  ge::refArrayRemoveArray(a, other);
  EXPECT_EQ((std::vector<Ref*>{y, z}), contents(a));
  EXPECT_EQ(2u, x->getReferenceCount());

  ge::refArrayInsertAt(a, w, 0);
  // After w went in at the front the array holds three items, so index 3 equals the size and x is
  // appended.
  ge::refArrayInsertAt(a, x, 3);
  EXPECT_EQ((std::vector<Ref*>{w, y, z, x}), contents(a));
  // Fast removal fills the gap with the last item instead of shifting: [w, y, z, x] becomes [x, y,
  // z]. The order is not kept, but w is still released.
  ge::refArrayFastRemoveAt(a, 0);
  EXPECT_EQ((std::vector<Ref*>{x, y, z}), contents(a));
  ge::refArrayRemove(a, y, false);  // not released
  EXPECT_EQ(2u, y->getReferenceCount());
  // The removal above left the array's reference on y behind, so it is given back by hand here.
  y->release();
  ge::refArrayRemove(a, w, true);  // absent: nothing
  EXPECT_EQ((std::vector<Ref*>{x, z}), contents(a));
  ge::refArrayFree(&a);
  ge::refArrayFree(&other);
  for (Ref* o : {x, y, z, w}) EXPECT_EQ(1u, o->getReferenceCount());
  for (Ref* o : {x, y, z, w}) o->release();
}

TEST_F(Arrays, PointerArray) {
  int values[10];
  ge::PointerArray* a = ge::pointerArrayNew(2);
  ge::pointerArrayAppend(a, &values[0]);
  EXPECT_EQ(2, a->max);
  ge::pointerArrayAppend(a, &values[1]);  // reaching the capacity doubles it at once
  EXPECT_EQ(4, a->max);
  // Contents are now values 2, 0, 1. The next append adds value 0 again, giving the full removal
  // below two occurrences to find.
  ge::pointerArrayInsertAt(a, &values[2], 0);
  ge::pointerArrayAppendWithResize(a, &values[0]);
  EXPECT_EQ(4, a->num);
  EXPECT_EQ(0, ge::pointerArrayIndexOf(a, &values[2]));
  EXPECT_EQ(-1, ge::pointerArrayIndexOf(a, &values[5]));

  ge::PointerArray* other = ge::pointerArrayNew(0);
  ge::pointerArrayAppend(other, &values[0]);
  ge::pointerArrayFullRemoveArray(a, other);
  ASSERT_EQ(2, a->num);
  EXPECT_EQ(&values[2], a->arr[0]);
  EXPECT_EQ(&values[1], a->arr[1]);

  // Filled to the brim without growing, then an insert must still fit.
  ge::PointerArray* full = ge::pointerArrayNew(3);
  // The slots are written directly because pointerArrayAppend grows as soon as the capacity is
  // reached, so appending could not produce an array with num equal to max.
  full->arr[0] = full->arr[1] = full->arr[2] = &values[3];
  full->num = 3;
  ge::pointerArrayInsertAt(full, &values[4], 1);
  EXPECT_EQ(4, full->num);
  // Only a lower bound is checked, so the test does not fix how far an insert grows the array.
  EXPECT_LE(4, full->max);
  EXPECT_EQ(&values[4], full->arr[1]);
  for (auto* p : {&a, &other, &full}) ge::pointerArrayFree(p);
}

TEST_F(Arrays, ArrayOperations) {
  LiveObject* o[5];
  for (auto*& p : o) p = new LiveObject;
  // The argument list ends at the null. Each object now has two references, the test's and the
  // array's.
  ge::__Array* array = ge::__Array::createWithObjects(o[0], o[1], o[2], o[3], o[4], nullptr);
  ASSERT_NE(nullptr, array);
  EXPECT_EQ(5, array->count());
  array->reverseObjects();
  EXPECT_EQ(o[4], array->getObjectAtIndex(0));
  EXPECT_EQ(o[3], array->getObjectAtIndex(1));
  EXPECT_EQ(o[2], array->getObjectAtIndex(2));
  EXPECT_EQ(o[0], array->getObjectAtIndex(4));

  // Both objects are found by address and swapped: [4, 3, 2, 1, 0] becomes [0, 3, 2, 1, 4].
  array->exchangeObject(o[4], o[0]);
  EXPECT_EQ(o[0], array->getObjectAtIndex(0));
  array->replaceObjectAtIndex(0, o[0]);  // the object itself: stays alive
  EXPECT_EQ(o[0], array->getObjectAtIndex(0));
  EXPECT_EQ(2u, o[0]->getReferenceCount());
  // Slot 0 changes owner: o[0] drops to the test's reference, while o[1] now sits in slots 0 and 3
  // and so counts 3.
  array->setObject(o[1], 0);
  EXPECT_EQ(1u, o[0]->getReferenceCount());
  EXPECT_EQ(3u, o[1]->getReferenceCount());
  array->removeObject(o[1]);  // the first slot holding it
  EXPECT_EQ(2u, o[1]->getReferenceCount());
  EXPECT_EQ(o[3], array->getObjectAtIndex(0));
  EXPECT_NE(nullptr, array->getRandomObject());
  for (auto* p : o) p->release();
}

TEST_F(Arrays, ArrayCreateAndCompare) {
  auto* a = new LiveObject;
  auto* b = new LiveObject;
  // A null first argument gives no array at all, whatever follows it.
  EXPECT_EQ(nullptr, ge::__Array::createWithObjects(nullptr, a, nullptr));
  ge::__Array* ab = ge::__Array::createWithObjects(a, b, nullptr);
  ge::__Array* abCopy = ge::__Array::createWithCapacity(2);
  abCopy->addObjectsFromArray(ab);
  ge::__Array* aOnly = ge::__Array::createWithObject(a);
  ge::__Array* empty = ge::__Array::create();
  const struct {
    const char* name;
    ge::__Array* x;
    ge::__Array* y;
    // The result depends on which side is asked. The elements of x decide, so [a] equals [a, b]
    // but [a, b] does not equal [a], and an empty x equals a longer array.
    bool equal;
  } cases[] = {
      {"same objects", ab, abCopy, true},
      {"other is shorter", ab, aOnly, false},
      {"other is longer but starts alike", aOnly, ab, true},
      {"other is longer and differs", ge::__Array::createWithObject(b), ab, false},
      {"empty against a longer one", empty, ab, true},
      {"both empty", empty, ge::__Array::create(), true},
      {"null", ab, nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.equal, c.x->isEqualToArray(c.y)) << c.name;
  EXPECT_EQ(nullptr, empty->getRandomObject());
  a->release();
  b->release();
}

TEST_F(Arrays, CloneCopiesClonableObjectsUpToTheFirstGap) {
  auto* a = new CloneObject(1);
  auto* b = new CloneObject(2);
  auto* plain = new LiveObject;
  ge::__Array* array = ge::__Array::createWithObjects(a, plain, b, nullptr);
  ge::__Array* withoutPlain = array->clone();
  // The plain object is not Clonable and is left out without ending the copy, so both tagged
  // objects arrive.
  ASSERT_EQ(2, withoutPlain->count());
  EXPECT_EQ(1, static_cast<CloneObject*>(withoutPlain->getObjectAtIndex(0))->tag);
  EXPECT_NE(a, withoutPlain->getObjectAtIndex(0));

  // A null slot ends the copy: [a, null, b] copies only a.
  Ref* saved = array->data->arr[1];
  // Overwrites the slot without releasing plain. The saved pointer must go back in after cloning,
  // or the array would never return its reference and plain would leak.
  array->data->arr[1] = nullptr;
  ge::__Array* cut = array->clone();
  array->data->arr[1] = saved;
  EXPECT_EQ(1, cut->count());
  for (Ref* o : std::vector<Ref*>{a, b, plain}) o->release();
}

TEST_F(Arrays, AcceptVisitorHandsTheArrayToTheArrayVisit) {
  // Overrides just the visit for arrays and records the address it was given, which shows that the
  // array passes itself.
  struct Visitor : ge::DataVisitor {
    void visit(const ge::__Array* array) override { seen.push_back(array); }
    std::vector<const ge::__Array*> seen;
  } visitor;
  ge::__Array* array = ge::__Array::create();
  array->acceptVisitor(visitor);
  ge::DataVisitor quiet;  // the base visit does nothing
  array->acceptVisitor(quiet);
  EXPECT_EQ(std::vector<const ge::__Array*>{array}, visitor.seen);
}
