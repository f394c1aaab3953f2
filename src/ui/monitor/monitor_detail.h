// The detail window of the monitor blocks: every monitor type (category 11) opens in the table window,
// where its reference list is edited. The one function the block-detail registry calls for them.
#pragma once

namespace kolt {
class TFB;
}

namespace monitorui {

// Shows the table window of a monitor block (making it when needed); false for a block that is not a
// window-bound monitor or has no controller.
bool ShowMonitorDetail(kolt::TFB* fb);

// Fills the block-detail registry's monitor hooks, so that a monitor block opens its table window
// instead of the default form. Start-up only (window thread).
void RegisterMonitorDetailForms();

}  // namespace monitorui
