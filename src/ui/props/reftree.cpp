/*
 * Builds a lazily filled tree of project objects for choosing the target of a reference
 * descriptor. Setup turns the descriptor into filters, Build lays out aggregates and controllers
 * with their compatible blocks, Expand adds fields or value names on demand, and SelectInitial
 * opens the path to the current or named target. Nodes keep only global ids, resolved against the
 * project on each use, and table_ maps ids back to nodes. PathOf turns a chosen node into
 * reference text, which PickRefWith parses back into a packed reference.
 */
#include "ui/props/reftree.h"

#include <algorithm>
#include <map>

#include "kolt/block/fb.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/io/qvfbio.h"
#include "kolt/names/qvrefutil.h"
#include "kolt/procs/qvstreg.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "ui/props/grouptables.h"
#include "ui/props/qvgridenum.h"
#include "vante/exceptions.h"
#include "vante/textcase.h"

namespace props {

using kolt::TFB;

// Fixed descriptors with no comment, check hook or required type; only the last three require a
// category.
const kolt::TRefInfo AnyFieldsRef{15, "", "Любые поля", 0, 0, 0, nullptr};
const kolt::TRefInfo AnyFBRef{1, "", "Любые ФБ", 0, 0, 0, nullptr};
const kolt::TRefInfo AggregatesRef{1, "", "Агрегаты", kolt::catAggregate, 0, 0, nullptr};
const kolt::TRefInfo IOBoardsRef{1, "", "Платы УСО", kolt::catIoBoard, 0, 0, nullptr};
const kolt::TRefInfo IODispatchersRef{1, "", "Диспетчеры УСО", kolt::catIoDispatcher, 0, 0, nullptr};

namespace {

// Reads of the shown project: under the project lock, with that project current for the kernel's
// lookups.
class ProjectRead {
public:
  // The lock is taken before the scope makes prj current and released after the scope ends, since
  // members are destroyed in reverse order.
  explicit ProjectRead(kolt::TProject& prj) : scope_(&prj) {}

private:
  kolt::ProjectLockGuard lock_;
  kolt::ProjectScope scope_;
};

bool IsBoard(const TFB* fb) { return fb && fb->BaseType == kolt::catIoBoard; }
bool IsElementBlock(const TFB* fb) { return fb && kolt::IsForwardingDataType(fb->BaseType, fb->SubType); }

}  // namespace

// Kinds 2 to 5 look for channels through block groups: the category becomes catGroup and the type
// comes from kGroups, so kind 2 filters on group type 14. Value names are offered only for kinds
// 13 and 14, and requirement kinds 6, 7 and 10 admit only writable fields and add <RW> to the
// caption.
void TRefTree::Setup(const kolt::TRefInfo& info) {
  info_ = info;
  kind_ = info.Kind;
  category_ = info.ReqCategory;
  type_ = info.ReqType;
  accepts_ = kind_ < kolt::kRefKindCount ? kolt::kRefKindAccepts[kind_] : 0;
  namesWanted_ = kind_ == 13 || kind_ == 14;
  writableOnly_ = info.ReqKind == 6 || info.ReqKind == 7 || info.ReqKind == 10;
  ioKind_ = kind_ >= 2 && kind_ <= 5;
  if (ioKind_) {
    // Channels are found through the block groups of their boards.
    static constexpr uint16_t kGroups[4] = {14, 13, 16, 15};
    category_ = kolt::catGroup;
    type_ = kGroups[kind_ - 2];
  }
  const std::string name = kind_ == 1 ? kolt::FBTypeName(category_, type_, 0)
                                      : std::string(kolt::kRefKindPlural[kind_ % kolt::kRefKindCount]);
  // With comment "X" and name N the caption is "X (N)"; with no comment it is N alone.
  caption_ = info.Comment.empty() ? name : info.Comment + " (" + name + ")";
  if (writableOnly_) caption_ += " <RW>";
}

bool TRefTree::CompatVisible() const { return writableOnly_ || (category_ != 0 && accepts_ != 0); }

// Each call loosens one step: the channel rule goes at once, then the category and type filter,
// and on a later call the writable-only rule.
void TRefTree::Widen() {
  ioKind_ = false;
  if (category_ != 0 || type_ != 0)
    category_ = type_ = 0;
  else
    writableOnly_ = false;
}

kolt::TProject& TRefTree::Prj() const {
  kolt::TProject* prj = Project ? Project : kolt::CurrentProject();
  ZUL_ASSERT(prj != nullptr);
  return *prj;
}

// Ids above HighestGlobalId are not looked up, so a stale node gives null.
TFB* TRefTree::Resolve(const TPickNode* node) const {
  if (!node || node->Kind != PickNodeKind::Object || node->GlobalId == 0) return nullptr;
  kolt::TProject& prj = Prj();
  return prj.HighestGlobalId >= node->GlobalId ? prj.FindFBByGlobalId(node->GlobalId) : nullptr;
}

TPickNode* TRefTree::NodeOf(uint16_t globalId) const {
  const auto it = table_.find(globalId);
  return it == table_.end() ? nullptr : it->second;
}

void TRefTree::Clear() {
  Selected = nullptr;
  table_.clear();
  roots_.clear();
}

// --- compatibility ---

bool TRefTree::CheckOk(TFB* fb, int field) const {
  // The hook runs on blocks only in block choosers and on fields only in field choosers; other
  // calls pass. It judges the reference by global id, and its message is dropped.
  if (!info_.Check || (field != 0) != FieldsWanted()) return true;
  std::string message;
  return kolt::CheckSTParamByHook(kolt::PackRef(kolt::kRefByGlobalId, fb->GlobalId, uint32_t(field)), info_,
                                  message);
}

bool TRefTree::BlockCompatible(TFB* fb) const {
  return kolt::FBMatchesFilter(fb, category_, type_) && CheckOk(fb, 0);
}

// accepts_ is a mask by data type: type 3 is taken when bit 3 is set; types outside 0 to 15 never
// are.
bool TRefTree::TypeAcceptable(int type) const { return type >= 0 && type <= 15 && ((accepts_ >> type) & 1); }

bool TRefTree::FieldCompatible(TFB* fb, int field, const kolt::TFieldInfoFull* d) const {
  if (!TypeAcceptable(d->DataType)) return false;
  if (writableOnly_ &&
      !(kolt::AccessKindFlags(d->AccessKind) & (kolt::akChangedByUpper | kolt::akChangedByAny)))
    return false;
  if (!CheckOk(fb, field)) return false;
  // Field i of an element block is read through its i-th reference, which must lead to a channel
  // field of a compatible board.
  if (ioKind_ && IsElementBlock(fb)) {
    // The element must stand for a channel of a board the descriptor accepts.
    if (size_t(field) > fb->Refs.size()) return false;
    const uint32_t r = fb->Refs[size_t(field - 1)];
    TFB* board = Prj().GetDevice(fb)->GetFBByRef(r);
    if (!IsBoard(board) || !BlockCompatible(board)) return false;
    return static_cast<kolt::TFBIOBoard*>(board)->IsChannelField(kolt::RefField(r));
  }
  return true;
}

bool TRefTree::HasCompatibleFields(TFB* fb) const {
  if (!FieldsWanted() || !BlockCompatible(fb)) return false;
  // A board whose first channel type is acceptable qualifies at once; AddFields lists those
  // channels before its fields.
  if (IsBoard(fb)) {
    auto* board = static_cast<kolt::TFBIOBoard*>(fb);
    if (board->Channels >= 1 && TypeAcceptable(board->ChannelType(1))) return true;
  }
  if (ioKind_ && !IsElementBlock(fb)) return false;
  for (int i = 1; i <= fb->NFields; ++i)
    if (const kolt::TFieldInfoFull* d = fb->FieldInfoByIndex(i); d && FieldCompatible(fb, i, d)) return true;
  return false;
}

bool TRefTree::HasValueNames(TFB* fb, int field, const kolt::TFieldInfoFull* d) const {
  if (!namesWanted_) return false;
  if (d->DataType != kolt::dtBoolean && d->DataType != kolt::dtByte && d->DataType != kolt::dtInteger)
    return false;
  // A field has names when the command text for 0 or for 1 is non-empty.
  const int32_t zero = 0, one = 1;
  return !fb->GetFieldCommandText(field, &zero).empty() || !fb->GetFieldCommandText(field, &one).empty();
}

// --- building ---

TPickNode* TRefTree::AddNode(TPickNode* parent, PickNodeKind kind, std::string text, int image) {
  auto node = std::make_unique<TPickNode>();
  node->Kind = kind;
  node->Text = std::move(text);
  node->Image = image;
  node->Parent = parent;
  TPickNode* p = node.get();
  (parent ? parent->Children : roots_).push_back(std::move(node));
  return p;
}

TPickNode* TRefTree::AddObject(TPickNode* parent, TFB* fb, int image) {
  TPickNode* node = AddNode(parent, PickNodeKind::Object, fb->Name, image);
  node->GlobalId = fb->GlobalId;
  table_[fb->GlobalId] = node;
  return node;
}

void TRefTree::AddObjectFields(TPickNode* node, TFB* fb, const char* groupText) {
  if (!HasCompatibleFields(fb)) return;
  TPickNode* target =
      Grouping == PickGrouping::None ? node : AddNode(node, PickNodeKind::Group, groupText, imgFieldGroup);
  AddFields(target, fb);
}

void TRefTree::AddFields(TPickNode* parent, TFB* fb) {
  if (IsBoard(fb)) {
    auto* board = static_cast<kolt::TFBIOBoard*>(fb);
    if (board->Channels >= 1 && TypeAcceptable(board->ChannelType(1))) {
      for (int k = 1; k <= board->Channels; ++k) {
        std::string name = board->ChannelName(k);
        if (name.empty()) continue;
        TPickNode* n = AddNode(parent, PickNodeKind::Field, std::move(name), board->ChannelType(k));
        // Channel k is stored as field 256 - k, so channel 1 becomes 255; unnamed channels are
        // left out.
        n->Field = 256 - k;
      }
    }
  }
  if (ioKind_ && !IsElementBlock(fb)) return;
  // Groups are made of the fields whose type and check fit, when there is more than one of them.
  const auto keyOf = [this](const kolt::TFieldInfoFull* d) {
    return Grouping == PickGrouping::ByType
               ? std::string(kolt::DataTypeName(d->DataType))
               : std::string(kolt::kAccessKindNames[d->AccessKind % kolt::kAccessKindCount]);
  };
  // The count ignores the writable and channel rules. A group is made only for a key with two or
  // more fields and only when there is more than one key, so a lone field stays directly under the
  // block.
  std::map<std::string, int> members;
  if (Grouping != PickGrouping::None) {
    for (int i = 1; i <= fb->NFields; ++i) {
      const kolt::TFieldInfoFull* d = fb->FieldInfoByIndex(i);
      if (d && TypeAcceptable(d->DataType) && CheckOk(fb, i)) ++members[keyOf(d)];
    }
  }
  const bool grouped = members.size() > 1;
  std::map<std::string, TPickNode*> groups;
  for (int i = 1; i <= fb->NFields; ++i) {
    const kolt::TFieldInfoFull* d = fb->FieldInfoByIndex(i);
    if (!d || !FieldCompatible(fb, i, d)) continue;
    TPickNode* target = parent;
    if (grouped) {
      const std::string key = keyOf(d);
      if (members[key] >= 2) {
        TPickNode*& g = groups[key];
        if (!g)
          g = AddNode(parent, PickNodeKind::Group, key,
                      Grouping == PickGrouping::ByType ? int(d->DataType) : int(imgGroup));
        target = g;
      }
    }
    TPickNode* n = AddNode(target, PickNodeKind::Field, d->Name, d->DataType);
    n->Field = i;
    n->Expandable = HasValueNames(fb, i, d);
  }
}

void TRefTree::AddBlocks(TPickNode* parent, const std::vector<TFB*>& blocks, kolt::TAgr* agr) {
  const auto keyOf = [&](TFB* fb) -> std::string {
    if (Grouping == PickGrouping::ByType) return kolt::FBTypeNameOf(fb);
    return CategoryText(agr, fb->Category);
  };
  std::map<std::string, int> members;
  if (Grouping != PickGrouping::None)
    for (TFB* fb : blocks) ++members[keyOf(fb)];
  // Same grouping as for fields, by type name or by CategoryText: categories A, A, B give a group
  // A of two blocks, and B's block stays under parent.
  const bool grouped = members.size() > 1;
  std::map<std::string, TPickNode*> groups;
  for (TFB* fb : blocks) {
    TPickNode* target = parent;
    if (grouped) {
      const std::string key = keyOf(fb);
      if (members[key] >= 2) {
        TPickNode*& g = groups[key];
        if (!g) g = AddNode(parent, PickNodeKind::Group, key, imgGroup);
        target = g;
      }
    }
    TPickNode* n = AddObject(target, fb, imgBlock);
    n->Expandable = HasCompatibleFields(fb);
  }
}

void TRefTree::AddAgr(TPickNode* parent, kolt::TAgr* agr, kolt::TDevice* dev) {
  kolt::TProject& prj = Prj();
  TPickNode* node = AddObject(parent, agr, imgAggregate);
  AddObjectFields(node, agr, "<Поля агрегата>");
  // Child aggregates are added before the blocks, so they come first under the aggregate node.
  for (int id : agr->Children) {
    TFB* child = prj.FindFBByGlobalId(id);
    ZUL_ASSERT(kolt::IsAggregate(child));
    AddAgr(node, static_cast<kolt::TAgr*>(child), dev);
  }
  // No blocks are listed when aggregates are the wanted category. A "<ФБ>" group is made only when
  // the aggregate also has child aggregates and there are at least two blocks.
  if (category_ != kolt::catAggregate) {
    std::vector<TFB*> blocks;
    for (int p = 1; p <= agr->Count(); ++p)
      if (TFB* fb = agr->FBAt(p); fb && BlockCompatible(fb)) blocks.push_back(fb);
    TPickNode* target = node;
    if (!agr->Children.empty() && blocks.size() > 1)
      target = AddNode(node, PickNodeKind::Group, "<ФБ>", imgGroup);
    AddBlocks(target, blocks, agr);
  }
  // The aggregate holding the current block opens, unless the current block is the controller
  // itself.
  if (CurrentFB && dev == CurrentDevice && CurrentFB->DevIndex == agr->DevIndex &&
      CurrentFB->AgrIndex == agr->AgrIndex && CurrentFB != dev)
    node->Expanded = true;
}

void TRefTree::Build() {
  Clear();
  kolt::TProject& prj = Prj();
  const ProjectRead read(prj);
  // In a controller-only tree aggregates are skipped. Aggregates with MasterAgr 0 come first as
  // roots, then each controller with its fields and the aggregates whose master is that
  // controller; the device loops stop at the first empty slot.
  const bool controllers = category_ == kolt::catController;
  if (!controllers) {
    for (int d = 1; d <= kolt::kMaxDevices && prj.Devices[d]; ++d) {
      kolt::TDevice* dev = prj.Devices[d];
      for (int a = 1; a <= kolt::kMaxAgrs; ++a)
        if (kolt::TAgr* agr = dev->Agrs[a]; agr && agr->MasterAgr == 0) AddAgr(nullptr, agr, dev);
    }
  }
  for (int d = 1; d <= kolt::kMaxDevices && prj.Devices[d]; ++d) {
    kolt::TDevice* dev = prj.Devices[d];
    ZUL_ASSERT(dev->BaseType == kolt::catController);
    TPickNode* node = AddObject(nullptr, dev, imgController);
    AddObjectFields(node, dev, "<Поля контроллера>");
    if (!controllers)
      for (int a = 1; a <= kolt::kMaxAgrs; ++a)
        if (kolt::TAgr* agr = dev->Agrs[a]; agr && agr->MasterAgr == dev->GlobalId) AddAgr(node, agr, dev);
    if (dev == CurrentDevice) node->Expanded = true;
  }
  SelectInitial();
}

void TRefTree::Expand(TPickNode* node) {
  // A node is filled only once, on its first expansion.
  if (!node || !node->Expandable || !node->Children.empty()) return;
  kolt::TProject& prj = Prj();
  const ProjectRead read(prj);
  if (node->Kind == PickNodeKind::Object) {
    if (TFB* fb = Resolve(node)) AddFields(node, fb);
    return;
  }
  if (node->Kind != PickNodeKind::Field) return;
  const TPickNode* blockNode = node->Parent;
  while (blockNode && blockNode->Kind != PickNodeKind::Object) blockNode = blockNode->Parent;
  TFB* fb = Resolve(blockNode);
  if (!fb) return;
  const int field = fb->FieldByName(node->Text);
  ZUL_ASSERT(field != 0);
  ValueNames names;
  {
    const IdentDisplayScope ident(true);
    names = GetRefValueNames(prj.GetDevice(fb), kolt::PackRef(fb->AgrIndex, fb->FBIndex, uint32_t(field)));
  }
  // A value without a name cannot be written as "!name".
  for (kolt::TValueName& n : names)
    if (!n.Name.empty()) AddNode(node, PickNodeKind::Item, std::move(n.Name), imgItem);
}

void TRefTree::SelectInitial() {
  kolt::TProject& prj = Prj();
  TFB* target = CurrentFB;
  uint32_t parsed = 0;
  if (CurrentDevice) {
    // InitialPath is tried as a field reference, then as a block reference; when it names nothing
    // the current block is the target.
    parsed = prj.ParseFieldRef(InitialPath, CurrentDevice);
    if (parsed == 0) parsed = prj.ParseFBRef(InitialPath, CurrentDevice);
    if (TFB* named = parsed ? CurrentDevice->GetFBByRef(parsed) : nullptr) target = named;
  }
  if (!target || target->GlobalId == 0 || prj.HighestGlobalId < target->GlobalId ||
      prj.FindFBByGlobalId(target->GlobalId) != target)
    return;
  TPickNode* node = nullptr;
  // Climbs until an object has a node: a block to its aggregate or controller, an aggregate to its
  // master or controller. The climb stops at a controller, so a target outside the tree leaves the
  // selection unchanged.
  for (TFB* obj = target; obj && !(node = NodeOf(obj->GlobalId));) {
    if (obj->BaseType == kolt::catController) break;
    if (kolt::IsAggregate(obj)) {
      const uint16_t master = static_cast<kolt::TAgr*>(obj)->MasterAgr;
      obj = master ? prj.FindFBByGlobalId(master) : prj.Devices[obj->DevIndex];
    } else {
      TFB* agr = prj.GetAgr(obj);
      obj = agr ? agr : prj.Devices[obj->DevIndex];
    }
  }
  if (!node) return;
  Expand(node);
  TPickNode* found = nullptr;
  // When the path named a field of that block, a depth-first, case-insensitive search looks for
  // its field node; otherwise the object's node is selected.
  if (const int f = kolt::RefField(parsed); f != 0 && target == CurrentDevice->GetFBByRef(parsed)) {
    const std::string name = target->FieldName(f);
    const std::function<TPickNode*(TPickNode*)> search = [&](TPickNode* n) -> TPickNode* {
      for (auto& c : n->Children) {
        if (c->Kind == PickNodeKind::Field && vante::SameText(c->Text, name)) return c.get();
        if (TPickNode* d = search(c.get())) return d;
      }
      return nullptr;
    };
    found = search(node);
  }
  Selected = found ? found : node;
  for (TPickNode* p = Selected->Parent; p; p = p->Parent) p->Expanded = true;
}

std::string TRefTree::PathOf(const TPickNode* node) {
  kolt::TProject& prj = Prj();
  const ProjectRead read(prj);
  std::string path;
  // Built from the node upward: an item resets the path to "!name", a field prepends its name,
  // groups add nothing, and the first object supplies its full name N, so field F with item V
  // gives "N.F!V".
  for (const TPickNode* n = node; n; n = n->Parent) {
    switch (n->Kind) {
      case PickNodeKind::Item: path = "!" + n->Text; break;
      case PickNodeKind::Field: path = n->Text + path; break;
      case PickNodeKind::Group: break;
      case PickNodeKind::Object: {
        TFB* fb = Resolve(n);
        // An object no longer in the project gives an empty path; the first object also sets
        // CurrentDevice when none was set.
        if (!fb) return {};
        const std::string full = prj.GetFullFBName(fb);
        if (!CurrentDevice) CurrentDevice = prj.GetDevice(fb);
        return path.empty() ? full : full + "." + path;
      }
    }
  }
  return path;
}

bool TRefTree::IsValidChoice(const TPickNode* node) {
  if (!node) return false;
  switch (node->Kind) {
    case PickNodeKind::Object: {
      // Objects count only in block choosers and only while compatible, fields and items only in
      // field choosers, groups never.
      if (!BlocksWanted()) return false;
      const ProjectRead read(Prj());
      TFB* fb = Resolve(node);
      return fb && BlockCompatible(fb);
    }
    case PickNodeKind::Field:
    case PickNodeKind::Item: return FieldsWanted();
    case PickNodeKind::Group: return false;
  }
  return false;
}

// The text is made under the lock, show runs with the lock released, and show returning false
// cancels with ref unchanged.
bool PickRefWith(kolt::TDevice* dev, uint32_t& ref, const kolt::TRefInfo& info,
                 const std::function<bool(std::string& path, const kolt::TRefInfo& info)>& show) {
  std::string text;
  {
    const kolt::ProjectLockGuard lock;
    text = dev ? dev->RefToText(ref) : std::string();
  }
  if (!show(text, info)) return false;
  // A value name after "!" is cut off, so the stored reference names only the field; a failed
  // parse still returns true with ref 0.
  if (const size_t bang = text.find('!'); bang != std::string::npos) text.erase(bang);
  const kolt::ProjectLockGuard lock;
  kolt::TProject* prj = kolt::CurrentProject();
  ZUL_ASSERT(prj != nullptr);
  if (info.Kind == 1) {
    ref = prj->ParseFBRef(text, dev);
  } else {
    ref = prj->ParseFieldRef(text, dev);
    // A chosen block where blocks are wanted too.
    if (ref == 0 && info.Kind == 14) ref = prj->ParseFBRef(text, dev);
  }
  return true;
}

}  // namespace props
