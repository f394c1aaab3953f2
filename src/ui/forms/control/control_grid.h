// What the control family's grid forms share: when their rows may be added or deleted, the reference
// column that edits one reference of the block through the shared reference cells, and the grid view.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace kolt {
class TFB;
class TDevice;
struct TRefInfo;
}  // namespace kolt
namespace pel {
class TColumnData;
class TTabListGrid;
class TabListGridView;
class UiServices;
}  // namespace pel

namespace forms {

// Rows are added and deleted only in the designer while the project does not run.
bool StructuralEditsAllowed();
// Cells are edited only in the designer at the designer's level.
bool CellEditsAllowed();

// The text of a reference of fb as its detail pages show it (under the project lock).
std::string BlockRefText(kolt::TDevice* dev, kolt::TFB* fb, uint32_t ref);

// A typed reference text as the reference cells read it (a block for a block reference, else a
// field), inside the block's controller; 0 when it names nothing.
uint32_t ParseBlockRefText(kolt::TDevice* dev, kolt::TFB* fb, const kolt::TRefInfo* info,
                           const std::string& text);

// A reference column: the text, hint and typed entry of the reference that refNo(obj) gives (1-based),
// checked against the block's descriptor of it; the ellipsis calls pick(obj). A typed or picked
// reference is stored by store(obj, ref).
struct RefColumnBinding {
  pel::UiServices* ui = nullptr;
  kolt::TFB* fb = nullptr;
  kolt::TDevice* dev = nullptr;
  std::function<uint32_t(int obj)> get;
  std::function<const kolt::TRefInfo*(int obj)> info;
  std::function<void(int obj, uint32_t ref)> store;
  std::function<void(int obj)> pick;
};
void SetupRefColumn(pel::TColumnData& col, const std::string& ident, const std::string& caption, int width,
                    RefColumnBinding b);

// The grid's view inside parent, after the columns are set up.
pel::TabListGridView* MakeGridView(pel::TTabListGrid& grid, pel::UiServices& ui, QWidget* parent);

// Calls the designer's form-changed hook, when one is installed.
void AnnounceFormChanged(void* sender);

}  // namespace forms
