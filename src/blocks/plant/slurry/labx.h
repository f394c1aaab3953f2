// TFBLabX: reads the text reports a laboratory spectrometer prints on a serial line, takes out the
// sample, the calibration and the oxide contents, puts the contents into a vector of singles whose
// element names are the oxide names, raises OnAnalysArrived for one scan per report and writes a short
// summary to a log port. Model 0 reads the multi-line "Lab3500" report, model 1 the one-line
// comma-separated "ARL" record.
#pragma once

#include <cstdint>
#include <string>

#include "kolt/block/fb.h"
#include "kolt/time/qvtimer.h"

namespace kolt {
class TFBPort;
class TFBPrimVect;
}  // namespace kolt

namespace blocks {

constexpr uint16_t kLabXBase = 14, kLabXSub = 2;

class TFBLabX : public kolt::TFB {
public:
  static constexpr int kLineCap = 2048;
  static constexpr uint32_t kIdleTicks = 60000;  // ten minutes without a line reset the report parser

  TFBLabX(uint8_t agr, uint16_t pos);
  ~TFBLabX() override;

  uint8_t Model = 0;            // 1: 0 "Lab3500", 1 "ARL"
  uint8_t Status = 0;           // 2: report parser state
  uint8_t OnAnalysArrived = 0;  // 3
  int32_t Index = 0;            // 4: 1-based position of Sample in Samples, 0 when absent
  uint32_t Sample = 0;          // 5, string handle
  uint32_t Calibr = 0;          // 6, string handle
  uint8_t Simulate = 0;         // 7
  uint16_t RecvPause = 0;       // 8: ticks of silence that end a line, 0 never

  // Stores a simulated analysis of the sample (random contents); written on the next scan.
  void SimulateAnalysis(const std::string& sample);

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return 5; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Initialize() override;
  void Serve() override;
  std::string FieldValueText(int i, const void* value) override;

  // One parsed line, as the serial reader hands it over (for the model's parser).
  void ParseLine(const std::string& line);

private:
  bool ReadLine(std::string& line);
  void ClearResults(bool withData = true);
  void FindIndex();
  void WriteReport();
  void StoreOxide(const std::string& name, const std::string& value);
  void ParseLab3500(const std::string& line);
  void ParseArl(const std::string& line);
  void Log(const std::string& text);
  void RandomData();

  kolt::TFBPort* labx_ = nullptr;
  kolt::TFBPort* log_ = nullptr;
  kolt::TFBPort* copy_ = nullptr;
  kolt::TFBPrimVect* samples_ = nullptr;
  kolt::TFBPrimVect* data_ = nullptr;

  std::string buf_;  // the line being assembled, at most kLineCap bytes
  bool truncated_ = false;
  uint32_t controls_ = 0;  // bit n: control byte n seen since the last printable byte
  bool pending_ = false;   // a report waits to be written
  bool waiting_ = true;
  kolt::TTickTimer idle_ = 0, charTimer_ = 0;
};

}  // namespace blocks
