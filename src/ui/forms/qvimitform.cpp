/*
 * Builds the modal window that controls how the project runs and is imitated. The imitation tab
 * holds the address choice, four switches, start and stop buttons, status boxes and a per-device
 * grid; other tabs embed messages, names, settings, alarms, references and the profiler. The
 * constructor builds widgets and columns, then Create loads the global settings. After that a 100
 * ms timer and every handler call TimerTimer, which repaints only what the model's tick reports.
 * Handlers change settings under the project lock only while the project is stopped; otherwise
 * they restore the checkbox.
 */
#include "ui/forms/qvimitform.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/forms/fbprops.h"
#include "ui/forms/genprop.h"
#include "ui/forms/qvnamestab.h"
#include "ui/forms/qvprofform.h"
#include "ui/forms/qvpropstab.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/ui_services.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/qvgridconvert.h"
#include "ui/props/qvrefconvert.h"
#include "ui/props/view/qverrorsform.h"
#include "vante/exceptions.h"

namespace forms {

using kolt::ProjectLockGuard;
using pel::TCellData;

namespace {
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), int(s.size())); }
// Device field numbers reached through SwitchRef for the TurnOff and CanImit columns.
constexpr int kTurnedOffField = 16, kCanImitField = 31;
// Enum texts in value order: a cell's value picks its text by position.
const char* const kTurnOffTexts[3] = {"Включен", "Только PreServe", "Отключен"};
const char* const kCanImitTexts[2] = {"Запрещена", "Разрешена"};
// Colours as 0xRRGGBB, used by ColourCombo for the address box.
constexpr uint32_t kButtonFace = 0xF0F0F0, kInfoBack = 0xFFFFE1, kWindow = 0xFFFFFF;

QCheckBox* Check(QWidget* parent, const char* name, const QString& text) {
  auto* c = new QCheckBox(text, parent);
  c->setObjectName(name);
  return c;
}
QPushButton* Button(QWidget* parent, const char* name, const QString& text) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}
}  // namespace

// Delegates with the machine's local addresses; the second constructor takes any list instead.
TImitForm::TImitForm(pel::UiServices& ui, QWidget* parent) : TImitForm(ui, kolt::LocalAddresses(), parent) {}

TImitForm::TImitForm(pel::UiServices& ui, std::vector<kolt::TLocalAddress> addresses, QWidget* parent)
    : props::TPropsForm(parent),
      ui_(ui),
      addresses_(std::move(addresses)),
      model_(kolt::CurrentProject()),
      grid_(std::make_unique<pel::TTabListGrid>()) {
  setObjectName("ImitForm");
  setWindowTitle(QStringLiteral("Управление выполнением проекта"));
  QFont f(QStringLiteral("MS Sans Serif"));
  f.setPixelSize(13);
  setFont(f);
  resize(860, 520);
  grid_->SetUi(&ui_);
  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");
  auto sheet = [this](const char* name, const QString& caption) {
    auto* w = new QWidget;
    w->setObjectName(name);
    PageControl->addTab(w, caption);
    return w;
  };
  MsgSheet = sheet("MsgSheet", QStringLiteral("Сообщения"));
  ImitSheet = sheet("ImitSheet", QStringLiteral("Имитация"));
  NamesSheet = sheet("NamesSheet", QStringLiteral("Имена ФБ"));
  PropsSheet = sheet("PropsSheet", QStringLiteral("Настройки"));
  AlarmsSheet = sheet("AlarmsSheet", QStringLiteral("Алармы"));
  RefSheet = sheet("RefSheet", QStringLiteral("Ссылки"));
  ProfSheet = sheet("ProfSheet", QStringLiteral("Профайлер"));

  lblImitIP = new QLabel(QStringLiteral("Выберите IP-сеть для внешней имитации:"), ImitSheet);
  lblImitIP->setObjectName("lblImitIP");
  cbImitIP = new QComboBox(ImitSheet);
  cbImitIP->setObjectName("cbImitIP");
  cbImitIP->setEditable(true);
  cbImitIP->setMinimumWidth(260);
  chkImitMode = Check(ImitSheet, "chkImitMode", QStringLiteral("Внешняя имитация на СУ включена"));
  chkWithoutLowLevel = Check(ImitSheet, "chkWithoutLowLevel", QStringLiteral("Выполнять всё на СУ"));
  chkInPrjImit = Check(ImitSheet, "chkInPrjImit", QStringLiteral("Внешняя имитация внутри проектировщика"));
  chkUseVelta =
      Check(ImitSheet, "chkUseVelta", QStringLiteral("Внутримашинная имитация через память (Velta)"));
  // The first letter of "Aвтоимитация" is a Latin "A", as the button has always been captioned.
  btnAuto = Button(ImitSheet, "btnAuto", QStringLiteral("Aвтоимитация"));
  btnStart = Button(ImitSheet, "btnStart", QStringLiteral("Старт"));
  btnStop = Button(ImitSheet, "btnStop", QStringLiteral("Стоп"));
  btnOK = new QPushButton(QStringLiteral("OK"), ImitSheet);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  gbStatus = new QGroupBox(QStringLiteral("Состояние имитации"), ImitSheet);
  lblStatus = new QLabel(QStringLiteral("Имитация не запущена"), gbStatus);
  lblStatus->setObjectName("lblStatus");
  lblStatus->setAlignment(Qt::AlignCenter);
  QFont big = lblStatus->font();
  big.setBold(true);
  big.setPointSize(20);
  lblStatus->setFont(big);
  lblStatus->setStyleSheet(QStringLiteral("color: #ff0000"));
  (new QVBoxLayout(gbStatus))->addWidget(lblStatus);
  gbTime = new QGroupBox(QStringLiteral("Время между сканами"), ImitSheet);
  lblTime = new QLabel(gbTime);
  lblTime->setObjectName("lblTime");
  lblTime->setAlignment(Qt::AlignCenter);
  (new QVBoxLayout(gbTime))->addWidget(lblTime);
  // The columns are built before the view is created on the grid.
  BuildColumns();
  view_ = new pel::TabListGridView(*grid_, ImitSheet);
  view_->setObjectName("Grid");

  auto* switches = new QVBoxLayout;
  auto* ip = new QHBoxLayout;
  ip->addWidget(lblImitIP);
  ip->addWidget(cbImitIP, 1);
  switches->addLayout(ip);
  for (QCheckBox* c : {chkImitMode, chkWithoutLowLevel, chkInPrjImit, chkUseVelta}) switches->addWidget(c);
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {btnAuto, btnStart, btnStop, btnOK}) buttons->addWidget(b);
  buttons->addStretch(1);
  auto* top = new QHBoxLayout;
  top->addLayout(switches, 2);
  auto* boxes = new QVBoxLayout;
  boxes->addWidget(gbStatus);
  boxes->addWidget(gbTime);
  top->addLayout(boxes, 2);
  top->addLayout(buttons);
  auto* page = new QVBoxLayout(ImitSheet);
  page->addLayout(top);
  page->addWidget(view_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addWidget(PageControl);

  Timer = new QTimer(this);
  Timer->setInterval(100);
  // Timer ticks pass true; every handler passes false.
  connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(true); });
  connect(chkImitMode, &QCheckBox::clicked, this, [this] { chkImitModeClick(); });
  connect(chkWithoutLowLevel, &QCheckBox::clicked, this, [this] { chkWithoutLowLevelClick(); });
  connect(chkInPrjImit, &QCheckBox::clicked, this, [this] { chkInPrjImitClick(); });
  connect(chkUseVelta, &QCheckBox::clicked, this, [this] { chkUseVeltaClick(); });
  connect(cbImitIP, &QComboBox::currentTextChanged, this, [this] { cbImitIPChange(); });
  connect(btnStart, &QPushButton::clicked, this, [this] { btnStartClick(); });
  connect(btnStop, &QPushButton::clicked, this, [this] { btnStopClick(); });
  connect(btnAuto, &QPushButton::clicked, this, [this] { btnAutoClick(); });
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  // The profiler refreshes each time its tab is chosen.
  connect(PageControl, &QTabWidget::currentChanged, this, [this](int i) {
    if (PageControl->widget(i) == ProfSheet) ProfSheetShow();
  });
  // Create runs last, once every widget and connection exists.
  Create();
}

TImitForm::~TImitForm() {
  // Marked first, so a TimerTimer reached during teardown returns at once.
  MarkControlDestroying(this);
  Timer->stop();
  delete view_;  // the view refers to the grid
  view_ = nullptr;
}

void TImitForm::Create() {
  kolt::TProject* prj = model_.Project();
  {
    ProjectLockGuard lock;
    model_.simulatorProject = prj->IsSimulatorProject();
  }
  ComputeAutoAddress();
  std::vector<std::string> list;
  kolt::ListLocalAddresses(addresses_, list);
  std::string imitIP = kolt::ImitIP();
  // When an automatic address exists, the kAutoAddress entry leads the list and becomes the stored
  // setting if none was stored.
  if (!autoAddress_.empty()) {
    list.insert(list.begin(), kAutoAddress);
    if (imitIP.empty()) {
      imitIP = kAutoAddress;
      ProjectLockGuard lock;
      kolt::SetImitIP(imitIP);
    }
  }
  std::string opposite;
  {
    ProjectLockGuard lock;
    // The address chosen for the other side (simulator versus not). Below it tells whether the two
    // sides would differ.
    opposite =
        kolt::ChooseLocalAddress(addresses_, !model_.simulatorProject, kolt::ImitAddrOption.load() != 0);
  }
  {
    // Signals are blocked while the list fills, so no intermediate entry writes the setting. A
    // stored address missing from the list is put first. The index falls to 0 when nothing is
    // stored, or to -1 for an empty list.
    const QSignalBlocker block(cbImitIP);
    if (!imitIP.empty() && std::find(list.begin(), list.end(), imitIP) == list.end())
      list.insert(list.begin(), imitIP);
    for (const std::string& a : list) cbImitIP->addItem(Q(a));
    const auto it = std::find(list.begin(), list.end(), imitIP);
    cbImitIP->setCurrentIndex(imitIP.empty() || it == list.end() ? (list.empty() ? -1 : 0)
                                                                 : int(it - list.begin()));
  }
  // Called once by hand so autoSelected_, the read-only state and the colour follow the chosen
  // entry. created_ is still false, so nothing is written back.
  cbImitIPChange();
  // True only when both addresses exist and differ. Equal addresses hide the in-project switch.
  model_.addressesDiffer = !autoAddress_.empty() && !opposite.empty() && autoAddress_ != opposite;
  FindPair(false);
  const bool designer = kolt::ProgramKind.load() == 1;
  bool allOnSU;
  {
    ProjectLockGuard lock;
    // Pairing is turned off unless the addresses differ, a pair was found and external imitation
    // is on.
    if (!(model_.addressesDiffer && model_.pairFound && kolt::ExternalImitation.load()))
      kolt::ImitationPairing = 0;
    allOnSU = prj->AllDevicesRunOnSU();
  }
  chkImitMode->setChecked(kolt::ExternalImitation.load() != 0);
  chkWithoutLowLevel->setChecked(kolt::AllOnSUSetting());
  chkInPrjImit->setChecked(kolt::ImitationPairing.load() != 0);
  chkInPrjImit->setVisible(designer && model_.addressesDiffer);
  // Velta shows checked only when the setting is on and every device runs on the SU.
  chkUseVelta->setChecked(kolt::UseVelta.load() != 0 && allOnSU);
  btnAuto->setVisible(designer && kolt::Hooks().OnAutoImitation && !model_.simulatorProject);
  grid_->SetItemCount(model_.RowCount());
  grid_->Reload(false);
  // The imitation tab appears in the designer, or whenever external imitation is on.
  const bool imitSheet = designer || kolt::ExternalImitation.load() != 0;
  PageControl->setTabVisible(PageControl->indexOf(ImitSheet), imitSheet);
  if (imitSheet) PageControl->setCurrentWidget(ImitSheet);

  ErrorsForm = new props::TErrorsForm;
  EmbedFormInSheet(MsgSheet, ErrorsForm);
  NamesForm = new TNamesForm(ui_);
  NamesForm->Load(nullptr);
  EmbedFormInSheet(NamesSheet, NamesForm);
  PropsForm = new TPropsTableForm(ui_);
  PropsForm->Load(nullptr, false);
  EmbedFormInSheet(PropsSheet, PropsForm);
  AlarmsForm = new TPropsTableForm(ui_);
  AlarmsForm->Load(nullptr, true);
  EmbedFormInSheet(AlarmsSheet, AlarmsForm);
  RefsForm = new TRefsForm(ui_);
  RefsForm->Load(nullptr);
  EmbedFormInSheet(RefSheet, RefsForm);
  ProfForm = new TProfForm(ui_);
  EmbedFormInSheet(ProfSheet, ProfForm);

  // Handlers ignore clicks until this point, and the first tick follows.
  created_ = true;
  Timer->start();
  TimerTimer(false);
}

void TImitForm::BuildColumns() {
  auto& cols = grid_->Columns();
  cols.SetCount(kColCount);
  struct Def {
    const char* ident;
    const char* caption;
    int width;
  };
  // Indexed by the Col enum, so the order here must match it.
  const Def defs[kColCount] = {
      {"Device", "Контроллер", 110}, {"Level", "Выполнение", 100}, {"TurnOff", "Вкл", 100},
      {"CanImit", "Имитация", 80},   {"State", "Состояние", 170},  {"ReadH", "к СУ", 165},
      {"WriteH", "от СУ", 165},      {"ReadL", "к НУ", 165},       {"WriteL", "от НУ", 165}};
  for (int c = 0; c < kColCount; ++c) {
    pel::TColumnData& col = cols[c];
    col.Ident = defs[c].ident;
    col.Caption = defs[c].caption;
    col.SetWidth(defs[c].width);
    // Only the device column is text; the others show enum values by index.
    col.DataType = c == cDevice ? pel::cdtString : pel::cdtEnum;
    col.OnGetCellData = [this, c](int obj, TCellData& d) {
      // The device name is read under the project lock. A row without a device shows a null cell.
      if (c == cDevice) {
        ProjectLockGuard lock;
        kolt::TDevice* dev = DeviceOfRow(obj);
        d = dev ? TCellData::Str(dev->Name) : TCellData::Null(pel::cdtString);
        return;
      }
      const props::TExecControlModel::Row& r = model_.RowAt(obj);
      uint32_t v = 0;
      switch (c) {
        case cLevel: v = r.level; break;
        case cTurnOff: v = r.turnOff; break;
        case cCanImit: v = r.canImit; break;
        case cState: v = r.state; break;
        // The four link columns are consecutive from cReadH, so c - cReadH indexes links 0-3.
        default: v = r.links[size_t(c - cReadH)]; break;
      }
      d = TCellData::Int(v, pel::cdtEnum);
    };
  }
  // Each list is in value order, so a TurnOff value of 2 shows the third text.
  cols[cTurnOff].EnumValues.assign(kTurnOffTexts, kTurnOffTexts + 3);
  cols[cCanImit].EnumValues.assign(kCanImitTexts, kCanImitTexts + 2);
  cols[cState].EnumValues.assign(kolt::kDeviceStatusTexts, kolt::kDeviceStatusTexts + 10);
  // Each link column lists every status text, from 0 up to kLinkStatusIdle.
  for (int c = cReadH; c <= cWriteL; ++c)
    for (uint8_t s = 0; s <= props::kLinkStatusIdle; ++s)
      cols[c].EnumValues.push_back(props::LinkStatusText(s));
  // The level column fetches its four texts when painted, because they depend on the all-on-SU
  // switch. i & 3 keeps the index within the four.
  cols[cLevel].OnGetEnumValueCount = [](int& n) { n = 4; };
  cols[cLevel].OnGetEnumValue = [this](int i, std::string& s) {
    s = props::ExecLevelTexts(chkWithoutLowLevel->isChecked())[size_t(i & 3)];
  };
  for (int c : {cLevel, cTurnOff, cCanImit}) {
    cols[c].Options |= pel::coEditEnable;
    cols[c].OnEditShow = [this, c](int obj, bool& can) { can = CellEditable(obj, Col(c)); };
  }
  cols[cLevel].OnSetEditValue = [this](int obj, const TCellData& d) {
    // A null value or a level above 3 is ignored.
    if (d.IsNull || d.Value > 3) return;
    kolt::TDevice* dev = DeviceOfRow(obj);
    if (!dev) return;
    {
      ProjectLockGuard lock;
      SetExecPlace(dev, int(d.Value));
    }
    // After the place changes, the designer flags are checked and the pair is searched again if
    // pairing is on. The form then ticks before the row is repainted.
    props::CheckDesignerFlags(ui_, dev);
    if (kolt::ImitationPairing.load()) FindPair(false);
    TimerTimer(false);
    grid_->InvalidateObj(obj);
  };
  for (int c : {cTurnOff, cCanImit})
    cols[c].OnSetEditValue = [this, c](int obj, const TCellData& d) {
      // Both switch columns write through the device field-cell path, with the field chosen by the
      // column.
      if (kolt::TDevice* dev = DeviceOfRow(obj))
        props::FieldCellSetData(ui_, dev, SwitchRef(c == cTurnOff ? kTurnedOffField : kCanImitField), d);
      TimerTimer(false);
    };
  cols[cLevel].OnGetCellAttr = [this](int obj, int, pel::CellAttr& a) {
    a.bold = model_.RowAt(obj).level != 0;
    if (!CellEditable(obj, cLevel)) a.fontColor = props::kSilver;
  };
  for (int c : {cTurnOff, cCanImit})
    cols[c].OnGetCellAttr = [this, c](int obj, int state, pel::CellAttr& a) {
      // A cell is greyed only when it is neither selected nor focused, so a highlighted cell keeps
      // the grid's own colours.
      if (!(state & (pel::gdSelected | pel::gdFocused)) && !CellEditable(obj, Col(c)))
        a.fontColor = props::kSilver;
    };
  cols[cState].OnGetCellAttr = [this](int obj, int, pel::CellAttr& a) {
    a.bold = true;
    // The state colour also depends on whether the project runs.
    a.brushColor = props::DeviceStateColor(model_.RowAt(obj).state, kolt::ProjectRunning.load() != 0);
    a.brushSet = true;
  };
  for (int c = cReadH; c <= cWriteL; ++c)
    cols[c].OnGetCellAttr = [this, c](int obj, int, pel::CellAttr& a) {
      a.bold = true;
      a.brushColor = props::LinkStatusColor(model_.RowAt(obj).links[size_t(c - cReadH)]);
      a.brushSet = true;
    };
  grid_->SetEditing(true);
  grid_->Loaded();
}

kolt::TDevice* TImitForm::DeviceOfRow(int row) const {
  ProjectLockGuard lock;
  // Grid row 0 is device 1 because Devices is indexed from 1. Rows from kMaxDevices up have no
  // device.
  return row >= 0 && row < kolt::kMaxDevices ? model_.Project()->Devices[row + 1] : nullptr;
}

uint32_t TImitForm::SwitchRef(int field) const { return kolt::PackRef(kolt::kRefDevice, 0, uint32_t(field)); }

bool TImitForm::CellEditable(int row, Col col) const {
  // The level column follows levelEditable alone. The switch columns also need switchesEditable
  // and an editable field on the row's device.
  const props::ExecControlState& e = const_cast<TImitForm*>(this)->model_.Enabling();
  if (col == cLevel) return e.levelEditable;
  if (!e.switchesEditable) return false;
  kolt::TDevice* dev = DeviceOfRow(row);
  return dev && props::FieldCellCanEdit(dev, SwitchRef(col == cTurnOff ? kTurnedOffField : kCanImitField));
}

std::string TImitForm::CellText(int row, Col col) const { return grid_->Columns()[col].GetCellText(row); }

bool TImitForm::PageVisible(QWidget* sheet) const {
  return PageControl->isTabVisible(PageControl->indexOf(sheet));
}

void TImitForm::ComputeAutoAddress() {
  bool imitSide;
  {
    ProjectLockGuard lock;
    imitSide = model_.Project()->IsSimulatorProject();
  }
  // The address for this project's own side; Create compares it with the other side's address.
  autoAddress_ = kolt::ChooseLocalAddress(addresses_, imitSide, kolt::ImitAddrOption.load() != 0);
}

void TImitForm::FindPair(bool bind) {
  const auto& hook = kolt::Hooks().OnFindImitationPair;
  // Without the hook no pair counts as found.
  model_.pairFound = hook ? hook(bind) : false;
}

void TImitForm::TimerTimer(bool fromTimer) {
  if (IsControlDestroying(this)) return;
  // The mode checkbox's state is handed to the model before each tick.
  model_.imitModeChecked = chkImitMode->isChecked();
  model_.Tick(fromTimer, tick_);
  // A skipped tick changes nothing on screen.
  if (tick_.skipped) return;
  for (int r : tick_.rows) grid_->InvalidateObj(r);
  if (tick_.status) {
    const uint8_t w = model_.Worst();
    lblStatus->setText(Q(props::LinkStatusText(w)));
    lblStatus->setStyleSheet(
        QStringLiteral("color: #%1").arg(props::StatusLabelColor(w), 6, 16, QLatin1Char('0')));
  }
  if (tick_.time) lblTime->setText(Q(props::ScanIntervalText(model_.ScanMs())));
  // When the address option changed, the automatic address is recomputed and the combo recoloured.
  if (tick_.addrOption) {
    ComputeAutoAddress();
    ColourCombo();
  }
  if (tick_.enabling) ApplyEnabling();
}

void TImitForm::ApplyEnabling() {
  const props::ExecControlState& e = model_.Enabling();
  chkImitMode->setEnabled(e.imitMode.enabled);
  chkWithoutLowLevel->setEnabled(e.withoutLowLevel.enabled);
  chkInPrjImit->setEnabled(e.inPrjImit.enabled);
  chkInPrjImit->setVisible(e.inPrjImit.visible);
  chkUseVelta->setEnabled(e.useVelta.enabled);
  // Velta is unchecked on screen once not all devices run on the SU.
  if (!model_.AllDevicesOnSU()) chkUseVelta->setChecked(false);
  cbImitIP->setEnabled(e.imitIP.enabled);
  lblImitIP->setEnabled(e.imitIP.enabled);
  btnAuto->setEnabled(e.autoButton.enabled);
  btnAuto->setVisible(e.autoButton.visible);
  btnStart->setEnabled(e.start.enabled);
  btnStop->setEnabled(e.stop.enabled);
  auto& cols = grid_->Columns();
  // The link columns switch together, and the grid is told once, only when their visibility really
  // changes.
  if (cols[cReadH].Visible() != e.linkColumnsVisible) {
    for (int c = cReadH; c <= cWriteL; ++c) cols[c].SetVisible(e.linkColumnsVisible);
    grid_->ColumnsChanged();
  }
  ColourCombo();
  grid_->InvalidateAll();
}

// Grey when disabled, the info colour while the automatic entry is chosen, window white otherwise.
void TImitForm::ColourCombo() {
  uint32_t colour = kWindow;
  if (!cbImitIP->isEnabled())
    colour = kButtonFace;
  else if (autoSelected_)
    colour = kInfoBack;
  QPalette p = cbImitIP->palette();
  p.setColor(QPalette::Base, QColor::fromRgb(colour));
  cbImitIP->setPalette(p);
  if (autoSelected_ && cbImitIP->lineEdit()) {
    // Signals are blocked so showing the automatic address does not run cbImitIPChange.
    const QSignalBlocker block(cbImitIP);
    cbImitIP->lineEdit()->setText(Q(autoAddress_));
  }
}

// ---- handlers: each ends with a tick with no sender ----

void TImitForm::chkImitModeClick() {
  // Clicks are ignored until Create has finished.
  if (!created_) return;
  {
    ProjectLockGuard lock;
    // While the project runs, the click is undone by restoring the checkbox from the setting.
    if (!kolt::ProjectRunning.load())
      kolt::ExternalImitation = chkImitMode->isChecked() ? 1 : 0;
    else
      chkImitMode->setChecked(kolt::ExternalImitation.load() != 0);
  }
  TimerTimer(false);
}

void TImitForm::chkWithoutLowLevelClick() {
  if (!created_) return;
  bool search = false;
  {
    ProjectLockGuard lock;
    if (!kolt::ProjectRunning.load()) {
      kolt::SetAllOnSU(chkWithoutLowLevel->isChecked());
      // A changed all-on-SU setting reruns the pair search when pairing is on.
      search = kolt::ImitationPairing.load() != 0;
    } else {
      chkWithoutLowLevel->setChecked(kolt::AllOnSUSetting());
    }
  }
  if (search) FindPair(false);
  // The level texts depend on this switch, so that column is repainted.
  grid_->InvalidateColumn(cLevel, false);
  TimerTimer(false);
}

void TImitForm::chkInPrjImitClick() {
  if (!created_) return;
  bool search = false;
  {
    ProjectLockGuard lock;
    if (!kolt::ProjectRunning.load()) {
      kolt::ImitationPairing = chkInPrjImit->isChecked() ? 1 : 0;
      search = true;
    } else {
      chkInPrjImit->setChecked(kolt::ImitationPairing.load() != 0);
    }
  }
  if (search) FindPair(false);
  TimerTimer(false);
}

void TImitForm::chkUseVeltaClick() {
  if (!created_) return;
  {
    ProjectLockGuard lock;
    if (!kolt::ProjectRunning.load())
      kolt::UseVelta =
          props::UseVeltaAfterClick(chkUseVelta->isChecked(), model_.Project()->AllDevicesRunOnSU()) ? 1 : 0;
    // The checkbox then shows the stored value, whether or not the project runs.
    chkUseVelta->setChecked(kolt::UseVelta.load() != 0);
  }
  TimerTimer(false);
}

void TImitForm::cbImitIPChange() {
  const std::string text = cbImitIP->currentText().toStdString();
  // The line shows the automatic address while "<Автомат>" stands for it: that is no choice.
  if (autoSelected_ && text == autoAddress_ && cbImitIP->currentIndex() >= 0 &&
      cbImitIP->itemText(cbImitIP->currentIndex()) == QString::fromUtf8(kAutoAddress))
    return;
  // Choosing the automatic entry makes the line read-only; any other text is an address that was
  // typed or picked.
  autoSelected_ = text == kAutoAddress;
  // Before Create finishes, neither is the setting written nor a tick run.
  if (created_) {
    ProjectLockGuard lock;
    kolt::SetImitIP(text);
  }
  if (cbImitIP->lineEdit()) cbImitIP->lineEdit()->setReadOnly(autoSelected_);
  ColourCombo();
  if (created_) TimerTimer(false);
}

void TImitForm::btnStartClick() {
  // The pair is searched with binding before the start hook runs.
  FindPair(true);
  if (const auto& start = kolt::Hooks().OnInitAndStart) start(0);
  TimerTimer(false);
}

void TImitForm::btnStopClick() {
  if (const auto& stop = kolt::Hooks().OnStopProject) stop(false);
  TimerTimer(false);
}

void TImitForm::btnAutoClick() {
  const auto& hook = kolt::Hooks().OnAutoImitation;
  ZUL_ASSERT_MSG(static_cast<bool>(hook), "Нет автоимитации");
  {
    ProjectLockGuard lock;
    kolt::SetImitIP(kAutoAddress);
  }
  const int i = cbImitIP->findText(QString::fromUtf8(kAutoAddress));
  if (i >= 0) cbImitIP->setCurrentIndex(i);
  // The grid is hidden while the auto-imitation hook runs and shown again afterwards.
  view_->setVisible(false);
  const bool paired = hook();
  {
    ProjectLockGuard lock;
    kolt::ImitationPairing = paired ? 1 : 0;
  }
  chkInPrjImit->setChecked(paired);
  bool allOnSU;
  {
    ProjectLockGuard lock;
    allOnSU = model_.Project()->AllDevicesRunOnSU();
    // With a pair and every device on the SU, Velta is turned on, but only while the project is
    // stopped.
    if (paired && allOnSU && !kolt::ProjectRunning.load()) kolt::UseVelta = 1;
  }
  if (paired && allOnSU) chkUseVelta->setChecked(true);
  view_->setVisible(true);
  ZUL_ASSERT(kolt::CurrentProject() == model_.Project());
  // The project is started only when a pair was found.
  if (paired)
    if (const auto& start = kolt::Hooks().OnInitAndStart) start(0);
  TimerTimer(false);
}

void TImitForm::ProfSheetShow() {
  if (!ProfForm) return;
  ProfForm->UpdateControls();
  ProfForm->Refresh();
}

void ShowImitForm(pel::UiServices& ui) {
  // The form lives on the stack with the active window as its parent, and returns once its modal
  // run ends.
  TImitForm form(ui, QApplication::activeWindow());
  props::ShowModalKeepOnTop(&form);
}

}  // namespace forms
