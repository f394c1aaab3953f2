/*
 * Tests the designer's saver against a scratch folder and a scripted fake UI. Each ui.Expect
 * queues the answer to one expected message, each fileAnswers entry answers one file dialog as a
 * path and a filter index, and fileRequests records what each dialog was offered. The tests follow
 * a project through several paths: tracking changes and asking to save them, the lower-level
 * extension question, cutting the project down to one aggregate saved as a library, the Save As
 * filters, recompiling calculators with timing reports, and running library declarers in a given
 * controller state.
 */
#include "apps/designer/core/saver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "calc/blocks/calc_blocks.h"
#include "calc/blocks/qvfbdecl.h"
#include "calc/compiler/project_compiler.h"
#include "files_fixture.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/project/project_lock.h"
#include "vante/winsys.h"

namespace designertest {
namespace {

using pel::MsgKind;

// The question the saver asks before writing a file with the lower-level extension, expected word
// for word with its CR LF breaks.
const char* const kQvcQuestion =
    "Вы пытаетесь сохранить проект верхнего уровня\r\nс расширением QVC, предназначенным для проекта "
    "нижнего уровня.\r\nСохранять?";

class Saver : public DesignerFiles {};

TEST_F(Saver, NotModifiedRightAfterASaveAndModifiedAfterOneSetting) {
  AddDevice(1, "Mill");
  Prj().FileName = File("mill.qvp");
  saver->Save();
  EXPECT_TRUE(Exists("mill.qvp"));
  EXPECT_FALSE(saver->IsProjectModified());
  // True tells the caller it may go on. With no change there is no question, so no answer is
  // queued.
  EXPECT_TRUE(saver->AskSaveProject()) << "nothing asked when nothing changed";

  // The cast relies on AddDevice placing a TTestFB at aggregate 1, position 1.
  auto* p = static_cast<kolt_test::TTestFB*>(Prj().Devices[1]->Agrs[1]->FBAt(1));
  p->RealVal = 2.5f;
  EXPECT_TRUE(saver->IsProjectModified());
  // Cancel at the question changes nothing; No keeps the file as it was.
  ui.Expect(MsgKind::Warning, "Проект mill был изменен. Сохранить?", pel::mbCancel);
  // Cancel returns false, so the caller must stop.
  EXPECT_FALSE(saver->AskSaveProject());
  ui.Expect(MsgKind::Warning, "Проект mill был изменен. Сохранить?", pel::mbNo);
  // No still lets the caller go on, but nothing is written and the project stays modified.
  EXPECT_TRUE(saver->AskSaveProject());
  EXPECT_TRUE(saver->IsProjectModified());
  // Yes saves: the file now holds the setting.
  ui.Expect(MsgKind::Warning, "Проект mill был изменен. Сохранить?", pel::mbYes);
  EXPECT_TRUE(saver->AskSaveProject());
  EXPECT_FALSE(saver->IsProjectModified());
  // The file is read into a separate project inside its own ProjectScope, so the main project
  // stays current outside it. It is cleared before the scope ends.
  TProject back;
  {
    ProjectScope scope(&back);
    LoadProjectFile(back, File("mill.qvp"));
    EXPECT_FLOAT_EQ(static_cast<kolt_test::TTestFB*>(back.Devices[1]->Agrs[1]->FBAt(1))->RealVal, 2.5f);
    back.Clear();
  }
}

TEST_F(Saver, QvcExtensionInAnyCaseAsksFirst) {
  // Three spellings of one extension show that the check ignores case.
  for (const char* name : {"low.qvc", "low.QvC", "low.QVC"}) {
    AddDevice(1, "Low");
    Prj().FileName = File(name);
    // After No the save writes nothing. After Yes it writes the file.
    ui.Expect(MsgKind::Warning, kQvcQuestion, pel::mbNo);
    saver->Save();
    EXPECT_FALSE(Exists(name)) << name;
    ui.Expect(MsgKind::Warning, kQvcQuestion, pel::mbYes);
    saver->Save();
    EXPECT_TRUE(Exists(name)) << name;
    // Removing the file lets the next spelling start without it.
    std::filesystem::remove(dir / name);
  }
  // Another extension is not asked about.
  Prj().FileName = File("low.qvp");
  // No answer is queued here, so no question may be asked.
  saver->Save();
  EXPECT_TRUE(Exists("low.qvp"));
}

TEST_F(Saver, AggregateSavedAsLibraryLeavesOnlyThatAggregate) {
  AddDevice(1, "K1");
  TDevice* k2 = AddDevice(2, "K2");
  build().Agr(k2, 2, "Gap", 1);
  // Target sits at aggregate 4 and is given three positions, but only two are filled.
  TAgr* target = build().Agr(k2, 4, "Target", 3);  // slot 3 stays empty
  auto* a = build().Block<kolt_test::TTestFB>(k2, 4, 1, "X", kolt_test::kTestSub);
  auto* b = build().Block<kolt_test::TTestFB>(k2, 4, 2, "Y", kolt_test::kTestSub);
  // PackRef takes aggregate, position and field. This one points inside Target and must be
  // renumbered when Target moves.
  a->Ref(1) = PackRef(4, 2, 2);  // Y.BoolVal, inside the aggregate
  a->Ref(2) = PackRef(1, 1, 7);  // outside it
  build().Agr(k2, 5, "After", 1);
  AddDevice(3, "K3");
  // Global ids are assigned and references resolved first. targetId then shows that the library
  // keeps the aggregate's identity.
  Prj().ResetGlobalIds(0);
  Prj().InitRefs();
  const uint16_t targetId = target->GlobalId;
  (void)b;

  ui.fileAnswers.push_back({File("lib.qvl"), 0});
  // The project has no file name, so the name in the question is empty, hence the double space. No
  // keeps the project unsaved before it is cut down.
  ui.Expect(MsgKind::Warning, "Проект  был изменен. Сохранить?", pel::mbNo);
  saver->SaveAggregateAsLibrary(target);
  // The dialog offered the library filter for this call only.
  ASSERT_EQ(ui.fileRequests.size(), 1u);
  EXPECT_EQ(ui.fileRequests[0].filters.front().mask, "*.qvl");
  // The library filter is offered for this one dialog, and FilterIndex is back at sfProject
  // afterwards.
  EXPECT_EQ(saver->FilterIndex, designer::sfProject);

  TProject& prj = Prj();
  // Only K2 is left, as device 1, and Target is renumbered from 4 to 1.
  EXPECT_EQ(prj.DeviceCount(), 1);
  TDevice* dev = prj.Devices[1];
  EXPECT_EQ(dev->Name, "K2");
  EXPECT_EQ(dev->LastAgrIndex(), 1);
  EXPECT_EQ(dev->Agrs[1], target);
  EXPECT_EQ(target->GlobalId, targetId);
  EXPECT_EQ(dev->Flags & (fbOnlySU | fbOnlyNU), fbOnlySU);
  // The reference PackRef(4, 2, 2) becomes PackRef(1, 2, 2): only its aggregate number follows the
  // move.
  EXPECT_EQ(a->Ref(1), PackRef(1, 2, 2)) << "the inner reference follows the aggregate";
  EXPECT_EQ(a->AgrIndex, 1);
  EXPECT_EQ(prj.FileName, File("lib.qvl"));
  ASSERT_FALSE(host.recent.empty());
  EXPECT_EQ(host.recent.back(), File("lib.qvl"));
  ASSERT_TRUE(Exists("lib.qvl"));
  TProject back;
  {
    ProjectScope scope(&back);
    LoadProjectFile(back, File("lib.qvl"));
    EXPECT_EQ(back.DeviceCount(), 1);
    EXPECT_EQ(back.Devices[1]->LastAgrIndex(), 1);
    EXPECT_EQ(back.Devices[1]->Agrs[1]->Name, "Target");
    back.Clear();
  }
}

TEST_F(Saver, SaveAsOffersTheFiltersAndChecksTheLibraryShape) {
  AddDevice(1, "K1");
  AddDevice(2, "K2");
  Prj().FileName = File("plant.qvp");

  // The text filter writes the listing and keeps the project's file name; a typed name without an
  // extension takes the filter's.
  ui.fileAnswers.push_back({File("listing"), 2});
  saver->SaveAs();
  EXPECT_TRUE(Exists("listing.txt"));
  EXPECT_EQ(Prj().FileName, File("plant.qvp"));
  EXPECT_FALSE(Exists("plant.qvp"));
  ASSERT_EQ(ui.fileRequests.size(), 1u);
  // The dialog is offered the project's name without its extension, and its folder.
  EXPECT_EQ(ui.fileRequests[0].fileName, "plant");
  EXPECT_EQ(ui.fileRequests[0].folder, dir.string());
  EXPECT_EQ(ui.fileRequests[0].filters.size(), 3u);

  // The library filter with two controllers, then with two aggregates: refused, nothing written. The
  // text filter chosen last is offered first.
  ui.fileAnswers.push_back({File("lib"), 2});
  ui.Expect(MsgKind::Warning, "В библиотечном проекте должен быть только один контроллер");
  saver->SaveAs();
  EXPECT_EQ(ui.fileRequests[1].filters[0].mask, "*.txt");
  EXPECT_EQ(ui.fileRequests[1].fileName, "listing");
  // With one controller left, adding a second aggregate makes the aggregate count the only rule
  // that fails.
  Prj().DeleteDevice(2);
  build().Agr(Prj().Devices[1], 3, "A3", 1);
  // The library filter was chosen last, so it moved to index 0.
  ui.fileAnswers.push_back({File("lib"), 0});  // the library filter, now first
  ui.Expect(MsgKind::Warning, "В библиотечном проекте должен быть только один агрегат");
  saver->SaveAs();
  EXPECT_FALSE(Exists("lib.qvl"));
  EXPECT_EQ(Prj().FileName, File("plant.qvp"));

  // The project filter renames and saves.
  ui.fileAnswers.push_back({File("copy.qvp"), 1});
  saver->SaveAs();
  EXPECT_EQ(Prj().FileName, File("copy.qvp"));
  EXPECT_TRUE(Exists("copy.qvp"));
  EXPECT_EQ(saver->FilterIndex, designer::sfProject);
  // Cancelled: nothing.
  ui.fileAnswers.push_back({});
  saver->SaveAs();
  EXPECT_EQ(Prj().FileName, File("copy.qvp"));
}

TEST_F(Saver, SaveWithoutAFileNameGoesToSaveAs) {
  AddDevice(1, "K1");
  ui.fileAnswers.push_back({File("new.qvp"), 0});
  // With no file name, Save goes through the Save As dialog.
  saver->Save();
  EXPECT_TRUE(Exists("new.qvp"));
  EXPECT_EQ(Prj().FileName, File("new.qvp"));
  EXPECT_EQ(ui.fileRequests[0].fileName, "") << "no project name to offer";
}

// Compiling: a calculator whose text changed is compiled by the save; a ".QVC" file name compiles
// nothing.
TEST_F(Saver, EverySaveRecompilesTheCalculators) {
  TDevice* dev = AddDevice(1, "K1");
  auto* acv = build().Block<calc::TACV>(dev, 1, 2, "Calc", calc::kAnalogCalcSub, catCalculator);
  acv->Calc.Text = calc::CalcText::FromUtf8("1.5");
  // Mode 0 means the text has not been compiled yet.
  ASSERT_EQ(acv->Calc.Mode, 0);
  Prj().FileName = File("low.QVC");
  // Yes lets the file be written, but the compile is still skipped for this extension.
  ui.Expect(MsgKind::Warning, kQvcQuestion, pel::mbYes);
  saver->Save();
  EXPECT_EQ(acv->Calc.Mode, 0) << "a lower-level project file is not compiled";
  Prj().FileName = File("calc.qvp");
  saver->Save();
  // A save under another extension compiles it: Mode becomes 1 and Code32 holds code.
  EXPECT_EQ(acv->Calc.Mode, 1);
  EXPECT_FALSE(acv->Calc.Code32.Empty());
}

// The clock of the recompile: every reading advances it by the step.
std::atomic<int64_t> gClockStep{0}, gClockNow{0};
// Each reading adds the step to a running total, so every timed span takes exact multiples of the
// step.
vante::TimeStamp SteppingClock() { return gClockNow += gClockStep; }

TEST_F(Saver, RecompileReportsSlowBlocksAndASlowProject) {
  struct Case {
    int blocks;
    int stepMs;
    std::vector<std::string> shown;
  };
  // 101 ms for one block is reported per block, while 100 ms is not. In the second case, 94 ms per
  // block is never reported, but 1598, which is 17 × 94, is reported for the whole project.
  const Case cases[] = {
      {1, 101, {"Время перекомпиляции K1.A1.C1 составило 101 мсек"}},
      {16, 94, {"Время перекомпиляции проекта 1598 мсек"}},
      {1, 100, {}},
  };
  vante::SetTimeStampSource(&SteppingClock);
  for (const Case& c : cases) {
    TDevice* dev = AddDevice(1, "K1");
    // This gives the aggregate room for the sixteen blocks placed from position 2 on.
    dev->Agrs[1]->SetNRefs(20);
    for (int i = 0; i < c.blocks; ++i) {
      const std::string name = "C" + std::to_string(i + 1);
      auto* acv = build().Block<calc::TACV>(dev, 1, i + 2, name.c_str(), calc::kAnalogCalcSub, catCalculator);
      acv->Calc.Text = calc::CalcText::FromUtf8("1.5");
    }
    // shown collects the messages of the current case only.
    shown.clear();
    gClockNow = 0;
    // The step is given in nanoseconds, so 101 ms becomes 101,000,000 per reading.
    gClockStep = int64_t(c.stepMs) * 1000000;
    designer::RecompileCalculators(Prj(), ui);
    EXPECT_EQ(shown, c.shown) << c.blocks << " blocks";
  }
  // The default clock is restored so that later tests are not stepped.
  vante::SetTimeStampSource(nullptr);
}

// The declarer divides by zero only in the Attach branch: a raise shows that it ran in that state.
TEST_F(Saver, DeclarersRunInTheGivenStateAndPutTheStatesBack) {
  TDevice* dev = AddDevice(1, "K1");
  TDevice* k2 = AddDevice(2, "K2");
  // Distinct starting states let the test check that both are put back after each run.
  dev->Status = 3;
  k2->Status = 5;
  build().Block<calc::TACV>(dev, 1, 3, "Out", calc::kAnalogCalcSub, catCalculator);
  auto* decl = build().Block<calc::TFBDecl>(dev, 1, 2, "Lib", kLibraryDescriptorSub, catData);
  // The Attach branch divides 9 by P.SmallVal, so running it raises an error.
  decl->Calc.Text = calc::CalcText::FromUtf8("CASE K1.Status OF [!Attach: A1.Out.XT := 9 div A1.P.SmallVal]");
  // The declarer is compiled up front, and an empty error text proves it compiled.
  calc::ProjectCompiler().CompileFB(decl);
  ASSERT_EQ(calc::ProjectCompiler().ErrorText(), "");
  Prj().InitRefs();
  // In state 7 the Attach branch is not taken. In state 8 it is, and the raise is shown once.
  designer::RunLibraryDeclarers(Prj(), 7, ui);
  EXPECT_TRUE(ui.errors.empty()) << "not the Attach branch";
  designer::RunLibraryDeclarers(Prj(), 8, ui);
  EXPECT_EQ(ui.errors.size(), 1u) << "the Attach branch raised, shown once";
  EXPECT_EQ(dev->Status, 3);
  EXPECT_EQ(k2->Status, 5);
  // The project lock is released after the run.
  EXPECT_FALSE(kolt::ProjectLockHeld());
  // A lower-level project file runs nothing.
  Prj().FileName = File("x.QVC");
  // With the lower-level extension nothing runs, so the error count stays at 1.
  designer::RunLibraryDeclarers(Prj(), 8, ui);
  EXPECT_EQ(ui.errors.size(), 1u);
}

}  // namespace
}  // namespace designertest
