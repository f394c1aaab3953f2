// Which window shows a block in detail: every block type may register a factory of its detail window
// (kept in the type's catalogue entry); a type without one gets the default form. Monitor blocks open
// their monitor window through a hook that the program with monitor windows fills. ShowDetail is the
// one entry point that opens a block's detail window.
#pragma once

#include <cstdint>
#include <functional>

class QDialog;
class QWidget;

namespace kolt {
class TFB;
class TDevice;
}  // namespace kolt

namespace pel {
class UiServices;
}

namespace forms {

// Creates the detail window of kolt::DetailFB in kolt::DetailDevice (both set for the call), with no
// parent. A detail form derives from TFbProps.
using DetailFormFactory = std::function<QDialog*(pel::UiServices& ui)>;

struct DetailFormClass {
  DetailFormFactory Create;
};

// Attaches the factory to the catalogue entry of the type; false when the catalogue has no such entry.
// Subtype 0 stands for every subtype without an entry of its own. Start-up only (window thread).
bool RegisterDetailForm(uint16_t baseType, uint16_t subType, uint16_t modifier, DetailFormFactory create);
// The registered class of the block's type (the exact type, then subtype 0), or null.
const DetailFormClass* FindDetailForm(const kolt::TFB* fb);

// Opens or raises the monitor window of a monitor block (registered class, block, controller) and
// answers it, or null when there is none (then the default form opens). Empty by default.
using MonitorFormHook =
    std::function<QWidget*(const DetailFormClass& cls, kolt::TFB* fb, kolt::TDevice* dev)>;
MonitorFormHook& ShowMonitorFormHook();
// Whether a window is a monitor window (shown modelessly, living on by itself). Empty: none is.
std::function<bool(const QWidget* w)>& IsMonitorWindowHook();

// The detail window being created and shown; null between calls.
QWidget* DetailForm();

// Opens the block's detail window: the registered form, the monitor window of a monitor block, or the
// default form; a modal form's result, else 2 (cancel). kolt::DetailFB and DetailDevice are restored on
// every way out. An assertion failure (no form can be made, or another detail window is being shown)
// is an information box; any other error is logged.
int ShowDetail(pel::UiServices& ui, kolt::TFB* fb);

}  // namespace forms
