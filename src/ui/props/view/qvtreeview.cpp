/*
 * The reference picker tree. TPickModel mirrors the TPickNode tree held in Tree as QStandardItems,
 * and stores each node's address under NodeRole. Nodes that are Expandable but have no children
 * yet report children and get them later, in fetchMore. TTreeViewForm builds the tree when it is
 * shown, restores expansion and selection, and rebuilds by path when the grouping changes or
 * compatible items are added. Choosing a valid node calls OnChoose or accepts the dialog.
 * ShowRefTree runs the form modally and returns the chosen path, and RefCellPickByTree swaps the
 * global DetailDevice for the length of one pick.
 */
#include "ui/props/view/qvtreeview.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <functional>
#include <unordered_map>

#include "kolt/block/fbtypes.h"
#include "ui/pel/ui_services.h"
#include "ui/props/view/qvtreeviewimages.h"
#include "vante/inistore.h"

namespace props {

namespace {

// Uses c_str, so the conversion ends at the first zero byte.
QString Q(const std::string& s) { return QString::fromUtf8(s.c_str()); }

// Where the modal picker keeps its grouping.
constexpr const char* kGroupingRoot = "Software\\Harnit\\QV";
constexpr const char* kGroupingSection = "TreeViewForm";
constexpr const char* kGroupingKey = "cbCats.Tag";

int ReadGrouping(const char* root, const std::string& section) {
  const auto store = vante::OpenUserRegistryStore(root);
  const int g = store->ReadInteger(section, kGroupingKey, 0);
  // Only the three combo positions 0 to 2 are kept; a stored 5 or -1 reads as 0.
  return g >= 0 && g <= 2 ? g : 0;
}

void WriteGrouping(const char* root, const std::string& section, int g) {
  const auto store = vante::OpenUserRegistryStore(root);
  store->WriteInteger(section, kGroupingKey, g);
  store->Flush();
}

}  // namespace

TreeViewHooks& TreeHooks() {
  // A function-local static, built on first use and shared by every caller.
  static TreeViewHooks hooks;
  return hooks;
}

// --- the model ---

void TPickModel::Load() {
  // Old items are dropped first, because they point at nodes that the tree may since have cleared.
  clear();
  for (const auto& root : tree_.Roots()) AddItems(invisibleRootItem(), root.get());
}

void TPickModel::AddItems(QStandardItem* parent, TPickNode* node) {
  auto* item = new QStandardItem(TreeImage(node->Image), Q(node->Text));
  item->setEditable(false);
  // The item holds only the node's address; it does not own the node, so the tree has to outlive
  // the model's items.
  item->setData(QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(node)), NodeRole);
  parent->appendRow(item);
  for (const auto& child : node->Children) AddItems(item, child.get());
}

TPickNode* TPickModel::NodeAt(const QModelIndex& index) const {
  if (!index.isValid()) return nullptr;
  return reinterpret_cast<TPickNode*>(index.data(NodeRole).value<quintptr>());
}

QModelIndex TPickModel::IndexOf(const TPickNode* node) const {
  if (!node) return {};
  // Recurses up to the root to find the parent index; a root node's parent index is invalid, which
  // is what top-level rows use.
  const QModelIndex parent = IndexOf(node->Parent);
  const auto& siblings = node->Parent ? node->Parent->Children : tree_.Roots();
  for (size_t i = 0; i < siblings.size(); ++i)
    if (siblings[i].get() == node) return index(int(i), 0, parent);
  // A node that cannot be found under its parent gives an invalid index.
  return {};
}

bool TPickModel::hasChildren(const QModelIndex& parent) const {
  if (QStandardItemModel::hasChildren(parent)) return true;
  const TPickNode* node = NodeAt(parent);
  // An expandable node without children still shows an expander, so that the view will call
  // fetchMore for it.
  return node && node->Expandable && node->Children.empty();
}

bool TPickModel::canFetchMore(const QModelIndex& parent) const {
  const TPickNode* node = NodeAt(parent);
  return node && node->Expandable && node->Children.empty();
}

void TPickModel::fetchMore(const QModelIndex& parent) {
  TPickNode* node = NodeAt(parent);
  if (!node || !node->Expandable) return;
  tree_.Expand(node);
  // Once cleared, canFetchMore and hasChildren both turn false, so a node that Expand gave no
  // children loses its expander.
  node->Expandable = false;  // asked once, children or not
  QStandardItem* item = itemFromIndex(parent);
  for (const auto& child : node->Children) AddItems(item, child.get());
}

// --- the window ---

TTreeViewForm::TTreeViewForm(QWidget* parent) : TPropsForm(parent) {
  setObjectName("TreeViewForm");
  resize(409, 437);
  auto* top = new QWidget(this);
  top->setObjectName("TopPanel");
  auto* topLayout = new QHBoxLayout(top);
  topLayout->setContentsMargins(4, 4, 4, 4);
  btnCompat_ = new QPushButton(QStringLiteral("Совместимые"), top);
  btnCompat_->setObjectName("btnCompat");
  gbCats_ = new QGroupBox(QStringLiteral("Группирование ФБ"), top);
  gbCats_->setObjectName("gbCats");
  auto* gbLayout = new QHBoxLayout(gbCats_);
  gbLayout->setContentsMargins(6, 2, 6, 4);
  cbCats_ = new QComboBox(gbCats_);
  cbCats_->setObjectName("cbCats");
  cbCats_->addItems(
      {QStringLiteral("По типам"), QStringLiteral("По категориям"), QStringLiteral("Без группирования")});
  gbLayout->addWidget(cbCats_);
  topLayout->addWidget(btnCompat_, 0, Qt::AlignBottom);
  topLayout->addWidget(gbCats_, 1);

  model_ = new TPickModel(Tree, this);
  treeView_ = new QTreeView(this);
  treeView_->setObjectName("TreeView");
  treeView_->header()->hide();
  treeView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A double click chooses instead; Choose toggles the expansion itself for nodes that cannot be
  // chosen.
  treeView_->setExpandsOnDoubleClick(false);
  treeView_->setIndentation(19);
  treeView_->setModel(model_);
  // The filter takes Enter and Escape away from the tree view.
  treeView_->installEventFilter(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(top);
  layout->addWidget(treeView_, 1);

  // Read from the fixed section; RestoreLayout may later replace it with the owner's own section.
  rememberedGrouping_ = ReadGrouping(kGroupingRoot, kGroupingSection);
  cbCats_->setCurrentIndex(rememberedGrouping_);
  // Connected after the start index has been set, so that setting it does not reload the tree.
  connect(cbCats_, &QComboBox::currentIndexChanged, this, [this](int i) { GroupingChanged(i); });
  connect(btnCompat_, &QPushButton::clicked, this, [this] { CompatClicked(); });
  connect(treeView_, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) { Choose(i); });
}

TTreeViewForm::~TTreeViewForm() {
  // The items point into the tree's nodes.
  treeView_->setModel(nullptr);
  model_->clear();
}

void TTreeViewForm::Setup(const kolt::TRefInfo& info) {
  Tree.Setup(info);
  setWindowTitle(Q(Tree.Caption()));
}

void TTreeViewForm::BuildTree() {
  // The remembered combo position is turned into the tree's grouping before the build.
  Tree.Grouping = PickGrouping(rememberedGrouping_);
  setWindowTitle(Q(Tree.Caption()));
  Tree.Build();
  btnCompat_->setVisible(Tree.CompatVisible());
  model_->Load();
  // A recursive std::function that expands every node marked Expanded, nested ones included.
  const std::function<void(const TPickNode*)> expand = [&](const TPickNode* n) {
    if (n->Expanded) treeView_->expand(model_->IndexOf(n));
    for (const auto& c : n->Children) expand(c.get());
  };
  for (const auto& root : Tree.Roots()) expand(root.get());
  if (Tree.Selected) {
    const QModelIndex i = model_->IndexOf(Tree.Selected);
    treeView_->setCurrentIndex(i);
    treeView_->scrollTo(i);
  }
  treeView_->setFocus();
}

void TTreeViewForm::showEvent(QShowEvent* e) {
  TPropsForm::showEvent(e);
  // Builds once, on the next show while pendingBuild_ is set; ShowPath clears the flag because it
  // builds by itself.
  if (!pendingBuild_) return;
  pendingBuild_ = false;
  BuildTree();
}

void TTreeViewForm::ShowPath(const std::string& path) {
  Tree.InitialPath = path;
  setWindowTitle(Q(Tree.Caption()));
  // The model is cleared before Tree.Clear, so no item is left pointing at a freed node.
  model_->clear();
  Tree.Clear();
  pendingBuild_ = false;
  show();
  BuildTree();
}

void TTreeViewForm::Reload() {
  const std::string selected = GetSelectedPath();
  // Rebuilds around the selected node's path; when nothing is selected, the path the form started
  // with is used.
  ShowPath(selected.empty() ? Tree.InitialPath : selected);
}

std::string TTreeViewForm::GetSelectedPath() {
  const TPickNode* node = model_->NodeAt(treeView_->currentIndex());
  return node ? Tree.PathOf(node) : std::string();
}

std::string TTreeViewForm::LayoutSection() const {
  const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
  // For example "OwnerClass.TreeViewForm"; with no parent the section is ".TreeViewForm".
  return std::string(owner ? owner->metaObject()->className() : "") + "." + objectName().toStdString();
}

void TTreeViewForm::RestoreLayout() {
  RestorePlacement(this, LayoutSection());
  // A per-owner section under the project key, unlike the fixed section that the constructor
  // reads.
  rememberedGrouping_ = ReadGrouping("Software\\Harnit\\QV\\QVPrj", LayoutSection());
  // Blocks signals, so that setting the index neither reloads the tree nor writes the grouping.
  const QSignalBlocker quiet(cbCats_);
  cbCats_->setCurrentIndex(rememberedGrouping_);
  // Once this is set, GroupingChanged no longer writes the fixed section; SaveLayout stores the
  // grouping per owner instead.
  Tree.BlocksChoosable = true;
}

void TTreeViewForm::SaveLayout() {
  SavePlacement(this, LayoutSection());
  WriteGrouping("Software\\Harnit\\QV\\QVPrj", LayoutSection(), rememberedGrouping_);
}

void TTreeViewForm::Choose(const QModelIndex& index) {
  const TPickNode* node = model_->NodeAt(index);
  // A valid node becomes current before OnChoose or accept, so GetSelectedPath returns it; any
  // other valid index only toggles its expansion.
  if (node && Tree.IsValidChoice(node)) {
    treeView_->setCurrentIndex(index);
    if (OnChoose)
      OnChoose(this);
    else
      accept();
    return;
  }
  if (index.isValid()) treeView_->setExpanded(index, !treeView_->isExpanded(index));
}

void TTreeViewForm::GroupingChanged(int index) {
  // -1 comes from an empty combo; choosing the same position again does not reload.
  if (index == rememberedGrouping_ || index < 0) return;
  rememberedGrouping_ = index;
  // The modal picker writes its choice at once; forms that use RestoreLayout keep it until
  // SaveLayout.
  if (!Tree.BlocksChoosable) WriteGrouping(kGroupingRoot, kGroupingSection, index);
  Reload();
}

void TTreeViewForm::CompatClicked() {
  Tree.Widen();
  Reload();
}

bool TTreeViewForm::eventFilter(QObject* watched, QEvent* e) {
  if (watched == treeView_ && e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      Choose(treeView_->currentIndex());
      return true;
    }
    if (key == Qt::Key_Escape) {
      reject();
      return true;
    }
  }
  return TPropsForm::eventFilter(watched, e);
}

// --- entry points ---

bool ShowRefTree(std::string& path, const kolt::TRefInfo& info) {
  // A reference info of Kind 0 only beeps, through the UI services when there are any, and returns
  // false without showing the form.
  if (info.Kind == 0) {
    if (pel::UiServices* ui = pel::DefaultUiServices())
      ui->Beep();
    else
      QApplication::beep();
    return false;
  }
  TTreeViewForm form(QApplication::activeWindow());
  form.Tree.InitialPath = path;
  form.Setup(info);
  // The tree is told the current block and device from the detail globals.
  form.Tree.CurrentFB = kolt::DetailFB;
  form.Tree.CurrentDevice = kolt::DetailDevice;
  // On cancel, path keeps the value the caller passed in.
  if (ShowModalKeepOnTop(&form) != QDialog::Accepted) return false;
  path = form.GetSelectedPath();
  return true;
}

bool PickRefByTree(uint32_t& ref, const kolt::TRefInfo& info) {
  // PickRefWith is given ShowRefTree as the function that picks the path.
  return PickRefWith(kolt::DetailDevice, ref, info, &ShowRefTree);
}

bool RefCellPickByTree(kolt::TDevice* dev, uint32_t& ref, const kolt::TRefInfo* info) {
  kolt::TDevice* saved = kolt::DetailDevice;
  kolt::DetailDevice = dev;
  // The destructor puts the previous DetailDevice back on every way out, exceptions included.
  struct Restore {
    kolt::TDevice* saved;
    ~Restore() { kolt::DetailDevice = saved; }
  } restore{saved};
  // Without an info, AnyFieldsRef is used.
  return PickRefByTree(ref, info ? *info : AnyFieldsRef);
}

}  // namespace props
