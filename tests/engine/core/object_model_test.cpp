// Object model: counted and uncounted objects, AutoPtr, weak pointers, singleton creation.
#include "engine/core/object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/core/weak_ref.h"

namespace {

struct Tracked : qtx::BaseObject {
  explicit Tracked(std::atomic<int>& deaths) : deaths_(deaths) {}
  ~Tracked() override { ++deaths_; }
  std::atomic<int>& deaths_;
};

struct Forever : qtx::StaticBaseObject {};

struct Observed : qtx::WeakRefBase {
  int value = 7;
};

TEST(BaseObject, CountStartsAtZeroAndLastReleaseDeletes) {
  std::atomic<int> deaths{0};
  auto* o = new Tracked(deaths);
  EXPECT_EQ(o->RefCount(), 0);
  EXPECT_EQ(o->AddRef(), 1);
  EXPECT_EQ(o->AddRef(), 2);
  EXPECT_EQ(o->Release(), 1);
  EXPECT_EQ(deaths, 0);
  EXPECT_EQ(o->Release(), 0);
  EXPECT_EQ(deaths, 1);
}

TEST(BaseObject, QueryInterfaceZeroAddsAReferenceOthersFail) {
  std::atomic<int> deaths{0};
  qtx::AutoPtr<Tracked> p(new Tracked(deaths));
  void* out = nullptr;
  EXPECT_EQ(p->QueryInterface(0, &out), 0);
  EXPECT_EQ(out, static_cast<qtx::Object*>(p.get()));
  EXPECT_EQ(p->RefCount(), 2);
  void* untouched = &deaths;
  EXPECT_EQ(p->QueryInterface(5, &untouched), -2);
  EXPECT_EQ(untouched, &deaths);
  static_cast<qtx::Object*>(out)->Release();
  EXPECT_EQ(p->RefCount(), 1);
}

TEST(StaticBaseObject, CountingDoesNothing) {
  Forever f;
  EXPECT_EQ(f.AddRef(), 1);
  EXPECT_EQ(f.Release(), 1);
  EXPECT_EQ(f.Release(), 1);
  void* out = nullptr;
  EXPECT_EQ(f.QueryInterface(0, &out), 0);
  EXPECT_EQ(out, static_cast<qtx::Object*>(&f));
  EXPECT_EQ(f.QueryInterface(1, &out), -2);
}

TEST(AutoPtr, CopiesMovesAndResetsKeepTheCountRight) {
  std::atomic<int> deaths{0};
  {
    qtx::AutoPtr<Tracked> a(new Tracked(deaths));
    qtx::AutoPtr<Tracked> b = a;
    EXPECT_EQ(a->RefCount(), 2);
    qtx::AutoPtr<Tracked> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(a->RefCount(), 2);
    c = a;  // self-family assignment
    EXPECT_EQ(a->RefCount(), 2);
    qtx::AutoPtr<qtx::BaseObject> base = a;
    EXPECT_EQ(a->RefCount(), 3);
    c.reset();
    base.reset();
    EXPECT_EQ(a->RefCount(), 1);
  }
  EXPECT_EQ(deaths, 1);
}

TEST(AutoPtr, ManyThreadsShareOneObject) {
  std::atomic<int> deaths{0};
  qtx::AutoPtr<Tracked> shared(new Tracked(deaths));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([shared] {
      for (int i = 0; i < 1000; ++i) qtx::AutoPtr<Tracked> copy = shared;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(shared->RefCount(), 1);
  shared.reset();
  EXPECT_EQ(deaths, 1);
}

TEST(WeakPtr, DestroyingTheObjectInvalidatesEveryPointer) {
  auto* o = new Observed;
  qtx::WeakPtr<Observed> a(o);
  qtx::WeakPtr<Observed> b(o);
  qtx::WeakPtr<Observed> copy = a;
  EXPECT_EQ(o->WeakCount(), 3u);
  EXPECT_EQ(a->value, 7);
  delete o;
  EXPECT_FALSE(a);
  EXPECT_FALSE(b.IsValid());
  EXPECT_EQ(copy.get(), nullptr);
}

TEST(WeakPtr, ResetUnregistersAndDoubleRegistrationIsRemovedAtOnce) {
  Observed o;
  {
    qtx::WeakPtr<Observed> w(&o);
    EXPECT_EQ(o.WeakCount(), 1u);
    w.Reset();
    EXPECT_EQ(o.WeakCount(), 0u);
    EXPECT_FALSE(w);
  }
  qtx::WeakPtrBase raw;
  o.Register(&raw);
  o.Register(&raw);
  qtx::WeakPtr<Observed> other(&o);
  o.Unregister(&raw);
  EXPECT_EQ(o.WeakCount(), 1u);  // only `other` is left
  // A pointer that outlives nothing: going out of scope after the object is fine.
}

TEST(WeakPtr, PointerDestroyedBeforeTheObjectLeavesNoEntry) {
  Observed o;
  { qtx::WeakPtr<Observed> w(&o); }
  EXPECT_EQ(o.WeakCount(), 0u);
}

// A function-local static accessor, as every engine singleton has.
struct Service {
  Service() { ++constructions; }
  static Service& GetInstance() {
    static Service s;
    return s;
  }
  static std::atomic<int> constructions;
};
std::atomic<int> Service::constructions{0};

TEST(Singleton, ConcurrentFirstCallsConstructOnce) {
  std::atomic<Service*> seen[4] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&seen, t] { seen[t] = &Service::GetInstance(); });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(Service::constructions, 1);
  for (auto& s : seen) EXPECT_EQ(s.load(), &Service::GetInstance());
}

}  // namespace
