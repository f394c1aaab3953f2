/*
 * Tests the props consistency checks. CheckProject walks every object of the current project and
 * fills a list of finding lines. CheckFB does the same for one block and sees nothing outside it.
 * The Check fixture registers the props catalogue before each test and resets it afterwards, so a
 * test that re-registers or drops types does not affect the next one. Results are compared whole,
 * or narrowed to one family with With, because families come in a fixed order and end with an
 * empty line. The last test saves a mixed result with SaveCheckResults and compares it with a
 * golden file.
 */
#include "ui/props/qvcheck.h"

#include <gtest/gtest.h>

#include <thread>

#include "kolt/base/qvbputil.h"
#include "kolt/block/qvfbutil.h"
#include "propsfixture.h"
#include "support/golden.h"
#include "ui/pel/fakes.h"
#include "ui/props/checkresults.h"

namespace propstest {
namespace {

// The single line a project check yields when it has nothing to report; the block check uses
// kCleanBlock below in the same way.
const char* const kCleanProject = "Как ни удивительно, но в этом проекте ошибок пока не найдено.";
const char* const kCleanBlock = "Как ни удивительно, но в этом ФБ ошибок пока не найдено.";

class Check : public PropsProject {
protected:
  void SetUp() override {
    PropsProject::SetUp();
    RegisterPropsCatalogue();
  }
  void TearDown() override {
    PropsProject::TearDown();
    ResetCatalogueForTests();
  }
  // Besides collecting the findings, asserts CheckProject's returned flag. The default of false
  // means a bare Project() also asserts that the check did find something.
  std::vector<std::string> Project(bool expectClean = false) {
    std::vector<std::string> out;
    EXPECT_EQ(props::CheckProject(out), expectClean);
    return out;
  }
  // Unlike Project, ignores the returned flag; block tests look only at the lines.
  std::vector<std::string> Block(TFB* fb) {
    std::vector<std::string> out;
    props::CheckFB(fb, out);
    return out;
  }
  // The findings of one family: the lines that hold the marker.
  static std::vector<std::string> With(const std::vector<std::string>& lines, const std::string& marker) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
      if (l.find(marker) != std::string::npos) out.push_back(l);
    return out;
  }
  // Expected lines are built from the same descriptions the check uses, so tests do not depend on
  // how a block or reference entry is spelled.
  static std::string D(const TFB* fb) { return DescribeFB(fb); }
  static std::string DR(TFB* fb, int r) { return DescribeFBRef(fb, r); }
};

TEST_F(Check, CleanProjectsYieldOneLine) {
  AddBlock<TRefFB>(1, "R1");
  EXPECT_EQ(Project(true), std::vector<std::string>{kCleanProject});
  // ProjectScope makes an empty project current for this scope. Even with no objects at all, the
  // result is the one clean line.
  TProject empty;
  const ProjectScope scope(&empty);
  EXPECT_EQ(Project(true), std::vector<std::string>{kCleanProject});
}

TEST_F(Check, GlobalIdsMissingRepeatedOrFarTooHigh) {
  auto* r1 = AddBlock<TRefFB>(1, "R1");
  auto* r2 = AddBlock<TRefFB>(2, "R2");
  auto* r3 = AddBlock<TRefFB>(3, "R3");
  // r3 shares r2's id and r1 has none. 50 against the 5 objects counted in the message is a ratio
  // of exactly 10, which meets the "10 or more" rule.
  r3->GlobalId = r2->GlobalId;
  r1->GlobalId = 0;
  prj.HighestGlobalId = 50;  // five objects
  const std::vector<std::string> expected = {
      "Максимальный GlobalId (50) в 10 или более раз больше количества ФБ (5). Удалите архивы и "
      "переустановите "
      "GlobalId.",
      "У " + D(r1) + " не установлен GlobalId",
      "У " + D(r3) + " тот же GlobalId, что и у " + D(r2),
      "",
  };
  const auto out = Project();
  // Only the first four lines belong to this test; anything after them is not compared.
  ASSERT_GE(out.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 4), expected);
  // A block check knows no other blocks.
  EXPECT_EQ(Block(r3), std::vector<std::string>{kCleanBlock});
  // A missing id is a property of the block alone, so the block check still reports it, followed
  // by the closing empty line.
  EXPECT_EQ(Block(r1), (std::vector<std::string>{"У " + D(r1) + " не установлен GlobalId", ""}));
}

TEST_F(Check, NamesByScopeAndCharacters) {
  auto* pump = AddBlock<TRefFB>(1, "Pump");
  auto* loud = AddBlock<TRefFB>(2, "PUMP");  // differs in case only: clashes
  loud->SetFieldName(1, "X-1");              // not reported: its name clashed already
  auto* dotted = AddBlock<TRefFB>(3, "P.1");
  dotted->SetFieldName(1, "V.1");  // a point is legal in a field name
  auto* tank = AddBlock<TRefFB>(4, "Ёмкость");
  tank->SetFieldName(1, "V-2");
  auto* twice = AddBlock<TRefFB>(5, "Twice");
  twice->SetFieldName(2, "val");
  TAgr* a2 = build.Agr(dev, 2, "A2", 4);
  AddBlock<TRefFB>(1, "Pump", a2);  // the same name in another aggregate is no clash
  const std::vector<std::string> expected = {
      "Имя " + D(loud) + " совпадает с именем " + D(pump),
      "В имени " + D(dotted) + " найден запрещенный символ <.>",
      "В имени " + D(tank) + " найден запрещенный символ <Ё>",
      "В " + D(tank) + " в имени поля V-2 найден запрещенный символ <->",
      "В " + D(twice) + " есть два поля с именем val",
      "",
  };
  // Order of the families: name clashes, forbidden characters in block names, then in field names,
  // then repeated field names. LOUD's bad field name is absent, as the comment on it says.
  EXPECT_EQ(Project(), expected);
}

TEST_F(Check, ABlockNamedLikeAFieldOfItsAggregate) {
  // The aggregate registered "K1.A1.ClearCond" for its field; the block's full name takes it.
  auto* fb = AddBlock<TRefFB>(1, "ClearCond");
  EXPECT_EQ(Project(),
            (std::vector<std::string>{"Имя " + D(fb) + " совпадает с именем поля K1.A1.ClearCond", ""}));
}

// Builds two reference blocks R1 (b) and R2 (t) and a cell block C (c) that the reference entries
// point at.
class CheckRefs : public Check {
protected:
  void SetUp() override {
    Check::SetUp();
    b = AddBlock<TRefFB>(1, "R1");
    t = AddBlock<TRefFB>(2, "R2");
    c = AddBlock(3, "C");
  }
  // Validator callback placed in the last slot of a TRefInfo. It refuses every target, and its
  // message is appended to the finding after " - " (see the Checked entry below).
  static bool Refuse(uint32_t, std::string& message) {
    message = "не то поле";
    return false;
  }
  TRefFB* b = nullptr;
  TRefFB* t = nullptr;
  TCellFB* c = nullptr;
};

TEST_F(CheckRefs, ReferenceFindings) {
  b->SetRefs({{6, "In", "Вход", 0, 0, 3, nullptr},          // mandatory, empty
              {6, "Opt", "", 0, 0, 0, nullptr},             // optional, empty: fine
              {6, "Gone", "", 0, 0, 0, nullptr},            // a block that is no more
              {6, "Str", "", 0, 0, 0, nullptr},             // a string for a Boolean
              {6, "Out", "", 0, 0, 6, nullptr},             // writes a computed field
              {1, "Board", "", catIoBoard, 0, 0, nullptr},  // a block of the wrong category
              {6, "Checked", "", 0, 0, 0, &Refuse}});
  // Position 1.7.4 holds no block, so the check cannot resolve it and quotes the packed parts in
  // the finding. Entries 1 and 2 stay empty: only the mandatory one is reported.
  b->Ref(3) = PackRef(1, 7, 4);
  b->Ref(4) = RefTo(c, 11);
  b->Ref(5) = RefTo(t, 2);
  b->Ref(6) = RefTo(c, 0);
  b->Ref(7) = RefTo(t, 4);
  const std::vector<std::string> expected = {
      "НЕ назначена обязательная ссылка для " + DR(b, 1),
      DR(b, 3) + " назначена НЕКОРРЕКТНАЯ ссылка на <Error: 1.7.4>",
      DR(b, 4) + " типа \"Логическое\" ссылается на поле A1.C.Text неподходящего типа \"Строка\"",
      DR(b, 5) +
          " ссылается на поле только для чтения A1.R2.Calc (доступ \"Вычисляемое\"), а должна указывать на "
          "поле, в "
          "которое разрешена запись",
      DR(b, 6) + " ссылается на ФБ неверного типа или подтипа A1.C",
      DR(b, 7) + " ссылается на A1.R2.Flag - не то поле",
  };
  // Every reference finding carries the entry description, which holds "Refs[", so this keeps
  // exactly the reference family.
  EXPECT_EQ(With(Project(), "Refs["), expected);
}

// One check per level rule: a block in another controller, a middle-level-only block, a field not
// on the lower level, a lower-level-only block, and a field that gets no value on the middle
// level.
TEST_F(CheckRefs, LevelsOfReferencedBlocksAndFields) {
  TDevice* k2 = build.Device(2, "K2");
  TAgr* far = build.Agr(k2, 1, "A1", 4);
  auto* x = AddBlock<TRefFB>(1, "X", far);
  auto* nu = AddBlock<TRefFB>(4, "NU");
  nu->Flags = fbOnlyNU;
  t->Flags = fbOnlySU;
  c->Infos()[3].AccessKind = 2;  // "Редактор СУ": the field is not on the lower level
  b->SetRefs({{6, "Far", "", 0, 0, 0, nullptr},
              {6, "Su", "", 0, 0, 0, nullptr},
              {6, "SuField", "", 0, 0, 0, nullptr},
              {1, "NuBlock", "", 0, 0, 0, nullptr},
              {6, "NuField", "", 0, 0, 0, nullptr}});
  // Refers to X by its global id. X sits in controller K2 while b is in K1, which gives the "other
  // controller" finding.
  b->Ref(1) = PackRef(kRefByGlobalId, x->GlobalId, 4);
  b->Ref(2) = RefTo(t, 4);
  b->Ref(3) = RefTo(c, 3);
  b->Ref(4) = RefTo(nu, 0);
  b->Ref(5) = RefTo(nu, 2);
  const std::vector<std::string> expected = {
      "В " + DR(b, 1) + " ссылается на ФБ K2.A1.X.Flag в другом контроллере, что недопустимо на НУ",
      DR(b, 2) + " ссылается на ФБ A1.R2.Flag, отсутствующий на НУ",
      DR(b, 3) + " ссылается на поле A1.C.Gate, отсутствующее на НУ",
      DR(b, 4) + " ссылается на ФБ A1.NU, не выполняющийся на CУ",
      DR(b, 5) + " ссылается на поле A1.NU.Calc, которое не получает значения на СУ",
  };
  const auto out = Project();
  // Puts the access kind back once the findings are taken. The expectation below works on the
  // saved output, so this reset does not change what is compared.
  c->Infos()[3].AccessKind = 10;
  // Keeps the lines that mention b, found by its description cut before " Refs["; With matches
  // anywhere in the line, so the first expected line, which starts with "В ", is kept as well.
  EXPECT_EQ(With(out, DR(b, 1).substr(0, DR(b, 1).find(" Refs["))), expected);
}

// Adds a lower-level-only discrete input board, a discrete output board, an element block E and
// two reference blocks.
class CheckChannels : public Check {
protected:
  void SetUp() override {
    Check::SetUp();
    di = AddBoard(1, "DI1", ioDiscreteIn, 8);
    di->Flags |= fbOnlyNU;
    dout = AddBoard(2, "DO1", ioDiscreteOut, 8);
    elem = AddBlock<TElemFB>(3, "E");
    r1 = AddBlock<TRefFB>(4, "R1");
    r2 = AddBlock<TRefFB>(5, "R2");
  }
  // n identical reference entries of kind 15 that differ only in the given requirement. The read
  // tests pass 0 and the write tests pass 6.
  static std::vector<TRefInfo> Refs(uint8_t req, int n) {
    return std::vector<TRefInfo>(size_t(n), TRefInfo{15, "", "", 0, 0, req, nullptr});
  }
  // Full channel name in the form the channel findings quote it: controller, aggregate, board,
  // channel.
  std::string Key(TFBIOBoard* board, int k) { return "K1.A1." + board->Name + "." + board->ChannelName(k); }
  TFBIOBool* di = nullptr;
  TFBIOBool* dout = nullptr;
  TRefFB* r1 = nullptr;
  TRefFB* r2 = nullptr;
  TElemFB* elem = nullptr;
};

TEST_F(CheckChannels, AChannelReadTwice) {
  r1->SetRefs(Refs(0, 2));
  // Both entries read field 253 of DI1, which the finding names as channel 3. The second entry is
  // reported and points back at the first.
  r1->Ref(1) = r1->Ref(2) = RefTo(di, 253);
  const std::string line = DR(r1, 2) + " ссылается на канал " + Key(di, 3) + ", на который уже ссылается " +
                           DR(r1, 1) + ". Если нужно ссылаться несколько раз, используйте коммутатор данных.";
  EXPECT_EQ(With(Project(), "канал"), std::vector<std::string>{line});
  EXPECT_EQ(With(Block(r1), "канал"), std::vector<std::string>{line});
  // Another block reading the same channel: a block check sees only its own references.
  r1->SetRefs(Refs(0, 1));
  r2->SetRefs(Refs(0, 1));
  r1->Ref(1) = r2->Ref(1) = RefTo(di, 253);
  // The project check still sees the shared channel across the two blocks and reports it once.
  EXPECT_EQ(With(Project(), "канал").size(), 1u);
  EXPECT_TRUE(With(Block(r2), "канал").empty());
}

TEST_F(CheckChannels, TwoWritersOfAnOutputChannel) {
  r1->SetRefs(Refs(6, 1));
  r2->SetRefs(Refs(6, 1));
  // Both blocks write field 255 of DO1. R2 is reported as overwriting the channel that R1 already
  // writes.
  r1->Ref(1) = r2->Ref(1) = RefTo(dout, 255);
  EXPECT_EQ(With(Project(), "ПЕРЕЗАПИСЫВАЕТ"),
            std::vector<std::string>{DR(r2, 1) + " ПЕРЕЗАПИСЫВАЕТ канал " + Key(dout, 1) +
                                     ", в который уже пишет " + DR(r1, 1)});
}

TEST_F(CheckChannels, AWriterAndTheElementItWritesThrough) {
  // The element E1 stands for channel 1; R1 writes E1, E writes the channel: one write path.
  elem->Ref(1) = RefTo(dout, 255);
  r1->SetRefs(Refs(6, 1));
  r1->Ref(1) = RefTo(elem, 1);
  elem->kind = 12;  // computed: the value does not travel down
  EXPECT_TRUE(With(Project(), "ПЕРЕЗАПИСЫВАЕТ").empty());
  elem->kind = 10;  // a setpoint travels down to the lower level
  // With kind 10 the write through E counts as a second writer on the lower level, so R1 is
  // reported against E.
  EXPECT_EQ(With(Project(), "ПЕРЕЗАПИСЫВАЕТ"),
            std::vector<std::string>{DR(r1, 1) + " ПЕРЕЗАПИСЫВАЕТ на НУ канал " + Key(dout, 1) +
                                     ", в который на СУ уже пишет " + DR(elem, 1)});
  r1->Flags = fbOnlySU;  // written on the middle level only
  // Once R1 runs on the middle level only, its write no longer collides with E's, and the finding
  // goes away.
  EXPECT_TRUE(With(Project(), "ПЕРЕЗАПИСЫВАЕТ").empty());
}

TEST_F(Check, ModifiersAndExecutionLevels) {
  auto* mod = AddBlock<TRefFB>(1, "Mod");
  // Modifier 5 is not registered, so a finding quotes it. Both has the fbComplex flag without
  // fbOnlySU and is reported as running on both levels; Su has both flags and is not reported.
  mod->Modifier = 5;
  auto* both = AddBlock<TRefFB>(2, "Both");
  both->Flags = fbComplex;
  auto* su = AddBlock<TRefFB>(3, "Su");
  su->Flags = fbOnlySU | fbComplex;  // only on the middle level: fine
  const auto out = Project();
  EXPECT_EQ(With(out, "модификатор"),
            std::vector<std::string>{D(mod) + " имеет незарегистрированный модификатор 5."});
  EXPECT_EQ(With(out, "ОДНОВРЕМЕННО"),
            std::vector<std::string>{
                D(both) + " ОДНОВРЕМЕННО выполняется на СУ и НУ, хотя и не предназначен для этого."});
  // A type that may not run on the lower level needs the middle-level flag.
  RegisterPropsCatalogue(false);
  EXPECT_EQ(
      With(Project(), "не предназначен для работы"),
      (std::vector<std::string>{
          D(mod) +
              " не предназначен для работы на НУ. Установите ему флаг \"ФБ присутствует только на среднем "
              "уровне\"",
          D(both) +
              " не предназначен для работы на НУ. Установите ему флаг \"ФБ присутствует только на среднем "
              "уровне\""}));
}

TEST_F(Check, ATypeMissingFromTheCatalogueFailsThatObjectOnly) {
  auto* cell = AddBlock(1, "C");
  AddBlock<TRefFB>(2, "R");
  // After the reset only the controller, aggregate and reference types are known. The cell block's
  // type lookup then fails, and that failure becomes its only finding while R passes.
  ResetCatalogueForTests();
  RegisterFBType(&CreateDevice, "PDevice", "Контроллер", "", 0, nullptr, 0, 1, 0);
  RegisterFBType(&CreateAgr, "PAgr", "Агрегат", "", 0, nullptr, 0, 1, 0);
  RegisterFBType(&CreateFbOf<TRefFB>, "PRefFB", "Ссылки", "", 1, nullptr, 1, 1, 0);
  EXPECT_EQ(Project(), (std::vector<std::string>{
                           "При проверке " + D(cell) + " ошибка - Тип ФБ 14.970 не зарегистрирован",
                           "",
                       }));
}

TEST_F(Check, FlagsOfFieldsThatNeverReachTheMiddleLevel) {
  auto* low = AddBlock(1, "Low");
  low->Flags = fbOnlyNU;
  // Resets the per-field states before one field gets a flag.
  low->InitAllFieldStates();
  low->FieldStates[15].Archive = 1;  // Kept: carried up only over the status channel
  dev->NotLink = 1;                  // asked as if the link were up, and left as it was
  EXPECT_EQ(With(Project(), "НЕ передаётся"),
            std::vector<std::string>{
                "В " + D(low) + " поле Kept НЕ передаётся на СУ, однако для него установлен флаг архивации"});
  EXPECT_EQ(dev->NotLink, 1);
  // With the send-up flag added, the message names both flags. The block check reports it too.
  low->FieldStates[15].SendUp = 1;
  EXPECT_EQ(With(Block(low), "НЕ передаётся"),
            std::vector<std::string>{
                "В " + D(low) +
                " поле Kept НЕ передаётся на СУ, однако для него установлены флаги архивации и "
                "передачи на ВУ"});
}

TEST_F(Check, ValuesOutOfRange) {
  auto* r = AddBlock<TRefFB>(1, "R");
  r->Flag = 2;
  // Mode is reported before Flag, and Nil's missing value address comes last in the list.
  r->Mode = 5;  // the enumeration names 0 and 1 only
  auto* nil = AddBlock<TRefFB>(2, "Nil");
  nil->nilVal = true;
  EXPECT_EQ(Project(), (std::vector<std::string>{
                           "В " + D(r) + " у поля Mode значение вне диапазона (5)",
                           "В " + D(r) + " у поля Flag значение вне диапазона (2)",
                           "В " + D(nil) + " у поля Val адрес значения поля равен <Nil>",
                           "",
                       }));
  r->Mode = 1;
  r->Flag = 1;
  nil->nilVal = false;
  // With every value back in range the project is clean again, and Project(true) asserts the
  // returned flag.
  EXPECT_EQ(Project(true), std::vector<std::string>{kCleanProject});
}

TEST_F(Check, TheBlocksOwnCheck) {
  auto* r = AddBlock<TRefFB>(1, "R");
  r->checkText = "Первая строка\r\nВторая строка";
  // The block's own check text is split at CR LF into separate lines. With no other finding before
  // it, no empty line is added.
  EXPECT_EQ(Project(), (std::vector<std::string>{"Первая строка", "Вторая строка"}));
  r->Flag = 2;  // a finding before: the own check's lines follow an empty line
  EXPECT_EQ(Block(r), (std::vector<std::string>{"В " + D(r) + " у поля Flag значение вне диапазона (2)", "",
                                                "Первая строка", "Вторая строка"}));
  r->Flag = 0;
  // A runtime fault and a guest fault each become one "error while checking" line with the address
  // the check reports, and no other finding for the block.
  r->fault = TRefFB::Fault::Runtime;
  EXPECT_EQ(Project(),
            std::vector<std::string>{"При проверке K1.A1.R произошла ошибка <нет данных> по адресу $0"});
  r->fault = TRefFB::Fault::Guest;
  EXPECT_EQ(Block(r), std::vector<std::string>{
                          "При проверке K1.A1.R произошла ошибка <деление на ноль> по адресу $4012a0"});
}

TEST_F(Check, AFailingObjectIsAFindingAndTheWalkGoesOn) {
  auto* r1 = AddBlock<TRefFB>(1, "R1");
  auto* r2 = AddBlock<TRefFB>(2, "R2");
  // With six fields and no descriptor for the sixth, the check of R1 fails. The project walk
  // records that failure and still reaches R2's range finding.
  r1->NFields = 6;  // a field without a descriptor: the names pass fails for this block
  r2->Flag = 2;
  const auto out = Project();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0].rfind("При проверке " + D(r1) + " ошибка - ", 0), 0u) << out[0];
  EXPECT_EQ(With(out, "вне диапазона").size(), 1u);
  // A block check stops at the failure.
  const auto one = Block(r1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].rfind("При проверке " + D(r1) + " ошибка - ", 0), 0u);
  // Restores the field count so the block is whole again.
  r1->NFields = 5;
}

TEST_F(Check, KernelErrorsOfTheCheckingThreadBecomeFindings) {
  std::vector<std::string> shown;
  // Collects what reaches the program's error display through the hook.
  Hooks().OnShowError = [&](const std::string& t) { shown.push_back(t); };
  auto* r = AddBlock<TRefFB>(1, "R");
  std::vector<std::string> duringCheck;
  r->onCheck = [&] {
    // Errors shown from the checking thread while the check runs become findings of the block
    // being checked. The other thread's message still reaches the display hook.
    ShowError("ошибка блока");
    // Another thread meanwhile reaches the program's own display.
    std::thread other([] { ShowError("из другого потока"); });
    other.join();
    // Records the controller status and the all-on-middle-level switch as seen inside the check: 9
    // and off, although the switch was set before the check.
    duringCheck.push_back(std::to_string(dev->Status));
    duringCheck.push_back(AllOnSU() ? "all on SU" : "own levels");
  };
  SetAllOnSU(true);
  EXPECT_EQ(Project(), std::vector<std::string>{"В " + D(r) + " ОШИБКА: ошибка блока"});
  EXPECT_EQ(shown, std::vector<std::string>{"из другого потока"});
  EXPECT_EQ(duringCheck, (std::vector<std::string>{"9", "own levels"}));
  // After the check the switch is on again, and a later ShowError goes to the display as before.
  EXPECT_TRUE(AllOnSU());
  ShowError("после проверки");
  EXPECT_EQ(shown.back(), "после проверки");
}

TEST_F(Check, AForeignFailureEndsTheCheckAndRestoresEverything) {
  auto* r = AddBlock<TRefFB>(1, "R");
  // A foreign fault makes CheckProject throw an int. The assertions below show that the status,
  // link flag, level switch, detail controller, project lock and error routing are all restored.
  r->fault = TRefFB::Fault::Foreign;
  dev->Status = 3;
  dev->NotLink = 1;
  SetAllOnSU(true);
  TDevice* detail = build.Device(2, "K2");
  DetailDevice = detail;
  std::vector<std::string> shown;
  Hooks().OnShowError = [&](const std::string& t) { shown.push_back(t); };
  std::vector<std::string> out;
  EXPECT_THROW(props::CheckProject(out), int);
  EXPECT_EQ(dev->Status, 3);
  EXPECT_EQ(dev->NotLink, 1);
  EXPECT_TRUE(AllOnSU());
  EXPECT_EQ(DetailDevice, detail);
  EXPECT_FALSE(ProjectLockHeld());
  ShowError("снова");
  EXPECT_EQ(shown, std::vector<std::string>{"снова"});
  // And the next check runs.
  r->fault = TRefFB::Fault::None;
  // The project is usable again: once the fault is removed, the next check reports it clean.
  EXPECT_TRUE(props::CheckProject(out));
}

// A project with a finding of each family, saved as the results window saves it.
TEST_F(Check, FindingsOfEveryFamilyAsSaved) {
  // Builds one finding of each family: a case-only name clash, a missing global id, an empty
  // mandatory reference, a channel read twice, an unregistered modifier, a send-up flag on a
  // lower-level-only block, a value out of range and a block's own check text.
  auto* dup = AddBlock<TRefFB>(1, "Dup");
  auto* dup2 = AddBlock<TRefFB>(2, "DUP");
  dup2->GlobalId = 0;
  auto* reader = AddBlock<TRefFB>(3, "Reader");
  auto* di = AddBoard(4, "DI1", ioDiscreteIn, 8);
  di->Flags |= fbOnlyNU;
  reader->SetRefs({{6, "In", "Вход", 0, 0, 3, nullptr},
                   {15, "A", "", 0, 0, 0, nullptr},
                   {15, "B", "", 0, 0, 0, nullptr}});
  reader->Ref(2) = reader->Ref(3) = RefTo(di, 254);
  auto* mod = AddBlock<TRefFB>(5, "Mod");
  mod->Modifier = 7;
  auto* low = AddBlock(6, "Low");
  low->Flags = fbOnlyNU;
  low->InitAllFieldStates();
  low->FieldStates[15].SendUp = 1;
  dup->Flag = 3;
  dup->checkText = "Проверка типа: нет связи";
  std::vector<std::string> out;
  EXPECT_FALSE(props::CheckProject(out));
  const auto path = peltest::TempDir() / "check.txt";
  props::SaveCheckResults(path.string(), out);
  // The saved bytes are compared with the golden file, so the layout and encoding of the file are
  // checked along with the lines.
  const std::string bytes = peltest::ReadFile(path);
  testsupport::ExpectGoldenFile(std::filesystem::path(KEST_TEST_DATA) / "props" / "check_findings.txt",
                                bytes);
}

}  // namespace
}  // namespace propstest
