/*
 * Builds the configurator's profile window and the connection-string dialog in Qt, and moves
 * values between their widgets and a ConfigModel. The constructor builds each page's widgets,
 * wires their signals and loads the projects. ShowValues copies the selected profile's values from
 * the model into the boxes, and TakeValues copies them back, so adding, renaming, deleting,
 * choosing files and saving all call TakeValues first. Checkboxes whose state gates other widgets
 * write the model at once and call ApplyEnabling, which asks the model what is enabled. Saving
 * happens in Apply, reached from "Применить" and, through done, from OK.
 */
#include "apps/config/config_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>

#include "platform/userdirs.h"
#include "settings/adoparams.h"

namespace configapp {

namespace {

// Both helpers treat std::string as UTF-8, so U(Q(s)) gives back s for valid UTF-8 text, Cyrillic
// included.
QString Q(const std::string& s) { return QString::fromUtf8(s.c_str()); }
std::string U(const QString& s) { return s.toUtf8().toStdString(); }

QLineEdit* DigitsEdit(QWidget* parent) {
  auto* e = new QLineEdit(parent);
  // The pattern accepts an empty box as well as any run of digits, so a value read back may be
  // empty. The validator is parented to the box and is deleted with it.
  e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
  return e;
}

QPushButton* DotsButton(QWidget* parent) {
  auto* b = new QPushButton("...", parent);
  b->setFixedWidth(32);
  return b;
}

// A group holding one box and its "..." button.
QGroupBox* FileGroup(const char* title, QLineEdit*& box, QPushButton*& button, QWidget* parent) {
  // Fills the caller's box and button pointers through the reference parameters, which is how the
  // page builders set the window's fields while placing them.
  auto* g = new QGroupBox(QString::fromUtf8(title), parent);
  auto* row = new QHBoxLayout(g);
  box = new QLineEdit(g);
  button = DotsButton(g);
  row->addWidget(box);
  row->addWidget(button);
  return g;
}

void SetText(QLineEdit* e, const std::string& text) {
  // Only a changed text is written, because setText also moves the cursor to the end and drops the
  // selection of a box the user may be in.
  if (e->text() != Q(text)) e->setText(Q(text));
}

}  // namespace

// --- The connection dialog ---

TConnectionDialog::TConnectionDialog(pel::UiServices& ui, const std::string& connectionString,
                                     QWidget* parent)
    : QDialog(parent), ui_(ui), original_(connectionString) {
  setWindowTitle(QString::fromUtf8("Строка соединения"));
  auto* form = new QFormLayout;
  edtSource = new QLineEdit(this);
  edtUser = new QLineEdit(this);
  edtPassword = new QLineEdit(this);
  // NoEcho shows nothing at all, not even the length of the password.
  edtPassword->setEchoMode(QLineEdit::NoEcho);
  edtRole = new QLineEdit(this);
  edtSource->setMinimumWidth(320);
  form->addRow(QString::fromUtf8("Источник данных"), edtSource);
  form->addRow(QString::fromUtf8("Пользователь"), edtUser);
  form->addRow(QString::fromUtf8("Пароль"), edtPassword);
  form->addRow(QString::fromUtf8("Роль"), edtRole);
  btnTest = new QPushButton(QString::fromUtf8("Проверить соединение"), this);
  btnOK = new QPushButton(QString::fromUtf8("ОК"), this);
  btnCancel = new QPushButton(QString::fromUtf8("Отмена"), this);
  btnOK->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnTest);
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  auto* all = new QVBoxLayout(this);
  all->addLayout(form);
  all->addLayout(buttons);
  // The boxes are filled from the parsed string, while original_ keeps the whole string so that
  // every other parameter survives when EditedString writes the parts back.
  const ConnectionParts parts = ReadConnectionParts(connectionString);
  edtSource->setText(Q(parts.Source));
  edtUser->setText(Q(parts.User));
  edtPassword->setText(Q(parts.Password));
  edtRole->setText(Q(parts.Role));
  connect(btnTest, &QPushButton::clicked, this, [this] { TestConnection(); });
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The braces fill ConnectionParts in its field order: Source, User, Password, Role.
ConnectionParts TConnectionDialog::Parts() const {
  return {U(edtSource->text()), U(edtUser->text()), U(edtPassword->text()), U(edtRole->text())};
}

// Merges the boxes into the string the dialog was opened with, so only the four edited parameters
// can differ from it.
std::string TConnectionDialog::EditedString() const { return WriteConnectionParts(original_, Parts()); }

void TConnectionDialog::TestConnection() {
  std::string error;
  // The guard is held until the method returns, covering both the connection attempt and the
  // message box.
  pel::HourglassGuard wait(ui_);
  // The namespace qualifier is required because the unqualified name would find this member, which
  // hides the free function of the same name.
  if (configapp::TestConnection(EditedString(), platform::ProgramFolder(), error))
    ui_.Ask(pel::MsgKind::Information, "Соединение установлено.", pel::mbOk);
  else
    ui_.Ask(pel::MsgKind::Error, error, pel::mbOk);
}

// --- The window ---

TKestconfig::TKestconfig(pel::UiServices& ui, QWidget* parent) : QDialog(parent), ui_(ui), model_(ui) {
  setWindowTitle(QString::fromUtf8("Конфигуратор Кест"));

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QString::fromUtf8("Проект"), this));
  cb_Projects = new QComboBox(this);
  cb_Projects->setMinimumWidth(220);
  top->addWidget(cb_Projects, 1);
  chb_DefaultPrj = new QCheckBox(QString::fromUtf8("Проект по умолчанию"), this);
  top->addWidget(chb_DefaultPrj);
  btn_AddPrj = new QPushButton(QString::fromUtf8("Добавить"), this);
  btn_DelPrj = new QPushButton(QString::fromUtf8("Удалить"), this);
  btn_RenamePrj = new QPushButton(QString::fromUtf8("Изменить"), this);
  top->addWidget(btn_AddPrj);
  top->addWidget(btn_DelPrj);
  top->addWidget(btn_RenamePrj);

  pages = new QTabWidget(this);
  pages->addTab(MakeFilesPage(), QString::fromUtf8("Контроллеры"));
  pages->addTab(MakeTepPage(), QString::fromUtf8("Общие"));
  pages->addTab(MakeNetPage(), QString::fromUtf8("Сеть"));
  pages->addTab(MakeDebugPage(), QString::fromUtf8("Отладка"));
  pages->addTab(MakeHighLevelPage(), QString::fromUtf8("Верхний уровень"));
  // Tab 0, the controllers' file list, is built and wired but not shown, so the window opens on
  // tab 1.
  pages->setTabVisible(0, false);
  pages->setCurrentIndex(1);

  btnOK = new QPushButton(QString::fromUtf8("ОК"), this);
  btnCancel = new QPushButton(QString::fromUtf8("Отмена"), this);
  btnApply = new QPushButton(QString::fromUtf8("Применить"), this);
  btnOK->setDefault(true);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(btnOK);
  bottom->addWidget(btnCancel);
  bottom->addWidget(btnApply);

  auto* all = new QVBoxLayout(this);
  all->addLayout(top);
  all->addWidget(pages, 1);
  all->addLayout(bottom);

  // activated comes only from the user's choice, but showing_ still drops it while the project bar
  // is being refilled. A Select that throws is reported by Guarded, and ShowValues then shows
  // whatever the model holds.
  connect(cb_Projects, qOverload<int>(&QComboBox::activated), this, [this](int index) {
    if (showing_) return;
    Guarded([&] { model_.Select(index); });
    ShowValues();
  });
  connect(chb_DefaultPrj, &QCheckBox::clicked, this, [this] {
    // Only ShowProjects follows, which refreshes the list and the default box but not the pages.
    model_.DefaultClicked();
    ShowProjects();
  });
  connect(btn_AddPrj, &QPushButton::clicked, this, [this] {
    // TakeValues runs first in these three handlers so that edits still in the boxes reach the
    // model before it adds, renames or deletes a profile. Adding and deleting refresh every page,
    // while renaming refreshes only the project bar.
    TakeValues();
    Guarded([&] { model_.AddProfile(); });
    ShowValues();
  });
  connect(btn_RenamePrj, &QPushButton::clicked, this, [this] {
    TakeValues();
    Guarded([&] { model_.RenameProfile(); });
    ShowProjects();
  });
  connect(btn_DelPrj, &QPushButton::clicked, this, [this] {
    TakeValues();
    Guarded([&] { model_.DeleteProfile(); });
    ShowValues();
  });
  // accept ends in done, which saves before the window may close.
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnApply, &QPushButton::clicked, this, [this] { Apply(); });

  // Loading and showing come after every page exists, because ShowValues fills the pages' boxes.
  // The minimum size is then set to the natural size of the filled window, so it cannot be shrunk
  // below that.
  Guarded([&] { model_.LoadProjects(); });
  ShowValues();
  adjustSize();
  setMinimumSize(size());
}

TKestconfig::~TKestconfig() = default;

QWidget* TKestconfig::MakeTepPage() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  // tepFileButtons indices 0 to 3 are the project file, system database, menu and edtMainKadr
  // boxes, and ChooseTepFile receives the same index.
  v->addWidget(FileGroup("Файл проекта", edtQVPFileName, tepFileButtons[0], page));
  // The connection strings are shown with their secrets masked: edited through the dialog only.
  v->addWidget(FileGroup("Строка соединения с технологической SQL БД", edtDBFileName, btnDBFileName, page));
  // TakeValues never reads this box, so the masked text can never overwrite the stored string.
  edtDBFileName->setReadOnly(true);
  v->addWidget(FileGroup("Файл системной базы данных", edtSystemDb, tepFileButtons[1], page));
  v->addWidget(FileGroup("Файл меню", edtMenuFileName, tepFileButtons[2], page));
  v->addWidget(FileGroup("Основной кадр", edtMainKadr, tepFileButtons[3], page));
  auto* row = new QHBoxLayout;
  lblTepInterval = new QLabel(QString::fromUtf8("Период вычисления ТЭП :"), page);
  // DigitsEdit keeps the interval to digits but lets it be empty; no range is checked here.
  edtTepInterval = DigitsEdit(page);
  edtTepInterval->setMaximumWidth(80);
  lblTepUnit = new QLabel(QString::fromUtf8("секунд"), page);
  row->addWidget(lblTepInterval);
  row->addWidget(edtTepInterval);
  row->addWidget(lblTepUnit);
  row->addStretch();
  v->addLayout(row);
  v->addStretch();
  // i is captured by value so each button keeps its own index. TakeValues before and ShowValues
  // after let the model's choice land among the user's other unsaved edits.
  for (int i = 0; i < 4; ++i)
    connect(tepFileButtons[i], &QPushButton::clicked, this, [this, i] {
      TakeValues();
      model_.ChooseTepFile(i);
      ShowValues();
    });
  // The button edits the model's own unmasked string in place, through the reference that
  // EditConnection takes.
  connect(btnDBFileName, &QPushButton::clicked, this,
          [this] { EditConnection(model_.tep.SQLInitStr, edtDBFileName); });
  return page;
}

QWidget* TKestconfig::MakeNetPage() {
  auto* page = new QWidget;
  page->setWindowTitle(QString::fromUtf8("Сетевые настройки"));
  auto* v = new QVBoxLayout(page);

  auto* partner = new QGroupBox(QString::fromUtf8("Сервер партнер:"), page);
  auto* pg = new QGridLayout(partner);
  edtAddres = new QLineEdit(partner);
  btnAddres = DotsButton(partner);
  edtPort = DigitsEdit(partner);
  edtPort->setMaximumWidth(80);
  pg->addWidget(new QLabel(QString::fromUtf8("Адрес:"), partner), 0, 0);
  pg->addWidget(edtAddres, 0, 1);
  pg->addWidget(btnAddres, 0, 2);
  pg->addWidget(new QLabel(QString::fromUtf8("Порт:"), partner), 1, 0);
  pg->addWidget(edtPort, 1, 1, Qt::AlignLeft);
  v->addWidget(partner);

  auto* two = new QGroupBox(page);
  auto* tg = new QVBoxLayout(two);
  chb_TwoServers = new QCheckBox(QString::fromUtf8("Работать в составе двухсерверной системы"), two);
  cbxIsMainServer = new QCheckBox(QString::fromUtf8("Приоритетный сервер"), two);
  tg->addWidget(chb_TwoServers);
  tg->addWidget(cbxIsMainServer);
  v->addWidget(two);

  auto* ws = new QGroupBox(QString::fromUtf8("Параметры АРМа"), page);
  auto* wg = new QGridLayout(ws);
  chb_ReceiveCurData =
      new QCheckBox(QString::fromUtf8("Получать только изменения технологических данных"), ws);
  lblRefreshPeriod = new QLabel(QString::fromUtf8("Период обновления данных, сек"), ws);
  edt_RefreshPeriod = DigitsEdit(ws);
  edt_RefreshPeriod->setMaximumWidth(80);
  wg->addWidget(chb_ReceiveCurData, 0, 0, 1, 3);
  wg->addWidget(lblRefreshPeriod, 1, 0);
  wg->addWidget(edt_RefreshPeriod, 1, 1);
  wg->setColumnStretch(2, 1);
  v->addWidget(ws);

  v->addWidget(FileGroup("Строка соединения с РЕЗЕРВНОЙ технологической SQL БД", edtReserveSQLDB,
                         btnReserveSQLDB, page));
  edtReserveSQLDB->setReadOnly(true);

  auto* extra = new QFormLayout;
  edtAllowedPeers = new QLineEdit(page);
  edtBindAddress = new QLineEdit(page);
  edtShareMountRoot = new QLineEdit(page);
  extra->addRow(QString::fromUtf8("Разрешенные адреса:"), edtAllowedPeers);
  extra->addRow(QString::fromUtf8("Локальный адрес:"), edtBindAddress);
  extra->addRow(QString::fromUtf8("Папка архивов партнера:"), edtShareMountRoot);
  v->addLayout(extra);
  v->addStretch();

  connect(btnAddres, &QPushButton::clicked, this, [this] {
    TakeValues();
    model_.ChoosePartnerAddress();
    ShowValues();
  });
  // textEdited fires only on the user's typing, not on setText, so writing back the kept text does
  // not re-enter this handler. PortAfterKey gets the text before and after the key and returns
  // what the box should hold, and that text becomes portBefore_ for the next key.
  connect(edtPort, &QLineEdit::textEdited, this, [this](const QString& text) {
    const std::string kept = model_.PortAfterKey(portBefore_, U(text));
    if (Q(kept) != text) edtPort->setText(Q(kept));
    portBefore_ = kept;
  });
  // toggled also fires when ShowValues sets the box, which writes the same value back. The model
  // is written before ApplyEnabling because the enabling is read from the model.
  connect(chb_TwoServers, &QCheckBox::toggled, this, [this] {
    model_.net.TwoServers = chb_TwoServers->isChecked();
    ApplyEnabling();
  });
  connect(chb_ReceiveCurData, &QCheckBox::toggled, this, [this] {
    model_.net.EnableCurrData = chb_ReceiveCurData->isChecked();
    ApplyEnabling();
  });
  connect(btnReserveSQLDB, &QPushButton::clicked, this,
          [this] { EditConnection(model_.net.ReserveSQLDB, edtReserveSQLDB); });
  return page;
}

QWidget* TKestconfig::MakeDebugPage() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  cbxEnableSimulate = new QCheckBox(QString::fromUtf8("Разрешить внутреннюю имитацию"), page);
  cbxWithoutLowLevel = new QCheckBox(QString::fromUtf8("Выполнять все на среднем уровне"), page);
  cbxImitMode = new QCheckBox(QString::fromUtf8("Внешняя имитация включена"), page);
  cbxUseVelta = new QCheckBox(QString::fromUtf8("Внутримашинная имитация через память (Velta)"), page);
  for (QCheckBox* b : {cbxEnableSimulate, cbxWithoutLowLevel, cbxImitMode, cbxUseVelta}) v->addWidget(b);
  auto* row = new QHBoxLayout;
  lblImitIP = new QLabel(QString::fromUtf8("Выберите сеть"), page);
  cbImitIP = new QComboBox(page);
  // The box is editable, so the chosen network may be text that is not in the Addresses list;
  // TakeValues reads currentText.
  cbImitIP->setEditable(true);
  cbImitIP->setMinimumWidth(260);
  row->addWidget(lblImitIP);
  row->addWidget(cbImitIP);
  row->addStretch();
  v->addLayout(row);
  v->addStretch();
  // Only the Velta box writes the model at once and re-runs ApplyEnabling; the other three boxes
  // reach the model through TakeValues.
  connect(cbxUseVelta, &QCheckBox::toggled, this, [this] {
    model_.debug.VeltaImit = cbxUseVelta->isChecked();
    ApplyEnabling();
  });
  return page;
}

QWidget* TKestconfig::MakeHighLevelPage() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  cbxShowAlerter = new QCheckBox(QString::fromUtf8(" Показывать окно просмотра сообщений "), page);
  v->addWidget(cbxShowAlerter);
  auto* group = new QGroupBox(page);
  auto* gv = new QHBoxLayout(group);
  auto* opts = new QVBoxLayout;
  // The caption order must match the order of the option fields in ShowValues and TakeValues: on
  // top, popup, new position, blink, fixed window.
  const char* captions[5] = {
      "Показывать поверх других окон", "Выводить на передний план при \nполучении нового сообщения",
      "Устанавливать курсор на вновь \nполученное сообщение",
      "Разрешить мигание для активных\nне квитированных сообщений", "Фиксировать окно просмотра сообщений"};
  for (int i = 0; i < 5; ++i) {
    alerterBoxes[i] = new QCheckBox(QString::fromUtf8(captions[i]), group);
    opts->addWidget(alerterBoxes[i]);
  }
  opts->addStretch();
  gv->addLayout(opts);
  levelGrid = new QWidget(group);
  auto* grid = new QGridLayout(levelGrid);
  // Row 0 of the grid holds these heads, so level n sits in grid row n and box column c in grid
  // column c + 1.
  const char* heads[4] = {"Уровень", "Видимость", "Звук", "Циклич.\n   звук"};
  for (int c = 0; c < 4; ++c) grid->addWidget(new QLabel(QString::fromUtf8(heads[c]), levelGrid), 0, c);
  // Levels run from 1 to kLevels, so levelBoxes[0] and kLevelNames[0] are never used; this is why
  // levelBoxes is sized kLevels + 1.
  for (int level = 1; level <= AlerterPage::kLevels; ++level) {
    grid->addWidget(
        new QLabel(QString::number(level) + " " + QString::fromUtf8(AlerterPage::kLevelNames[level]),
                   levelGrid),
        level, 0);
    for (int c = 0; c < 3; ++c) {
      auto* box = new QCheckBox(levelGrid);
      levelBoxes[level][c] = box;
      grid->addWidget(box, level, c + 1, Qt::AlignCenter);
      // clicked fires only for the user, so the setChecked calls in ShowLevelGrid do not fire it
      // again. c selects the model call: 0 for visibility, 1 for sound, 2 for cyclic sound. The
      // whole grid is then redrawn from the model's checked and enabled state for every row.
      connect(box, &QCheckBox::clicked, this, [this, level, c](bool on) {
        if (c == 0) model_.alerter.Visible(level, on);
        if (c == 1) model_.alerter.Sound(level, on);
        if (c == 2) model_.alerter.Loop(level, on);
        ShowLevelGrid();
      });
    }
  }
  gv->addWidget(levelGrid);
  v->addWidget(group);
  v->addStretch();
  // clicked, unlike toggled, leaves the model alone when ShowValues sets this box.
  connect(cbxShowAlerter, &QCheckBox::clicked, this, [this](bool on) {
    model_.alerter.options.ShowAlerter = on;
    ApplyEnabling();
  });
  return page;
}

QWidget* TKestconfig::MakeFilesPage() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  auto* row = new QHBoxLayout;
  edtFile = new QLineEdit(page);
  btnFileChoose = DotsButton(page);
  row->addWidget(edtFile);
  row->addWidget(btnFileChoose);
  v->addLayout(row);
  lbFiles = new QListWidget(page);
  v->addWidget(lbFiles);
  auto* buttons = new QHBoxLayout;
  btnFileAdd = new QPushButton(QString::fromUtf8("Добавить"), page);
  btnFileReplace = new QPushButton(QString::fromUtf8("Заменить"), page);
  btnFileDelete = new QPushButton(QString::fromUtf8("Удалить"), page);
  btnFileSave = new QPushButton(QString::fromUtf8("Сохранить"), page);
  btnFileSave->hide();  // the window's own buttons save
  for (QPushButton* b : {btnFileAdd, btnFileReplace, btnFileDelete, btnFileSave}) buttons->addWidget(b);
  buttons->addStretch();
  v->addLayout(buttons);
  connect(btnFileChoose, &QPushButton::clicked, this, [this] {
    // An empty result leaves the box as it was.
    const std::string chosen = model_.ChooseFile();
    if (!chosen.empty()) edtFile->setText(Q(chosen));
  });
  connect(btnFileAdd, &QPushButton::clicked, this, [this] {
    // The list is redrawn only when AddFile reports that it added the path.
    if (model_.AddFile(U(edtFile->text()))) ShowFiles();
  });
  connect(btnFileReplace, &QPushButton::clicked, this, [this] {
    // currentRow is -1 when no row is selected, and the model receives it as is.
    model_.ReplaceFile(lbFiles->currentRow(), U(edtFile->text()));
    ShowFiles();
  });
  connect(btnFileDelete, &QPushButton::clicked, this, [this] {
    model_.RemoveFile(lbFiles->currentRow());
    ShowFiles();
  });
  // Selecting a row copies its text into the box. The empty text that can come while the list is
  // cleared is ignored, and ShowFiles sets the box instead.
  connect(lbFiles, &QListWidget::currentTextChanged, this, [this](const QString& text) {
    if (!text.isEmpty()) edtFile->setText(text);
  });
  return page;
}

void TKestconfig::ShowProjects() {
  // showing_ is held while the combo box is cleared and refilled, so the activated handler ignores
  // anything in between. Without a selected profile the pages are hidden and the default, delete
  // and rename controls are disabled.
  showing_ = true;
  cb_Projects->clear();
  for (const ProfileItem& item : model_.Items()) cb_Projects->addItem(Q(item.name));
  cb_Projects->setCurrentIndex(model_.SelectedIndex());
  chb_DefaultPrj->setChecked(model_.DefaultChecked());
  chb_DefaultPrj->setEnabled(model_.HasSelection());
  pages->setVisible(model_.HasSelection());
  btn_DelPrj->setEnabled(model_.HasSelection());
  btn_RenamePrj->setEnabled(model_.HasSelection());
  showing_ = false;
}

void TKestconfig::ShowFiles() {
  lbFiles->clear();
  for (const std::string& f : model_.files) lbFiles->addItem(Q(f));
  // After the refill the box shows the first file, or nothing for an empty list.
  edtFile->setText(model_.files.empty() ? QString() : Q(model_.files.front()));
}

void TKestconfig::ShowValues() {
  ShowProjects();
  // Without a selection only the project bar is refreshed. The boxes keep their old text under the
  // hidden pages, and TakeValues skips them as well.
  if (!model_.HasSelection()) return;
  showing_ = true;
  const TepValues& t = model_.tep;
  SetText(edtQVPFileName, t.PrjFileName);
  // Connection strings are shown masked, while the unmasked string stays in the model.
  SetText(edtDBFileName, settings::MaskConnectionSecrets(t.SQLInitStr));
  SetText(edtSystemDb, t.SysDbFileName);
  SetText(edtMenuFileName, t.MenuPath);
  SetText(edtMainKadr, t.MainKadr);
  SetText(edtTepInterval, t.TepInterval);

  const NetValues& n = model_.net;
  SetText(edtAddres, n.PartnerAddres);
  chb_TwoServers->setChecked(n.TwoServers);
  cbxIsMainServer->setChecked(n.IsPriorityServer);
  SetText(edtPort, n.PartnerPort);
  // portBefore_ restarts from the loaded port so the next key is checked against it, not against
  // another profile's port.
  portBefore_ = n.PartnerPort;
  chb_ReceiveCurData->setChecked(n.EnableCurrData);
  SetText(edt_RefreshPeriod, n.RefreshInterval);
  SetText(edtReserveSQLDB, settings::MaskConnectionSecrets(n.ReserveSQLDB));
  SetText(edtAllowedPeers, n.AllowedPeers);
  SetText(edtBindAddress, n.BindAddress);
  SetText(edtShareMountRoot, n.ShareMountRoot);

  const DebugValues& d = model_.debug;
  cbxEnableSimulate->setChecked(d.EnableSimulate);
  cbxWithoutLowLevel->setChecked(d.WithoutLowLevel);
  cbxImitMode->setChecked(d.ImitMode);
  cbxUseVelta->setChecked(d.VeltaImit);
  // The list is refilled from the model's addresses, then the stored choice is set as text, which
  // may not be one of them.
  cbImitIP->clear();
  for (const std::string& a : d.Addresses) cbImitIP->addItem(Q(a));
  cbImitIP->setCurrentText(Q(d.ImitIP));

  const settings::AlerterOptions& o = model_.alerter.options;
  cbxShowAlerter->setChecked(o.ShowAlerter);
  const bool values[5] = {o.ShowOnTop, o.AutoPopup, o.SetNewPos, o.EnableBlink, o.FixedWndPos};
  for (int i = 0; i < 5; ++i) alerterBoxes[i]->setChecked(values[i]);
  ShowFiles();
  showing_ = false;
  // ApplyEnabling runs after showing_ is cleared, once every value is in place.
  ApplyEnabling();
}

void TKestconfig::ShowLevelGrid() {
  for (int level = 1; level <= AlerterPage::kLevels; ++level) {
    const LevelRow& r = model_.alerter.rows[level];
    // Each row's three boxes take checked and enabled from the model's LevelRow in the order
    // visible, sound, loop, the same order the click handler uses for c.
    const LevelBox* boxes[3] = {&r.visible, &r.sound, &r.loop};
    for (int c = 0; c < 3; ++c) {
      levelBoxes[level][c]->setChecked(boxes[c]->checked);
      levelBoxes[level][c]->setEnabled(boxes[c]->enabled);
    }
  }
}

void TKestconfig::ApplyEnabling() {
  // Only enabled states change here, each read from the model, so gated widgets keep their values
  // while disabled.
  cbxIsMainServer->setEnabled(model_.PriorityEnabled());
  edt_RefreshPeriod->setEnabled(model_.RefreshEnabled());
  lblRefreshPeriod->setEnabled(model_.RefreshEnabled());
  cbImitIP->setEnabled(model_.ImitListEnabled());
  lblImitIP->setEnabled(model_.ImitListEnabled());
  // One switch gates the alerter options and the whole level grid; the grid is then redrawn so
  // each box's own state from the model applies inside it.
  const bool on = model_.alerter.OptionsEnabled();
  for (QCheckBox* b : alerterBoxes) b->setEnabled(on);
  levelGrid->setEnabled(on);
  ShowLevelGrid();
}

void TKestconfig::TakeValues() {
  // Without a selection there is nothing to write into. The two connection boxes and the level
  // grid are not read here, because their model values are written when they are edited.
  if (!model_.HasSelection()) return;
  TepValues& t = model_.tep;
  t.PrjFileName = U(edtQVPFileName->text());
  t.SysDbFileName = U(edtSystemDb->text());
  t.MenuPath = U(edtMenuFileName->text());
  t.MainKadr = U(edtMainKadr->text());
  t.TepInterval = U(edtTepInterval->text());

  NetValues& n = model_.net;
  n.PartnerAddres = U(edtAddres->text());
  n.TwoServers = chb_TwoServers->isChecked();
  n.IsPriorityServer = cbxIsMainServer->isChecked();
  n.PartnerPort = U(edtPort->text());
  n.EnableCurrData = chb_ReceiveCurData->isChecked();
  n.RefreshInterval = U(edt_RefreshPeriod->text());
  n.AllowedPeers = U(edtAllowedPeers->text());
  n.BindAddress = U(edtBindAddress->text());
  n.ShareMountRoot = U(edtShareMountRoot->text());

  DebugValues& d = model_.debug;
  d.EnableSimulate = cbxEnableSimulate->isChecked();
  d.WithoutLowLevel = cbxWithoutLowLevel->isChecked();
  d.ImitMode = cbxImitMode->isChecked();
  d.VeltaImit = cbxUseVelta->isChecked();
  d.ImitIP = U(cbImitIP->currentText());

  settings::AlerterOptions& o = model_.alerter.options;
  o.ShowAlerter = cbxShowAlerter->isChecked();
  // The pointers let one loop write the five options in the caption order of alerterBoxes.
  bool* values[5] = {&o.ShowOnTop, &o.AutoPopup, &o.SetNewPos, &o.EnableBlink, &o.FixedWndPos};
  for (int i = 0; i < 5; ++i) *values[i] = alerterBoxes[i]->isChecked();
}

void TKestconfig::EditConnection(std::string& kept, QLineEdit* box) {
  // kept is the model's field. The dialog opens on its unmasked text, and the lambda reads it
  // before it is overwritten below. When connectionDialog is set it replaces the modal
  // TConnectionDialog, and a cancel returns nullopt, which EditConnectionString takes as no
  // change.
  settings::TADOParams params(kept);
  EditConnectionString(params, [this, &kept](const ConnectionParts& parts) -> std::optional<ConnectionParts> {
    if (connectionDialog) return connectionDialog(parts);
    TConnectionDialog dlg(ui_, kept, this);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.Parts();
  });
  // kept is reassigned from params whether or not the string changed, and the box then shows it
  // masked.
  kept = params.ConnectionString;
  box->setText(Q(settings::MaskConnectionSecrets(kept)));
}

bool TKestconfig::Guarded(const std::function<void()>& action) {
  // Only std::exception is caught and shown; any other exception passes on to the caller. The
  // false result lets Apply report that nothing was saved.
  try {
    action();
    return true;
  } catch (const std::exception& e) {
    ui_.ShowException(e);
    return false;
  }
}

bool TKestconfig::Apply() {
  // The boxes go to the model first, so the save covers edits not yet taken. saved stays false
  // when SaveAll throws.
  TakeValues();
  bool saved = false;
  Guarded([&] { saved = model_.SaveAll(); });
  return saved;
}

// Covers every close with Accepted, including accept from OK, while a reject closes without
// saving.
void TKestconfig::done(int r) {
  // OK saves first: a value that cannot be saved keeps the window open.
  if (r == QDialog::Accepted && !Apply()) return;
  QDialog::done(r);
}

}  // namespace configapp
