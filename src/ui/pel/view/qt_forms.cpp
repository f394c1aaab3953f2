/*
 * Builds the grid's modal forms on top of a shared DialogState. PelForm gives each form its
 * caption, buttons, check boxes and history combo from the state, and each subclass lays these out
 * and writes the widgets back in Store. Store runs on every close through done, and OK also runs
 * the state's validate callback before accepting. MakePelForm picks the form class by the state's
 * form name.
 */
#include "ui/pel/view/qt_forms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "vante/exceptions.h"

namespace pel {

namespace {
// Converts UTF-8 in both directions, since the state holds std::string and the widgets hold
// QString.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }
}  // namespace

// ---- base ----

PelForm::PelForm(DialogState& state, UiServices& ui, QWidget* parent) : QDialog(parent), st_(state), ui_(ui) {
  setWindowTitle(Q(st_.caption));
  setObjectName(Q(st_.form));
}

QHBoxLayout* PelForm::MakeButtons(size_t first) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  // A missing name gives an empty caption rather than an error; for example, with first 0 and only
  // one name, Cancel is blank.
  const auto name = [&](size_t i) { return i < st_.buttons.size() ? Q(st_.buttons[i]) : QString(); };
  ok_ = new QPushButton(name(first));
  ok_->setDefault(true);
  ok_->setAutoDefault(true);
  connect(ok_, &QPushButton::clicked, this, [this] { Ok(); });
  row->addWidget(ok_);
  cancel_ = new QPushButton(name(first + 1));
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  row->addWidget(cancel_);
  // Abort appears only when the state names a third button counting from first.
  if (first + 2 < st_.buttons.size()) {
    abort_ = new QPushButton(name(first + 2));
    abort_->setAutoDefault(false);
    connect(abort_, &QPushButton::clicked, this, [this] {
      // The result is set before done, which stores the widgets and closes with code 2.
      result_ = DialogResult::Abort;
      done(2);
    });
    row->addWidget(abort_);
  }
  return row;
}

QCheckBox* PelForm::MakeCheck(size_t i) {
  auto* box = new QCheckBox;
  if (i < st_.checks.size()) {
    const DialogCheck& c = st_.checks[i];
    box->setText(Q(c.caption));
    box->setChecked(c.checked);
    box->setEnabled(c.enabled);
    box->setVisible(c.visible);
  } else {
    // An index past the state's check boxes still gives a widget, just a hidden one.
    box->setVisible(false);
  }
  return box;
}

QComboBox* PelForm::MakeCombo(const char* name) {
  auto* combo = new QComboBox;
  combo->setObjectName(QString::fromLatin1(name));
  combo->setEditable(true);
  // With NoInsert, typed text goes only to comboText and the history list stays as the state gave
  // it.
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setMinimumWidth(320);
  for (const std::string& s : st_.comboItems) combo->addItem(Q(s));
  combo->setEditText(Q(st_.comboText));
  return combo;
}

void PelForm::Ok() {
  // Stores first so that validate sees the current widget values; accept below passes through
  // done, which stores once more.
  Store();
  bool close = true;
  try {
    if (st_.validate) close = st_.validate(st_);
  } catch (const std::exception& e) {
    // No exception crosses Qt's event loop; an abort keeps the form open without a message.
    ui_.ShowException(e);
    close = false;
  }
  // When validate returns false, the form stays open with its result still Cancel.
  if (!close) return;
  result_ = DialogResult::Ok;
  accept();
}

void PelForm::done(int r) {
  // Every close stores: some forms keep the edits of their lists whatever button closes them.
  Store();
  QDialog::done(r);
}

// ---- forms with a text and its history ----

ComboForm::ComboForm(DialogState& state, UiServices& ui, QWidget* parent, const char* comboName)
    : PelForm(state, ui, parent) {
  auto* layout = new QVBoxLayout(this);
  for (const std::string& l : st_.labels) layout->addWidget(new QLabel(Q(l)));
  combo_ = MakeCombo(comboName);
  layout->addWidget(combo_);
  // One box per state check, so Store can index st_.checks by position.
  for (size_t i = 0; i < st_.checks.size(); ++i) {
    checks_.push_back(MakeCheck(i));
    layout->addWidget(checks_.back());
  }
  layout->addSpacing(6);
  layout->addLayout(MakeButtons(0));
  // Hidden check boxes take no room: the form is as much lower as they were high.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // Focus starts in the combo, so typing goes straight into the text.
  combo_->setFocus();
}

void ComboForm::Store() {
  st_.comboText = S(combo_->currentText());
  for (size_t i = 0; i < checks_.size(); ++i) st_.checks[i].checked = checks_[i]->isChecked();
}

// ---- the text question ----

TAskStrForm::TAskStrForm(QWidget* parent) : QDialog(parent) {
  setObjectName("AskStrForm");
  setWindowTitle(QStringLiteral("Введите строку:"));
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  lblPrompt = new QLabel(this);
  // Hidden until SetPrompt is given a non-empty prompt.
  lblPrompt->setVisible(false);
  layout->addWidget(lblPrompt);
  edtStr = new QLineEdit(this);
  edtStr->setObjectName("edtStr");
  edtStr->setMinimumWidth(320);
  layout->addWidget(edtStr);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  OK = new QPushButton(QStringLiteral("OK"), this);
  OK->setObjectName("OK");
  // Made the default so that Enter in the edit accepts.
  OK->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
  btnCancel->setObjectName("btnCancel");
  row->addWidget(OK);
  row->addWidget(btnCancel);
  layout->addLayout(row);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  connect(OK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  edtStr->setFocus();
}

void TAskStrForm::SetPrompt(const std::string& prompt) {
  lblPrompt->setText(Q(prompt));
  lblPrompt->setVisible(!prompt.empty());
}

// ---- factory ----

std::unique_ptr<PelForm> MakePelForm(DialogState& st, UiServices& ui, QWidget* parent) {
  const std::string& f = st.form;
  if (f == "TEnumFilterForm" || f == "TSetColumnForm")
    return std::make_unique<EnumFilterForm>(st, ui, parent);
  if (f == "TLongEnumFilterForm") return std::make_unique<LongEnumFilterForm>(st, ui, parent);
  if (f == "TIntFilterForm" || f == "TStringFilterForm")
    return std::make_unique<ComboForm>(st, ui, parent, "cmbFilter");
  if (f == "TSearchForm") return std::make_unique<ComboForm>(st, ui, parent, "cmbSearch");
  if (f == "TGroupValueForm") return std::make_unique<ComboForm>(st, ui, parent, "cmbValue");
  if (f == "TDateTimeFilterForm" || f == "TDateFilterForm")
    return std::make_unique<DateTimeFilterForm>(st, ui, parent);
  // Any other name gives null, which RunDialog asserts against.
  return nullptr;
}

}  // namespace pel
