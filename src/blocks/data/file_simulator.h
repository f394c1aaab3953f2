// The file-driven simulator (14.29): plays a text file of timed values into fields of other blocks while
// the project runs. The header names one target field per column; each later line carries a time of
// day since the block's first step (or STOP, or TIMESCALE=<factor>) and one value per column: empty
// leaves the target alone, REL and ABS switch the column to adding and back, anything else is a value
// (a name of the field's named values, a number, a text). One line is applied per step once its time
// has come.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kolt/block/fb.h"
#include "kolt/block/field_value_names.h"
#include "kolt/time/qvtimer.h"

namespace blocks {

constexpr uint16_t kSimulatorSub = 29;

class TFBSimulator : public kolt::TFB {
public:
  enum Field : int { fFileName = 1, fDelimeter, kFieldCount = fDelimeter };
  TFBSimulator(uint8_t agr, uint16_t pos);
  ~TFBSimulator() override;

  uint32_t FileName = 0;  // string handle, Windows-1251
  uint8_t Delimeter = 0;  // vante's separator kinds

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  std::string FieldValueText(int i, const void* value) override;
  void InitRefsPtr(kolt::TDevice*) override {}
  // A new run plays the file from its start.
  void Initialize() override;
  void Serve() override;
  void CheckSettings(std::string& text) override;

  // The file's path as the block reads it (UTF-8).
  std::string FilePath() const;

private:
  struct Column {
    std::string Name;  // as the header writes it (UTF-8)
    uint8_t Type = 0;
    void* Value = nullptr;
    bool Relative = false;
    std::vector<kolt::TValueName> Names;
  };
  struct Line {
    int Number = 0;    // in the file, from 1
    std::string Text;  // Windows-1251
  };

  void Report(const std::string& text);
  // Reads the file and resolves the header's columns; false when there is nothing to play.
  bool Load();
  // Reads the next data line: its time (or command) now, its values when applied. False at the end.
  bool ReadLine();
  void ApplyLine();
  void ApplyValue(Column& c, const std::string& text);
  char Separator() const;

  std::string rawText_;  // the file's bytes, kept while checking
  std::vector<Line> lines_;
  size_t next_ = 0;  // index of the next line to read
  const Line* current_ = nullptr;
  size_t valuesPos_ = 0;  // 1-based position of the current line's first value
  kolt::TTickTimer timer_ = 0;
  int64_t lineTicks_ = 0;
  std::vector<Column> columns_;
  bool stop_ = false;
  bool currentStops_ = false;
  bool started_ = false;
  std::vector<std::string>* messages_ = nullptr;
};

}  // namespace blocks
