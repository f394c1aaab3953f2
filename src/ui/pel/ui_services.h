// What the grid logic needs from the screen: one service for every question, message and dialog, the
// viewport of its view, and text widths. The Qt view implements them; tests fake them.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/pel/gridfont.h"

namespace pel {

enum class MsgKind { Information, Warning, Error, Confirmation };

enum Button : int { mbOk = 1, mbCancel = 2, mbYes = 4, mbNo = 8 };

enum class DialogResult { Ok, Cancel, Abort };

// The plain state of a modal form: the logic fills it, the form (or a test) edits it, and the logic
// applies it afterwards. Validation that keeps a form open runs on OK.
struct DialogCheck {
  std::string caption;
  bool checked = false;
  bool visible = true;
  bool enabled = true;
};

struct DialogEntry {
  std::string text;
  int index = 0;
  int list = 0;  // 0 the first list, 1 the second
};

struct DialogState {
  std::string form;  // "TEnumFilterForm", "TIntFilterForm", ...
  std::string caption;
  std::vector<std::string> labels;
  std::vector<std::string> listCaptions;
  std::vector<DialogEntry> entries;
  std::string comboText;
  std::vector<std::string> comboItems;
  std::vector<DialogCheck> checks;
  std::vector<std::string> edits;  // further edit texts (dates and times)
  std::vector<std::string> buttons;
  // OK pressed: false keeps the form open (the function has shown its message).
  std::function<bool(DialogState&)> validate;
  // An extra button of the form (the lookup of values).
  std::function<void(DialogState&)> extraButton;
  // The Delete key on entry i of a list (the entry leaves the list and the values at once).
  std::function<void(DialogState&, int entry)> deleteEntry;
};

// Position in `entries` of row `row` of list `list`, or -1.
int DialogEntryAt(const DialogState& state, int list, int row);
// Moves the given rows of list `from` to the other list of two; each entry goes before the first entry
// there whose index is not smaller.
void MoveDialogEntries(DialogState& state, int from, const std::vector<int>& rows);
// Swaps the contents of the two lists.
void SwapDialogLists(DialogState& state);

// How a message box differs from the plain one: its title, buttons shown but disabled, and captions of
// its own for some buttons.
struct AskOptions {
  std::string title;
  int disabled = 0;
  std::vector<std::pair<int, std::string>> captions;
  int defaultButton = 0;
};

enum class FileDialogKind { Open, Save };

struct FileFilter {
  std::string description;  // shown as it is
  std::string mask;         // "*.csv"; what the dialog filters by
};

struct FileChoice {
  std::string path;     // empty: cancelled
  int filterIndex = 0;  // 0-based position of the chosen filter
};

// Called on the GUI thread only, and never while the project lock is held.
class UiServices {
public:
  virtual ~UiServices() = default;
  // A message box; the answer is one of the buttons (Escape gives Cancel, or No without Cancel).
  virtual int Ask(MsgKind kind, const std::string& text, int buttons) = 0;
  // A one-line text question: the window's caption, a prompt above the edit (none when empty) and the
  // text it starts with; the text as the user left it on OK, nothing when cancelled.
  virtual std::optional<std::string> AskText(const std::string& caption, const std::string& prompt,
                                             const std::string& text) = 0;
  // Shows an error to the user; the abort exception is never passed here.
  virtual void ShowExceptionText(const std::string& text) = 0;
  virtual void BeginWait() = 0;  // hourglass cursor, nested
  virtual void EndWait() = 0;
  virtual void SetClipboardText(const std::string& text) = 0;
  virtual void Beep() = 0;
  virtual DialogResult RunDialog(DialogState& state) = 0;
  // A message box with options; by default the plain one without the disabled buttons.
  virtual int Ask(MsgKind kind, const std::string& text, int buttons, const AskOptions& options);
  // A file dialog. Save dialogs ask before overwriting; open dialogs need an existing file.
  virtual FileChoice ChooseFile(FileDialogKind kind, const std::string& title,
                                const std::vector<FileFilter>& filters, const std::string& defaultExt,
                                const std::string& folder, const std::string& fileName = {}) = 0;
  // The font dialog with an Apply button that calls onApply; false on Cancel.
  virtual bool ChooseFont(TFontDesc& font, const std::function<void(const TFontDesc&)>& onApply) = 0;
  // Opens a document with the program the desktop associates with it.
  virtual void OpenDocument(const std::string& path) = 0;
  virtual std::string GetClipboardText() = 0;

  // The standard display of an exception; the abort exception is silent.
  void ShowException(const std::exception& e);
  void ShowCurrentException();
};

// The services of the program (set once by the program; null means none has been set).
void SetDefaultUiServices(UiServices* ui);
UiServices* DefaultUiServices();

class HourglassGuard {
public:
  explicit HourglassGuard(UiServices& ui) : ui_(ui) { ui_.BeginWait(); }
  ~HourglassGuard() { ui_.EndWait(); }
  HourglassGuard(const HourglassGuard&) = delete;
  HourglassGuard& operator=(const HourglassGuard&) = delete;

private:
  UiServices& ui_;
};

// The font of a cell as its owner may change it (the grid's font otherwise).
struct TextFont {
  bool bold = false, italic = false;
};

// Text widths of the grid's font, or of that font changed for one cell.
class TextMetrics {
public:
  virtual ~TextMetrics() = default;
  virtual int TextWidth(const std::string& text, const TextFont& font) const = 0;
  int TextWidth(const std::string& text) const { return TextWidth(text, TextFont{}); }
  virtual int TextHeight(const std::string& text) const = 0;
};

// The grid's side of its view. Rows and columns are grid coordinates (fixed rows included).
class GridView {
public:
  virtual ~GridView() = default;
  virtual bool HasWindow() const = 0;
  virtual int TopRow() const = 0;
  virtual void SetTopRow(int row) = 0;
  virtual int VisibleRowCount() const = 0;     // data rows fully visible
  virtual bool PartialRowVisible() const = 0;  // a partly visible row after them
  virtual int LastFullyVisibleCol() const = 0;
  virtual bool ColumnsFitWidth() const = 0;
  virtual bool CellOnScreen(int col, int row) const = 0;
  // The grid's rows, columns or order changed as a whole.
  virtual void GridReset() = 0;
  virtual void RowsAppended(int firstRow, int lastRow) = 0;
  virtual void InvalidateRows(int firstRow, int lastRow) = 0;
  virtual void InvalidateCell(int col, int row) = 0;
  virtual void InvalidateGridCol(int col, bool headerOnly) = 0;
  virtual void CurrentCellChanged(int col, int row) = 0;  // make current and scroll into view
  virtual void ColWidthChanged(int col, int width) = 0;
  virtual void FontChanged() {}  // the grid's Font changed
};

}  // namespace pel
