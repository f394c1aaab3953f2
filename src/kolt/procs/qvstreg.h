// The descriptors of the calculator's built-in procedures: one per callable name, with its parameters,
// the levels it exists on and its procedure number; and the checks of actual parameters against them.
//
// A parameter is described by a TRefInfo: Kind is the reference kind the argument must have (entry 0:
// the result, 0 none, 1 block, 6, 9, 11, 12), Name and Comment, ReqCategory/ReqType a block filter, and
// ReqKind serves as the passing mode (0 ordinary, 1 by value for kinds 6, 9, 11, 12, 4 a real by value
// for procedures of the middle level only).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kolt/procs/qvstproc.h"

namespace kolt {

class TFB;
class TDevice;
struct TRefInfo;

struct TSTProcDesc {
  std::string Targets;  // middle-level module, "/", lower-level modules
  uint8_t ProcNumber = 0;
  // [0] the procedure itself, [1..n] its parameters; the caller's constants, never copied.
  std::vector<const TRefInfo*> Params;
  // A procedure of a block ('-'): the block that implements it; its parameters are the block's fields.
  char Form = 0;
  TFB* Owner = nullptr;
};

// Hooks the calculator's library unit installs.
struct STRegHooks {
  // Asked when no registered descriptor has the name (the block the name is written in, or nil).
  std::function<const TSTProcDesc*(std::string_view name, TFB* fb)> FindFallback;
  // Adds further lines to ListSTProcs.
  std::function<void(std::vector<std::pair<std::string, const TSTProcDesc*>>& lines)> ListExtension;
  // The calling convention's own check of a registration; raises to refuse it. Installed before any
  // routine registers; runs after the registry's own checks.
  std::function<void(const TSTProcDesc& desc)> ConventionCheck;
};
STRegHooks& STHooks();

// Refusals are assertion failures (start-up stops).
void RegisterSTFunction(TSTProcExec proc, const std::string& targets,
                        std::initializer_list<const TRefInfo*> params);
void RegisterSTFunction(TSTProcExec proc, const std::string& targets,
                        const std::vector<const TRefInfo*>& params);
// A descriptor without parameters for a number the compiler uses itself.
void RegisterSTProcName(int number, const std::string& targets);

const TSTProcDesc* FindSTProcByName(std::string_view name, TFB* fb);
const TSTProcDesc* FindSTProcByIndex(int number);
// Lines "name TAB comment" with their descriptors, then the extension's lines.
void ListSTProcs(std::vector<std::pair<std::string, const TSTProcDesc*>>& lines);
// True when the procedure exists on the lower level.
bool STTargetsOnLowerLevel(const std::string& targets);

// The controller whose project is being checked or compiled, per thread.
TDevice* CurrentDevice();
void SetCurrentDevice(TDevice* dev);
class CurrentDeviceScope {
public:
  explicit CurrentDeviceScope(TDevice* dev) : saved_(CurrentDevice()) { SetCurrentDevice(dev); }
  ~CurrentDeviceScope() { SetCurrentDevice(saved_); }
  CurrentDeviceScope(const CurrentDeviceScope&) = delete;
  CurrentDeviceScope& operator=(const CurrentDeviceScope&) = delete;

private:
  TDevice* saved_;
};

// Parameter checks never raise: false and a message when the argument does not fit.
bool CheckSTParam(uint32_t ref, const TRefInfo& param, std::string& message);
bool CheckSTFBParam(uint32_t ref, std::string& message, const std::string& expected, uint16_t cls,
                    uint16_t type);
bool CheckSTParamByHook(uint32_t ref, const TRefInfo& param, std::string& message);

// Drops every descriptor (tests only).
void ResetSTRegistryForTests();

}  // namespace kolt
