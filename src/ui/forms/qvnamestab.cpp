/*
 * Builds the names table, a grid over the objects collected from a container or from the whole
 * project, where grid object index N always means objects_[N]. BuildColumns gives each column
 * callbacks that read or write the object's fields under the project lock. Load must follow
 * construction: it collects the objects, decides whether editing is allowed, hides columns that
 * add nothing for this container and sizes the grid. A name edit sets changed_, and the destructor
 * then calls the tree-rebuild hook. ShowNamesTable creates, loads and shows the form modally.
 */
#include "ui/forms/qvnamestab.h"

#include <QApplication>
#include <QVBoxLayout>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/qvprjreg.h"
#include "kolt/project/agr.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/forms/datamodule.h"
#include "ui/forms/detail_registry.h"
#include "ui/forms/genprop.h"
#include "ui/pel/tablistgrid.h"
#include "ui/pel/ui_services.h"
#include "ui/pel/view/tablistgridview.h"
#include "ui/props/grouptables.h"
#include "ui/props/qvrefconvert.h"
#include "vante/exceptions.h"

namespace forms {

using kolt::ProjectLockGuard;
using kolt::TFB;
using pel::TCellData;

namespace {
// These four texts only fill the level column's EnumValues; cells and pick lists take their texts
// from kolt::ExecPlaceNames for each object.
const char* const kLevelDefaults[4] = {"ОДНОВРЕМЕННО и на СУ и на НУ", "Только на СУ",
                                       "Комплексно на НУ и СУ", "Нигде не выполняется"};
}  // namespace

TNamesForm::TNamesForm(pel::UiServices& ui, QWidget* parent)
    : props::TPropsForm(parent), ui_(ui), grid_(std::make_unique<pel::TTabListGrid>()) {
  setObjectName("NamesForm");
  setWindowTitle(QStringLiteral("Имена и комментарии ФБ"));
  resize(760, 460);
  grid_->SetUi(&ui_);
  BuildColumns();
  // Only the object index is passed on; the column and the third argument are ignored.
  grid_->OnItemDblClick = [this](int obj, int, int) { GridItemDblClick(obj); };
  view_ = new pel::TabListGridView(*grid_, this);
  view_->setObjectName("Grid");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  // Called last, once the columns and the view exist.
  grid_->Loaded();
}

TNamesForm::~TNamesForm() {
  // The tree is rebuilt only when a name was actually changed, and only if the hook is set.
  if (changed_)
    if (const auto& rebuild = kolt::Hooks().OnRebuildTree) rebuild();
  // Members are destroyed before the QWidget base deletes its children, so without this the view
  // would outlive grid_, which it refers to.
  delete view_;  // the view refers to the grid
  view_ = nullptr;
}

void TNamesForm::Load(TFB* container) {
  props::CollectObjects(container, objects_);
  TKOLTDataModule* module = TKOLTDataModule::Instance();
  ZUL_ASSERT_MSG(module != nullptr, "Нет модуля данных ФБ");
  module->AttachGridPopups(view_);
  // Editing is on only when ProgramKind is 1 and no project is running.
  grid_->SetEditing(kolt::ProgramKind.load() == 1 && !kolt::ProjectRunning.load());
  bool wholeProject, controller;
  {
    ProjectLockGuard lock;
    // Null means the whole project: both the controller and aggregate columns are shown, while
    // inside a controller only the aggregate column is.
    wholeProject = container == nullptr;
    controller = container && container->BaseType == kolt::catController;
  }
  grid_->Columns()[cDev].SetVisible(wholeProject);
  grid_->Columns()[cAgr].SetVisible(wholeProject || controller);
  grid_->ColumnsChanged();
  // One grid item per collected object, so the grid only asks for indexes below objects_.size().
  grid_->SetItemCount(int(objects_.size()));
  grid_->Reload(false);
}

void TNamesForm::BuildColumns() {
  auto& cols = grid_->Columns();
  cols.SetCount(kColCount);
  // Does no bounds check and relies on the item count set in Load.
  auto fbOf = [this](int obj) { return objects_[size_t(obj)]; };
  // Returns the column by reference so each caller can add options and callbacks after the common
  // setup.
  auto setup = [&](Col c, const char* ident, const char* caption, pel::TCellDataType t, int width) -> auto& {
    pel::TColumnData& col = cols[c];
    col.Ident = ident;
    col.Caption = caption;
    col.DataType = t;
    col.SetWidth(width);
    return col;
  };
  auto& base = setup(cBaseType, "BaseType", "Группа", pel::cdtEnum, 110);
  base.EnumValues.assign(kolt::kCategoryNames, kolt::kCategoryNames + kolt::kCategoryCount);
  base.Options |= pel::coKeyColumn | pel::coEditAllowNumbers;
  base.OnGetCellData = [fbOf](int obj, TCellData& d) {
    ProjectLockGuard lock;
    d = TCellData::Int(fbOf(obj)->BaseType, pel::cdtEnum);
  };
  auto& type = setup(cType, "Type", "Тип", pel::cdtString, 90);
  type.OnGetCellData = [fbOf](int obj, TCellData& d) {
    ProjectLockGuard lock;
    d = TCellData::Str(kolt::ShortTypeName(kolt::GetFBTypeName(fbOf(obj))));
  };
  type.OnItemHint = [fbOf](int obj, int, pel::HintInfo& h) {
    ProjectLockGuard lock;
    h.text = kolt::FBTypeNameOf(fbOf(obj));
  };
  // Shared by the controller and aggregate columns; with no current project the cell is a null
  // string instead of a name.
  auto names = [fbOf](int obj, TCellData& d, Col which) {
    ProjectLockGuard lock;
    kolt::TProject* prj = kolt::CurrentProject();
    TFB* fb = fbOf(obj);
    if (!prj) {
      d = TCellData::Null(pel::cdtString);
      return;
    }
    d = TCellData::Str(which == cDev ? props::ObjectDevName(*prj, fb) : props::ObjectAgrName(*prj, fb));
  };
  setup(cDev, "Dev", "Контроллер", pel::cdtString, 90).OnGetCellData = [names](int obj, TCellData& d) {
    names(obj, d, cDev);
  };
  setup(cAgr, "Agr", "Агрегат", pel::cdtString, 90).OnGetCellData = [names](int obj, TCellData& d) {
    names(obj, d, cAgr);
  };
  auto& name = setup(cName, "Name", "Имя", pel::cdtString, 100);
  name.Options |= pel::coKeyColumn | pel::coEditEnable;
  name.OnGetCellData = [fbOf](int obj, TCellData& d) {
    ProjectLockGuard lock;
    d = TCellData::Str(fbOf(obj)->Name);
  };
  name.OnEditShow = [](int, bool& can) { can = kolt::ProgramKind.load() == 1; };
  // If the text is unchanged, it returns before changed_ is set. Renaming a controller or
  // aggregate redraws the whole aggregate column, because other rows show that name; the grid is
  // touched after the lock is released.
  name.OnSetEditValue = [this, fbOf](int obj, const TCellData& d) {
    const std::string text = d.IsNull ? std::string() : d.Text;
    bool container;
    {
      ProjectLockGuard lock;
      TFB* fb = fbOf(obj);
      // Names are not checked here: the project check finds bad ones.
      if (fb->Name == text) return;
      fb->Name = text;
      container = fb->BaseType == kolt::catController || kolt::IsAggregate(fb);
    }
    changed_ = true;
    if (container) grid_->InvalidateColumn(cAgr, false);
  };
  // Takes no lock itself; every caller already holds ProjectLockGuard.
  auto agrOf = [fbOf](int obj) -> kolt::TAgr* {
    kolt::TProject* prj = kolt::CurrentProject();
    return prj ? props::BlockAgr(*prj, fbOf(obj)) : nullptr;
  };
  auto& cat = setup(cCategory, "Category", "Категория", pel::cdtString, 140);
  cat.Options |= pel::coEditEnable;
  cat.OnGetCellData = [fbOf, agrOf](int obj, TCellData& d) {
    ProjectLockGuard lock;
    const kolt::TAgr* agr = agrOf(obj);
    d = agr ? TCellData::Str(props::CategoryText(agr, fbOf(obj)->Category)) : TCellData::Null(pel::cdtString);
  };
  // A list of one category offers nothing to choose.
  cat.OnEditShow = [agrOf](int obj, bool& can) {
    ProjectLockGuard lock;
    const kolt::TAgr* agr = agrOf(obj);
    can = agr && agr->Groups.size() > 1;
  };
  cat.OnGetEditStyle = [](int, pel::TInplaceEditStyle& st, pel::TCellDataType&) {
    st = pel::TInplaceEditStyle::iePickList;
  };
  cat.OnGetPicklist = [agrOf](int obj, std::vector<std::string>& list) {
    ProjectLockGuard lock;
    const kolt::TAgr* agr = agrOf(obj);
    if (agr && agr->Groups.size() > 1) list = agr->Groups;
  };
  // A text that CategoryIndex cannot place gives a negative index and leaves Category unchanged;
  // for example, index 2 stores Category 2.
  cat.OnSetEditValue = [fbOf, agrOf](int obj, const TCellData& d) {
    ProjectLockGuard lock;
    const int index = props::CategoryIndex(agrOf(obj), d.IsNull ? std::string() : d.Text);
    if (index >= 0) fbOf(obj)->Category = uint8_t(index);
  };
  auto& level = setup(cLevel, "Level", "Где", pel::cdtString, 290);
  level.EnumValues.assign(kLevelDefaults, kLevelDefaults + 4);
  level.Options |= pel::coEditEnable;
  level.OnGetCellData = [fbOf](int obj, TCellData& d) {
    ProjectLockGuard lock;
    TFB* fb = fbOf(obj);
    // ExecLevel selects one of the object's four place names.
    d = TCellData::Str(kolt::ExecPlaceNames(fb)[props::ExecLevel(fb)]);
  };
  level.OnGetCellAttr = [fbOf](int obj, int state, pel::CellAttr& a) {
    // Selected or focused cells keep the grid's own colours; only other cells get the warning
    // colour.
    if (state & (pel::gdSelected | pel::gdFocused)) return;
    ProjectLockGuard lock;
    if (props::ExecLevelWarning(fbOf(obj))) a.fontColor = 0xFF0000;
  };
  level.OnGetEditStyle = [](int, pel::TInplaceEditStyle& st, pel::TCellDataType&) {
    st = pel::TInplaceEditStyle::iePickList;
  };
  level.OnGetPicklist = [fbOf](int obj, std::vector<std::string>& list) {
    ProjectLockGuard lock;
    const char* const* texts = kolt::ExecPlaceNames(fbOf(obj));
    list.assign(texts, texts + 4);
  };
  // The text is matched against the object's four place names, and an unknown text changes
  // nothing. The designer flags are checked after the lock is released, and then the row is
  // redrawn.
  level.OnSetEditValue = [this, fbOf](int obj, const TCellData& d) {
    const std::string text = d.IsNull ? std::string() : d.Text;
    TFB* fb = fbOf(obj);
    int index = -1;
    {
      ProjectLockGuard lock;
      const char* const* texts = kolt::ExecPlaceNames(fb);
      for (int i = 0; i < 4; ++i)
        if (text == texts[i]) index = i;
      if (index < 0) return;
      SetExecPlace(fb, index);
    }
    props::CheckDesignerFlags(ui_, fb);
    grid_->InvalidateObj(obj);
  };
  auto& comment = setup(cComment, "Comment", "Комментарий", pel::cdtLongString, 220);
  comment.Options |= pel::coEditEnable;
  comment.OnGetCellData = [fbOf](int obj, TCellData& d) {
    ProjectLockGuard lock;
    d = TCellData::Str(fbOf(obj)->Comment, pel::cdtLongString);
  };
  comment.OnSetEditValue = [fbOf](int obj, const TCellData& d) {
    ProjectLockGuard lock;
    fbOf(obj)->Comment = d.IsNull ? std::string() : d.Text;
  };
}

void TNamesForm::GridItemDblClick(int obj) {
  // Guards against clicks outside the object rows, such as a negative index.
  if (obj < 0 || size_t(obj) >= objects_.size()) return;
  ShowDetail(ui_, objects_[size_t(obj)]);
  // The detail window may have changed the object, so its row is redrawn.
  grid_->InvalidateObj(obj);
}

void ShowNamesTable(pel::UiServices& ui, TFB* container) {
  // The form lives on the stack, and Load runs before the modal show.
  TNamesForm form(ui, QApplication::activeWindow());
  form.Load(container);
  props::ShowModalKeepOnTop(&form);
}

}  // namespace forms
