// The monitor types beyond the log: extra data in project files, the settings check, the list
// monitor's lines and pending text, the table monitor's posts, the archive monitor's records, and the
// block-type self-check over the three registered types.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/names/qvprjcheckimpl.h"
#include "kolt/project/device.h"
#include "monitor_fixture.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace blocks_test {
namespace {

using namespace blocks;
using namespace kolt;

// Copies the stream's whole buffer with the length taken from Size rather than from a terminator,
// so zero bytes inside the saved data survive the golden comparison.
std::string StreamBytes(TQVMemStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Data()), s.Size());
}

// The flags choose how SaveExtra writes the watch names. With sfMiddleLevel the 32-character name
// round-trips whole. With no flags LoadExtra gives back only its first 30 characters. With
// sfDesignData added, the bytes are only compared with their golden file.
TEST_F(MonitorTest, ExtraDataHoldsTheReferenceNamesPerFileKind) {
  auto* m = AddMonitor<TListMonitor>(kListMonitorSub, "Mon", {1, 4});
  Begin();
  ASSERT_EQ(m->Watch[0].Name, "A1.Pump1.Run");
  m->Watch[1].Name = "Температура подшипника насоса №1";  // 32 characters: the lower level keeps 30
  struct Case {
    const char* golden;
    uint32_t flags;
    std::vector<std::string> loaded;
  };
  const Case cases[] = {
      {"extra-middle.bin", sfMiddleLevel, {"A1.Pump1.Run", "Температура подшипника насоса №1"}},
      {"extra-lower.bin", 0, {"A1.Pump1.Run", "Температура подшипника насоса "}},
      {"extra-design.bin", sfMiddleLevel | sfDesignData, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    TQVMemStream s;
    m->SaveExtra(s, c.flags);
    ExpectGolden(c.golden, StreamBytes(s));
    // An empty loaded list marks the case whose bytes are checked without a reload.
    if (c.loaded.empty()) continue;
    // A new monitor watches the same two pump fields, so the names read back can come only from
    // LoadExtra; both calls get the same flags.
    auto* copy = AddMonitor<TListMonitor>(kListMonitorSub, "Copy", {1, 4});
    // Rewinds to the first byte SaveExtra wrote; without it LoadExtra would start at the end of
    // the stream.
    s.SeekStart();
    copy->LoadExtra(s, c.flags);
    EXPECT_EQ(copy->Watch[0].Name, c.loaded[0]);
    EXPECT_EQ(copy->Watch[1].Name, c.loaded[1]);
  }
  // A length beyond the framed body, and a body the references do not fill, are read errors.
  for (const std::string& crafted : {std::string("\x03\x00\x05"
                                                 "abcde",
                                                 8),
                                     std::string("\x09\x00\x03"
                                                 "Run",
                                                 6)}) {
    TQVMemStream s;
    // The explicit length keeps the embedded zero bytes that a C-string write would cut off.
    s.Write(crafted.data(), uint16_t(crafted.size()));
    s.SeekStart();
    // A one-reference monitor gives LoadExtra exactly one name to read from each crafted body.
    auto* one = AddMonitor<TListMonitor>(kListMonitorSub, "One", {1});
    EXPECT_THROW(one->LoadExtra(s, sfMiddleLevel), EReadError);
  }
}

// Names are compared after resolution: ".\\A.LOG" and "a.log" differ in prefix and case yet name
// one file, so MonA's check reports MonB. The match also holds across list and table monitors.
TEST_F(MonitorTest, MiddleLevelLogNamesEqualAfterResolutionAreDuplicates) {
  auto* a = AddMonitor<TListMonitor>(kListMonitorSub, "MonA", {1});
  auto* b = AddMonitor<TTableMonitor>(kTableMonitorSub, "MonB", {1});
  auto* c = AddMonitor<TTableMonitor>(kTableMonitorSub, "MonC", {1});
  SetLogName(a, ".\\A.LOG");
  SetLogName(b, "a.log");
  SetLogName(c, "b.log");
  std::string text;
  a->CheckSettings(text);
  EXPECT_EQ(text,
            "В " + DescribeFB(a) + " на CУ поле LogFileName (.\\A.LOG) совпадает с " + DescribeFB(b) + ".");
  EXPECT_NE(text.find("CУ"), std::string::npos);
  EXPECT_EQ(text.find("СУ"), std::string::npos) << "the C of CУ is Latin";
  // CheckSettings replaces the text rather than appending to it: MonC's "b.log" is unique, and the
  // text left over from MonA's report comes back empty.
  c->CheckSettings(text);
  EXPECT_EQ(text, "");
}

// With the harness on the lower level, a monitor's LogFileName must be shorter than 80 characters
// and no reference may point at a string field. When both rules are broken, the length message
// comes first in one joined text.
TEST(MonitorCheck, LowerLevelRules) {
  RegisterMonitorTestTypes();
  ControlHarness low(100000, /*middleLevel=*/false);
  auto* pump = low.Add<TPumpFB>(TPumpFB::kSub, "Pump1", TPumpFB::kBase);
  auto* a = low.Add<TListMonitor>(kListMonitorSub, "MonA", catMonitor);
  auto* b = low.Add<TListMonitor>(kListMonitorSub, "MonB", catMonitor);
  // Of the two references, field 1 (Run, Boolean) is allowed and field 4 (Label, string) draws the
  // string message.
  a->SetRefCount(2);
  a->Ref(1) = ControlHarness::FieldRef(pump, 1);
  a->Ref(2) = ControlHarness::FieldRef(pump, 4);
  // 80 is the first length refused, so the message reads "меньше 80, а не 80", while MonB's 79
  // passes.
  const std::string eighty(80, 'x');
  StrSet(a->LogFileName, eighty);
  StrSet(b->LogFileName, std::string(79, 'x'));
  std::string text;
  a->CheckSettings(text);
  const std::string lenText =
      "В " + DescribeFB(a) + " длина поля LogFileName для НУ должна быть меньше 80, а не 80 символов.";
  const std::string strText =
      "В " + DescribeFB(a) +
      " есть ссылка на строкое поле A1.Pump1.Label. Мониторы на НУ НЕ МОГУТ показывать строки.";
  EXPECT_EQ(text, JoinLines(lenText, strText));
  b->CheckSettings(text);
  EXPECT_EQ(text, "") << "79 characters are allowed";
  // ProjectRunning is a global, so it is reset right after this one check to leave later checks
  // with a stopped project.
  ProjectRunning = 1;
  a->CheckSettings(text);
  ProjectRunning = 0;
  EXPECT_EQ(text, strText) << "the length is not checked while the project runs";

  // Two monitors of one controller that run only on the lower level: the НУ variant.
  StrSet(a->LogFileName, "m.log");
  StrSet(b->LogFileName, "M.LOG");
  a->SetRefCount(0);
  a->Flags |= fbOnlyNU;
  b->Flags |= fbOnlyNU;
  a->CheckSettings(text);
  EXPECT_EQ(text,
            "В " + DescribeFB(a) + " на НУ поле LogFileName (m.log) совпадает с " + DescribeFB(b) + ".");
}

// List lines name the field with its controller prefix and its comment. While Window is 0 they
// gather in Pending, joined by CRLF with no trailing CRLF. The first post after a window appears
// carries them ahead of the new line.
TEST_F(MonitorTest, ListMonitorLinesNameTheFieldFullyAndWaitForTheWindow) {
  auto* m = AddMonitor<TListMonitor>(kListMonitorSub, "Mon", {1, 6});
  m->ShowAllAtStart = 0;
  Begin();
  // Run changes on the first scan after the first pass, which is tick 1, hence Time=0.01.
  pump->Run = 1;
  h.Scan();  // no window yet: the lines wait
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(m->Pending, "Time=0.01\r\nK1.A1.Pump1.Run=TRUE (Работает)");
  m->Window = 5;
  pump->Total = 12;
  h.Scan();
  // The scan only queued the posts; running them fills delivered, each post tagged with handle 5.
  RunPosted();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].handle, 5u);
  EXPECT_EQ(delivered[0].msg, kMsgMonitorRepaint);
  EXPECT_EQ(delivered[0].text, "Time=0.01\r\nK1.A1.Pump1.Run=TRUE (Работает)\r\nTime=0.02")
      << "the waiting lines go with the first line the window gets";
  // The Time=0.02 header rode along with the waiting text, so Total's line arrives as a post of
  // its own.
  EXPECT_EQ(delivered[1].text, "K1.A1.Pump1.Total=12 (Итог)");
  EXPECT_TRUE(m->Pending.empty());
}

// Pending is capped at kMaxPendingChars counted in characters, not bytes, and trimming drops the
// oldest text so the newest end survives.
TEST_F(MonitorTest, PendingTextKeepsItsLast32767Characters) {
  auto* m = AddMonitor<TListMonitor>(kListMonitorSub, "Mon", {1});
  m->ShowAllAtStart = 0;
  Begin();
  std::string lines;
  for (int i = 0; i < 40000 - 5; ++i) lines += "Я";
  // 39,995 "Я" plus "конец" make 40,000 characters; keeping the last 32,767 drops the first 7,233
  // and leaves "конец" at the end.
  m->ShowLine(0, "", lines + "конец");
  EXPECT_EQ(vante::Utf8Length(m->Pending), kMaxPendingChars);
  m->Window = 9;
  h.Scan();
  // A post whose window has gone is dropped with its text.
  MonitorHooks().Deliver = nullptr;
  RunPosted();
  // Only "ещё" arrives after the drop, so Pending did not keep the text of the lost post.
  m->ShowLine(0, "", "ещё");
  MonitorHooks().Deliver = [this](MonitorPost& p) { delivered.push_back(p); };
  RunPosted();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].text, "ещё");
  // With no window again, the long text gathers and is capped before window 10 receives it in one
  // post.
  m->Window = 0;
  m->ShowLine(0, "", lines + "конец");
  m->Window = 10;
  h.Scan();
  RunPosted();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(vante::Utf8Length(delivered[1].text), kMaxPendingChars);
  // The last ten bytes are the five two-byte UTF-8 letters of "конец", so the cap kept the text's
  // end.
  EXPECT_EQ(delivered[1].text.substr(delivered[1].text.size() - 10), "конец");
}

// The Create hook records each window kind and hands out handle 42, and the Free hook records what
// is freed. The test thus sees one table window made at start and freed when the project is
// cleared.
TEST_F(MonitorTest, TableMonitorPostsRowsForAlarmsAndValueCellsOtherwise) {
  SwitchScope designer(1);
  std::vector<MonitorWindowKind> made;
  std::vector<TMonitorHandle> freed;
  MonitorHooks().Create = [&](TFBGUIMon*, TDevice*, MonitorWindowKind kind) {
    made.push_back(kind);
    return TMonitorHandle(42);
  };
  MonitorHooks().Free = [&](TMonitorHandle w) { freed.push_back(w); };
  AddMonitor<TTableMonitor>(kTableMonitorSub, "Mon", {1, 2, 6});
  Begin();
  ASSERT_EQ(made, std::vector<MonitorWindowKind>{MonitorWindowKind::Table});
  // Runs the queued posts, keeps each delivery's message and word, and clears delivered so each
  // check sees only the posts made since the previous call.
  auto posts = [&] {
    RunPosted();
    std::vector<std::pair<int, uint32_t>> out;
    for (const MonitorPost& p : delivered) out.emplace_back(p.msg, p.word);
    delivered.clear();
    return out;
  };
  using P = std::vector<std::pair<int, uint32_t>>;
  // Words are the zero-based positions of the references 1, 2 and 6: Run is 0, Fault 1, Total 2.
  // Fault, the alarm field, gets a message of its own.
  EXPECT_EQ(posts(), (P{{3266, 0}, {3267, 1}, {3266, 2}}));
  // The controller starts without link and has it once it serves: a repaint, then everything again.
  h.Scan();
  EXPECT_EQ(posts(), (P{{3265, 0}, {3266, 0}, {3267, 1}, {3266, 2}}));
  pump->Fault = 1;
  h.Scan();
  pump->Total = 3;
  h.Scan();
  // Fault and Total changed on separate scans and only their two posts appear; the unchanged Run
  // posts nothing.
  EXPECT_EQ(posts(), (P{{3267, 1}, {3266, 2}}));
  h.prj.Clear();
  EXPECT_EQ(freed, std::vector<TMonitorHandle>{42});
}

// Make gives each archive monitor window handle 3. Record copies one archive record, RecordSize
// bytes long, for byte comparison.
class ArchiveTest : public MonitorTest {
protected:
  TArchiveMonitor* Make(const std::vector<int>& fields) {
    auto* m = AddMonitor<TArchiveMonitor>(kArchiveMonitorSub, "Arch", fields);
    m->Window = 3;
    return m;
  }
  static std::vector<uint8_t> Record(TArchiveMonitor* m, size_t i) {
    const uint8_t* r = m->Archive()->At(i);
    return std::vector<uint8_t>(r, r + m->Archive()->RecordSize());
  }
};

TEST_F(ArchiveTest, ARecordPerPassWithChangesHoldsTheChangedValues) {
  auto* m = Make({1, 5, 6, 4});
  EXPECT_TRUE(m->Flags & fbOnlySU);
  pump->Run = 1;
  pump->Count = 0x1234;
  pump->Total = -2;
  pump->SetLabel("abc");
  Begin();
  ASSERT_EQ(m->Archive()->Count(), 1u);
  std::vector<uint8_t> rec = Record(m, 0);
  ASSERT_EQ(rec.size(), 56u);
  // Slot 4 watches Label, and the record stores the string handle itself rather than its
  // characters. The count therefore rises to 2: the pump's reference and the archive's.
  const uint32_t label = archive_layout::SlotValue(rec.data(), 4);
  EXPECT_EQ(label, pump->Label) << "the record shares the text";
  EXPECT_EQ(StrRefCount(label), 2);
  // These four bytes are blanked so the golden comparison does not depend on them; the golden file
  // holds zeros there.
  std::fill(rec.begin() + 48, rec.begin() + 52, uint8_t(0));
  ExpectGolden("archive-record.bin", std::string(rec.begin(), rec.end()));
  h.Scan();
  EXPECT_EQ(m->Archive()->Count(), 1u) << "no change, no record";
  h.Scan(4);
  pump->Total = 7;
  h.Scan();
  ASSERT_EQ(m->Archive()->Count(), 2u);
  const uint8_t* r2 = m->Archive()->At(1);
  // Ticks count from the first pass at tick 0: one scan makes 1, four more make 5, and the scan
  // after Total changes makes 6.
  EXPECT_EQ(archive_layout::Ticks(r2), 6u);
  // In the second record only column 3, Total, is marked changed.
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(archive_layout::Changed(r2, k), k == 3) << k;
  EXPECT_EQ(archive_layout::SlotValue(r2, 3), 7u);
  RunPosted();
  ASSERT_FALSE(delivered.empty());
  EXPECT_EQ(delivered.back().msg, kMsgMonitorRow);
  EXPECT_EQ(delivered.back().word, 2u);
}

// Inserting a column shifts the ones after it. Count moves from slot 2 to 3 keeping 77, Label
// moves from 3 to 4 keeping its handle, and the new column 2 starts unchanged.
TEST_F(ArchiveTest, InsertingAndDeletingColumnsKeepsValuesAndTexts) {
  auto* m = Make({1, 5, 4});
  pump->Count = 77;
  pump->SetLabel("текст");
  Begin();
  const FbString held(StrView(pump->Label));  // another text, to count the archive's reference
  const uint32_t text = pump->Label;
  ASSERT_EQ(StrRefCount(text), 2);
  // As the table window inserts at row 2: RefInserted, then the longer reference list resolved again.
  m->RefInserted(2);
  std::vector<uint32_t> refs = m->Refs;
  // Total goes in at index 1, which is reference 2, matching RefInserted(2).
  refs.insert(refs.begin() + 1, ControlHarness::FieldRef(pump, 6));
  m->SetRefCount(4);
  m->Refs = refs;
  // Resolving the longer list again keeps the one existing record rather than starting a new
  // archive.
  m->InitRefsPtr(h.dev);
  ASSERT_EQ(m->Archive()->Count(), 1u);
  const uint8_t* r = m->Archive()->At(0);
  EXPECT_FALSE(archive_layout::Changed(r, 2));
  EXPECT_TRUE(archive_layout::Changed(r, 3));
  EXPECT_EQ(archive_layout::SlotValue(r, 3), 77u);
  EXPECT_EQ(archive_layout::SlotValue(r, 4), text);
  EXPECT_EQ(StrRefCount(text), 2) << "moving a text keeps its count";
  // Deleting the count column keeps the text; deleting the text column releases it once.
  m->RefDeleted(3);
  // With Count's column gone, the text slides from slot 4 to slot 3.
  EXPECT_EQ(archive_layout::SlotValue(m->Archive()->At(0), 3), text);
  EXPECT_EQ(StrRefCount(text), 2);
  // Slot 3 is now the text column, so this deletion releases the archive's reference and only the
  // pump's remains.
  m->RefDeleted(3);
  EXPECT_EQ(StrRefCount(text), 1);
  (void)held;
}

// Initialize removes every record and releases their texts. The next pass then marks all three
// columns changed although no value changed.
TEST_F(ArchiveTest, InitializeEmptiesTheArchiveAndTheNextPassShowsEverything) {
  auto* m = Make({1, 4, 6});
  m->ShowAllAtStart = 0;  // the archive monitor always starts by showing everything
  pump->SetLabel("t");
  Begin();
  pump->Total = 1;
  h.Scan();
  ASSERT_EQ(m->Archive()->Count(), 2u);
  const uint32_t text = pump->Label;
  EXPECT_EQ(StrRefCount(text), 2);
  m->Initialize();
  EXPECT_EQ(m->Archive()->Count(), 0u);
  EXPECT_EQ(StrRefCount(text), 1) << "emptying releases the texts";
  // Nothing changed since Initialize, yet this pass writes a full record and takes the text again.
  h.Scan();
  ASSERT_EQ(m->Archive()->Count(), 1u);
  for (int k = 1; k <= 3; ++k) EXPECT_TRUE(archive_layout::Changed(m->Archive()->At(0), k)) << k;
  EXPECT_EQ(StrRefCount(text), 2);
  h.prj.Clear();  // the archive goes with its block; the leak checker sees the text freed
}

// The budget is two chunks, and the plant step bumps Total every scan so every pass records.
// 2·kChunkRecords scans after the first pass give 2·kChunkRecords+1 records. Going over the budget
// drops the oldest chunk and leaves kChunkRecords+1.
TEST_F(ArchiveTest, TheBudgetDropsTheOldestChunk) {
  auto* m = Make({6});
  const size_t chunk = archive_layout::RecordSize(1) * TMonitorArchive::kChunkRecords;
  SetMonitorArchiveBudget(2 * chunk);
  h.plant.push_back([this] { ++pump->Total; });
  Begin();
  h.Scan(2 * int(TMonitorArchive::kChunkRecords));  // 16,385 records with the first pass
  // The budget is global, so it is raised back to 64 MiB before the assertions.
  SetMonitorArchiveBudget(size_t(64) << 20);
  ASSERT_EQ(m->Archive()->Count(), TMonitorArchive::kChunkRecords + 1);
  EXPECT_LE(m->Archive()->Bytes(), 2 * chunk);
  // The oldest record left is the first of the second chunk, and its tick equals kChunkRecords
  // because ticks start at 0.
  EXPECT_EQ(archive_layout::Ticks(m->Archive()->At(0)), TMonitorArchive::kChunkRecords);
  RunPosted();
  int refreshes = 0;
  for (const MonitorPost& p : delivered) refreshes += p.msg == kMsgMonitorRefresh;
  EXPECT_EQ(refreshes, 3) << "resolution, start and the drop";
}

// Each registered class with BaseType catMonitor is created and passed to CheckFBType. An
// assertion from the check becomes a test failure, so the loop goes on to the other types. Exactly
// three types must be seen.
TEST(MonitorTypes, EveryRegisteredMonitorTypePassesTheSelfCheck) {
  RegisterMonitorTestTypes();
  int seen = 0;
  ForEachFbClass([&](const TFbClassRec& rec) {
    if (rec.BaseType != catMonitor) return;
    ++seen;
    const std::string triple = FBTypeToText(rec.BaseType, rec.SubType, rec.Modifier);
    SCOPED_TRACE(triple);
    // The unique_ptr frees the block even when CheckFBType throws.
    std::unique_ptr<TFB> fb(rec.CreateProc(0));
    try {
      CheckFBType(fb.get(), triple);
    } catch (const vante::EAssertionFailed& e) {
      ADD_FAILURE() << e.Text();
    }
  });
  FreeCheckDevice();
  EXPECT_EQ(seen, 3);
}

}  // namespace
}  // namespace blocks_test
