// The stores' service context: phone-number normalisation rows, bounded region copies,
// deferred calls on the application thread and their cancellation, and store log lines.
#include <gtest/gtest.h>

#include <atomic>

#include "AppThread.h"
#include "TestSupport.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/XServiceContext.h"

namespace {

using namespace std::chrono_literals;

// Drives CServiceContextImp with a real scheduler behind it: the suite starts the provider
// manager's scheduler once, before the first fixture test, and every fixture test gets its own
// context for region US. Deferred calls pass a number to Record on the scheduler's side, which
// stores it in g_calls under a mutex, while the test thread polls CallCount until enough have
// arrived. The later tests need no scheduler and use local fakes for reference counts and string
// setters. A process has one installed context at a time, so the lifetime of each context matters
// to the tests that follow.
class ServiceContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must be set before Start, because the callback given to Start dereferences app_ as soon as
    // the scheduler pokes it.
    app_ = new AppThread(CAPIProviderManager::GetInstance().GetScheduler());
    CAPIProviderManager::GetInstance().GetScheduler().Start([] { return app_->Poke(); });
  }
  static AppThread* app_;
  CServiceContextImp context{nullptr, u"US"};
};
AppThread* ServiceContextTest::app_ = nullptr;

TEST_F(ServiceContextTest, NormalisationRows) {
  struct Row {
    const char16_t* region;
    const char16_t* in;
    const char16_t* out;
  } rows[] = {
      {u"US", u"(650) 253-0000", u"+16502530000"},
      {u"US", u"+44 20 7946 0958", u"+442079460958"},
      {u"GB", u"020 7946 0958", u"+442079460958"},
      {u"DE", u"030 123456", u"+4930123456"},
      {u"US", u"12", u"12"},
      {u"US", u"alice", u"alice"},
      {u"US", u"", u""},
      // Not valid for the region: the same number however it is spaced.
      {u"US", u"020 7946 0958", u"02079460958"},
      {u"US", u"555-01.01", u"5550101"},
      {u"US", u"+49 (170) 12", u"+4917012"},
      {u"US", u"*31# 555", u"*31#555"},
      // Not a phone number: unchanged, spaces and all.
      {u"US", u"bob smith", u"bob smith"},
      {u"US", u"55 5+1", u"55 5+1"},
      {u"US", u"- ()", u"- ()"},
  };
  for (const Row& r : rows) {
    // The fixture's own context is already installed, so this one is refused installation; it
    // still normalises by the region passed to it.
    CServiceContextImp ctx(nullptr, r.region);
    std::u16string in = r.in;
    char16_t buffer[255];
    uint32_t n = ctx.NormalizeNumber(in.data(), static_cast<uint32_t>(in.size()), buffer, 255);
    // The result carries no terminator, so the text is built from the returned length and not by
    // looking for a NUL.
    EXPECT_EQ(std::u16string(buffer, n), r.out) << U16ToUTF8(r.in);
  }
}

TEST_F(ServiceContextTest, NormalisedNumberMustFitTheBuffer) {
  std::u16string in = u"(650) 253-0000";  // "+16502530000": 12 characters
  char16_t buffer[16];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // Capacity counts the code units of the result alone: 12 characters fit in exactly 12.
  EXPECT_EQ(context.NormalizeNumber(in.data(), static_cast<uint32_t>(in.size()), buffer, 12), 12u);
  EXPECT_EQ(buffer[12], u'#');  // no terminator written
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // One unit short gives 0 and leaves the buffer untouched. A cut-off number would still look like
  // a number, so none is handed out.
  EXPECT_EQ(context.NormalizeNumber(in.data(), static_cast<uint32_t>(in.size()), buffer, 11), 0u);
  EXPECT_EQ(buffer[0], u'#');
}

TEST_F(ServiceContextTest, RegionCodeCopiesUpToCapacityAndATerminator) {
  // The caller's buffer holds capacity + 1 code units.
  struct Row {
    uint32_t capacity;
    const char16_t* written;  // what the buffer holds up to and with the NUL
  } rows[] = {{0, u""}, {1, u"U"}, {2, u"US"}, {3, u"US"}};
  for (const Row& r : rows) {
    char16_t buffer[5] = {u'#', u'#', u'#', u'#', u'#'};
    // Unlike NormalizeNumber, this returns the full length of the region whatever was copied. With
    // capacity 1 the buffer gets "U" and a NUL but the result is 2, so a caller sees truncation by
    // comparing the result with the capacity.
    EXPECT_EQ(context.GetRegionCode(buffer, r.capacity), 2u) << r.capacity;
    std::u16string written = r.written;
    EXPECT_EQ(std::u16string(buffer), written) << r.capacity;
    EXPECT_EQ(buffer[written.size() + 1], u'#') << r.capacity;  // nothing past the NUL
  }
  char16_t buffer[4] = {u'#', u'#', u'#', u'#'};
  CServiceContextImp empty(nullptr, u"");
  EXPECT_EQ(empty.GetRegionCode(buffer, 3), 0u);
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_EQ(buffer[1], u'#');
}

// Filled on the scheduler's thread and read by the test thread, hence the mutex. Entries stay for
// the life of the process, so another test using Record would have to count from what is already
// there.
struct Calls {
  std::mutex mutex;
  std::vector<int> order;
  std::thread::id thread;
};
Calls g_calls;
void Record(void* data) {
  std::lock_guard<std::mutex> lock(g_calls.mutex);
  // The pointer is never followed: it carries a small integer that names the call.
  g_calls.order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(data)));
  g_calls.thread = std::this_thread::get_id();
}

size_t CallCount() {
  std::lock_guard<std::mutex> lock(g_calls.mutex);
  return g_calls.order.size();
}

TEST_F(ServiceContextTest, DeferredCallsRunLaterInOrderAndCancelByGroup) {
  LogCapture log;
  uint64_t group = context.NewDeferredGroup();
  uint64_t other = context.NewDeferredGroup();
  EXPECT_NE(group, 0u);
  // Group numbers are handed out one after the other, and 0 is not given out here.
  EXPECT_EQ(other, group + 1);
  context.DeferCall(group, Record, reinterpret_cast<void*>(1), 0);
  context.DeferCall(group, Record, reinterpret_cast<void*>(2), 0);
  // Due in a minute, far beyond the waits above the cancellation, so it is certain to be still
  // pending then.
  context.DeferCall(group, Record, reinterpret_cast<void*>(3), 60000);
  // Sits in a second group to show that cancelling the first leaves it alone.
  context.DeferCall(other, Record, reinterpret_cast<void*>(4), 50);
  // At least: the call due in 50 ms may have run too when the test thread was held off.
  ASSERT_TRUE(WaitFor([] { return CallCount() >= 2; }));
  context.CancelDeferred(group);  // removes the pending third call only
  EXPECT_FALSE(log.Contains("Cannot cancel deferred group call"));
  ASSERT_TRUE(WaitFor([] { return CallCount() == 3; }));
  {
    std::lock_guard<std::mutex> lock(g_calls.mutex);
    EXPECT_EQ(g_calls.order, (std::vector<int>{1, 2, 4}));
    EXPECT_NE(g_calls.thread, std::this_thread::get_id());  // never inside DeferCall itself
  }
  // Nothing of this group is pending any more, and that is what the message reports; the first
  // cancellation found the third call and stayed quiet.
  context.CancelDeferred(group);
  EXPECT_TRUE(log.Contains("Cannot cancel deferred group call"));
}

TEST_F(ServiceContextTest, StoreLinesGoToTheApplicationLog) {
  LogCapture log(eLogLevelInfo);
  context.LogError("Store.cpp", 10, "broken \xC3\xA9");
  context.LogWarning("Store.cpp", 11, "warn");
  context.LogInfo("Store.cpp", 12, "info");
  context.LogDebug("Store.cpp", 13, "dropped at info level");
  // C3 opens a two-byte sequence but 28 is a plain "(", so only the first byte turns into U+FFFD,
  // which is EF BF BD in UTF-8.
  context.LogError("Store.cpp", 14, "\xC3\x28");
  auto lines = log.Lines();
  // Five calls leave four lines, since the debug line is more detailed than the capture's level.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].level, 2);
  EXPECT_EQ(lines[0].category, "XSVC");
  EXPECT_EQ(lines[0].text, "broken \xC3\xA9");
  EXPECT_EQ(lines[1].level, 3);
  EXPECT_EQ(lines[2].level, 4);
  EXPECT_EQ(lines[3].text, "\xEF\xBF\xBD(");
}

struct FakeHandler : XCommon::Object {
  virtual void OnResult(int) = 0;
};

struct Receiver : XRefCountHandlerHelper<FakeHandler> {
  explicit Receiver(bool* gone) : gone_(gone) {}
  ~Receiver() override { *gone_ = true; }
  void OnResult(int) override {}
  bool* gone_;
};

TEST(ServiceContext, StoreReferencesShareTheObjectsCount) {
  bool gone = false;
  auto* r = new Receiver(&gone);
  XCommon::Object* asStoreSees = r;
  EXPECT_EQ(asStoreSees->AddRef(), 1);  // from 0, as the store takes the first reference
  {
    // The application's pointer adds to the same count the store uses, and takes its one reference
    // back at the end of the block without deleting the object.
    TRefCountPtr<Receiver> app(r);
    EXPECT_EQ(r->GetRefCount(), 2);
  }
  // The last release comes through the base pointer and must still run Receiver's destructor; r
  // dangles from here on.
  EXPECT_EQ(asStoreSees->Release(), 0);
  EXPECT_TRUE(gone);
}

// Release only counts down and deletes nothing, so the test can look at the part afterwards. It
// starts with the one reference that XSetString gives back.
struct FakePart {
  int Set(const XString& s) {
    seen = FromXString(s);
    return error;
  }
  uint32_t Release() { return --refs; }
  std::u16string seen;
  int error = 0;
  uint32_t refs = 1;
};

TEST(ServiceContext, XSetStringReleasesThePartInEveryCase) {
  FakePart ok;
  EXPECT_TRUE(XSetString(&ok, u"name", &FakePart::Set));
  EXPECT_EQ(ok.seen, u"name");
  EXPECT_EQ(ok.refs, 0u);
  FakePart failing;
  // Any nonzero result of the setter counts as failure, yet the part is released all the same.
  failing.error = 5;
  EXPECT_FALSE(XSetString(&failing, u"", &FakePart::Set));
  EXPECT_EQ(failing.refs, 0u);
  EXPECT_FALSE(XSetString(static_cast<FakePart*>(nullptr), u"x", &FakePart::Set));
}

TEST(ServiceContext, InstallsItselfUntilItIsDestroyed) {
  ASSERT_EQ(XCommon::Installed(), nullptr);
  {
    CServiceContextImp first(nullptr, u"US");
    EXPECT_EQ(XCommon::Installed(), &first);
    // The context is not reference counted: both calls return 0 and its scope alone ends its life.
    EXPECT_EQ(first.AddRef(), 0);
    EXPECT_EQ(first.Release(), 0);
    {
      LogCapture log;
      CServiceContextImp second(nullptr, u"DE");  // refused: the first stays
      EXPECT_EQ(XCommon::Installed(), &first);
      EXPECT_TRUE(log.Contains("Already initialized"));
    }
    EXPECT_EQ(XCommon::Installed(), &first);  // the refused one did not uninstall it
  }
  EXPECT_EQ(XCommon::Installed(), nullptr);
  CServiceContextImp later(nullptr, u"GB");  // as a second phone in one process would
  EXPECT_EQ(XCommon::Installed(), &later);
}

}  // namespace
