/*
 * Builds the port block's property window. A tunings page holds the port's settings, its sixth
 * field and a small terminal; a state page holds a field grid. The constructor reads the settings
 * and the sixth field once under the project lock. The widgets then keep the edits until
 * ApplyToBlock writes them back, which both Connect and the destructor call. A 50 ms timer,
 * running only while the window shows, drives IdleTick: it polls the connection state, reads
 * incoming bytes and sets the buttons through TerminalRule. Text is UTF-8 in the widgets and
 * CP1251 in the port.
 */
#include "ui/forms/ports/port_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextCursor>
#include <limits>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/ports/qvfbport.h"
#include "kolt/project/project_lock.h"
#include "ui/forms/defaultprops.h"
#include "ui/forms/fbgrid.h"
#include "ui/pel/ui_services.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace forms {

using kolt::ProjectLockGuard;

namespace {

constexpr int kIdleMs = 50;
// The most one idle pass reads. At one pass per 50 ms, anything beyond 4095 bytes waits for a
// later pass.
constexpr uint16_t kReadChunk = 4095;

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TPortForm::TPortForm(pel::UiServices& ui, QWidget* parent)
    : TFbProps(ui, PageBit(pgTunings) | PageBit(pgStatus), parent) {
  setObjectName("PortForm");
  // Filled under the lock and used after it, so the widgets below are built without holding the
  // project lock.
  PortSettings settings;
  {
    ProjectLockGuard lock;
    // Port() casts FWorkFB to TFBPort without checking, so this form must only be created for port
    // blocks.
    ZUL_ASSERT(FWorkFB != nullptr && FWorkFB->BaseType == kolt::catPort);
    ZUL_ASSERT(dynamic_cast<kolt::TFBPort*>(FWorkFB) != nullptr);
    settings = ReadPortSettings(Port());
    param_ = LoadPortParam(FWorkFB);
  }

  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  int row = 0;
  // Places a caption and its widget side by side in the current row, at columns col and col+1, and
  // makes the caption the widget's buddy.
  auto label = [&](const char* text, QWidget* w, int col = 0) {
    auto* l = new QLabel(QString::fromUtf8(text));
    l->setBuddy(w);
    grid->addWidget(l, row, col);
    grid->addWidget(w, row, col + 1);
    return l;
  };
  cePort = new QSpinBox;
  cePort->setObjectName("cePort");
  // The port number is stored in 16 bits, hence the range 0-65535.
  cePort->setRange(0, 0xFFFF);
  cePort->setValue(settings.port);
  label("Порт", cePort);
  ceBaud = new QSpinBox;
  ceBaud->setObjectName("ceBaud");
  ceBaud->setRange(0, std::numeric_limits<int32_t>::max());
  ceBaud->setValue(settings.speed);
  label("Скорость", ceBaud, 2);
  ++row;
  edtFmt = new QLineEdit(Q(settings.format));
  edtFmt->setObjectName("edtFmt");
  label("Формат данных", edtFmt);
  cbImited = new QCheckBox(QStringLiteral("имитировать в ИТОУ"));
  cbImited->setObjectName("cbImited");
  cbImited->setChecked(settings.imited);
  grid->addWidget(cbImited, row, 2, 1, 2);
  ++row;

  lblParam = new QLabel(Q(param_.label.empty() ? std::string("Параметр") : param_.label));
  cbParamList = new QComboBox;
  cbParamList->setObjectName("cbParamList");
  ceParam = new QSpinBox;
  ceParam->setObjectName("ceParam");
  edtParam = new QLineEdit;
  edtParam->setObjectName("edtParam");
  auto* paramBox = new QHBoxLayout;
  paramBox->setContentsMargins(0, 0, 0, 0);
  // All three editors for the sixth field are built and hidden. The switch below shows only the
  // one matching the field's kind, so ApplyToBlock reads all three without asking which one is
  // visible.
  for (QWidget* w : {static_cast<QWidget*>(cbParamList), static_cast<QWidget*>(ceParam),
                     static_cast<QWidget*>(edtParam)}) {
    paramBox->addWidget(w);
    w->setVisible(false);
    w->setToolTip(Q(param_.hint));
    w->setEnabled(param_.enabled);
  }
  grid->addWidget(lblParam, row, 0);
  grid->addLayout(paramBox, row, 1, 1, 3);
  lblParam->setToolTip(Q(param_.hint));
  switch (param_.kind) {
    case PortParamKind::Hidden: lblParam->setVisible(false); break;
    case PortParamKind::List:
      for (const std::string& c : param_.choices) cbParamList->addItem(Q(c));
      // index stays -1 when the stored value lies beyond the names, which leaves the list without
      // a current entry. StorePortParam then refuses to store.
      cbParamList->setCurrentIndex(param_.index);
      cbParamList->setVisible(true);
      lblParam->setBuddy(cbParamList);
      break;
    case PortParamKind::Number:
      // Wider types than the box holds are clamped by the store anyway.
      ceParam->setRange(int(std::max<int64_t>(param_.min, std::numeric_limits<int>::min())),
                        int(std::min<int64_t>(param_.max, std::numeric_limits<int>::max())));
      ceParam->setValue(int(param_.number));
      ceParam->setVisible(true);
      lblParam->setBuddy(ceParam);
      break;
    case PortParamKind::Text:
      edtParam->setText(Q(param_.text));
      edtParam->setVisible(true);
      lblParam->setBuddy(edtParam);
      break;
  }
  ++row;

  cbCRLF = new QComboBox;
  cbCRLF->setObjectName("cbCRLF");
  // The list order must match LineEndBytes: entry 0 is CR, which is also the default.
  for (const char* n : kLineEndNames) cbCRLF->addItem(QString::fromUtf8(n));
  cbCRLF->setCurrentIndex(0);
  label("Добавить в конец", cbCRLF);
  edtStatus = new QLineEdit;
  edtStatus->setObjectName("edtStatus");
  edtStatus->setReadOnly(true);
  label("Статус", edtStatus, 2);
  ++row;
  cbSendStr = new QComboBox;
  cbSendStr->setObjectName("cbSendStr");
  cbSendStr->setEditable(true);
  cbSendStr->setInsertPolicy(QComboBox::NoInsert);
  label("Посылаемое", cbSendStr);
  grid->addWidget(cbSendStr, row, 1, 1, 3);
  ++row;

  auto* buttons = new QHBoxLayout;
  btnConnect = new QPushButton(QStringLiteral("Connect"));
  btnDisconnect = new QPushButton(QStringLiteral("Disconnect"));
  btnSend = new QPushButton(QStringLiteral("Послать"));
  btnClear = new QPushButton(QStringLiteral("Очистить"));
  for (QPushButton* b : {btnConnect, btnDisconnect, btnSend, btnClear}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  buttons->addStretch(1);
  grid->addLayout(buttons, row, 0, 1, 4);
  ++row;

  meSend = new QPlainTextEdit;
  meSend->setObjectName("meSend");
  meSend->setReadOnly(true);
  meReceive = new QPlainTextEdit;
  meReceive->setObjectName("meReceive");
  meReceive->setReadOnly(true);
  grid->addWidget(new QLabel(QStringLiteral("Посланное")), row, 0, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Принятое")), row, 2, 1, 2);
  ++row;
  grid->addWidget(meSend, row, 0, 1, 2);
  grid->addWidget(meReceive, row, 2, 1, 2);
  grid->setRowStretch(row, 1);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  EmbedFormInSheet(Sheet(pgTunings), page);

  // The state page shows the tuning and status fields in a generic field grid. The destructor
  // deletes it before the base class is torn down.
  fields_ = new TFBGridForm(ui);
  fields_->SetMask(TDefaultFbProps::kTuningsMask | TDefaultFbProps::kStatusMask);
  fields_->SetFB(FWorkFB);
  EmbedFormInSheet(Sheet(pgStatus), fields_);
  SetActivePage(pgTunings);
  resize(620, 460);

  connect(btnConnect, &QPushButton::clicked, this, [this] { ConnectClick(); });
  connect(btnDisconnect, &QPushButton::clicked, this, [this] { DisconnectClick(); });
  connect(btnSend, &QPushButton::clicked, this, [this] { SendClick(); });
  connect(btnClear, &QPushButton::clicked, this, [this] { ClearClick(); });
  idle_.setInterval(kIdleMs);
  connect(&idle_, &QTimer::timeout, this, [this] { IdleTick(); });
  // One pass right away fills the status and button states before the timer, which starts in
  // showEvent, first fires.
  IdleTick();
}

TPortForm::~TPortForm() {
  // The timer stops first so no idle pass runs during teardown. The settings are written back, and
  // a failure is shown rather than let out of the destructor.
  idle_.stop();
  try {
    ApplyToBlock();
  } catch (const std::exception& e) {
    Ui().ShowException(e);
  }
  delete fields_;  // before the base releases what it shows
  fields_ = nullptr;
}

kolt::TFBPort* TPortForm::Port() const { return static_cast<kolt::TFBPort*>(FWorkFB); }

// The widgets are read before the lock is taken; all writes and Initialize happen under a single
// lock.
void TPortForm::ApplyToBlock() {
  PortSettings s;
  s.port = cePort->value();
  s.speed = ceBaud->value();
  s.format = edtFmt->text().toStdString();
  s.imited = cbImited->isChecked();
  PortParamInput in;
  in.index = cbParamList->currentIndex();
  in.number = ceParam->value();
  in.text = edtParam->text().toStdString();
  bool refused = false;
  {
    ProjectLockGuard lock;
    WritePortSettings(Port(), s);
    // A hidden or read-only sixth field is not written. A refused store only beeps, and the other
    // settings are still written and the port initialized.
    if (param_.kind != PortParamKind::Hidden && param_.enabled)
      refused = !StorePortParam(FWorkFB, param_, in);
    Port()->Initialize();
  }
  if (refused) Ui().Beep();
}

void TPortForm::ConnectClick() {
  // While the project runs, connecting does nothing. Otherwise the current edits are applied
  // first, so the port opens with them.
  if (kolt::ProjectRunning.load()) return;
  ApplyToBlock();
  ProjectLockGuard lock;
  kolt::TFBPort* port = Port();
  // A closed port is initialized again before Open.
  if (port->ConnectionState() == kolt::psClosed) port->Initialize();
  port->Open();
}

void TPortForm::DisconnectClick() {
  ProjectLockGuard lock;
  Port()->Close();
}

void TPortForm::SendClick() {
  const std::string text = cbSendStr->currentText().toStdString();
  uint8_t state;
  {
    ProjectLockGuard lock;
    state = Port()->ConnectionState();
  }
  // The state is read under the lock but judged outside it. With the project running or the port
  // not connected, the send only beeps and nothing is logged.
  if (!TerminalRule(kolt::ProjectRunning.load(), state).send) {
    Ui().Beep();
    return;
  }
  meSend->appendPlainText(Q(text));
  // A text joins the drop-down only the first time it is sent.
  if (AddToHistory(history_, text)) cbSendStr->addItem(Q(text));
  std::string bytes = vante::Utf8ToCp1251(text) + LineEndBytes(cbCRLF->currentIndex());
  // Write takes a 16-bit length, so the bytes are cut to 65535 after the line end is appended. A
  // 70000-byte text loses its last 4465 bytes, line end included.
  if (bytes.size() > 0xFFFF) bytes.resize(0xFFFF);
  ProjectLockGuard lock;
  Port()->Write(bytes.data(), uint16_t(bytes.size()));
}

void TPortForm::ClearClick() {
  meSend->clear();
  meReceive->clear();
}

void TPortForm::IdleTick() {
  std::string status, received;
  TerminalState t;
  {
    ProjectLockGuard lock;
    kolt::TFBPort* port = Port();
    const uint8_t state = port->ConnectionState();
    // The state is formatted as field 1's value text for the status line.
    status = port->FieldValueText(1, &state);
    t = TerminalRule(kolt::ProjectRunning.load(), state);
    if (t.read) {
      // The buffer is sized to the chunk and cut back to the count Read returns. A pass that reads
      // nothing yields an empty string, so nothing is appended.
      std::string buf(kReadChunk, '\0');
      const uint16_t n = port->Read(buf.data(), kReadChunk);
      buf.resize(n);
      received = vante::Cp1251ToUtf8(buf);
    }
  }
  // Set only when the text changes, rather than on every 50 ms pass.
  if (edtStatus->text() != Q(status)) edtStatus->setText(Q(status));
  btnSend->setEnabled(t.send);
  btnConnect->setEnabled(t.connect);
  if (!received.empty()) AppendReceived(received);
}

// Appends at the document end through a separate cursor, then restores the user's selection in its
// original direction. With 10 characters and the caret at 10, appending 5 moves the caret to 15; a
// selection of 2-4 stays at 2-4.
void TPortForm::AppendReceived(const std::string& utf8) {
  QTextCursor cur = meReceive->textCursor();
  // characterCount includes the document's trailing paragraph separator, hence the minus one.
  const int oldLen = meReceive->document()->characterCount() - 1;
  TextSelection sel{std::min(cur.anchor(), cur.position()), std::max(cur.anchor(), cur.position())};
  // Which end is the anchor is remembered, so a selection made leftwards is restored leftwards.
  const bool anchorFirst = cur.anchor() <= cur.position();
  QTextCursor end(meReceive->document());
  end.movePosition(QTextCursor::End);
  end.insertText(Q(utf8));
  const int newLen = meReceive->document()->characterCount() - 1;
  sel = SelectionAfterAppend(sel, oldLen, newLen);
  QTextCursor keep(meReceive->document());
  keep.setPosition(anchorFirst ? sel.start : sel.end);
  keep.setPosition(anchorFirst ? sel.end : sel.start, QTextCursor::KeepAnchor);
  meReceive->setTextCursor(keep);
}

void TPortForm::showEvent(QShowEvent* e) {
  TFbProps::showEvent(e);
  // The idle timer runs only while the form is visible; hideEvent stops it.
  idle_.start();
}

void TPortForm::hideEvent(QHideEvent* e) {
  idle_.stop();
  TFbProps::hideEvent(e);
}

}  // namespace forms
