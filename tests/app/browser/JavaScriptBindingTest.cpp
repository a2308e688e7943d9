// The page binding over a JavaScriptCore context of the test's own: reads, writes and calls,
// the value conversions both ways, constants, identity, the exception texts, callbacks (also
// from another thread) and the provider's end.
#include <gtest/gtest.h>

#include <thread>

#include "BindingFixture.h"

namespace binding_test {
namespace {

struct TScriptCase {
  const char* script;
  const char* expected;
};

class JavaScriptBindingTest : public BindingTest {
 protected:
  void ExpectTable(std::initializer_list<TScriptCase> cases) {
    for (const TScriptCase& c : cases) EXPECT_EQ(Eval(c.script), c.expected) << c.script;
  }
};

TEST_F(JavaScriptBindingTest, ReadsWritesAndCallsAreSynchronous) {
  ExpectTable({
      {"vorlanAPI.text", "hello"},
      {"vorlanAPI.text = 'changed'; vorlanAPI.text", "changed"},
      {"vorlanAPI.number", "-5"},
      {"vorlanAPI.big", "1"},  // a LONG of 2^32+1: its low 32 bits
      {"vorlanAPI.size", "7"},
      {"vorlanAPI.flag", "true"},
      {"vorlanAPI.ratio", "1.5"},
      {"vorlanAPI.nul", "ab"},
      {"typeof vorlanAPI.pointer", "undefined"},
      {"vorlanAPI.notDeclared", "undefined"},
      {"vorlanAPI.number = 9; vorlanAPI.number", "-5"},  // read-only: the write is ignored
      {"vorlanAPI.echo('back')", "back"},
      {"vorlanAPI.count(1, 2, 3)", "3"},
      {"vorlanAPI.child.name", "first"},
      {"vorlanAPI.child.hello()", "hello first"},
      {"'text' in vorlanAPI && Object.getOwnPropertyNames(vorlanAPI).indexOf('text') < 0", "true"},
  });
  EXPECT_EQ(root_->text, u"changed");
}

TEST_F(JavaScriptBindingTest, PageValuesBecomeVariants) {
  ExpectTable({
      {"vorlanAPI.typeOf(1, -1, 2147483647, -2147483648)", "(LONG)1 (LONG)-1 (LONG)2147483647 (LONG)-2147483648"},
      {"vorlanAPI.typeOf(4294967297)", "(DOUBLE)4294967297.000000"},
      {"vorlanAPI.typeOf(2147483648)", "(DOUBLE)2147483648.000000"},
      {"vorlanAPI.typeOf(1.5)", "(DOUBLE)1.500000"},
      {"vorlanAPI.typeOf(true, false)", "(BOOLEAN)1 (BOOLEAN)0"},
      {"vorlanAPI.typeOf('ü')", "(STRING)ü"},
      {"vorlanAPI.typeOf(undefined, null)", "(EMPTY) (EMPTY)"},
      {"vorlanAPI.typeOf(new Date(2020, 0, 2, 3, 4, 5, 678))", "(STRING)2020-01-02 03:04:05"},
      {"vorlanAPI.isChild(vorlanAPI.child)", "true"},
      {"vorlanAPI.isChild({})", "false"},
  });
}

// The page's numbers past 32 bits arrive as reals: a 32-bit setting and argument take one only
// as the whole number within their range it is, and refuse the rest with the range, the
// setting keeping its value (2^32+5 was stored as 5242880, the low bits of its real).
TEST_F(JavaScriptBindingTest, ANumberPastAnIntegersRangeIsRefusedWithTheRange) {
  const std::string range = "a whole number from -2147483648 to 2147483647";
  ExpectTable({
      {"vorlanAPI.counter = 2147483647; vorlanAPI.counter", "2147483647"},
      {"vorlanAPI.counter = 4294967301", ("EXC:the value must be " + range).c_str()},
      {"vorlanAPI.counter = 2147483648", ("EXC:the value must be " + range).c_str()},
      {"vorlanAPI.counter = -2147483649", ("EXC:the value must be " + range).c_str()},
      {"vorlanAPI.counter = 1.5", ("EXC:the value must be " + range).c_str()},
      {"vorlanAPI.counter", "2147483647"},
      {"vorlanAPI.counter = -2147483648; vorlanAPI.counter", "-2147483648"},
      {"vorlanAPI.pick(4294967301)", ("EXC:argument 1 must be " + range).c_str()},
      {"vorlanAPI.pick(0.5)", ("EXC:argument 1 must be " + range).c_str()},
      {"vorlanAPI.pick(-5)", "-5"},
  });
  EXPECT_EQ(root_->counter.GetValue(), -2147483647 - 1);
}

TEST_F(JavaScriptBindingTest, ConstantsAreSetOnlyWhereTheyHaveAValue) {
  ExpectTable({
      {"vorlanAPI.C_LONG", "-2"},
      {"vorlanAPI.C_WIDE", "3"},
      {"vorlanAPI.C_SIZE", "9"},
      {"vorlanAPI.C_TEXT", "text"},
      {"vorlanAPI.C_BOOL", "true"},
      {"vorlanAPI.C_DOUBLE", "2.5"},
      {"'C_EMPTY' in vorlanAPI", "false"},
      {"'C_POINTER' in vorlanAPI", "false"},
      // An object no live object has: nothing is set, and the number is never used as one.
      {"'C_ORPHAN' in vorlanAPI", "false"},
      {"typeof vorlanAPI.orphan", "undefined"},
  });
}

TEST_F(JavaScriptBindingTest, ObjectsAndFunctionsKeepTheirIdentity) {
  ExpectTable({
      {"vorlanAPI.child === vorlanAPI.child", "true"},
      {"vorlanAPI.child.hello === vorlanAPI.other.hello", "true"},
      {"vorlanAPI.child.setUserData === vorlanAPI.setUserData", "false"},
      {"var f = function () {}; vorlanAPI.stored = f; vorlanAPI.stored === f", "true"},
      {"var o = {a: 1}; vorlanAPI.setUserData(o); vorlanAPI.getUserData() === o", "true"},
      {"var a = [1, 2]; vorlanAPI.echo(a) === a", "true"},
      {"vorlanAPI.echo(vorlanAPI.child) === vorlanAPI.child", "true"},
      // An API object written into a property: the setter takes it by identity.
      {"vorlanAPI.stored = vorlanAPI.child; vorlanAPI.stored === vorlanAPI.child", "true"},
  });
  EXPECT_EQ(root_->stored.GetNumber(), root_->child->GetIdentity());
}

TEST_F(JavaScriptBindingTest, FailuresBecomeExceptionTexts) {
  ExpectTable({
      {"vorlanAPI.failing", "EXC:getter failed"},
      {"vorlanAPI.failing = 1", "EXC:setter failed"},
      {"vorlanAPI.throwing()", "EXC:method failed"},
      {"var detached = vorlanAPI.echo; detached(1)",
       "EXC:Unable to get object instance. No user data in the CEFValue or the provider is destroyed"},
      {"vorlanAPI.echo.call({}, 1)",
       "EXC:Unable to get object instance. No user data in the CEFValue or the provider is destroyed"},
      {"Object.getOwnPropertyDescriptor(Object.getPrototypeOf(vorlanAPI), 'text').set.call({}, 'x')",
       "EXC:Unable to get object instance. No user data in the CEFValue or the provider is destroyed"},
      // The receiver decides: the child has no "echo", so nothing is called and nothing thrown.
      {"String(vorlanAPI.echo.call(vorlanAPI.child, 1))", "undefined"},
      {"vorlanAPI.echo.call(vorlanAPI.other, 1) === undefined && vorlanAPI.child.hello.call(vorlanAPI.other)",
       "hello second"},
  });
}

TEST_F(JavaScriptBindingTest, ADestroyedObjectAnswersWithTheUserDataText) {
  ASSERT_EQ(Eval("var kept = vorlanAPI.child; var hello = kept.hello; vorlanAPI.destroyChild(); 'ok'"), "ok");
  ExpectTable({
      {"kept.name", "EXC:Unable to get object instance. No user data in the CEFValue or the provider is destroyed"},
      {"kept.hello()", "EXC:Unable to get object instance. No user data in the CEFValue or the provider is destroyed"},
      {"kept.name = 'x'", "EXC:Unable to get object instance. No user data in the CEFValue or the provider is destroyed"},
      // Handed back to the API it is a page object now, never the destroyed API object.
      {"vorlanAPI.typeOf(kept).indexOf('(SCRIPTOBJECT)') == 0 && !vorlanAPI.isChild(kept)", "true"},
      {"typeof vorlanAPI.child", "undefined"},
  });
}

TEST_F(JavaScriptBindingTest, AnEndedProviderAnswersThatItIsGone) {
  ASSERT_EQ(Eval("var old = vorlanAPI; var echo = old.echo; 'ok'"), "ok");
  RemoveProvider();
  ExpectTable({
      {"old.text", "EXC:The API provider has already been destroyed"},
      {"old.text = 'x'", "EXC:The API provider has already been destroyed"},
      {"old.echo(1)", "EXC:The API provider has already been destroyed"},
  });
  EXPECT_EQ(root_->text, u"hello");
  // A new provider of the same context publishes the root again.
  AddProvider();
  EXPECT_EQ(Eval("vorlanAPI !== old && vorlanAPI.text"), "hello");
}

// JavaScriptCore holds a class's prototype, which carries the property accessors, only weakly.
// Once every object of a class is gone and collected (the last call hung up, the last message
// let go), the next object of that class still reads and calls through its class.
TEST_F(JavaScriptBindingTest, AClassOutlivesTheCollectionOfAllItsObjects) {
  ASSERT_EQ(Eval("var prototype = new WeakRef(Object.getPrototypeOf(vorlanAPI.child)); vorlanAPI.child.name"), "first");
  ASSERT_EQ(Eval("vorlanAPI.destroyChildren(); typeof vorlanAPI.child"), "undefined");
  // Garbage until the prototype is collected, were nothing holding it; held, it stays.
  for (int round = 0; round < 40 && Eval("prototype.deref() === undefined") == "false"; ++round)
    Eval("for (var i = 0, junk; i < 200000; i++) junk = [i, {i: i}]; 0");
  ASSERT_EQ(Eval("vorlanAPI.newChild('third'); vorlanAPI.child.name"), "third");
  ExpectTable({
      {"vorlanAPI.child.hello()", "hello third"},
      {"Object.getPrototypeOf(vorlanAPI.child) === prototype.deref()", "true"},
  });
}

TEST_F(JavaScriptBindingTest, RegisteredCallbacksAreCalledAndReplaced) {
  ASSERT_EQ(Eval("var got = []; var first = 0;"
                 "vorlanAPI.registerCallback('call', function () { first++; });"
                 "vorlanAPI.registerCallback('CALL', function (a, b, c, d, e) {"
                 "  got.push([a, b, c === vorlanAPI.child, typeof d, e].join('|')); })"),
            "0");
  EXPECT_EQ(Eval("vorlanAPI.registerCallback('no-such-name', function () {})"), "1");
  EXPECT_EQ(Eval("vorlanAPI.registerCallback('call')"), "2");
  EXPECT_EQ(Eval("vorlanAPI.registerCallback('call', 5)"), "3");
  EXPECT_TRUE(provider_->FireCallback(
      eAPICallbackCall, {CVariant(u"ringing"), CVariant::FromLong((int64_t{1} << 32) + 2), CVariant(root_->child.Get()),
                         CVariant::ScriptHandle(0x1234), CVariant::FromBool(true)}));
  // Not registered: nothing is called and the answer says so.
  EXPECT_FALSE(provider_->FireCallback(eAPICallbackAccount, {}));
  EXPECT_FALSE(provider_->FireCallback(eAPICallbackCount, {}));
  // An object that is not a function: the call is answered, nothing runs.
  EXPECT_TRUE(provider_->ExecuteCallback(CVariant(root_->child.Get()), {}));
  EXPECT_TRUE(provider_->ExecuteCallback(CVariant::ScriptHandle(0x1234), {}));
  EXPECT_FALSE(provider_->ExecuteCallback(CVariant(u"text"), {}));
  EXPECT_EQ(Eval("first + ':' + got.join(',')"), "0:ringing|2|true|undefined|true");
}

TEST_F(JavaScriptBindingTest, APageFunctionThatThrowsLeavesNoExceptionBehind) {
  ASSERT_EQ(Eval("vorlanAPI.registerCallback('phone', function () { throw new Error('page'); })"), "0");
  EXPECT_TRUE(provider_->FireCallback(eAPICallbackPhone, {}));
  EXPECT_EQ(jsc_context_get_exception(context_), nullptr);
  EXPECT_EQ(Eval("vorlanAPI.fire(0); 'after'"), "after");
}

TEST_F(JavaScriptBindingTest, ACallbackFromAnotherThreadRunsOnTheMainContext) {
  ASSERT_EQ(Eval("var calls = [];"
                 "vorlanAPI.registerCallback('account', function (a) { vorlanAPI.whereAmI(); calls.push(a); })"),
            "0");
  std::thread([] {
    CAPIProviderManager::GetInstance().FireCallback(eAPICallbackAccount, {CVariant(u"from a thread")});
  }).join();
  EXPECT_EQ(Eval("calls.length"), "0");  // not on the firing thread
  ASSERT_TRUE(RunUntil([&] { return Eval("calls.length") == "1"; }));
  EXPECT_EQ(Eval("calls[0]"), "from a thread");
  EXPECT_EQ(root_->callbackThread, std::this_thread::get_id());
}

TEST_F(JavaScriptBindingTest, ACallbackDelegatedBeforeTheProviderEndedNeverRuns) {
  ASSERT_EQ(Eval("var late = 0; vorlanAPI.registerCallback('account', function () { late++; })"), "0");
  std::thread([] { CAPIProviderManager::GetInstance().FireCallback(eAPICallbackAccount, {}); }).join();
  RemoveProvider();
  // A job queued afterwards runs: the delegated one would have run before it.
  bool marker = false;
  manager().GetScheduler().AddEventIn([&marker] { marker = true; }, std::chrono::milliseconds(0), 0, u"marker");
  ASSERT_TRUE(RunUntil([&] { return marker; }));
  EXPECT_EQ(Eval("late"), "0");
}

TEST_F(JavaScriptBindingTest, AProviderWithoutContextBindsNothing) {
  CCEF3APIProvider bare;
  EXPECT_EQ(bare.CreateBinding(TestRoot::Class(), root_), nullptr);
  manager().AddProvider(&bare);  // the root has no binding here: logged, nothing published
  EXPECT_EQ(root_->GetBinding(&bare), nullptr);
  EXPECT_TRUE(bare.ExecuteCallback(CVariant::ScriptHandle(root_->GetIdentity()), {}));
  manager().RemoveProvider(&bare);
}

}  // namespace
}  // namespace binding_test
