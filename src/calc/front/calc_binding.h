// What every block that carries a calculator does with its record alike: points the parameters at
// what the block's references name, tells whether the record goes with the online data, refuses code
// of another result kind, runs the code with a raising program reported for the block, stores the
// record behind its size word and lists the lower level's procedures its code calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolt {
class TDevice;
class TFB;
class TQVStream;
}  // namespace kolt

namespace calc {

class TCalc;

// Parameter r (1 to ParamCount) points at what reference r names in `dev` (nothing without a device
// or a reference), parameter 0 at `result`. A reference that raises leaves parameter 0 and the later
// ones as they were. The caller links the code after.
void BindCalcParams(TCalc& calc, kolt::TDevice* dev, const std::vector<uint32_t>& refs, void* result);

// The record travels with the owner's online data: compiled online, and within its controller's limit.
bool CalcFitsOnline(const TCalc& calc, kolt::TFB& owner);

// Code of a result kind other than `allowed` would write a result the owner has no field for: it is
// dropped, and "Неверный режим калькулятора: N" reported under `where`. A calculator off passes.
void CheckCalcMode(TCalc& calc, int allowed, kolt::TFB& owner, const std::string& where);

// Runs the code once. A program that raises (Execute has switched it off) is reported for `owner` as
// "<where>. Калькулятор отключен до перекомпиляции."; answers whether it ran through.
bool ExecuteCalc(TCalc& calc, kolt::TFB& owner, const std::string& where);

// The size word, then the record. Loading does not skip by the word (a lower-level image's is one
// short): a zero word leaves the record without compiled code.
void LoadCalcExtra(TCalc& calc, kolt::TQVStream& s, uint32_t streamFlags);
void SaveCalcExtra(TCalc& calc, kolt::TQVStream& s, uint32_t streamFlags);

// The lower level's procedures the 16-bit code calls, one define each.
void AddProcNameLines(const TCalc& calc, std::vector<std::string>& defines);

}  // namespace calc
