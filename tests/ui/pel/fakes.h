// Test doubles of the grid's screen: scripted questions and dialogs, a viewport, fixed metrics, and
// golden-file comparison.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/golden.h"
#include "ui/pel/listgrid.h"
#include "ui/pel/ui_services.h"
#include "vante/datetime.h"

namespace peltest {

using namespace pel;

// The kernel's wall clock in the tests: 13.12.2026 10:00.
inline double FixedNow() { return vante::EncodeDate(2026, 12, 13) + vante::EncodeTime(10, 0, 0, 0); }

// Every question must be scripted in order: (kind, text, answer); anything else fails the test.
class FakeUi : public UiServices {
public:
  // One scripted answer: Ask compares kind and text with it and returns answer, which must be one
  // of the offered button bits.
  struct Question {
    MsgKind kind;
    std::string text;
    int answer;
  };
  // Consumed front to back; the destructor fails the test if any entry is left.
  std::deque<Question> script;
  // Each function edits the dialog state as a user would and returns the button result.
  std::deque<std::function<DialogResult(DialogState&)>> dialogs;
  // Records in call order: every question text, every exception text, every clipboard write, every
  // dialog form name and every opened path.
  std::vector<std::string> asked, errors, clipboard, dialogForms, opened;
  std::vector<AskOptions> askOptions;  // per question; plain questions get default options
  std::string clipboardIn;             // what a paste reads
  // File dialogs: the script answers each one; the requests are kept.
  struct FileRequest {
    FileDialogKind kind;
    std::string title;
    std::vector<FileFilter> filters;
    std::string defaultExt, folder, fileName;
  };
  // Every ChooseFile call is recorded, including ones with no scripted answer.
  std::vector<FileRequest> fileRequests;
  std::deque<FileChoice> fileAnswers;
  // Font dialogs: the script edits the font, may apply, and answers.
  std::deque<std::function<bool(TFontDesc&, const std::function<void(const TFontDesc&)>&)>> fontAnswers;
  // waitDepth is the current BeginWait nesting and must be 0 at teardown; maxWaitDepth keeps the
  // deepest nesting reached.
  int waitDepth = 0, maxWaitDepth = 0, beeps = 0;

  // The answer defaults to mbOk, the usual reply to an information or error message.
  void Expect(MsgKind kind, std::string text, int answer = mbOk) {
    script.push_back({kind, std::move(text), answer});
  }
  void ExpectDialog(std::function<DialogResult(DialogState&)> f) { dialogs.push_back(std::move(f)); }

  // Delegates to the plain Ask, which appends default options, then overwrites that last entry
  // with the real ones.
  int Ask(MsgKind kind, const std::string& text, int buttons, const AskOptions& options) override {
    const int answer = Ask(kind, text, buttons);
    askOptions.back() = options;
    // answer and disabled are button bitmasks, so any shared bit means a disabled button was
    // pressed.
    EXPECT_EQ(answer & options.disabled, 0) << "a disabled button answered";
    return answer;
  }
  int Ask(MsgKind kind, const std::string& text, int buttons) override {
    // The text is recorded before the script is checked, so an unexpected question still shows in
    // asked.
    asked.push_back(text);
    askOptions.emplace_back();
    if (script.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      // Declines with Cancel when offered, else No, so the code under test leaves by its refusing
      // path.
      return (buttons & mbCancel) ? mbCancel : mbNo;
    }
    Question q = script.front();
    script.pop_front();
    EXPECT_EQ(static_cast<int>(q.kind), static_cast<int>(kind)) << text;
    EXPECT_EQ(q.text, text);
    // The scripted answer must be one of the bits in buttons, or the script describes an
    // impossible click.
    EXPECT_NE(buttons & q.answer, 0) << "answer not among the buttons";
    return q.answer;
  }
  void ShowExceptionText(const std::string& text) override { errors.push_back(text); }
  // Pre-increments before comparing, so the first BeginWait makes both counters 1.
  void BeginWait() override { maxWaitDepth = std::max(maxWaitDepth, ++waitDepth); }
  void EndWait() override { --waitDepth; }
  void SetClipboardText(const std::string& text) override { clipboard.push_back(text); }
  void Beep() override { ++beeps; }
  FileChoice ChooseFile(FileDialogKind kind, const std::string& title, const std::vector<FileFilter>& filters,
                        const std::string& defaultExt, const std::string& folder,
                        const std::string& fileName) override {
    // Recorded first so a test can inspect the request even when no answer was queued.
    fileRequests.push_back({kind, title, filters, defaultExt, folder, fileName});
    if (fileAnswers.empty()) {
      ADD_FAILURE() << "unexpected file dialog " << title;
      // An empty FileChoice, the same as a queued {} answer.
      return {};
    }
    FileChoice c = fileAnswers.front();
    fileAnswers.pop_front();
    return c;
  }
  bool ChooseFont(TFontDesc& font, const std::function<void(const TFontDesc&)>& onApply) override {
    if (fontAnswers.empty()) {
      ADD_FAILURE() << "unexpected font dialog";
      return false;
    }
    auto f = fontAnswers.front();
    fontAnswers.pop_front();
    // The script may edit font and call onApply before returning whether the dialog was confirmed.
    return f(font, onApply);
  }
  void OpenDocument(const std::string& path) override { opened.push_back(path); }
  std::string GetClipboardText() override { return clipboardIn; }
  // A dialog: the script edits the state and answers; OK runs the form's validation, which must pass.
  DialogResult RunDialog(DialogState& st) override {
    // The form name is recorded even when no dialog is scripted.
    dialogForms.push_back(st.form);
    if (dialogs.empty()) {
      ADD_FAILURE() << "unexpected dialog " << st.form;
      return DialogResult::Cancel;
    }
    auto f = dialogs.front();
    dialogs.pop_front();
    const DialogResult r = f(st);
    // An OK that fails the form's validation comes back as Cancel, so the code under test sees the
    // dialog left without applying.
    if (r == DialogResult::Ok && st.validate && !st.validate(st)) return DialogResult::Cancel;
    return r;
  }
  // Any scripted question, dialog, file or font answer left unused, or an unmatched BeginWait,
  // fails the test.
  ~FakeUi() override {
    EXPECT_TRUE(script.empty()) << script.size() << " scripted questions were not asked";
    EXPECT_TRUE(dialogs.empty()) << "scripted dialogs were not shown";
    EXPECT_TRUE(fileAnswers.empty()) << "scripted file dialogs were not shown";
    EXPECT_TRUE(fontAnswers.empty()) << "scripted font dialogs were not shown";
    EXPECT_EQ(waitDepth, 0);
  }
};

// A window of `rows` data rows.
class FakeView : public GridView {
public:
  TListGrid* grid = nullptr;
  bool window = true;
  // top is the first visible data row and rows the window height; keeping is done only by
  // SetTopRow and CurrentCellChanged.
  int top = 0, rows = 5;
  // Count GridReset and RowsAppended calls.
  int resets = 0, appended = 0;
  bool HasWindow() const override { return window; }
  int TopRow() const override { return top; }
  void SetTopRow(int row) override { top = row; }
  int VisibleRowCount() const override { return rows; }
  bool PartialRowVisible() const override { return false; }
  int LastFullyVisibleCol() const override { return 100; }
  bool ColumnsFitWidth() const override { return true; }
  // Only the row range matters; every column counts as on screen.
  bool CellOnScreen(int, int row) const override { return row >= top && row < top + rows; }
  void GridReset() override { ++resets; }
  void RowsAppended(int, int) override { ++appended; }
  void InvalidateRows(int, int) override {}
  void InvalidateCell(int, int) override {}
  void InvalidateGridCol(int, bool) override {}
  // Scrolls as little as needed to keep row in the window: with 5 rows from top 0, moving to row
  // 12 sets top to 12 - 5 + 1 = 8.
  void CurrentCellChanged(int, int row) override {
    if (row < top) top = row;
    if (row >= top + rows) top = row - rows + 1;
  }
  void ColWidthChanged(int, int) override {}
};

inline std::string ReadFile(const std::filesystem::path& p) {
  // Binary mode keeps line ends as written, so golden comparisons are byte for byte.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Compares bytes with tests/data/pel/<name>; KEST_REGEN_GOLDEN=1 rewrites the file on purpose.
inline void ExpectGolden(const std::string& bytes, const std::string& name) {
  // KEST_TEST_DATA is a build-time path to the test data folder.
  testsupport::ExpectGoldenFile(std::filesystem::path(KEST_TEST_DATA) / "pel" / name, bytes);
}

inline std::filesystem::path TempDir() {
  auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The process id and the suite and test names give each test its own folder, so parallel runs
  // and different tests never share files.
  auto dir = std::filesystem::temp_directory_path() /
             ("kest_pel_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
  // Creates the folder when absent; callers remove it themselves.
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace peltest
