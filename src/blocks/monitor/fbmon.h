// TFBMon, the base of the monitor blocks (category 11): it watches fields of other blocks through its
// references and, once per pass, turns every value that changed into a line "name=value" for its log
// file and its display operation. TFBGUIMon adds the window that the window-bound monitors show their
// lines in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blocks/monitor/monitor_log.h"
#include "blocks/monitor/monitor_window.h"
#include "kolt/block/fb.h"
#include "kolt/time/qvtimer.h"

namespace blocks {

constexpr int kMaxMonitorRefs = 255;
constexpr size_t kMonitorNameChars = 30;

// What a monitor knows of one watched field.
struct TWatchRec {
  void* Value = nullptr;  // the watched field's value; nil when the reference does not resolve
  uint8_t Size = 0;       // bytes of the value; a string counts as its 4-byte handle
  uint8_t DataType = 0;
  std::string Name;    // UTF-8, at most 30 characters
  uint32_t Bytes = 0;  // the remembered value of a non-string field
  std::string Text;    // the remembered text of a string field (CP1251)
  bool Remembered = false;
  kolt::TFB* Block = nullptr;
  uint8_t Field = 0;
  uint8_t AccessKind = 0;
};

class TFBMon : public kolt::TFB {
public:
  TFBMon(uint8_t agr, uint16_t pos);
  ~TFBMon() override;

  int32_t Period = 0;            // 1: ticks between passes, 0 = every scan
  uint8_t ShowTime = 1;          // 2
  uint32_t LogFileName = 0;      // 3: string handle (CP1251)
  uint8_t ExecBetweenScans = 0;  // 4
  uint8_t ShowAllAtStart = 1;    // 5
  uint8_t ShowAllNow = 0;        // 6

  std::vector<TWatchRec> Watch;  // one per reference
  bool Started = false;
  kolt::TTickTimer StartTicks = 0;  // started at the first pass
  kolt::TTickTimer LastShowTicks = 0;
  bool TimeLinePending = false;
  bool TimeLineWritten = false;  // in the present pass

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void UnpackCommand(int) override {}
  int RefCount() override { return int(Refs.size()); }
  int GetNRefs() override { return int(Refs.size()); }
  void SetNRefs(int n) override { SetRefCount(n); }
  void Initialize() override;
  void PreServe() override;
  void Serve() override;
  bool HasExtra() override { return true; }
  void LoadExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void SaveExtra(kolt::TQVStream& s, uint32_t streamFlags) override;
  void CheckSettings(std::string& text) override;
  void AddTargetDefines(std::vector<std::string>& defines) override;
  void SetRefCount(int n) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;

  // Family operations.
  virtual void DoServe();                                                           // 54
  virtual void ShowLine(int n, const std::string& name, const std::string& value);  // 55
  virtual void ShowChange(int n);                                                   // 56

  // The value text ShowChange builds for watch record n (1-based).
  std::string ValueText(int n);
  bool LogOpen() const { return log_.IsOpen(); }
  // The log name of the field, UTF-8.
  std::string LogName() const;
  // The log name resolved under the project's monitor-log folder; "" when refused.
  std::string ExpandedLogName() const;

protected:
  // The own fields the type exposes: 6 for the plain and list monitors, 4 for the table and archive.
  uint8_t exposedFields_ = 6;
  void Restart();
  void ClearRemembered();
  // Emits one line to the log and to ShowLine.
  void EmitLine(int n, const std::string& name, const std::string& value);
  // Shows the error of a log step; answers whether the step succeeded.
  bool CheckFileStep(int code, const char* operation);
  // Closes the log, reporting a failure ("Close"); Done of every monitor type calls it.
  void CloseLog();

private:
  void OpenLog();
  void ResolveWatch(int i, kolt::TDevice* dev);
  TMonitorLogFile log_;
};

// The base of the window-bound monitors.
class TFBGUIMon : public TFBMon {
public:
  TFBGUIMon(uint8_t agr, uint16_t pos);
  ~TFBGUIMon() override;

  TMonitorHandle Window = 0;
  kolt::TDevice* Controller = nullptr;  // the controller that resolved the references

  void InitRefsPtr(kolt::TDevice* dev) override;

  virtual void RefChanged(int) {}   // 57
  virtual void RefInserted(int) {}  // 58
  virtual void RefDeleted(int) {}   // 59

  // Creates the window in the designer when the block has none.
  void EnsureWindow(MonitorWindowKind kind);
  void FreeWindow();
};

}  // namespace blocks
