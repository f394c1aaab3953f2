// The blend bridge: the one caller of the "blend_mixing" library. It packs the basins' records into
// the call buffer, calls the entry of the calculation type, copies the results back and can write a
// text log of each calculation.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "blocks/plant/blend/blend_libraries.h"
#include "blocks/plant/blend/silo_record.h"

namespace kolt {
class TFB;
}

namespace blocks {

class TSiloInfo {
public:
  kolt::TFB* SiloBlock = nullptr;  // not owned; nil for the result
  TSiloRecord SiloRec;
  float DeadVolume = 0;  // kept beside the record, never passed to the library
};

// Calculation types.
enum : uint8_t { kCalcNone = 0, kCalcMix = 1, kCalcOptimal = 2, kCalcFlow = 3, kCalcFurnace = 4 };

class TCalcParam {
public:
  uint8_t CalcType = kCalcNone;
  TSiloInfo ResultInfo;
  const float* TechCard = nullptr;  // 20 singles, or nil
  kolt::TFB* HeadSilo = nullptr;

  void Clear();  // empties the list, drops the tech card and the head basin
  int Count() const { return int(infos_.size()); }
  void SetCount(int n);
  TSiloInfo& Items(int i) { return *infos_.at(size_t(i)); }
  TSiloInfo& Add();

private:
  std::vector<std::unique_ptr<TSiloInfo>> infos_;
};

// Result codes of the bridge besides the library's own.
enum : uint8_t { kBridgeNoLibrary = 100, kBridgeBadType = 101, kBridgeRaised = 105 };

constexpr int kCallBufferRecords = 26;

class TBlendCalc {
public:
  bool IsAvailable();
  bool LoadLibrary();
  void UnloadLibrary();
  // The calculation; more argument records than the buffer holds beside the result raise
  // vante::ERangeError before the library is called.
  uint8_t Calculate(TCalcParam& params, bool writeLog);

private:
  std::array<uint8_t, kCallBufferRecords * kSiloRecordSize> buffer_{};
  const BlendMixingTable* library_ = nullptr;
  BlendEntry entries_[4] = {};
  bool available_ = false;
};

TBlendCalc& GetBlendCalc();

// The folder under which the logs' folder "CalcLogs" lies: the program's folder unless replaced (an
// empty function restores it).
void SetCalcLogBaseFolder(std::function<std::string()> folder);
std::string CalcLogFolder();

// The log's text in UTF-8 lines, built by the bridge (exposed for the writer and its tests).
std::string CalcTypeName(uint8_t type);

}  // namespace blocks
