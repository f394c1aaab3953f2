#include "ui/forms/qvprofform.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/project_lock.h"
#include "ui/forms/datamodule.h"
#include "ui/forms/detail_registry.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/ui_services.h"
#include "ui/pel/view/tablistgridview.h"
#include "vante/exceptions.h"

namespace forms {

using pel::TCellData;

namespace {
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), int(s.size())); }
}  // namespace

TProfForm::TProfForm(pel::UiServices& ui, QWidget* parent)
    : props::TPropsForm(parent),
      ui_(ui),
      prj_(kolt::CurrentProject()),
      grid_(std::make_unique<pel::TTabListGrid>()) {
  ZUL_ASSERT(prj_ != nullptr);
  setObjectName("ProfForm");
  setWindowTitle(QStringLiteral("Профайлер"));
  QFont f(QStringLiteral("MS Sans Serif"));
  f.setPixelSize(13);
  setFont(f);
  resize(760, 420);
  grid_->SetUi(&ui_);
  auto* panel = new QWidget(this);
  panel->setObjectName("Panel");
  btnStart = new QPushButton(QStringLiteral("Старт"), panel);
  btnStart->setObjectName("btnStart");
  btnStop = new QPushButton(QStringLiteral("Стоп"), panel);
  btnStop->setObjectName("btnStop");
  for (QPushButton* b : {btnStart, btnStop}) b->setAutoDefault(false);
  lblScans = new QLabel(panel);
  lblScans->setObjectName("lblScans");
  rgShow = new QGroupBox(QStringLiteral("Показывать"), panel);
  rgShow->setObjectName("rgShow");
  rbPercent = new QRadioButton(QStringLiteral("Процент"), rgShow);
  rbAverage = new QRadioButton(QStringLiteral("Среднее"), rgShow);
  auto* radios = new QHBoxLayout(rgShow);
  radios->addWidget(rbPercent);
  radios->addWidget(rbAverage);
  auto* group = new QButtonGroup(this);
  group->addButton(rbPercent, 0);
  group->addButton(rbAverage, 1);
  auto* row = new QHBoxLayout(panel);
  row->addWidget(btnStart);
  row->addWidget(btnStop);
  row->addWidget(lblScans);
  row->addStretch(1);
  row->addWidget(rgShow);
  BuildColumns();
  grid_->OnFilterRecord = [this](int obj, bool& show) { show = profile_.Shown(obj); };
  grid_->OnItemDblClick = [this](int obj, int, int) { GridItemDblClick(obj); };
  view_ = new pel::TabListGridView(*grid_, this);
  view_->setObjectName("Grid");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(panel);
  layout->addWidget(view_, 1);
  Timer = new QTimer(this);
  Timer->setInterval(1000);
  connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
  connect(btnStart, &QPushButton::clicked, this, [this] { btnStartClick(); });
  connect(btnStop, &QPushButton::clicked, this, [this] { btnStopClick(); });
  connect(group, &QButtonGroup::idClicked, this, [this](int id) { rgShowClick(id == 0); });
  rbPercent->setChecked(true);
  grid_->Loaded();
  {
    kolt::ProjectLockGuard lock;
    profile_.SetScans(kolt::ProfiledScans);
  }
  UpdateControls();
  Refresh();
  if (TKOLTDataModule* m = TKOLTDataModule::Instance()) m->AttachGridPopups(view_);
}

TProfForm::~TProfForm() {
  delete view_;  // the view refers to the grid
  view_ = nullptr;
}

void TProfForm::BuildColumns() {
  auto& cols = grid_->Columns();
  cols.SetCount(kColCount);
  struct Def {
    const char* ident;
    const char* caption;
    const char* hint;
    int width;
  };
  const Def defs[kColCount] = {
      {"Dev", "Контроллер", "", 190},
      {"Agr", "Агрегат", "", 90},
      {"Name", "Имя", "Имя ФБ", 90},
      {"Time", "Время", "Среднее время скана, микросекунды", 60},
      {"MaxTime", "Макс. Скан", "Максимальное время скана, микросекунды", 80},
      {"WriteLow", "на НУ", "Передачи на НУ, раз", 55},
      {"ReadLow", "от НУ", "Приём данных от НУ, раз", 55},
      {"Archive", "Архивация, полей", "Архивация", 115},
      {"WriteHigh", "на ВУ, полей", "Передача на ВУ", 90},
      {"WriteImit", "в IMIT, раз", "Передача в имитатор, раз", 85},
  };
  for (int c = 0; c < kColCount; ++c) {
    pel::TColumnData& col = cols[c];
    col.Ident = defs[c].ident;
    col.Caption = defs[c].caption;
    col.CaptionHint = defs[c].hint;
    col.SetWidth(defs[c].width);
    col.DataType = pel::cdtString;
    if (c >= cTime) col.Alignment = pel::TColumnAlignment::caRightJustify;
    col.OnGetCellData = [this, c](int obj, TCellData& d) { d = TCellData::Str(CellText(obj, Col(c))); };
  }
}

std::string TProfForm::CellText(int entry, Col col) const {
  switch (col) {
    case cDev: return profile_.Names(entry).dev;
    case cAgr: return profile_.Names(entry).agr;
    case cName: return profile_.Names(entry).name;
    default: return profile_.CellText(entry, int(col) - cTime, percent_);
  }
}

void TProfForm::UpdateControls() {
  const props::ProfilerControls c = props::UpdateProfilerControls();
  btnStart->setEnabled(c.start);
  btnStop->setEnabled(c.stop);
  if (c.timer && !Timer->isActive())
    Timer->start();
  else if (!c.timer)
    Timer->stop();
  lblScans->setText(Q(props::ProfiledScansText(c.scans)));
  auto& cols = grid_->Columns();
  const bool lowLevel = !kolt::AllOnSUSetting();
  cols[cWriteLow].SetVisible(lowLevel);
  cols[cReadLow].SetVisible(lowLevel);
  const bool server = kolt::ProgramKind.load() == 2;
  cols[cArchive].SetVisible(server);
  cols[cWriteHigh].SetVisible(server);
  cols[cWriteImit].SetVisible(kolt::ExternalImitation.load() != 0);
  grid_->ColumnsChanged();
  view_->setVisible(profile_.HasRows());
}

void TProfForm::Reload() {
  grid_->SetItemCount(profile_.HasRows() ? int(profile_.Records().size()) : 0);
  grid_->Reload(true);
  view_->setVisible(profile_.HasRows());
}

void TProfForm::Refresh() {
  profile_.Take(*prj_);
  Reload();
}

void TProfForm::btnStartClick() {
  props::StartProfiling(*prj_);
  profile_.ClearCounters();
  UpdateControls();
  Reload();
}

void TProfForm::btnStopClick() {
  props::StopProfiling();
  UpdateControls();
  Refresh();
}

void TProfForm::TimerTimer() {
  if (IsControlDestroying(this)) return;
  if (profile_.TakeIfScanned(*prj_)) Reload();
  UpdateControls();
}

void TProfForm::rgShowClick(bool percent) {
  if (percent == percent_) return;
  percent_ = percent;
  grid_->InvalidateAll();
}

void TProfForm::GridItemDblClick(int entry) {
  if (entry < kolt::kProfileActivityCount) return;
  kolt::TFB* fb;
  {
    kolt::ProjectLockGuard lock;
    fb = prj_->FindFBByGlobalId(entry - 11);
  }
  if (fb) ShowDetail(ui_, fb);
}

}  // namespace forms
