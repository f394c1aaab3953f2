// The rules of the execution-control window: the four link statuses of each controller's imitation and
// the worst of them, the colours of state and link cells, the texts of the execution level, and which
// control is enabled, checked and visible for the kernel's switches and the run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kolt {
class TProject;
}

namespace props {

// Link statuses: 0-5 the data-link states, 6 unknown (lower level), 7 not running.
constexpr uint8_t kLinkStatusUnknown = 6;
constexpr uint8_t kLinkStatusIdle = 7;
using LinkStatuses = std::array<uint8_t, 4>;

// What a controller's row reads for its links.
struct DeviceLinkInputs {
  bool canImit = false;
  bool hasSimulation = false;
  bool simulationActive = false;
  std::array<uint8_t, 4> linkStates{};  // the simulation object's LinkState(0..3)
};
// 7 without external imitation or without the controller's permission; 0 without a simulation
// object, while nothing runs, or while it is not active; the link's state otherwise.
LinkStatuses DeviceLinkStatuses(bool externalImitation, bool running, const DeviceLinkInputs& in);
// The worst (lowest) status over every row, starting from 5 ("Всё OK").
uint8_t WorstLinkStatus(const std::vector<LinkStatuses>& rows);
std::string LinkStatusText(uint8_t status);

// Colours (0xRRGGBB).
constexpr uint32_t kGreen = 0x008000, kYellow = 0xFFFF00, kRed = 0xFF0000, kSilver = 0xC0C0C0;
// A state cell: while running 7 green, 0, 5 and 6 yellow, the rest red; while not, 0 green, the rest yellow.
uint32_t DeviceStateColor(uint8_t state, bool running);
// A link cell: 5 and 7 green, 6 yellow, the rest red.
uint32_t LinkStatusColor(uint8_t status);
// The status label: green for 5, red otherwise.
uint32_t StatusLabelColor(uint8_t worst);

// The texts of the "Выполнение" column; level 0 reads where the controller runs now.
std::array<std::string, 4> ExecLevelTexts(bool withoutLowLevel);
// The time between scans as the window shows it.
std::string ScanIntervalText(int ms);

// What the enabling depends on.
struct ExecControlInputs {
  bool designer = false;  // ProgramKind 1
  bool running = false;   // ProjectRunning
  bool externalImitation = false;
  bool allOnSU = false;  // the program setting
  bool imitationPairing = false;
  bool pairFound = false;
  bool addressesDiffer = false;
  bool allDevicesOnSU = false;  // every controller runs on the middle level
  bool useVelta = false;
  int accessLevel = 0;
  bool anyCanImit = false;  // some controller permits imitation
  bool autoImitationHook = false;
  bool simulatorProject = false;
  bool imitModeChecked = false;
};
struct ControlState {
  bool enabled = false, checked = false, visible = true;
  bool operator==(const ControlState&) const = default;
};
struct ExecControlState {
  bool levelEditable = false;     // the "Выполнение" cells
  bool switchesEditable = false;  // the "Вкл" and "Имитация" cells (each cell asks its field too)
  ControlState imitMode, withoutLowLevel, inPrjImit, useVelta, imitIP, autoButton, start, stop;
  bool imitSheetVisible = false;
  bool linkColumnsVisible = false;
  bool operator==(const ExecControlState&) const = default;
};
ExecControlState ExecControlRules(const ExecControlInputs& in);

// The address option of the imitation inside one designer: pairing on and both projects of the pair
// running every controller on the middle level.
bool ImitAddrOptionRule(bool imitationPairing, bool pairAllOnSU);

// The kernel switch behind "Внутримашинная имитация через память (Velta)" after a click: on only when
// every controller runs on the middle level.
bool UseVeltaAfterClick(bool checked, bool allDevicesOnSU);

// What the window shows of the project, read in one hold of the project lock per tick: the
// controllers' rows, the worst link status, the time between scans and the enabling. A tick reports
// only what changed since the last one, so an idle window redraws nothing.
class TExecControlModel {
public:
  explicit TExecControlModel(kolt::TProject* prj);
  kolt::TProject* Project() const { return prj_; }

  // The window's own state that the enabling depends on.
  bool pairFound = false;
  bool addressesDiffer = false;
  bool simulatorProject = false;
  bool imitModeChecked = false;

  struct Row {
    uint8_t level = 0;  // 0-3: bit 0 only on the middle level, bit 1 only on the lower level
    uint8_t turnOff = 0, canImit = 0, state = 0;
    LinkStatuses links{};
    bool operator==(const Row&) const = default;
  };
  int RowCount() const { return int(rows_.size()); }
  const Row& RowAt(int i) const { return rows_[size_t(i)]; }
  uint8_t Worst() const { return worst_; }
  int ScanMs() const { return scanMs_; }
  const ExecControlState& Enabling() const { return enabling_; }
  bool AllDevicesOnSU() const { return allOnSU_; }

  struct TickResult {
    std::vector<int> rows;  // rows whose cells changed
    bool status = false;    // the worst status (always with no sender)
    bool time = false;      // the time between scans
    bool enabling = false;
    bool addrOption = false;  // ImitAddrOption changed: the automatic address is due anew
    bool skipped = false;     // the project is no longer the current one
  };
  // One tick: fromTimer false stands for a call with no sender (after a control's change), which
  // refreshes the link statuses and the status label whatever changed. Also keeps ImitAddrOption and,
  // with pairing off, clears the pair.
  void Tick(bool fromTimer, TickResult& out);

private:
  kolt::TProject* prj_;
  std::vector<Row> rows_;
  uint8_t worst_ = 0xFF;
  int scanMs_ = -1;
  ExecControlState enabling_;
  bool enablingKnown_ = false;
  bool allOnSU_ = false;
};

}  // namespace props
