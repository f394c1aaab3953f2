// The OPC blocks in a project against the simulated server, on hand-driven ticks and milliseconds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "blocks/opc/opc_fixture.h"
#include "blocks/opc/qvopcbase.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"

namespace opc_test {
namespace {

using namespace blocks;
using namespace blocks::opc;
using kolt::dtBoolean;
using kolt::dtInteger;
using kolt::dtReal;
using kolt::dtSmallint;
using kolt::dtString;

// Counts the strings that contain part.
int CountWith(const std::vector<std::string>& v, const std::string& part) {
  int n = 0;
  for (const auto& s : v) n += s.find(part) != std::string::npos;
  return n;
}

// One project runs a read, a write and a reference-write block. Reads arrive, setpoints are
// written at once and commands once each, and all blocks reconnect after the server comes back.
TEST(OpcBlocks, AProjectReadsWritesAndReconnects) {
  OpcProject p;
  LogCatcher log;
  TFBOPC* r = p.Add(kOpcReadSub, "R",
                    {{"Temp", dtReal, kStatusSU, "Plant.Temp"},
                     {"Level", dtInteger, kStatusSU, "Plant.Level"},
                     {"Name", dtString, kStatusSU, "Plant.Name"},
                     {"Run", dtBoolean, kStatusSU, "Plant.Run"},
                     {"Spare", dtInteger, kStatusSU, ""}});
  TFBOPC* w = p.Add(kOpcWriteSub, "W",
                    {{"Cmd", dtInteger, kDirectiveSU, "Plant.Cmd"},
                     {"SP", dtReal, kSetpointSU, "Plant.SP"},
                     {"RW", dtSmallint, kRWSetpoint, "Plant.RW"}});
  TFBOPC* rw =
      p.Add(kOpcRefWriteSub, "RefW",
            {{"ToRef", dtInteger, kSetpointSU, "Plant.Ref"}, {"Own", dtInteger, kSetpointSU, "Plant.Own"}});
  // The reference-write block's first field takes its value from the bank's first integer through
  // Ref(6).
  rw->Ref(6) = blocks_test::ControlHarness::FieldRef(p.h.bank, blocks_test::TBankFB::Int(1));
  p.h.bank->Ints[0] = 314;
  p.SetReal(w, 7, 2.5f);
  OpcProject::Cell(w, 6) = 42;
  OpcProject::Cell(rw, 7) = 99;  // no reference: its own value is written
  // Defaults differ by kind, 100 for reads and 10 for writes; all three blocks are set to 2 below.
  EXPECT_EQ(r->Fixed(kOpcRefreshRate), 100);
  EXPECT_EQ(w->Fixed(kOpcRefreshRate), 10);
  for (TFBOPC* fb : {r, w, rw}) {
    fb->Fixed(kOpcRefreshRate) = 2;  // 20 ms
    fb->Fixed(kOpcRefreshTimeout) = 0;
  }
  p.Start();
  p.Scan(6);
  // The message is streamed only on failure, so front() is not reached on an empty list.
  EXPECT_TRUE(p.h.errors.empty()) << p.h.errors.front();
  // Reads land with good quality.
  EXPECT_FLOAT_EQ(OpcProject::Real(r, 6), 20.5f);
  EXPECT_EQ(OpcProject::Cell(r, 7), 7u);
  EXPECT_EQ(OpcProject::Text(r, 8), "печь 1");
  EXPECT_EQ(OpcProject::Cell(r, 9), 0u);
  EXPECT_EQ(r->Fixed(kOpcState), gsAllGood);
  EXPECT_EQ(r->Fixed(kOpcInited), 1);
  EXPECT_EQ(r->FieldValueText(kOpcState, r->FieldByIndex(kOpcState)), "All Good");
  // The parameters block mirrors its server's groups.
  EXPECT_EQ(p.param->State, gsAllGood);
  EXPECT_EQ(p.param->Connected, 1);
  // Setpoints are written at once, commands not before a command, reference writes from the target.
  EXPECT_FLOAT_EQ(p.sim->Value("Plant.SP").r4, 2.5f);
  EXPECT_EQ(p.sim->Value("Plant.Cmd").i4, 0);
  EXPECT_EQ(p.sim->Value("Plant.Ref").i4, 314);
  EXPECT_EQ(p.sim->Value("Plant.Own").i4, 99);
  // Counting from here isolates the writes that the command and the setpoint change cause.
  const uint64_t before = p.sim->WritesDone();
  // Arming field 6's command makes exactly one write; the four scans after it write nothing more.
  w->UnpackCommand(6);
  p.Scan(4);
  EXPECT_EQ(p.sim->Value("Plant.Cmd").i4, 42);
  EXPECT_EQ(p.sim->WritesDone(), before + 1);  // once per command
  p.Scan(4);
  EXPECT_EQ(p.sim->WritesDone(), before + 1);
  // "Уставка СУ" on change.
  p.SetReal(w, 7, 3.5f);
  p.Scan(4);
  EXPECT_FLOAT_EQ(p.sim->Value("Plant.SP").r4, 3.5f);
  EXPECT_EQ(p.sim->WritesDone(), before + 2);
  // "RW уставки" reads back what the server has, and an edit is written.
  p.sim->SetValue("Plant.RW", Variant::I2(9));
  p.Scan(4);
  EXPECT_EQ(int16_t(OpcProject::Cell(w, 8)), 9);
  const int32_t edit = 11;
  // The edit is passed as an int32 to the smallint field and reaches both the server and the cell.
  w->SetFieldValue(8, &edit);
  p.Scan(6);
  EXPECT_EQ(p.sim->Value("Plant.RW").i2, 11);
  EXPECT_EQ(int16_t(OpcProject::Cell(w, 8)), 11);
  EXPECT_EQ(w->Fixed(kOpcState), gsAllGood);
  // A lost server: every OPC block disconnects within the status period and reconnects after
  // ConnectTimeout once it answers again.
  p.sim->Lost = true;
  // Over 101 scans with the server gone, the read block's state and Inited fall to 0. The loss is
  // logged exactly once and at least one OPC error is shown.
  p.Scan(101);
  EXPECT_EQ(r->Fixed(kOpcState), 0);
  EXPECT_EQ(r->Fixed(kOpcInited), 0);
  EXPECT_FALSE(r->Connected());
  EXPECT_EQ(log.Count("Потеряно соединение с ОРС-сервером (.\\\\Sim.OPC.1)."), 1);
  EXPECT_GE(CountWith(p.h.errors, "ошибка OPC"), 1);
  p.sim->Lost = false;
  p.sim->SetValue("Plant.Temp", Variant::R4(40));
  // After 110 more scans all three blocks are connected again and the read block shows the new
  // server value.
  p.Scan(110);
  EXPECT_TRUE(r->Connected());
  EXPECT_TRUE(w->Connected());
  EXPECT_TRUE(rw->Connected());
  EXPECT_FLOAT_EQ(OpcProject::Real(r, 6), 40.0f);
  EXPECT_EQ(r->Fixed(kOpcState), gsAllGood);
  EXPECT_EQ(p.param->Inited, 1);
}

// A server that is not registered gives one error at the first scan. The next 100 scans add none,
// and the retry on the scan after adds the second. State and Inited stay 0 on both the block and
// the parameters block.
TEST(OpcBlocks, AFailedConnectIsShownAndRetriedAfterTheTimeout) {
  OpcProject p;
  p.param->ServerName = kolt::FbString::FromUtf8("No.Such.1");
  TFBOPC* r = p.Add(kOpcReadSub, "R", {{"Temp", dtReal, kStatusSU, "Plant.Temp"}});
  p.Start();
  p.Scan(1);
  ASSERT_EQ(p.h.errors.size(), 1u);
  EXPECT_EQ(p.h.errors[0].rfind("В ", 0), 0u);
  EXPECT_NE(p.h.errors[0].find(" ошибка OPC - REGDB_E_CLASSNOTREG"), std::string::npos) << p.h.errors[0];
  p.Scan(100);
  EXPECT_EQ(p.h.errors.size(), 1u);
  p.Scan(1);
  EXPECT_EQ(p.h.errors.size(), 2u);
  EXPECT_EQ(r->Fixed(kOpcState), 0);
  EXPECT_EQ(p.param->State, 0);
  EXPECT_EQ(p.param->Inited, 0);
}

TEST(OpcBlocks, ABadTagIsShownAndTheOthersWork) {
  OpcProject p;
  TFBOPC* r = p.Add(kOpcReadSub, "R",
                    {{"Temp", dtBoolean, kStatusSU, "Plant.Temp"},
                     {"Level", dtInteger, kStatusSU, "Plant.Level"},
                     {"Gone", dtInteger, kStatusSU, "Plant.Gone"}});
  r->Fixed(kOpcRefreshRate) = 2;
  r->Fixed(kOpcRefreshTimeout) = 0;
  p.Start();
  p.Scan(5);
  // One error per bad tag, in field order: first Temp, declared Boolean but VT_R4 on the server,
  // then the missing Plant.Gone. Level still reads 7.
  ASSERT_EQ(p.h.errors.size(), 2u);
  EXPECT_NE(
      p.h.errors[0].find("ошибка OPC - тэг Plant.Temp имеет тип VT_R4 несовместимый с типом <логическое>"),
      std::string::npos);
  EXPECT_NE(p.h.errors[1].find("ошибка OPC - тэг Plant.Gone отсутвует"), std::string::npos);
  EXPECT_EQ(OpcProject::Cell(r, 7), 7u);
}

// CheckSettings reports each missing setting: a missing parameters reference, an unselected server
// name found without creating a server, and a tag type mismatch. The mismatch needs a connection,
// which the check leaves closed.
TEST(OpcBlocks, ACheckReportsWhatIsMissing) {
  OpcProject p;
  TFBOPC* none = p.Add(kOpcReadSub, "NoParam", {{"Temp", dtReal, kStatusSU, "Plant.Temp"}});
  none->Ref(1) = 0;
  TFBOPC* r = p.Add(kOpcReadSub, "R", {{"Temp", dtReal, kStatusSU, "Plant.Temp"}});
  TFBOPC* bad = p.Add(kOpcWriteSub, "Bad", {{"Temp", dtBoolean, kSetpointSU, "Plant.Temp"}});
  int created = 0;
  auto s = p.sim;
  // The backend counts server creations so the test can tell whether a check connected.
  RegisterServerBackend(".", kSimProgId, [s, &created] {
    ++created;
    return s;
  });
  p.h.prj.PrepareRun();
  // The checks below run with ProjectRunning at 0 until it is set to 1 for the last one.
  kolt::ProjectRunning = 0;
  std::string text;
  none->InitRefsPtr(p.h.dev);
  none->CheckSettings(text);
  EXPECT_NE(text.find("не задана ссылка на блок параметров OPC-сервера"), std::string::npos) << text;
  p.param->ServerName = kolt::FbString::FromUtf8("<Не выбрано>");
  r->InitRefsPtr(p.h.dev);
  text.clear();
  r->CheckSettings(text);
  EXPECT_NE(text.find("не задано имя OPC-сервера"), std::string::npos) << text;
  EXPECT_EQ(created, 0);  // reported without connecting
  p.param->ServerName = kolt::FbString::FromUtf8(kSimProgId);
  bad->InitRefsPtr(p.h.dev);
  text.clear();
  bad->CheckSettings(text);
  EXPECT_NE(text.find("ошибка OPC - тэг Plant.Temp имеет тип VT_R4"), std::string::npos) << text;
  EXPECT_GE(created, 1);
  EXPECT_FALSE(bad->Connected());
  // While the project runs, the check reports that it cannot be done fully.
  kolt::ProjectRunning = 1;
  text.clear();
  bad->CheckSettings(text);
  kolt::ProjectRunning = 0;
  EXPECT_NE(text.find("не может быть выполнена полностью при запущеннм проекте"), std::string::npos) << text;
}

// Blocks of one kind and one name share a group whose Shares counts them. A block of another kind
// under that name gets no group and an error. Disconnecting one block lowers Shares and leaves the
// other reading.
TEST(OpcBlocks, SameKindBlocksOfOneNameShareAGroup) {
  OpcProject p;
  TFBOPC* a = p.Add(kOpcReadSub, "Same", {{"Temp", dtReal, kStatusSU, "Plant.Temp"}});
  TFBOPC* b = p.Add(kOpcReadSub, "Same", {{"Level", dtInteger, kStatusSU, "Plant.Level"}});
  TFBOPC* clash = p.Add(kOpcWriteSub, "Same", {{"SP", dtReal, kSetpointSU, "Plant.SP"}});
  for (TFBOPC* fb : {a, b}) {
    fb->Fixed(kOpcRefreshRate) = 2;
    fb->Fixed(kOpcRefreshTimeout) = 0;
  }
  p.Start();
  p.Scan(6);
  ASSERT_NE(a->Group, nullptr);
  EXPECT_EQ(a->Group, b->Group);
  EXPECT_EQ(a->Group->Shares, 2);
  EXPECT_EQ(clash->Group, nullptr);  // another kind under the same name: refused and shown
  EXPECT_GE(CountWith(p.h.errors, "уже есть с типом Read"), 1);
  EXPECT_FLOAT_EQ(OpcProject::Real(a, 6), 20.5f);
  EXPECT_EQ(OpcProject::Cell(b, 6), 7u);
  a->Disconnect();
  EXPECT_EQ(b->Group->Shares, 1);
  p.sim->SetValue("Plant.Level", Variant::I4(12));
  p.Scan(6);
  EXPECT_EQ(OpcProject::Cell(b, 6), 12u);
  EXPECT_TRUE(b->Connected());
}

// ExportText lists each field with its type and OPC tag, with an empty tag for fixed fields such
// as RefreshRate. A write block has one reference, OPCparam. A reference-write block with two
// fields has seven references: reference 3 is unused, and 6 and 7 belong to the fields.
TEST(OpcBlocks, ExportAndFixedFields) {
  OpcProject p;
  TFBOPC* w = p.Add(kOpcWriteSub, "W", {{"SP", dtReal, kSetpointSU, "Plant.SP"}});
  std::string text;
  w->ExportText(0, text);
  EXPECT_NE(text.find("RefreshRate ('Период обновления') Тип='Дл. целое' OPCтэг=\r\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("SP ('SP') Тип='Вещественное' OPCтэг=Plant.SP"), std::string::npos) << text;
  EXPECT_EQ(w->FieldInfoByIndex(kOpcState)->Comment, "Состояние группы");
  EXPECT_EQ(w->Fixed(kOpcWriteTimeout), 1000);
  EXPECT_EQ(w->RefCount(), 1);
  EXPECT_EQ(w->RefInfoByIndex(1)->Name, "OPCparam");
  TFBOPC* rw =
      p.Add(kOpcRefWriteSub, "RW", {{"A", dtReal, kSetpointSU, "Plant.SP"}, {"B", dtReal, kSetpointSU, ""}});
  EXPECT_EQ(rw->RefCount(), 7);
  EXPECT_EQ(rw->RefInfoByIndex(3)->Comment, "Не используется");
  EXPECT_EQ(rw->RefInfoByIndex(6)->Kind, 11);  // a tagged real field: "Вещественное"
  EXPECT_EQ(rw->RefInfoByIndex(7)->Kind, 15);  // untagged: "Любая"
  // Before start, the parameters block's state reads "All Bad".
  EXPECT_EQ(p.param->FieldValueText(4, &p.param->State), "All Bad");
}

}  // namespace
}  // namespace opc_test
