/*
 * Checks KyDictionary through its public calls: loading from property list text, writing out and
 * reading back, reference counts on replacing and removing, the visitor slot, and text keys
 * against integer keys. Dictionaries that come from the create calls are not released by the
 * tests, while objects made with new are, and the asserted reference counts depend on that split.
 * The text helper turns a stored object into a comparable string, so leaves are checked in one way
 * whether the tree was loaded or built by hand.
 */
#include "public/kyui/KyDictionary.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KyTestSupport.h"
#include "engine/base/DataVisitor.h"
#include "engine/base/__Array.h"
#include "engine/base/__Numbers.h"
#include "engine/base/__String.h"
#include "tests/support/TempDir.h"

namespace {

using KyUI::KyDictionary;
using kytest::Probe;

// Adds nothing of its own; it gives these tests the setup and teardown of MainLoopTest under their
// own suite name.
class Dictionary : public kytest::MainLoopTest {};

// Holds each shape the round trip needs: a text, an integer, a boolean, and a dictionary with an
// array that itself contains a dictionary. The four outer keys make the count of 4; appName and
// list belong to zh and do not add to it.
const char* kPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>c_store_port</key><string>11112</string>
  <key>count</key><integer>5</integer>
  <key>on</key><true/>
  <key>zh</key>
  <dict>
    <key>appName</key><string>Zerbanix</string>
    <key>list</key>
    <array><string>a</string><integer>2</integer><dict><key>k</key><string>v</string></dict></array>
  </dict>
</dict>
</plist>
)";

// The cast gives null for a null object as well as for one of another class, so both yield the
// marker text. A failed comparison then prints the marker beside the wanted value instead of
// crashing.
std::string text(ge::Ref* object) {
  auto* s = dynamic_cast<ge::__String*>(object);
  return s != nullptr ? s->getCString() : "<not a string>";
}

}  // namespace

TEST_F(Dictionary, PropertyListRoundTrip) {
  KyDictionary* d = KyDictionary::createWithContentsOfData(kPlist);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(4, d->count());
  EXPECT_EQ("11112", text(d->objectForKey("c_store_port")));
  EXPECT_EQ("5", text(d->objectForKey("count")));  // leaves are string objects
  EXPECT_EQ("1", text(d->objectForKey("on")));  // the engine reads <true/> as the integer 1
  auto* zh = dynamic_cast<KyDictionary*>(d->objectForKey("zh"));
  ASSERT_NE(nullptr, zh);
  EXPECT_STREQ("", d->valueForKey("zh")->getCString());  // a dictionary is not a value
  auto* list = dynamic_cast<ge::__Array*>(zh->objectForKey("list"));
  ASSERT_NE(nullptr, list);
  ASSERT_EQ(3, list->count());
  EXPECT_EQ("2", text(list->getObjectAtIndex(1)));
  ASSERT_NE(nullptr, dynamic_cast<KyDictionary*>(list->getObjectAtIndex(2)));

  // Written out and read back: the same tree, with numbers now kept as their texts.
  d->setObject(ge::__Integer::create(7), "integer");
  // These are stored as typed objects and come back from the file as strings: false as 0, and 0.25
  // compared by its first four characters only, so that trailing zeros do no harm. With the
  // integer above, they raise the count from 4 to 7.
  d->setObject(ge::__Bool::create(false), "flag");
  d->setObject(ge::__Double::create(0.25), "ratio");
  zxtest::TempDir tmp;
  ASSERT_TRUE(d->writeToFile(tmp.file("out.plist").c_str()));
  // The deleter gives up the one reference through release, so the object also goes when an ASSERT
  // leaves the test early.
  std::unique_ptr<KyDictionary, void (*)(KyDictionary*)> back(
      KyDictionary::createWithContentsOfFileThreadSafe(tmp.file("out.plist").c_str()),
      [](KyDictionary* p) { p->release(); });
  ASSERT_EQ(1u, back->getReferenceCount());  // owned, not in a pool
  EXPECT_EQ(7, back->count());
  EXPECT_EQ("11112", text(back->objectForKey("c_store_port")));
  EXPECT_EQ("7", text(back->objectForKey("integer")));
  EXPECT_EQ("0", text(back->objectForKey("flag")));
  EXPECT_EQ("0.25", text(back->objectForKey("ratio")).substr(0, 4));
  auto* zhBack = dynamic_cast<KyDictionary*>(back->objectForKey("zh"));
  ASSERT_NE(nullptr, zhBack);
  EXPECT_EQ("Zerbanix", text(zhBack->objectForKey("appName")));
  auto* listBack = dynamic_cast<ge::__Array*>(zhBack->objectForKey("list"));
  ASSERT_NE(nullptr, listBack);
  auto* inner = dynamic_cast<KyDictionary*>(listBack->getObjectAtIndex(2));
  ASSERT_NE(nullptr, inner);
  EXPECT_EQ("v", text(inner->objectForKey("k")));

  // A path with no file gives an empty dictionary and not null, so a caller has to look at the
  // count, not at the pointer.
  KyDictionary* missing = KyDictionary::createWithContentsOfFile(tmp.file("none.plist").c_str());
  ASSERT_NE(nullptr, missing);
  EXPECT_EQ(0, missing->count());
}

TEST_F(Dictionary, RetainsAndReplaces) {
  KyDictionary* d = KyDictionary::create();
  // While nothing is stored, the listing calls return null and not an empty array. A filled
  // dictionary without a match gives an empty array from allKeysForObject, as checked further
  // down, so callers must expect both.
  EXPECT_EQ(0, d->count());
  EXPECT_EQ(nullptr, d->allKeys());
  EXPECT_EQ(nullptr, d->objectForKey("x"));
  EXPECT_EQ(nullptr, d->randomObject());
  EXPECT_EQ(nullptr, d->allKeysForObject(d));
  d->removeObjectForKey("x");

  // Each Probe starts with the test's own reference: a count of 2 means that the dictionary holds
  // one more, 1 that it holds none. The releases at the end give up the test's share.
  auto* a = new Probe();
  auto* b = new Probe();
  d->setObject(a, "k");
  d->setObject(a, "k");
  EXPECT_EQ(1, d->count());
  EXPECT_EQ(2u, a->getReferenceCount());
  d->setObject(b, "k");  // replaces: a released once, b retained once
  EXPECT_EQ(1u, a->getReferenceCount());
  EXPECT_EQ(2u, b->getReferenceCount());
  d->setObject(a, "j");
  d->setObject(b, "k");  // same object again: no change of order
  ge::__Array* keys = d->allKeys();
  ASSERT_EQ(2, keys->count());
  EXPECT_EQ("k", text(keys->getObjectAtIndex(0)));
  EXPECT_EQ("j", text(keys->getObjectAtIndex(1)));
  EXPECT_EQ(1, d->allKeysForObject(a)->count());
  EXPECT_EQ(0, d->allKeysForObject(d)->count());
  EXPECT_NE(nullptr, d->randomObject());

  // One of the two keys is unknown and must be skipped without stopping the removal of j. That
  // drops a back to 1 and leaves only k.
  ge::__Array* remove = ge::__Array::create();
  remove->addObject(ge::__String::create("j"));
  remove->addObject(ge::__String::create("nothing"));
  d->removeObjectsForKeys(remove);
  EXPECT_EQ(1u, a->getReferenceCount());
  EXPECT_EQ(1, d->count());
  d->removeAllObjects();
  EXPECT_EQ(1u, b->getReferenceCount());
  EXPECT_EQ(nullptr, d->allKeysForObject(b));  // empty again
  a->release();
  b->release();
}

// A dictionary hands itself to no visit, through the visitor slot of the library's objects.
TEST_F(Dictionary, AcceptVisitorDoesNothing) {
  struct Counter : ge::DataVisitor {
    void visit(const ge::__String*) override { ++seen; }
    void visit(const ge::__Array*) override { ++seen; }
    void visit(const ge::__Integer*) override { ++seen; }
    int seen = 0;
  } counter;
  KyDictionary* d = KyDictionary::create();
  d->setObject(ge::__String::create("v"), "k");
  d->acceptVisitor(counter);
  EXPECT_EQ(0, counter.seen);
  EXPECT_EQ(1, d->count());
}

// The visitor slot is virtual: a dictionary of a kind of its own is visited as that kind
// through a reference to the base.
TEST_F(Dictionary, AcceptVisitorIsReachedThroughTheBase) {
  // Adds up the lengths of the key arrays it is shown. A null array counts as -1, so it cannot
  // pass for an empty one.
  struct Counter : ge::DataVisitor {
    void visit(const ge::__Array* keys) override { seen += keys ? static_cast<int>(keys->count()) : -1; }
    int seen = 0;
  } counter;
  // With two entries stored, reaching this override makes seen 2, whereas the base version would
  // leave it at 0.
  struct KeyListing : KyDictionary {
    void acceptVisitor(ge::DataVisitor& visitor) override { visitor.visit(allKeys()); }
  };
  auto* own = new KeyListing;
  own->setObject(ge::__String::create("v"), "k");
  own->setObject(ge::__String::create("w"), "l");
  KyDictionary& base = *own;
  base.acceptVisitor(counter);
  EXPECT_EQ(2, counter.seen);
  own->release();
}

TEST_F(Dictionary, LongKeysIntegerKeysAndClones) {
  KyDictionary* d = KyDictionary::create();
  // The key has 45 + 255 = 300 characters and is kept by its last 255. A lookup does not shorten
  // its argument in the same way, so the full key finds nothing while the 255 t's alone find the
  // value.
  const std::string longKey = std::string(45, 'h') + std::string(255, 't');
  d->setObject(ge::__String::create("v"), longKey);
  EXPECT_EQ(nullptr, d->objectForKey(longKey));
  EXPECT_EQ("v", text(d->objectForKey(std::string(255, 't'))));

  KyDictionary* ints = KyDictionary::create();
  ints->setObject(ge::__String::create("seven"), static_cast<intptr_t>(7));
  ints->setObject(ge::__String::create("minus"), static_cast<intptr_t>(-1));
  EXPECT_EQ("seven", text(ints->objectForKey(static_cast<intptr_t>(7))));
  // An unknown key gives an empty string object here and not null, so its text can be read without
  // a check.
  EXPECT_STREQ("", ints->valueForKey(static_cast<intptr_t>(8))->getCString());
  auto* firstKey = dynamic_cast<ge::__Integer*>(ints->allKeys()->getObjectAtIndex(0));
  ASSERT_NE(nullptr, firstKey);
  EXPECT_EQ(7, firstKey->getValue());
  zxtest::TempDir tmp;
  // Writing succeeds although the keys are integers, but reading the file back gives no entries:
  // integer keys do not survive the file.
  ASSERT_TRUE(ints->writeToFile(tmp.file("ints.plist").c_str()));
  EXPECT_EQ(0, KyDictionary::createWithContentsOfFile(tmp.file("ints.plist").c_str())->count());

  KyDictionary* nested = KyDictionary::create();
  nested->setObject(ge::__String::create("n"), "inner");
  d->setObject(nested, "nested");
  d->setObject(new Probe(), "probe");  // not clonable: left out of clones
  // The dictionary took a reference of its own, so this gives up the one from new and leaves the
  // dictionary as the only holder.
  d->objectForKey("probe")->release();
  // The copy is deep: of three entries the two clonable ones arrive, and both the nested
  // dictionary and the string are new objects, not shared ones.
  KyDictionary* copy = KyDictionary::createWithDictionary(d);
  EXPECT_EQ(2, copy->count());
  EXPECT_NE(d->objectForKey("nested"), copy->objectForKey("nested"));
  EXPECT_NE(d->objectForKey(std::string(255, 't')), copy->objectForKey(std::string(255, 't')));
  auto* nestedCopy = dynamic_cast<KyDictionary*>(copy->objectForKey("nested"));
  ASSERT_NE(nullptr, nestedCopy);
  EXPECT_EQ("n", text(nestedCopy->objectForKey("inner")));
}
