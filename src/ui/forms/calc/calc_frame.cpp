/*
 * Provides the editor for a calculator's program text. TCalcMemo is a plain text edit whose Tab,
 * double click, Ctrl+F and Ctrl+arrow keys go to callbacks or word rules; TCalcFindDialog is a
 * find box; TCalcFrame ties them to a calc::TCalc. Bind must run first: it copies flags, reference
 * area and text from the calculator and starts a 300 ms timer. Methods that need the calculator
 * throw or return early before Bind. Text edits stay in the memo until StoreText or Compile writes
 * them back under the project lock.
 */
#include "ui/forms/calc/calc_frame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>
#include <algorithm>

#include "calc/compiler/project_compiler.h"
#include "calc/front/calc.h"
#include "calc/front/program_text.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/forms/calc/calc_text_rules.h"
#include "ui/pel/ui_services.h"
#include "ui/props/view/qvsthelpform.h"
#include "ui/props/view/qvtreeview.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace forms {

namespace {

std::u16string U16(const QString& s) { return s.toStdU16String(); }

// The picker's descriptors: what a calculator may read.
const kolt::TRefInfo& PickInfo(bool help) {
  // help selects withBlocks, otherwise plain. Both are function statics, so the returned reference
  // outlives the call.
  static const kolt::TRefInfo withBlocks{14, "", "", 0, 0, 3, nullptr};
  static const kolt::TRefInfo plain{13, "", "", 0, 0, 3, nullptr};
  return help ? withBlocks : plain;
}

}  // namespace

// ---- the memo ----

TCalcMemo::TCalcMemo(QWidget* parent) : QPlainTextEdit(parent) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setTabChangesFocus(false);
}

void TCalcMemo::SelectWord() {
  QTextCursor c = textCursor();
  // Qt cursor positions count UTF-16 units, matching the indexes of the u16string that WordAt
  // works on.
  const Span w = WordAt(U16(toPlainText()), size_t(c.position()));
  c.setPosition(int(w.start));
  c.setPosition(int(w.end), QTextCursor::KeepAnchor);
  setTextCursor(c);
}

bool TCalcMemo::event(QEvent* e) {
  // Tab never reaches the focus chain: it inserts a reference.
  if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Tab) {
    // In a read-only memo, or without a callback, Tab is still consumed and does nothing.
    if (OnInsertRef && !isReadOnly()) OnInsertRef();
    return true;
  }
  return QPlainTextEdit::event(e);
}

void TCalcMemo::keyPressEvent(QKeyEvent* e) {
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  if (e->key() == Qt::Key_F && ctrl) {
    if (OnFind) OnFind();
    return;
  }
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !AcceptsEnter) return;
  if (ctrl && (e->key() == Qt::Key_Left || e->key() == Qt::Key_Right)) {
    const std::u16string text = U16(toPlainText());
    QTextCursor c = textCursor();
    // Word jumps use the calculator's own word rules rather than Qt's. With Shift the anchor
    // stays, extending the selection.
    const size_t to = e->key() == Qt::Key_Right ? NextWordStart(text, size_t(c.position()))
                                                : PrevWordStart(text, size_t(c.position()));
    c.setPosition(int(to),
                  e->modifiers() & Qt::ShiftModifier ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    setTextCursor(c);
    return;
  }
  QPlainTextEdit::keyPressEvent(e);
}

void TCalcMemo::mouseDoubleClickEvent(QMouseEvent* e) {
  // The base class selects first, then SelectWord reselects by the calculator's word rules, so a
  // double click on a name seeds the reference picker with it.
  QPlainTextEdit::mouseDoubleClickEvent(e);
  SelectWord();
  if (OnInsertRef && !isReadOnly()) OnInsertRef();
}

// ---- find ----

TCalcFindDialog::TCalcFindDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Найти");
  auto* lay = new QHBoxLayout(this);
  edit_ = new QLineEdit(this);
  auto* next = new QPushButton("Найти далее", this);
  next->setDefault(true);
  auto* close = new QPushButton("Отмена", this);
  lay->addWidget(edit_, 1);
  lay->addWidget(next);
  lay->addWidget(close);
  connect(next, &QPushButton::clicked, this, [this] {
    if (OnFind) OnFind(edit_->text());
  });
  // Cancel only hides the dialog; the frame keeps it and reuses it for the next search.
  connect(close, &QPushButton::clicked, this, &QDialog::hide);
}

// ---- the frame ----

TCalcFrame::TCalcFrame(pel::UiServices& ui, QWidget* parent) : QWidget(parent), ui_(ui) {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  memo_ = new TCalcMemo(this);
  memo_->setObjectName("CalcMemo");
  QFont mono("Monospace");
  mono.setStyleHint(QFont::TypeWriter);
  memo_->setFont(mono);
  lay->addWidget(memo_, 1);

  gbFlags_ = new QGroupBox("Флаги", this);
  gbFlags_->setObjectName("gbFlags");
  auto* fl = new QHBoxLayout(gbFlags_);
  cbOnline_ = new QCheckBox("Разрешить Online-компиляцию", gbFlags_);
  cbRelative_ = new QCheckBox("Относительные ссылки", gbFlags_);
  cbNoExec_ = new QCheckBox("Не выполнять при Serve", gbFlags_);
  cbAreaMode_ = new QComboBox(gbFlags_);
  cbAreaMode_->addItems({"Разрешены ссылки на любые ФБ",
                         "Разрешены ссылки только на себя, свой агрегат и контроллер",
                         "Разрешены cсылки только на себя и свой контроллер"});
  btnHelp_ = new QPushButton("Справка по &ST-процедурам", gbFlags_);
  for (QWidget* w : std::initializer_list<QWidget*>{cbOnline_, cbRelative_, cbNoExec_, cbAreaMode_})
    fl->addWidget(w);
  fl->addStretch(1);
  fl->addWidget(btnHelp_);
  lay->addWidget(gbFlags_);

  find_ = new TCalcFindDialog(this);
  find_->OnFind = [this](const QString& what) { FindNext(what); };

  memo_->OnInsertRef = [this] { InsertReference(); };
  memo_->OnFind = [this] { ShowFind(); };
  connect(memo_, &QPlainTextEdit::textChanged, this, &TCalcFrame::MemoChanged);
  // Only the Online flag is followed by RefreshEnabling, so enabling is recomputed after it
  // changes.
  connect(cbOnline_, &QCheckBox::clicked, this, [this] {
    FlagClicked(cbOnline_, calc::cfOnlineCompile);
    RefreshEnabling();
  });
  connect(cbRelative_, &QCheckBox::clicked, this, [this] { FlagClicked(cbRelative_, calc::cfSharedCode); });
  connect(cbNoExec_, &QCheckBox::clicked, this, [this] { FlagClicked(cbNoExec_, calc::cfNoServeExec); });
  connect(btnHelp_, &QPushButton::clicked, this, [this] { props::ShowSTHelp(ui_); });
  PickPath = [](std::string& path, const kolt::TRefInfo& info) { return props::ShowRefTree(path, info); };
  // The timer polls the access level; TimerTimer acts only when the running state flips.
  timer_.setInterval(300);
  connect(&timer_, &QTimer::timeout, this, &TCalcFrame::TimerTimer);
}

TCalcFrame::~TCalcFrame() { timer_.stop(); }

void TCalcFrame::Bind(bool help, calc::TCalc* calc, kolt::TFB* owner) {
  if (!calc) throw vante::EZul("TCalcFrame.Bind: no calculator");
  help_ = help;
  calc_ = calc;
  owner_ = owner ? owner : kolt::DetailFB;
  dev_ = owner_ ? owner_->MyDevice() : nullptr;
  if (!dev_) dev_ = kolt::DetailDevice;
  // binding_ makes MemoChanged ignore the textChanged that setPlainText fires, so loading an
  // over-long text asks nothing.
  binding_ = true;
  {
    kolt::ProjectLockGuard lock;
    cbOnline_->setChecked(calc_->Flags & calc::cfOnlineCompile);
    cbRelative_->setChecked(calc_->Flags & calc::cfSharedCode);
    cbNoExec_->setChecked(calc_->Flags & calc::cfNoServeExec);
    // RefArea is clamped to the three combo items: a stored 5 shows item 2.
    cbAreaMode_->setCurrentIndex(std::min<int>(calc_->RefArea, 2));
    memo_->setPlainText(QString::fromStdU16String(RecordToEditor(calc_->Text.Bytes())));
  }
  // lastLength_ starts at the loaded length, which is the base for the limit check in MemoChanged.
  lastLength_ = int(memo_->toPlainText().size());
  binding_ = false;
  btnHelp_->setVisible(help);
  // running_ is true when the access level differs from 4; TimerTimer compares against it.
  running_ = kolt::AccessLevel.load() != 4;
  RefreshEnabling();
  timer_.start();
}

bool TCalcFrame::CompileDisabled() const {
  if (!calc_) throw vante::EZul("TCalcFrame: not bound");
  kolt::ProjectLockGuard lock;
  return CompileDisabledRule(GateOf(*calc_, owner_));
}

void TCalcFrame::RefreshEnabling() {
  if (!calc_) return;
  const bool disabled = CompileDisabled();
  memo_->setReadOnly(disabled);
  QPalette pal = memo_->palette();
  // A disabled memo is painted with the button colour. The flag controls are enabled only at
  // access level 4 and when compiling is not disabled.
  pal.setColor(QPalette::Base, palette().color(disabled ? QPalette::Button : QPalette::Base));
  memo_->setPalette(pal);
  const bool flags = kolt::AccessLevel.load() == 4 && !disabled;
  for (QWidget* w : std::initializer_list<QWidget*>{cbOnline_, cbRelative_, cbNoExec_, cbAreaMode_})
    w->setEnabled(flags);
  if (OnStateChanged) OnStateChanged();
}

void TCalcFrame::TimerTimer() {
  const bool running = kolt::AccessLevel.load() != 4;
  if (running == running_) return;
  running_ = running;
  RefreshEnabling();
}

void TCalcFrame::FlagClicked(QCheckBox* box, uint8_t bit) {
  if (!calc_) return;
  kolt::ProjectLockGuard lock;
  // Sets or clears the bit by the box state: Flags 0x05 with bit 0x04 unchecked becomes 0x01.
  calc_->Flags = uint8_t(box->isChecked() ? calc_->Flags | bit : calc_->Flags & ~bit);
}

void TCalcFrame::StoreText() {
  if (!calc_) throw vante::EZul("TCalcFrame: not bound");
  const std::string bytes = EditorToRecord(U16(memo_->toPlainText()));
  kolt::ProjectLockGuard lock;
  calc_->Text = calc::CalcText::FromBytes(bytes);
  // currentIndex is -1 with no item selected; it is stored as 0.
  calc_->RefArea = uint8_t(std::max(cbAreaMode_->currentIndex(), 0));
}

void TCalcFrame::MemoChanged() {
  // asking_ also blocks the textChanged fired while the question is open or while the trimmed text
  // is set.
  if (binding_ || asking_) return;
  const int length = int(memo_->toPlainText().size());
  const int before = lastLength_;
  lastLength_ = length;
  // Asked once, when a change takes the text over the limit.
  if (length <= int(calc::kMaxCalcText) || before > int(calc::kMaxCalcText)) return;
  asking_ = true;
  const int answer =
      ui_.Ask(pel::MsgKind::Warning,
              kolt::FormatText("Текст длиннее %d символов. Выполнить обрезание?", int(calc::kMaxCalcText)),
              pel::mbYes | pel::mbNo);
  if (answer == pel::mbYes) {
    memo_->setPlainText(QString::fromStdU16String(CutToTextLimit(U16(memo_->toPlainText()))));
    QTextCursor c = memo_->textCursor();
    c.movePosition(QTextCursor::End);
    memo_->setTextCursor(c);
    // The setPlainText above returned early in MemoChanged, so the length is reset here by hand.
    lastLength_ = int(memo_->toPlainText().size());
  }
  asking_ = false;
}

uint32_t TCalcFrame::ResolveName(const std::string& utf8) {
  // Returns 0 for an empty name, no owner, a name OnParamByName rejects, an index outside the
  // parameter list, or any exception. The name goes to the compiler in CP1251.
  if (utf8.empty() || !owner_) return 0;
  kolt::ProjectLockGuard lock;
  calc::TQVPrjCompiler& pc = calc::ProjectCompiler();
  try {
    pc.BuildParamList(owner_);
    int number = 0;
    std::string message;
    if (!pc.OnParamByName(vante::Utf8ToCp1251(utf8), number, false, message)) return 0;
    if (number < 0 || size_t(number) >= pc.Params().size()) return 0;
    return pc.Params()[size_t(number)].Ref;
  } catch (const std::exception&) {
    return 0;
  }
}

void TCalcFrame::InsertReference() {
  if (!calc_ || memo_->isReadOnly()) return;
  // The selection is read directly: the clipboard stays the user's.
  QTextCursor cur = memo_->textCursor();
  const std::string selected = cur.selectedText().toStdString();
  const uint32_t was = ResolveName(selected);
  std::string canonical;
  // The selected name's field is rendered as text for the owner, with CurrentFB swapped for the
  // conversion; this text seeds the picker.
  if (was && dev_) {
    kolt::ProjectLockGuard lock;
    kolt::TFB* const saved = kolt::CurrentFB;
    kolt::CurrentFB = owner_;
    canonical = dev_->RefToText(was);
    kolt::CurrentFB = saved;
  }
  std::string path = canonical;
  // Nothing is inserted when the picker is missing or cancelled, returns an empty path, or returns
  // the same text as canonical.
  if (!PickPath || !PickPath(path, PickInfo(help_)) || path.empty() || path == canonical) return;
  std::string text = path;
  {
    kolt::TProject* prj = kolt::CurrentProject();
    // A parse failure yields 0, and then the full path is inserted unshortened.
    const uint32_t ref = prj && owner_ ? [&] {
      kolt::ProjectLockGuard lock;
      try {
        return prj->ParseFieldRef(path, owner_);
      } catch (const std::exception&) {
        return uint32_t(0);
      }
    }()
                                      : 0;
    if (ref) {
      // The shortest tail of the path that still names the same field for this block.
      size_t dot = 0;
      // For a path A.B.C it tries B.C, then C, keeping each tail that ResolveName maps to the same
      // reference and stopping at the first that does not.
      while ((dot = text.find('.')) != std::string::npos) {
        const std::string shorter = text.substr(dot + 1);
        if (ResolveName(shorter) != ref) break;
        text = shorter;
      }
    }
  }
  // insertText replaces the selection, which is the name the picker was seeded from.
  cur.insertText(QString::fromStdString(text));
  memo_->setTextCursor(cur);
}

void TCalcFrame::ShowFind() {
  find_->show();
  find_->raise();
}

bool TCalcFrame::FindNext(const QString& what) {
  const std::u16string text = U16(memo_->toPlainText());
  QTextCursor cur = memo_->textCursor();
  // The search starts at the selection end, so a repeated search moves past the current hit. A
  // miss puts the cursor at 0 and beeps, so the next search starts again from the top.
  const auto hit = FindText(text, U16(what), size_t(cur.selectionEnd()));
  if (!hit) {
    cur.setPosition(0);
    memo_->setTextCursor(cur);
    ui_.Beep();
    return false;
  }
  cur.setPosition(int(hit->start));
  cur.setPosition(int(hit->end), QTextCursor::KeepAnchor);
  memo_->setTextCursor(cur);
  return true;
}

bool TCalcFrame::Compile(bool showErrors) {
  // Text is stored even when compiling is disabled. In that case true is returned, with a beep
  // when errors are to be shown.
  RefreshEnabling();
  StoreText();
  if (CompileDisabled()) {
    if (showErrors) ui_.Beep();
    return true;
  }
  std::string error;
  int start = 0, end = 0;
  std::string text;
  {
    kolt::ProjectLockGuard lock;
    calc::TQVPrjCompiler& pc = calc::ProjectCompiler();
    pc.CompileFB(owner_);
    error = pc.ErrorText();
    start = pc.ErrorStart();
    end = pc.ErrorEnd();
    // The text is copied under the lock so the error position can be mapped after the lock is
    // released.
    text = std::string(calc_->Text.Bytes());
    // In the server the form edits a working copy: the running block takes the fresh code over.
    if (error.empty() && kolt::ProgramKind.load() == 2 && kolt::DetailFB && owner_ == kolt::DetailWorkCopy &&
        owner_ != kolt::DetailFB)
      if (calc::TCalc* live = kolt::DetailFB->GetCalc()) live->TakeCode(*calc_);
  }
  if (error.empty()) return true;
  if (showErrors) {
    if (help_) {
      // Only in help mode is the error span selected, mapped into editor positions and clamped to
      // the memo length.
      const Span s = ErrorSpanInEditor(text, start, end);
      QTextCursor cur = memo_->textCursor();
      cur.setPosition(int(std::min<size_t>(s.start, size_t(memo_->toPlainText().size()))));
      cur.setPosition(int(std::min<size_t>(s.end, size_t(memo_->toPlainText().size()))),
                      QTextCursor::KeepAnchor);
      memo_->setTextCursor(cur);
    }
    // The first 200 characters, "&" doubled (the box would take it for an accelerator).
    QString shown = QString::fromStdString(error).left(200);
    shown.replace("&", "&&");
    ui_.Ask(pel::MsgKind::Error, shown.toStdString(), pel::mbOk);
    memo_->setFocus();
  }
  return false;
}

void TCalcFrame::Leave() {
  // Nothing is processed here: the form may be on its way out.
  find_->hide();
}

}  // namespace forms
