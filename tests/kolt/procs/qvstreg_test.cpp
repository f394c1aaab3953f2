/*
 * Tests the ST procedure registry. The registry holds a numbered table of executors and values,
 * and descriptors that RegisterSTFunction builds from parameter records. The tests cover lookups
 * by name and by index, the fallback, listing and convention hooks, and the checks of a packed
 * reference against what a parameter record asks for. Registration is global and refuses slots and
 * names already taken, so the STRegistry fixture resets the kernel's procedure state before and
 * after each test. The STParams fixture builds a small catalogue with blocks B1, B2 and a block
 * vector V, and makes its device current for the parameter checks.
 */
#include "kolt/procs/qvstreg.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "kolt/block/fbtypes.h"
#include "kolt/catalogue_blocks.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/procs/qvstproc.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"

namespace catalogue_test {
namespace {

// Empty executors: only their addresses matter, to tell the registrations apart.
void ProcA(platform::Cpu&) {}
void ProcB(platform::Cpu&) {}

class STRegistry : public ::testing::Test {
protected:
  void SetUp() override { ResetKernelState(kResetProcedures); }
  void TearDown() override { ResetKernelState(kResetProcedures); }
};

// Builds a parameter record with the given kind and mode, the name also used as its text, zeros in
// the two middle fields, and no check routine of its own.
TRefInfo P(uint8_t kind, const char* name, uint8_t mode = 0) {
  return TRefInfo{kind, name, name, 0, 0, mode, nullptr};
}

// Runs fn and returns the text of the assertion it raises, or "<accepted>" when it returns
// normally. Other exception types are not caught.
std::string Refusal(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const vante::EAssertionFailed& e) {
    return e.Text();
  }
  return "<accepted>";
}

// RegisterSTProc keeps only the low 7 bits of the number, so 128 + 5 lands in slot 5. Lookups at
// 128, at -1 and at an empty slot give null rather than wrapping. A second registration on a taken
// slot asserts.
TEST_F(STRegistry, TableMasksOnRegistrationAndBoundsLookups) {
  RegisterSTProc(&ProcA, 128 + 5);  // slot 5
  ASSERT_NE(STProcEntry(5), nullptr);
  EXPECT_EQ(STProcEntry(5)->Exec, &ProcA);
  EXPECT_EQ(STProcEntry(128), nullptr);
  EXPECT_EQ(STProcEntry(-1), nullptr);
  EXPECT_EQ(STProcEntry(6), nullptr);
  EXPECT_THROW(RegisterSTProc(&ProcB, 5), vante::EAssertionFailed);  // slot taken

  EXPECT_EQ(STProcLinkValue(5), 0u);  // no stub yet
  SetSTProcStub(5, 0x1234);
  EXPECT_EQ(STProcLinkValue(5), 0x1234u);
  // The value entry is read back at slot 21. It is marked IsValue, and setting a stub on it
  // asserts.
  RegisterSTProcValue(36, kSTVectorStorageEntry);
  EXPECT_EQ(STProcLinkValue(21), 36u);
  EXPECT_TRUE(STProcEntry(21)->IsValue);
  EXPECT_THROW(SetSTProcStub(21, 1), vante::EAssertionFailed);
  EXPECT_EQ(STProcLinkValue(200), 0u);
}

// ProcA sits in slots 40 and 12, and the descriptor takes the lower one, 12. Index lookup then
// finds it only at 12. Params keeps the caller's record pointers, so those records must outlive
// the descriptor.
TEST_F(STRegistry, DescriptorTakesTheFirstSlotBelow98) {
  RegisterSTProc(&ProcA, 40);
  RegisterSTProc(&ProcA, 12);
  const TRefInfo self = P(9, "GetCount"), a = P(1, "Block");
  RegisterSTFunction(&ProcA, "QVFBX", {&self, &a});
  // Name lookup ignores case: "GetCount" is found as "getcount".
  const TSTProcDesc* d = FindSTProcByName("getcount", nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ProcNumber, 12);
  EXPECT_EQ(FindSTProcByIndex(12), d);
  EXPECT_EQ(FindSTProcByIndex(40), nullptr);
  EXPECT_EQ(FindSTProcByIndex(300), nullptr);
  ASSERT_EQ(d->Params.size(), 2u);
  EXPECT_EQ(d->Params[1], &a);  // the caller's record, not a copy

  // RegisterSTProcName makes a descriptor with only a name, and registering the same number and
  // name again asserts. ListSTProcs replaces the list's contents and lists only full descriptors,
  // each as name, tab, text.
  RegisterSTProcName(60, "QVCalc");
  EXPECT_THROW(RegisterSTProcName(60, "QVCalc"), vante::EAssertionFailed);
  std::vector<std::pair<std::string, const TSTProcDesc*>> lines;
  lines.emplace_back("stale", nullptr);
  ListSTProcs(lines);
  ASSERT_EQ(lines.size(), 1u);  // the name-only descriptor is not listed
  EXPECT_EQ(lines[0].first, "GetCount\tGetCount");
}

// FindFallback answers names the registry does not hold, and receives the block pointer given to
// the lookup. ListExtension adds its own lines to the listing.
TEST_F(STRegistry, FallbackAndListExtension) {
  static TSTProcDesc external;
  // A non-null marker, so that the check below proves the hook ran and was passed the null block.
  TFB* seen = reinterpret_cast<TFB*>(0x10);
  STHooks().FindFallback = [&](std::string_view name, TFB* fb) -> const TSTProcDesc* {
    seen = fb;
    return name == "Lib" ? &external : nullptr;
  };
  STHooks().ListExtension = [](auto& lines) { lines.emplace_back("Lib\tиз библиотеки", &external); };
  EXPECT_EQ(FindSTProcByName("Lib", nullptr), &external);
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(FindSTProcByName("Other", nullptr), nullptr);
  std::vector<std::pair<std::string, const TSTProcDesc*>> lines;
  ListSTProcs(lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].second, &external);
}

TEST_F(STRegistry, Refusals) {
  RegisterSTProc(&ProcA, 1);
  // ProcB is registered only at slot 98, which a descriptor never takes, so a function whose
  // executor is ProcB is refused as unregistered.
  RegisterSTProc(&ProcB, 98);
  const TRefInfo first = P(0, "Копировать");
  // This first registration makes the all-capitals name below clash with it, since names are
  // compared without case.
  RegisterSTFunction(&ProcA, "QVFBX/", {&first});

  const TRefInfo dupCase = P(0, "КОПИРОВАТЬ"), blockRes = P(1, "ДайФБ"), late = P(0, "Поздно"),
                 r = P(11, "R", 1), a = P(9, "A"), b = P(9, "B"), c = P(9, "C"), d = P(9, "D"),
                 self = P(0, "Proc"), real4 = P(11, "R4", 4), bool4 = P(6, "B4", 4), kind0 = P(0, "K0"),
                 byteByValue = P(7, "Bt", 1), selfMode = P(0, "SelfMode", 1);
  struct Case {
    const char* what;
    std::string targets;
    std::vector<const TRefInfo*> params;
    TSTProcExec proc;
    std::string expect;  // empty: any assertion
  };
  // Every case must be refused, and where an expected text is given it must match exactly. The
  // "mode 4" cases, the kind 0 parameter, the byte passed by value and the mode on entry 0 are
  // checked only for being refused.
  const Case cases[] = {
      {"name differing only in case",
       "QVFBX/",
       {&dupCase},
       &ProcA,
       "Имя ST-процелуры КОПИРОВАТЬ уже зарегистрировано"},
      {"block result on the lower level",
       "QVFBX",
       {&blockRes},
       &ProcA,
       "На НУ нельзя использовать ST-функцию ДайФБ, поскольку она выдаёт ФБ"},
      {"executor only at slot 98",
       "QVFBX/",
       {&late},
       &ProcB,
       "Исполняющая процедура для Поздно не зарегистрирована при помощи RegisterSTProc"},
      {"real by value after the last three",
       "QVFBX/",
       {&self, &a, &b, &r, &c},
       &ProcA,
       "Вещественный параметр R в процедуре Proc нужно передавать по ссылке или переставить в начало"},
      {"mode 4 on the lower level", "QVFBX/QVC", {&self, &real4}, &ProcA, ""},
      {"mode 4 not real", "QVFBX/", {&self, &bool4}, &ProcA, ""},
      {"parameter of kind 0", "QVFBX/", {&self, &kind0}, &ProcA, ""},
      {"byte by value", "QVFBX/", {&self, &byteByValue}, &ProcA, ""},
      {"entry 0 with a mode", "QVFBX/", {&selfMode}, &ProcA, ""},
  };
  // An empty expect accepts any assertion text, but the case must still be refused.
  for (const Case& cs : cases) {
    const std::string got = Refusal([&] { RegisterSTFunction(cs.proc, cs.targets, cs.params); });
    EXPECT_NE(got, "<accepted>") << cs.what;
    if (!cs.expect.empty()) {
      EXPECT_EQ(got, cs.expect) << cs.what;
    }
  }
  // A block result is fine on the middle level only; reals by value in front of the last three others.
  const TRefInfo blockMid = P(1, "ДайФБСУ"), self2 = P(0, "Proc2"), self3 = P(0, "Proc3");
  EXPECT_EQ(Refusal([&] { RegisterSTFunction(&ProcA, "QVFBX//", {&blockMid}); }), "<accepted>");
  EXPECT_EQ(Refusal([&] {
              // Here R by value has three other parameters after it (B, C, D), where the refused
              // case above had only C after it.
              RegisterSTFunction(&ProcA, "QVFBX/", {&self2, &a, &r, &b, &c, &d});
            }),
            "<accepted>");
  // On this target, a mode 4 real is accepted.
  EXPECT_EQ(Refusal([&] { RegisterSTFunction(&ProcA, "QVFBX//", {&self3, &real4, &a}); }), "<accepted>");
}

// The hook receives each descriptor before the registry keeps it, and an assertion inside it
// refuses the registration. "Bad", with three parameters, reaches the hook but is then not found
// by name.
TEST_F(STRegistry, ConventionHookSeesTheDescriptorAndMayRefuse) {
  RegisterSTProc(&ProcA, 3);
  std::vector<std::string> seen;
  STHooks().ConventionCheck = [&](const TSTProcDesc& d) {
    seen.push_back(d.Params[0]->Name);
    ZUL_ASSERT_MSG(d.Params.size() < 3, "convention");
  };
  const TRefInfo ok = P(0, "Ok"), bad = P(0, "Bad"), a = P(9, "A"), b = P(9, "B");
  RegisterSTFunction(&ProcA, "M/", {&ok});
  EXPECT_EQ(Refusal([&] { RegisterSTFunction(&ProcA, "M/", {&bad, &a, &b}); }), "convention");
  EXPECT_EQ(seen, (std::vector<std::string>{"Ok", "Bad"}));
  EXPECT_EQ(FindSTProcByName("Bad", nullptr), nullptr);
}

// --- parameter checks ---

class STParams : public CatalogueProject {
protected:
  // B1, B2 and V sit at positions 1, 2 and 3 of agr, and V's elements are blocks. devScope makes
  // the project's device current for every check in these tests.
  void SetUp() override {
    CatalogueProject::SetUp();
    b1 = Add(agr, 1, "B1");
    b2 = Add(agr, 2, "B2");
    vect = Add<TCatVect>(agr, 3, "V", catVector, kVectSub);
    vect->SetElemType(dtBlock);
    devScope = std::make_unique<CurrentDeviceScope>(dev);
  }
  void TearDown() override {
    devScope.reset();
    CatalogueProject::TearDown();
  }
  // Returns "<ok>" when CheckSTParam accepts the reference, else the message it filled in.
  std::string Check(uint32_t ref, const TRefInfo& p) {
    std::string msg;
    const bool ok = CheckSTParam(ref, p, msg);
    return ok ? "<ok>" : msg;
  }
  TCatSound* b1 = nullptr;
  TCatSound* b2 = nullptr;
  TCatVect* vect = nullptr;
  std::unique_ptr<CurrentDeviceScope> devScope;
};

// The references are PackRef(1, position, third part). A third part of 0 names the block itself,
// and PackRef(1, 0, 0) names the aggregate. Fields 1, 2, 3, 4 and 9 behave as a boolean, a
// non-block field, a real, a block field and a field that does not exist. For V the third part
// picks an element. The aggregate record's 6 restricts the accepted block type, while anyBlock
// accepts any block.
TEST_F(STParams, Messages) {
  const TRefInfo anyBlock{1, "Blk", "Любой блок", 0, 0, 0, nullptr};
  const TRefInfo aggregate{1, "Agr", "Агрегат", 6, 0, 0, nullptr};
  const TRefInfo boolean{6, "Flag", "Признак", 0, 0, 0, nullptr};
  // B2's block field now leads to B1, so PackRef(1, 2, 4) reaches a real block while B1's own
  // field 4 stays empty.
  b2->Target = platform::ToGuest(b1);
  const std::string typeName = FBTypeNameOf(b1);
  struct Case {
    uint32_t ref;
    const TRefInfo* param;
    std::string expect;
  };
  const Case cases[] = {
      {0, &anyBlock, "параметр должен быть задан"},
      {PackRef(1, 7, 0), &anyBlock, "параметр указывает на несуществующий ФБ"},
      {PackRef(1, 1, 0), &anyBlock, "<ok>"},
      {PackRef(1, 1, 0), &aggregate, "параметром должен быть \"Агрегат\", а не \"" + typeName + "\""},
      {PackRef(1, 0, 0), &aggregate, "<ok>"},
      {PackRef(1, 2, 4), &anyBlock, "<ok>"},  // through a block field to B1
      {PackRef(1, 1, 4), &anyBlock, "<ok>"},  // empty block field, no filter
      {PackRef(1, 1, 4), &aggregate,
       "параметр указывает на пустое поле типа ФБ, а поле долждно быть назначено"},
      {PackRef(1, 1, 2), &anyBlock, "параметром должен быть ФБ, а не поле"},
      {PackRef(1, 3, 1), &anyBlock, "<ok>"},  // past the end of a block vector, no filter
      {PackRef(1, 3, 1), &aggregate, "параметр указывает на элемент пуcтого вектора ФБ"},
      {PackRef(1, 1, 1), &boolean, "<ok>"},
      {PackRef(1, 1, 9), &boolean, "параметр должен быть задан (сейчас - несуществующее поле)"},
      {PackRef(1, 1, 3), &boolean, "параметром Flag должно быть логическое, а не вещественное"},
  };
  for (const Case& c : cases) EXPECT_EQ(Check(c.ref, *c.param), c.expect) << std::hex << c.ref;

  // V now has two elements, so element 3 is out of range rather than in an empty vector.
  vect->Resize(2);
  EXPECT_EQ(Check(PackRef(1, 3, 3), aggregate), "параметр указывает за пределы вектора ФБ");
}

// The record's own routine runs only after the built-in checks pass. On a type mismatch the
// built-in message is returned and the routine is never called. When it does run, its result and
// message decide, and an exception from it becomes a fixed message.
TEST_F(STParams, OwnCheckRoutineDecidesLast) {
  static bool called;  // seen by the captureless check below
  called = false;
  TRefInfo withCheck{6, "Flag", "Признак", 0, 0, 0, [](uint32_t, std::string& m) {
                       called = true;
                       m = "своё";
                       return false;
                     }};
  EXPECT_EQ(Check(PackRef(1, 1, 3), withCheck), "параметром Flag должно быть логическое, а не вещественное");
  EXPECT_FALSE(called);
  EXPECT_EQ(Check(PackRef(1, 1, 1), withCheck), "своё");
  TRefInfo throwing{
      6, "Flag", "Признак", 0, 0, 0, [](uint32_t, std::string&) -> bool { throw std::runtime_error("x"); }};
  EXPECT_EQ(Check(PackRef(1, 1, 1), throwing), "ошибка в реализации проверки параметра");
}

// CheckSTFBParam receives the text of the wanted kind, which appears in its messages, and 6 as the
// required type. A field, an unset reference, a missing block at position 6 and B1's type are
// refused; only the aggregate itself is accepted.
TEST_F(STParams, BlockParameterMessages) {
  struct Case {
    uint32_t ref;
    std::string expect;
  };
  const std::string typeName = FBTypeNameOf(b1);
  const Case cases[] = {
      {PackRef(1, 1, 2), "параметром должен быть агрегат, а не поле"},
      {0, "параметр должен быть задан (как агрегат)"},
      {PackRef(1, 6, 0), "Параметр указывает на несуществующий ФБ, а должен указывать на с агрегат"},
      {PackRef(1, 1, 0), "Параметром должен быть агрегат, а не \"" + typeName + "\""},
      {PackRef(1, 0, 0), "<ok>"},
  };
  for (const Case& c : cases) {
    std::string msg;
    const bool ok = CheckSTFBParam(c.ref, msg, "агрегат", 6, 0);
    EXPECT_EQ(ok ? "<ok>" : msg, c.expect) << std::hex << c.ref;
  }
}

// The scope sets the current device for this thread only: a new thread sees null, and leaving the
// scope restores null. The fake pointer is only compared, never used.
TEST(CurrentDeviceTest, PerThreadAndScoped) {
  TDevice* fake = reinterpret_cast<TDevice*>(0x40);
  EXPECT_EQ(CurrentDevice(), nullptr);
  {
    CurrentDeviceScope s(fake);
    EXPECT_EQ(CurrentDevice(), fake);
    std::thread([] { EXPECT_EQ(CurrentDevice(), nullptr); }).join();
  }
  EXPECT_EQ(CurrentDevice(), nullptr);
  std::string msg;
  // With no current device and an empty record, CheckSTParam asserts instead of returning a
  // message.
  EXPECT_THROW(CheckSTParam(0, TRefInfo{}, msg), vante::EAssertionFailed);
}

}  // namespace
}  // namespace catalogue_test
