/*
 * Builds the two calculator property forms around a TCalcFrame and keeps the block's record in
 * step with them. TACVForm edits an analogue calculator: four limit edits are parsed into the
 * block, a read-only XT field is refreshed by a 300 ms timer that reads under the project lock,
 * and the calculator is compiled on the check button and again on destruction. TDCVForm serves
 * every other calculator through LoadFB, which binds the frame, shows the template group only for
 * instances and, through RefreshButtons, pins the flag boxes a data subtype fixes and writes them
 * back into the record. Both forms close the frame's find dialog when they close, and TDCVForm
 * also when it is hidden.
 */
#include "ui/forms/calc/calc_props.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>

#include "calc/blocks/calc_blocks.h"
#include "calc/blocks/calc_template.h"
#include "calc/compiler/project_compiler.h"
#include "calc/front/calc.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/forms/calc/calc_text_rules.h"
#include "ui/forms/calc/data_field_editor.h"
#include "ui/pel/ui_services.h"
#include "ui/props/reftree.h"
#include "ui/props/view/qvtreeview.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/floattext.h"

namespace forms {

namespace {

// Limits and XT: fixed point, two decimals, ".".
QString Fixed(double v) {
  char buf[64];
  // Always two decimals with "." as written by the format, e.g. 0.5 prints as "0.50" and -3 as
  // "-3.00".
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return QString::fromLatin1(buf);
}

// Designer means program kind 1; Running is any access level other than 4, the same test GateOf
// uses for its running flag.
bool Designer() { return kolt::ProgramKind.load() == 1; }
bool Running() { return kolt::AccessLevel.load() != 4; }

}  // namespace

void CompressMemo(QPlainTextEdit* memo) {
  // A round trip through the record's form: the editor text becomes Windows-1251 with CR LF, is
  // compressed, and comes back as editor text. Because CR and LF are below 33 they go too, so "a
  // := b +\n c" becomes "a:=b+c", and characters the code page lacks come back as "?".
  const std::string bytes = CompressText(EditorToRecord(memo->toPlainText().toStdU16String()));
  memo->setPlainText(QString::fromStdU16String(RecordToEditor(bytes)));
}

bool HoldsStatements(const kolt::TFB* fb) {
  // A fixed table of base type and subtype pairs; e.g. a data block of subtype 28 holds
  // statements, one of subtype 24 does not.
  const uint16_t b = fb->BaseType, s = fb->SubType;
  return (b == 1 && s == 16) || (b == kolt::catCalculator && (s == 8 || s == 9)) ||
         (b == kolt::catData && (s == 23 || (s >= 27 && s <= 30))) || (b == 19 && s == 3);
}

// ---- the analogue calculator ----

TACVForm::TACVForm(pel::UiServices& ui, kolt::TFB* fb, QWidget* parent)
    : QWidget(parent), ui_(ui), fb_(fb ? fb : kolt::DetailFB) {
  // The block (the given one, else DetailFB) must be an analogue calculator; any other block, or a
  // null DetailFB, throws EZul before any widget is built.
  auto* acv = dynamic_cast<calc::TACV*>(fb_);
  if (!acv) throw vante::EZul("TACVForm: the block is no analogue calculator");
  setObjectName("ACVForm");
  auto* lay = new QVBoxLayout(this);
  auto* top = new QGridLayout;
  const char* captions[4] = {"Нижняя критическая граница", "Нижняя предупредительная граница",
                             "Верхняя предупредительная граница'", "Верхняя критическая граница"};
  const char* names[4] = {"edtBLL", "edtBL", "edtBH", "edtBHH"};
  const float values[4] = {acv->XBLL, acv->XBL, acv->XBH, acv->XBHH};
  // Lower pair in column 0, upper pair in column 1, label and edit on consecutive rows chosen by
  // k%2; e.g. k=3 puts its label in row 2 and its edit in row 3 of column 1, and XT takes column
  // 2.
  for (int k = 0; k < 4; ++k) {
    limits_[k] = new QLineEdit(Fixed(values[k]), this);
    limits_[k]->setObjectName(names[k]);
    top->addWidget(new QLabel(captions[k], this), k % 2 * 2, k / 2);
    top->addWidget(limits_[k], k % 2 * 2 + 1, k / 2);
  }
  // Starts as "0.00", matching lastXT_'s initial 0, so TimerTimer writes the text only once XT
  // differs from 0.
  edtXT_ = new QLineEdit(Fixed(0), this);
  edtXT_->setObjectName("edtXT");
  edtXT_->setReadOnly(true);
  edtXT_->setToolTip("Результат вычислений");
  top->addWidget(new QLabel("Результат (XT)", this), 0, 2);
  top->addWidget(edtXT_, 1, 2);
  lay->addLayout(top);
  frame_ = new TCalcFrame(ui, this);
  frame_->setObjectName("CalcFrame");
  lay->addWidget(frame_, 1);
  auto* buttons = new QHBoxLayout;
  btnCompile_ = new QPushButton("&Проверить", this);
  btnCompress_ = new QPushButton("&Сжать выр.", this);
  btnFind_ = new QPushButton("&Найти", this);
  buttons->addStretch(1);
  for (QPushButton* b : {btnCompile_, btnCompress_, btnFind_}) buttons->addWidget(b);
  lay->addLayout(buttons);
  connect(btnCompile_, &QPushButton::clicked, this, [this] { CheckClick(); });
  connect(btnCompress_, &QPushButton::clicked, this, [this] { CompressMemo(frame_->Memo()); });
  connect(btnFind_, &QPushButton::clicked, this, [this] { frame_->ShowFind(); });
  // Set before Bind, so an enabling refresh during binding already reaches RefreshButtons.
  frame_->OnStateChanged = [this] { RefreshButtons(); };
  frame_->Bind(false, &acv->Calc, fb_);
  {
    // The guard's scope ends with the parameter list, so the lock is released before the timer
    // starts.
    kolt::ProjectLockGuard lock;
    calc::ProjectCompiler().BuildParamList(fb_);
  }
  timer_.setInterval(300);
  connect(&timer_, &QTimer::timeout, this, &TACVForm::TimerTimer);
  timer_.start();
  // The direct call fills XT and its grey state at once instead of after the first 300 ms tick.
  TimerTimer();
}

TACVForm::~TACVForm() {
  // Set first so that TimerTimer returns at once during teardown.
  destroying_ = true;
  timer_.stop();
  frame_->Leave();
  // On the way out a limit that does not parse keeps the block's value; nothing is thrown here.
  StoreLimits(nullptr);
  try {
    frame_->Compile(false);
  } catch (const std::exception&) {
    // A compile that fails while the form closes stays silent; saving compiles and reports again.
  }
}

void TACVForm::RefreshButtons() {
  // Compress and check share the frame's compile gate; the check button's caption follows the
  // running state on every refresh.
  const bool disabled = frame_->CompileDisabled();
  btnCompress_->setEnabled(!disabled);
  btnCompile_->setEnabled(!disabled);
  btnCompile_->setText(Running() ? "Применить" : "Проверить");
}

void TACVForm::TimerTimer() {
  if (destroying_) return;
  // Relies on the constructor's dynamic_cast check of fb_.
  auto* acv = static_cast<calc::TACV*>(fb_);
  double xt;
  bool compiled;
  {
    kolt::ProjectLockGuard lock;
    xt = acv->XT;
    compiled = acv->Calc.Mode != 0;
  }
  // The text is rewritten only when the value changed since the last tick.
  if (xt != lastXT_) {
    lastXT_ = xt;
    edtXT_->setText(Fixed(xt));
  }
  // Grey while the record's Mode is 0; the palette is set on every tick, so a later compile turns
  // XT black within 300 ms.
  grey_ = !compiled;
  QPalette pal = edtXT_->palette();
  pal.setColor(QPalette::Text, grey_ ? Qt::gray : Qt::black);
  edtXT_->setPalette(pal);
}

bool TACVForm::StoreLimits(std::string* error) {
  auto* acv = static_cast<calc::TACV*>(fb_);
  float* targets[4] = {&acv->XBLL, &acv->XBL, &acv->XBH, &acv->XBHH};
  // Every limit is tried even after a failure; an unparsable one keeps the block's old value. E.g.
  // texts "1", "x", "3", "y" store 1 and 3, return false, and report only 'x'.
  bool all = true;
  for (int k = 0; k < 4; ++k) {
    float v;
    const std::string text = limits_[k]->text().trimmed().toStdString();
    if (!vante::TextToFloat(text, v)) {
      // Only the first failure fills the message, and a null error (the destructor) skips it.
      if (all && error) *error = "'" + text + "' is not a valid floating point value";
      all = false;
      continue;
    }
    // The lock is taken per stored value, for one assignment at a time.
    kolt::ProjectLockGuard lock;
    *targets[k] = v;
  }
  return all;
}

bool TACVForm::CheckClick() {
  std::string error;
  // A bad limit stops here: the message is shown and nothing is compiled.
  if (!StoreLimits(&error)) {
    ui_.ShowExceptionText(error);
    return false;
  }
  const bool ok = frame_->Compile(true);
  // Runs after the compile so XT's grey state follows the new Mode at once.
  TimerTimer();
  return ok;
}

void TACVForm::closeEvent(QCloseEvent* e) {
  frame_->Leave();
  QWidget::closeEvent(e);
}

// ---- every other calculator ----

TDCVForm::TDCVForm(pel::UiServices& ui, QWidget* parent) : QWidget(parent), ui_(ui) {
  setObjectName("DCVForm");
  auto* lay = new QVBoxLayout(this);
  gbClass_ = new QGroupBox("Шаблон", this);
  auto* cl = new QHBoxLayout(gbClass_);
  cbClass_ = new QLineEdit(gbClass_);
  cbClass_->setObjectName("cbClass");
  cbClass_->setReadOnly(true);
  // The filter turns Delete, Backspace and Escape in this read-only edit into clearing the
  // template.
  cbClass_->installEventFilter(this);
  btnClassPick_ = new QPushButton("...", gbClass_);
  btnClassPick_->setFixedWidth(28);
  cl->addWidget(cbClass_, 1);
  cl->addWidget(btnClassPick_);
  lay->addWidget(gbClass_);
  frame_ = new TCalcFrame(ui, this);
  frame_->setObjectName("CalcFrame");
  lay->addWidget(frame_, 1);
  buttonRow_ = new QWidget(this);
  auto* buttons = new QHBoxLayout(buttonRow_);
  buttons->setContentsMargins(0, 0, 0, 0);
  btnCompile_ = new QPushButton("&Проверить", buttonRow_);
  btnCompress_ = new QPushButton("&Сжать выражение", buttonRow_);
  btnFind_ = new QPushButton("&Найти", buttonRow_);
  buttons->addStretch(1);
  // Left to right: compress, find, check; a hidden check leaves the other two at the right edge.
  for (QPushButton* b : {btnCompress_, btnFind_, btnCompile_}) buttons->addWidget(b);
  lay->addWidget(buttonRow_);
  connect(btnCompile_, &QPushButton::clicked, this, [this] { frame_->Compile(true); });
  connect(btnCompress_, &QPushButton::clicked, this, [this] { CompressMemo(frame_->Memo()); });
  connect(btnFind_, &QPushButton::clicked, this, [this] { frame_->ShowFind(); });
  connect(btnClassPick_, &QPushButton::clicked, this, [this] { ClassButtonClick(); });
  // Public, so the tree picker can be replaced; ClassButtonClick only stores a reference when the
  // picker returns true.
  PickRef = [](uint32_t& ref, const kolt::TRefInfo& info) { return props::PickRefByTree(ref, info); };
  // Hidden until LoadFB shows it for an instance.
  gbClass_->hide();
  // In the designer the detail block loads at once; LoadFB throws when it has no calculator or no
  // controller.
  if (Designer() && kolt::DetailFB) LoadFB(kolt::DetailFB);
}

TDCVForm::~TDCVForm() {
  frame_->Leave();
  // Compiles on the way out only in the designer, with a block and calculator loaded and the check
  // button visible (not an instance) and enabled (the compile gate open); isVisibleTo works while
  // the form itself is hidden.
  if (Designer() && fb_ && frame_->Calc() && btnCompile_->isVisibleTo(this) && btnCompile_->isEnabled()) {
    try {
      frame_->Compile(false);
    } catch (const std::exception&) {
      // Silent on the way out: saving the project compiles every calculator and reports.
    }
  }
}

void TDCVForm::LoadFB(kolt::TFB* fb) {
  calc::TCalc* c = fb ? fb->GetCalc() : nullptr;
  // Both checks run before fb_ is assigned, so a refused load leaves the previous block in place.
  if (!c) throw vante::EZul("TDCVForm.LoadFB: the block carries no calculator");
  if (!fb->MyDevice()) throw vante::EZul("TDCVForm.LoadFB: the block has no controller");
  fb_ = fb;
  // A calculator of subtype 1 is a formula: it wraps, the memo gets AcceptsEnter false, and only
  // it shows the compress button.
  const bool formula = fb->BaseType == kolt::catCalculator && fb->SubType == 1;
  frame_->Memo()->AcceptsEnter = !formula;
  frame_->Memo()->setLineWrapMode(formula ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  btnCompress_->setVisible(formula);
  frame_->OnStateChanged = [this] { RefreshButtons(); };
  // The help flag is whether the block holds statements.
  frame_->Bind(HoldsStatements(fb), c, fb);
  const bool instance = fb->BaseType == kolt::catData && fb->SubType == calc::kInstanceSub;
  gbClass_->setVisible(instance);
  gbClass_->setEnabled(Designer());
  {
    kolt::ProjectLockGuard lock;
    // CurrentFB is set to this block only while the template reference is turned into text, then
    // restored, all under the lock.
    kolt::TFB* const saved = kolt::CurrentFB;
    kolt::CurrentFB = fb;
    cbClass_->setText(instance ? QString::fromStdString(fb->MyDevice()->RefToText(fb->Ref(1))) : "<None>");
    kolt::CurrentFB = saved;
    calc::ProjectCompiler().BuildParamList(fb);
  }
  RefreshButtons();
}

void TDCVForm::RefreshButtons() {
  if (!fb_) return;
  // Blocks that are not data blocks get 0, which fixes no box.
  const uint16_t sub = fb_->BaseType == kolt::catData ? fb_->SubType : 0;
  // A fixed box is set and disabled, so the user cannot change it.
  auto fix = [](QCheckBox* box, bool checked) {
    box->setChecked(checked);
    box->setEnabled(false);
  };
  if (sub == 27) {
    fix(frame_->OnlineBox(), false);
    fix(frame_->NoExecBox(), false);
  } else if (sub == calc::kTemplateSub) {
    fix(frame_->RelativeBox(), true);
    frame_->AreaMode()->setEnabled(false);
  } else if (sub == calc::kInstanceSub) {
    fix(frame_->NoExecBox(), false);
  } else if (sub == 30) {
    fix(frame_->OnlineBox(), false);
  }
  // The locked boxes hold in the record too.
  {
    kolt::ProjectLockGuard lock;
    calc::TCalc* c = frame_->Calc();
    // Only disabled boxes are written; e.g. for a template the relative box is checked and
    // disabled, so cfSharedCode is set in Flags while the other bits stay as they were.
    auto put = [c](QCheckBox* box, uint8_t bit) {
      if (!box->isEnabled()) c->Flags = uint8_t(box->isChecked() ? c->Flags | bit : c->Flags & ~bit);
    };
    if (sub == 27 || sub == 30) put(frame_->OnlineBox(), calc::cfOnlineCompile);
    if (sub == 27 || sub == calc::kInstanceSub) put(frame_->NoExecBox(), calc::cfNoServeExec);
    if (sub == calc::kTemplateSub) put(frame_->RelativeBox(), calc::cfSharedCode);
  }
  const bool disabled = frame_->CompileDisabled();
  btnCompress_->setEnabled(!disabled);
  btnCompile_->setEnabled(!disabled);
  // Hidden outside the designer and for instances, which is also what the destructor's visibility
  // test relies on.
  btnCompile_->setVisible(Designer() && sub != calc::kInstanceSub);
  btnCompile_->setText(Running() ? "Применить" : "Проверить");
}

void TDCVForm::ClassChanged() {
  auto* e = static_cast<calc::TDataExample*>(fb_);
  {
    kolt::ProjectLockGuard lock;
    kolt::TFB* const saved = kolt::CurrentFB;
    kolt::CurrentFB = fb_;
    // The text is computed first and then replaced by "<None>" when reference 1 is 0.
    cbClass_->setText(QString::fromStdString(fb_->MyDevice()->RefToText(fb_->Ref(1))));
    kolt::CurrentFB = saved;
    if (e->Ref(1) == 0) cbClass_->setText("<None>");
    // Binding the template, updating from it and resolving the references run in this order under
    // one lock hold.
    e->BindTemplate();
    e->UpdateFromTemplate(false);
    e->InitRefsPtr(fb_->MyDevice());
  }
  // The frame is rebound after the update, taking GetCalc afresh, and the block change is
  // announced last.
  frame_->Bind(true, e->GetCalc(), fb_);
  TellBlockChanged(fb_);
}

void TDCVForm::ClassButtonClick() {
  // Acts only for an instance whose template group is shown and enabled (the designer).
  if (!fb_ || !gbClass_->isVisible() || !gbClass_->isEnabled()) return;
  uint32_t ref;
  {
    kolt::ProjectLockGuard lock;
    ref = fb_->Ref(1);
  }
  // The picker runs without the project lock; the reference is stored only when it returns true.
  if (!PickRef || !PickRef(ref, props::AnyFBRef)) return;
  {
    kolt::ProjectLockGuard lock;
    fb_->Ref(1) = ref;
  }
  ClassChanged();
}

void TDCVForm::ClearClass() {
  if (!fb_ || !gbClass_->isVisible() || !gbClass_->isEnabled()) return;
  {
    kolt::ProjectLockGuard lock;
    fb_->Ref(1) = 0;
  }
  ClassChanged();
}

bool TDCVForm::eventFilter(QObject* watched, QEvent* e) {
  if (watched == cbClass_ && e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    // These three keys are consumed; every other event goes on to the base filter.
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace || key == Qt::Key_Escape) {
      ClearClass();
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

void TDCVForm::hideEvent(QHideEvent* e) {
  frame_->Leave();
  QWidget::hideEvent(e);
}

void TDCVForm::closeEvent(QCloseEvent* e) {
  frame_->Leave();
  QWidget::closeEvent(e);
}

}  // namespace forms
