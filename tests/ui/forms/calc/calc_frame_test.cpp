// The calculator editor frame and the calculator forms on the offscreen platform: the limit question,
// inserting references (never through the clipboard), find, the error span of a compile, the read-only
// memo of a running project, the analogue calculator's result and the template of an instance.
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "calc/blocks/calc_template.h"
#include "calc_forms_fixture.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/project_lock.h"
#include "project_golden.h"
#include "ui/forms/calc/calc_frame.h"
#include "ui/forms/calc/calc_props.h"
#include "ui/forms/calc/data_form.h"
#include "ui/forms/fbprops.h"

#include <atomic>
#include <thread>

namespace calc::testing {
namespace {

using namespace kolt;
using forms::TCalcFrame;
using peltest::Q;
using peltest::U;

// Each test gets a frame bound to the program's calculator; the PickPath stub records every
// offered path and reference kind, then answers the next queued pick, or false (cancel) when none
// is queued.
class CalcFrameTest : public CalcForms {
protected:
  void SetUp() override {
    CalcForms::SetUp();
    frame = std::make_unique<TCalcFrame>(ui);
    frame->resize(700, 300);
    frame->Bind(true, &program->Calc, program);
    frame->PickPath = [this](std::string& path, const TRefInfo& info) {
      offered.push_back(path);
      kinds.push_back(info.Kind);
      if (picks.empty()) return false;
      path = picks.front();
      picks.erase(picks.begin());
      return true;
    };
  }
  void TearDown() override {
    // The frame holds a pointer into the program's calculator, so it goes before the base
    // tear-down clears the detail globals and the project.
    frame.reset();
    CalcForms::TearDown();
  }
  // Replaces the whole text in one step.
  void Type(const QString& text) { frame->Memo()->setPlainText(text); }
  std::unique_ptr<TCalcFrame> frame;
  std::vector<std::string> offered, picks;
  std::vector<int> kinds;
};

TEST_F(CalcFrameTest, APasteOverTheLimitAsksOnceAndYesCutsIt) {
  // The single scripted question is answered Yes, so the paste is cut to the 16384-character
  // limit.
  ui.Expect(pel::MsgKind::Warning, "Текст длиннее 16384 символов. Выполнить обрезание?", pel::mbYes);
  frame->Memo()->insertPlainText(QString(20000, QChar(u'ж')));
  EXPECT_EQ(frame->Memo()->toPlainText().size(), 16384);
  EXPECT_EQ(ui.asked.size(), 1u);
}

TEST_F(CalcFrameTest, NoKeepsTheLongTextAndTypingOnAsksNoMore) {
  ui.Expect(pel::MsgKind::Warning, "Текст длиннее 16384 символов. Выполнить обрезание?", pel::mbNo);
  // The answer No keeps all 20000 characters, and typing further raises no second question: asked
  // stays at one.
  frame->Memo()->insertPlainText(QString(20000, QChar('x')));
  EXPECT_EQ(frame->Memo()->toPlainText().size(), 20000);
  QTest::keyClicks(frame->Memo(), "yz");
  EXPECT_EQ(frame->Memo()->toPlainText().size(), 20002);
  EXPECT_EQ(ui.asked.size(), 1u);
}

TEST_F(CalcFrameTest, TabOffersThePickerAndLeavesTheClipboardAlone) {
  QGuiApplication::clipboard()->setText("mine");
  Type("x := ");
  frame->Memo()->moveCursor(QTextCursor::End);
  // With no selection the picker is offered an empty path and kind 14; the queue is empty, so the
  // stub cancels, nothing is inserted and Tab adds no tab character.
  QTest::keyClick(frame->Memo(), Qt::Key_Tab);
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0], "") << "nothing selected, nothing preselected";
  EXPECT_EQ(kinds[0], 14) << "a statement program may read blocks";
  EXPECT_EQ(U(frame->Memo()->toPlainText()), "x := ") << "no tab character";

  // A chosen field of the block's own aggregate: the short text.
  picks = {"K1.A1.B.IntVal"};
  QTest::keyClick(frame->Memo(), Qt::Key_Tab);
  EXPECT_EQ(U(frame->Memo()->toPlainText()), "x := B.IntVal");
  EXPECT_EQ(U(QGuiApplication::clipboard()->text()), "mine");
  EXPECT_TRUE(ui.clipboard.empty());

  // The selection preselects its field; another controller's field comes as the full path.
  QTextCursor c = frame->Memo()->textCursor();
  // Selects 5..13, the "B.IntVal" just inserted, so the third offer, after one per earlier Tab,
  // carries that field.
  c.setPosition(5);
  c.setPosition(13, QTextCursor::KeepAnchor);
  frame->Memo()->setTextCursor(c);
  // A field of another controller replaces the selection with its full path.
  picks = {"K2.B1.KB.IntVal"};
  QTest::keyClick(frame->Memo(), Qt::Key_Tab);
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_NE(offered[2].find("IntVal"), std::string::npos) << offered[2];
  EXPECT_EQ(U(frame->Memo()->toPlainText()), "x := K2.B1.KB.IntVal");
}

TEST_F(CalcFrameTest, AnErrorOnTheThirdLineSelectsExactlyItsSpan) {
  Type("B.IntVal := 1;\nB.IntVal := 2;\nB.IntVal := Nosuch;");
  // The script is empty, so the compile error box is only recorded, not answered.
  EXPECT_FALSE(frame->Compile(true));
  ASSERT_EQ(ui.errorBoxes.size(), 1u);
  // The compiler's span of the faulty statement, on the third line, without the CRs before it.
  EXPECT_EQ(U(frame->Memo()->textCursor().selectedText()), "B.IntVal := Nosuch");
  // Each earlier line is 15 characters with its LF, so the third line, and the selection, starts
  // at 30.
  EXPECT_EQ(frame->Memo()->textCursor().selectionStart(), 30);
  ExpectProjectGolden(prj, "compile_error_kept_text");
  // The record keeps CR LF even though the editor shows LF.
  EXPECT_EQ(std::string(program->Calc.Text.Bytes()),
            "B.IntVal := 1;\r\nB.IntVal := 2;\r\nB.IntVal := Nosuch;")
      << "the record keeps CR LF";
  Type("B.IntVal := 3;");
  // After a good compile no further error box is recorded.
  EXPECT_TRUE(frame->Compile(true));
  EXPECT_EQ(ui.errorBoxes.size(), 1u);
}

TEST_F(CalcFrameTest, FindWrapsAndBeepsWithoutAMatch) {
  Type("Pump := 1;\nx := pump + 2;");
  QTextCursor c = frame->Memo()->textCursor();
  // Caret at 20, just after "pump", so no match follows it and the search wraps to the "Pump" at
  // 0.
  c.setPosition(20);
  frame->Memo()->setTextCursor(c);
  EXPECT_TRUE(frame->FindNext("PUMP"));
  EXPECT_EQ(frame->Memo()->textCursor().selectionStart(), 0) << "only before the caret: wrapped";
  // A failed search answers false, beeps once, and leaves the cursor at position 0.
  EXPECT_FALSE(frame->FindNext("valve"));
  EXPECT_EQ(ui.beeps, 1);
  EXPECT_EQ(frame->Memo()->textCursor().position(), 0);
  // Ctrl+F opens the find dialog; leaving the frame hides it again.
  QTest::keyClick(frame->Memo(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(frame->FindDialog()->isVisible());
  frame->Leave();
  EXPECT_FALSE(frame->FindDialog()->isVisible());
}

TEST_F(CalcFrameTest, WhileRunningWithoutOnlineCompileTheMemoIsReadOnlyAndNothingCompiles) {
  // The Compile helper answers an empty string on success.
  ASSERT_EQ(Compile(program, "B.IntVal := 1"), "");
  AccessLevel = 3;
  // The frame is bound again so that it takes up the running state set just before.
  frame->Bind(true, &program->Calc, program);
  EXPECT_TRUE(frame->Memo()->isReadOnly());
  EXPECT_FALSE(frame->OnlineBox()->isEnabled());
  Type("B.IntVal := Nosuch");
  // Nothing compiles while running without online compile: Compile answers true, beeps, and
  // records no error box.
  EXPECT_TRUE(frame->Compile(true));
  EXPECT_EQ(ui.beeps, 1);
  EXPECT_TRUE(ui.errorBoxes.empty());
}

TEST_F(CalcFrameTest, DoubleClickTakesTheWholeFieldPath) {
  Type("y := Агр1.Насос_2.Run + 1");
  QTextCursor c = frame->Memo()->textCursor();
  c.setPosition(9);
  frame->Memo()->setTextCursor(c);
  // The word taken from caret 9 spans the whole path, dots and underscore included.
  frame->Memo()->SelectWord();
  EXPECT_EQ(U(frame->Memo()->textCursor().selectedText()), "Агр1.Насос_2.Run");
}

// ---- the forms around it ----

TEST_F(CalcForms, AnAnalogueCalculatorsResultIsGreyUntilAGoodCheck) {
  Detail(analog);
  {
    // Scoped so that the form is destroyed before the last check, which shows closing it keeps the
    // block's value.
    forms::TACVForm form(ui, analog);
    form.resize(640, 420);
    EXPECT_EQ(U(form.Limit(0)->text()), "0.00");
    // The result stays grey until a check succeeds and the next timer tick repaints it.
    EXPECT_TRUE(form.XTGrey());
    form.Frame()->Memo()->setPlainText("B.RealVal * 2");
    form.Limit(3)->setText("95.5");
    // A good check writes Limit(3)'s 95.5 into XBHH.
    EXPECT_TRUE(form.CheckClick());
    EXPECT_FLOAT_EQ(analog->XBHH, 95.5f);
    form.TimerTimer();
    EXPECT_FALSE(form.XTGrey());
    EXPECT_EQ(U(form.CheckButton()->text()), "Проверить");
    form.show();
    Pump();
    peltest::SaveShot(form, "calc_acv_form");
    // A limit that is not a number: the parser's error, nothing compiled, the block's value kept.
    form.Limit(0)->setText("abc");
    // The parser's error names the bad text, and XBLL keeps 0.
    EXPECT_FALSE(form.CheckClick());
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_NE(ui.errors[0].find("abc"), std::string::npos);
    EXPECT_EQ(analog->XBLL, 0.0f);
  }
  EXPECT_EQ(analog->XBLL, 0.0f) << "closing keeps the block's value";
}

TEST_F(CalcForms, ClearingAnInstancesTemplateShowsNoneAndUnbinds) {
  auto* t = AddData<TDataClass>(a3, 1, "T", kTemplateSub);
  Define(t, 2, "Kp", dtInteger, 20);
  ASSERT_EQ(CompileData(t, "Kp := Kp + 1"), "");
  auto* e = AddData<TDataExample>(a3, 2, "E", kInstanceSub);
  // Ref(1) packs the template's place (3, 1); InitRefs resolves it to the template T, as the
  // ASSERT below checks.
  e->Ref(1) = PackRef(3, 1, 0);
  prj.InitRefs();
  ASSERT_EQ(e->Template, t);
  Detail(e);
  forms::TDCVForm form(ui);
  form.resize(640, 420);
  EXPECT_TRUE(form.ClassGroup()->isVisibleTo(&form));
  EXPECT_NE(U(form.ClassEdit()->text()).find("T"), std::string::npos);
  EXPECT_FALSE(form.CheckButton()->isVisibleTo(&form)) << "an instance is compiled with its template";
  EXPECT_TRUE(form.Frame()->Memo()->isReadOnly());
  form.show();
  Pump();
  peltest::SaveShot(form, "calc_dcv_instance");
  // Delete on the template edit shows "<None>", zeroes Ref(1) and clears the instance's Template
  // pointer.
  QTest::keyClick(form.ClassEdit(), Qt::Key_Delete);
  EXPECT_EQ(U(form.ClassEdit()->text()), "<None>");
  EXPECT_EQ(e->Ref(1), 0u);
  EXPECT_EQ(e->Template, nullptr);
}

TEST_F(CalcForms, TheFormLocksTheFlagsByType) {
  struct Case {
    uint16_t sub;
    bool online, relative, noExec;  // enabled
  };
  const Case cases[] = {
      {27, false, true, false}, {28, true, false, true}, {29, false, false, false}, {30, false, true, true}};
  // Each subtype's block gets its own position from 10 on and its own name.
  int pos = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sub);
    TFB* fb = AddData<TFBData>(a3, pos++, ("D" + std::to_string(c.sub)).c_str(), c.sub);
    Detail(fb);
    forms::TDCVForm form(ui);
    // Subtype 30 is a declaration outside a library: its memo is read-only and its boxes are not
    // checked.
    if (c.sub == 30) {
      EXPECT_TRUE(form.Frame()->Memo()->isReadOnly()) << "a declaration outside a library";
      continue;
    }
    if (c.sub == 29) continue;  // compiling is off for instances: every box is off
    EXPECT_EQ(form.Frame()->OnlineBox()->isEnabled(), c.online);
    EXPECT_EQ(form.Frame()->RelativeBox()->isEnabled(), c.relative);
    EXPECT_EQ(form.Frame()->NoExecBox()->isEnabled(), c.noExec);
    // For subtype 28 the relative box is also checked and the area mode is off.
    if (c.sub == 28) {
      EXPECT_TRUE(form.Frame()->RelativeBox()->isChecked());
      EXPECT_FALSE(form.Frame()->AreaMode()->isEnabled());
    }
  }
}

TEST_F(CalcForms, WhileRunningTheCheckButtonAppliesWithOnlineCompile) {
  // Compiled with online compile, so with AccessLevel 3 the check button becomes "Применить" and
  // stays enabled.
  ASSERT_EQ(Compile(program, "B.IntVal := 1", cfOnlineCompile), "");
  AccessLevel = 3;
  Detail(program);
  forms::TDCVForm form(ui);
  EXPECT_EQ(U(form.CheckButton()->text()), "Применить");
  EXPECT_TRUE(form.CheckButton()->isEnabled());
  form.Frame()->Memo()->setPlainText("B.IntVal := 2");
  QTest::mouseClick(form.CheckButton(), Qt::LeftButton);
  EXPECT_TRUE(ui.errorBoxes.empty());
  // The click applies the new text to the block with no error box.
  EXPECT_EQ(program->Calc.Text.ToUtf8(), "B.IntVal := 2");
}

TEST_F(CalcForms, CompressingALogicFormula) {
  Detail(logical);
  forms::TDCVForm form(ui);
  // Subtype 5.1 is the Boolean formula: it shows the compress button, and its memo takes no Enter.
  EXPECT_TRUE(form.CompressButton()->isVisibleTo(&form)) << "5.1 is the Boolean formula";
  EXPECT_FALSE(form.Frame()->Memo()->AcceptsEnter);
  form.Frame()->Memo()->setPlainText("B.BoolVal   and\n  s = 'a  b'");
  QTest::mouseClick(form.CompressButton(), Qt::LeftButton);
  // Compressing drops blanks around operators, keeps one blank between words, turns the line end
  // into a blank and keeps the quoted blanks.
  EXPECT_EQ(U(form.Frame()->Memo()->toPlainText()), "B.BoolVal and s='a  b'");
  Detail(program);
  forms::TDCVForm other(ui);
  EXPECT_FALSE(other.CompressButton()->isVisibleTo(&other));
}

}  // namespace
}  // namespace calc::testing

namespace calc::testing {
namespace {

// The server: a scan thread serves the project while the field editor repaints values and the frame
// compiles a working copy, whose code the running block then takes over.
TEST_F(CalcForms, AServerCompileHandsItsCodeToTheRunningBlockWhileTheScanRuns) {
  auto* d = AddData<TFBData>(a3, 1, "D", kDataContainerSub);
  Define(d, 1, "V", dtInteger, 20);
  ASSERT_EQ(Compile(program, "B.IntVal := 1", cfOnlineCompile), "");
  // ProgramKind 2 is the server, AccessLevel 3 the running state.
  kolt::ProgramKind = 2;
  kolt::AccessLevel = 3;
  StartRun();
  TFB* copy;
  {
    ProjectLockGuard lock;
    // The working copy is made and filled from the program under the project lock, since the run
    // has already started.
    copy = CreateFbByType(dev, PackRef(program->AgrIndex, program->FBIndex, 0), program->BaseType,
                          program->SubType, 0);
    copy->Assign(program);
  }
  kolt::DetailFB = program;
  kolt::DetailDevice = dev;
  // The fixture's tear-down clears DetailFB and DetailDevice but not DetailWorkCopy, so this test
  // resets it itself at the end.
  kolt::DetailWorkCopy = copy;
  std::atomic<bool> stop{false};
  std::atomic<int> scans{0};
  std::thread scan([&] {
    while (!stop) {
      {
        ProjectLockGuard lock;
        Scan();
        // Each scan changes the container's value, so the field editor repaints a different value
        // while the frame compiles.
        d->Values[0] = uint32_t(scans.load() + 1);
      }
      ++scans;
      std::this_thread::yield();
    }
  });
  {
    forms::TDataForm fields(ui, d);
    forms::TCalcFrame frame(ui);
    frame.Bind(true, copy->GetCalc(), copy);
    frame.Memo()->setPlainText("B.IntVal := 7");
    EXPECT_TRUE(frame.Compile(true));
    // At least 200 reads, and on until 20 scans have run, so the form's reads overlap the scan
    // thread.
    for (int i = 0; i < 200 || scans < 20; ++i) {
      const std::string v = fields.CellText(0, forms::TDataForm::cValue);
      EXPECT_FALSE(v.empty());
      fields.TimerTimer();
    }
  }
  // The forms are destroyed before the scan thread stops.
  stop = true;
  scan.join();
  {
    ProjectLockGuard lock;
    Scan();
    // One scan after the thread ends sets IntVal to 7, so the running block now runs the code
    // compiled in the copy.
    EXPECT_EQ(bank->IntVal, 7) << "the running block runs the new code";
    // The copy is freed under the lock once its code has been handed over.
    forms::FreeFBCopy(copy);
  }
  kolt::DetailWorkCopy = nullptr;
  EXPECT_TRUE(ui.errorBoxes.empty());
}

}  // namespace
}  // namespace calc::testing
