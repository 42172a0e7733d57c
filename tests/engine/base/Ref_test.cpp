#include "engine/base/Ref.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <thread>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "tests/engine/base/LiveObject.h"

using ge::AutoreleasePool;
using ge::PoolManager;
using zxtest::LiveObject;

namespace {

class RefPool : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = PoolManager::getInstance();
    manager_->getMainPool()->clear();
    baseline_ = LiveObject::live().load();
  }
  void TearDown() override {
    manager_->getMainPool()->clear();
    EXPECT_EQ(baseline_, LiveObject::live().load());
  }

  PoolManager* manager_ = nullptr;
  int baseline_ = 0;
};

// Runs body on a new thread, registered with the pool manager while it runs
// when registered is true, and waits for it.
template <typename F>
void onThread(bool registered, F body) {
  std::thread t([&] {
    if (registered) PoolManager::getInstance()->registerThread(pthread_self());
    body();
    if (registered) PoolManager::getInstance()->unregisterThread(pthread_self());
  });
  t.join();
}

}  // namespace

TEST_F(RefPool, MainThreadAutoreleaseIsGivenBackByClear) {
  auto* obj = new LiveObject;
  EXPECT_EQ(1u, obj->getReferenceCount());
  EXPECT_EQ(obj, obj->autorelease());
  EXPECT_TRUE(manager_->mainPoolContains(obj));
  obj->retain();
  EXPECT_EQ(2u, obj->getReferenceCount());
  manager_->getMainPool()->clear();
  EXPECT_EQ(1u, obj->getReferenceCount());
  EXPECT_EQ(0u, manager_->getMainPool()->size());
  obj->release();
}

TEST_F(RefPool, IdsAreUniqueAndIncreasing) {
  auto* a = new LiveObject;
  auto* b = new LiveObject;
  EXPECT_LT(a->getObjectID(), b->getObjectID());
  EXPECT_GE(a->getObjectID(), 1);
  EXPECT_FALSE(a->isSameObject(nullptr));
  EXPECT_FALSE(a->isSameObject(b));
  EXPECT_TRUE(a->isSameObject(a));
  a->release();
  b->release();
}

TEST_F(RefPool, WorkerObjectLeavesWorkerPoolAtFirstRetain) {
  std::promise<LiveObject*> made;
  std::promise<void> retained;
  std::thread worker([&] {
    PoolManager::getInstance()->registerThread(pthread_self());
    auto* obj = new LiveObject;
    obj->autorelease();
    EXPECT_TRUE(PoolManager::getInstance()->getCurrentPool()->contains(obj));
    EXPECT_NE(PoolManager::getInstance()->getMainPool(),
              PoolManager::getInstance()->getCurrentPool());
    made.set_value(obj);
    retained.get_future().wait();
    PoolManager::getInstance()->unregisterThread(pthread_self());
  });
  LiveObject* obj = made.get_future().get();
  EXPECT_NE(nullptr, manager_->findWorkerPoolContaining(obj));
  obj->retain();
  EXPECT_EQ(1u, obj->getReferenceCount());
  EXPECT_EQ(nullptr, manager_->findWorkerPoolContaining(obj));
  retained.set_value();
  worker.join();
  // The worker's pool is gone; the object survives it.
  EXPECT_EQ(1u, obj->getReferenceCount());
  obj->retain();  // no pool search the second time
  EXPECT_EQ(2u, obj->getReferenceCount());
  obj->release();
  obj->release();
}

TEST_F(RefPool, RetainBeforeAutoreleaseOnWorkerIsKept) {
  // The worker keeps its own reference across the hand-over; taking the
  // pool's reference over must not drop the worker's.
  LiveObject* obj = nullptr;
  std::promise<void> handed, mainRetained;
  std::thread worker([&] {
    PoolManager::getInstance()->registerThread(pthread_self());
    obj = new LiveObject;
    obj->retain();
    obj->autorelease();
    handed.set_value();
    mainRetained.get_future().wait();
    obj->release();  // the worker's own reference
    PoolManager::getInstance()->unregisterThread(pthread_self());
  });
  handed.get_future().wait();
  obj->retain();
  EXPECT_EQ(2u, obj->getReferenceCount());
  mainRetained.set_value();
  worker.join();
  EXPECT_EQ(1u, obj->getReferenceCount());
  obj->release();
}

TEST_F(RefPool, UnretainedWorkerObjectsDieWithTheWorkerPool) {
  onThread(true, [] {
    for (int i = 0; i < 5; ++i) (new LiveObject)->autorelease();
    EXPECT_EQ(5u, PoolManager::getInstance()->getCurrentPool()->size());
  });
  EXPECT_EQ(baseline_, LiveObject::live().load());
}

TEST_F(RefPool, UnregisteredThreadUsesMainPool) {
  LiveObject* obj = nullptr;
  onThread(false, [&] {
    obj = new LiveObject;
    obj->autorelease();
  });
  EXPECT_TRUE(manager_->mainPoolContains(obj));
  obj->retain();
  EXPECT_EQ(2u, obj->getReferenceCount());
  manager_->getMainPool()->clear();
  EXPECT_EQ(1u, obj->getReferenceCount());
  obj->release();
}

TEST_F(RefPool, RegistrationIsKeptOnceAndRemovedAtUnregister) {
  static const struct {
    const char* name;
    bool autoreleases;
  } cases[] = {{"without a pool", false}, {"with a pool", true}};
  for (const auto& c : cases) {
    pthread_t id{};
    std::promise<void> registered, checked;
    std::thread t([&] {
      id = pthread_self();
      PoolManager::getInstance()->registerThread(id);
      PoolManager::getInstance()->registerThread(id);
      if (c.autoreleases) (new LiveObject)->autorelease();
      registered.set_value();
      checked.get_future().wait();
      PoolManager::getInstance()->unregisterThread(id);
      // Whatever this thread autoreleases now goes to the main pool, which
      // someone drains, never to a pool of its old registration.
      EXPECT_FALSE(PoolManager::getInstance()->currentThreadRegistered());
      EXPECT_EQ(PoolManager::getInstance()->getMainPool(),
                PoolManager::getInstance()->getCurrentPool());
    });
    registered.get_future().wait();
    EXPECT_TRUE(manager_->isThreadRegistered(id)) << c.name;
    checked.set_value();
    t.join();
    EXPECT_FALSE(manager_->isThreadRegistered(id)) << c.name;
  }
}

TEST_F(RefPool, ClearDropsWhatDestructorsAutoreleaseWithoutReleasingIt) {
  // The first object's destructor autoreleases the second on the same thread.
  auto* second = new LiveObject;
  auto* first = new LiveObject([second] { second->autorelease(); });
  first->autorelease();
  manager_->getMainPool()->clear();
  EXPECT_EQ(baseline_ + 1, LiveObject::live().load());
  EXPECT_EQ(0u, manager_->getMainPool()->size());
  EXPECT_EQ(1u, second->getReferenceCount());
  second->release();
}

TEST_F(RefPool, PoolRemoveAndContains) {
  AutoreleasePool pool("scratch");
  EXPECT_EQ("scratch", pool.getName());
  EXPECT_TRUE(pthread_equal(pthread_self(), pool.getThread()));
  auto* obj = new LiveObject;
  EXPECT_FALSE(pool.removeObject(obj));  // absent: nothing happens
  pool.addObject(obj);
  pool.addObject(obj);
  obj->retain();
  EXPECT_TRUE(pool.contains(obj));
  EXPECT_TRUE(pool.removeObject(obj));  // one entry, not released
  EXPECT_EQ(2u, obj->getReferenceCount());
  EXPECT_TRUE(pool.contains(obj));
  pool.clear();
  EXPECT_EQ(1u, obj->getReferenceCount());
  EXPECT_FALSE(pool.contains(obj));
  obj->release();
}

// removeObject takes the object's first entry: the one left keeps its later place, so the
// pool gives the objects back in the order their remaining entries were added.
TEST_F(RefPool, RemoveTakesTheFirstEntryAndClearKeepsTheOrder) {
  std::vector<char> died;
  AutoreleasePool pool;
  auto* a = new LiveObject([&] { died.push_back('a'); });
  auto* b = new LiveObject([&] { died.push_back('b'); });
  a->retain();
  pool.addObject(a);
  pool.addObject(b);
  pool.addObject(a);
  ASSERT_TRUE(pool.removeObject(a));  // [b, a] left; the taken reference is ours
  a->release();
  // An entry's destructor may ask the pool to wait for other threads while it is cleared.
  auto* c = new LiveObject([&] {
    pool.waitUntilIdle();
    died.push_back('c');
  });
  pool.addObject(c);
  pool.clear();
  EXPECT_EQ((std::vector<char>{'b', 'a', 'c'}), died);
}

TEST_F(RefPool, MainPoolIsFoundForMainThread) {
  EXPECT_TRUE(manager_->isMainThread());
  EXPECT_EQ("ge autorelease pool", manager_->getMainPool()->getName());
  EXPECT_EQ(manager_->getMainPool(), manager_->getCurrentPool());
  EXPECT_EQ(manager_->getMainPool(), manager_->getPoolForThread(pthread_self()));
}

// A worker's pool outlives the thread until the thread is unregistered.
TEST_F(RefPool, ThreadEndingWithoutUnregisterKeepsItsPoolUntilUnregistered) {
  pthread_t id{};
  std::thread t([&] {
    id = pthread_self();
    PoolManager::getInstance()->registerThread(id);
    for (int i = 0; i < 3; ++i) (new LiveObject)->autorelease();
  });
  t.join();
  EXPECT_TRUE(manager_->isThreadRegistered(id));
  EXPECT_EQ(baseline_ + 3, LiveObject::live().load());
  manager_->unregisterThread(id);
  EXPECT_FALSE(manager_->isThreadRegistered(id));
  EXPECT_EQ(baseline_, LiveObject::live().load());
}
