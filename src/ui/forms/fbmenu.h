// The command menu of a block (its commands as menu items, asking first where the block wants it), the
// behaviour flags form of the detail block, and splitting a text at a separator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QMenu;
class QAction;

namespace kolt {
class TFB;
}

namespace pel {
class UiServices;
}

namespace forms {

// The parts of the text between separators, an empty part too; a non-empty rest is the last part.
std::vector<std::string> SplitToStrings(const std::string& text, char separator);

// Fills the menu with the block's commands (variant 0 names, ";"-separated): item k is command k + 1,
// greyed when its enable bit is clear. Items are reused and hidden, never deleted. False (and nothing
// shown) when the block has no commands. The block is remembered by GlobalId for the click.
bool BuildFBCommandMenu(QMenu* menu, kolt::TFB* fb, pel::UiServices& ui);
// Runs command `command` (1-based) of the block of the last built menu: asks "Вы уверены?" where its
// confirm bit is set, then hands it to the remote command hook when one is set, else writes it into the
// block's command field under the project lock. Nothing when the block is gone meanwhile.
void CommandClick(pel::UiServices& ui, int command);

// The 14 behaviour flag items of the block: texts, checks and which can change (0, 2 and 3).
struct BehaviourItem {
  std::string text;
  bool checked = false;
  bool enabled = false;
};
std::vector<BehaviourItem> BehaviourItems(kolt::TFB* fb);
// Stores the checks into flag bits 0-13 of the block (the caller holds the project lock).
void StoreBehaviours(kolt::TFB* fb, const std::vector<BehaviourItem>& items);
// The form over kolt::DetailFB, modal; each check click stores and runs the designer-flag check.
void ShowBehavioursForm(pel::UiServices& ui);

}  // namespace forms
