// TFBDisp7188 (10.1), the dispatcher of the remote input/output modules on a serial line: it exchanges
// its points' channel values with the modules by their ASCII command set, through the port block of
// its first reference. All its work is in the pre-serve step, once per scan, without waiting: at most
// one command goes out per step and one is in flight at any time; the reply is collected across steps.
//
// A point (9.1-9.4) stands for one function group of one module; its UnitType is a row of the module
// table, its UnitNo the module's address (with Main8000 the slot, carried to the port in its Speed).
// Replies are outside input: at most 64 bytes, and every character is checked before a channel changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kolt/io/qvfbio.h"
#include "kolt/time/qvtimer.h"

namespace kolt {
class TFBPort;
}

namespace blocks {

constexpr uint16_t kDisp7188Sub = 1;
constexpr int kDconCommandMax = 64;  // characters of a command before its checksum and CR
constexpr int kDconReplyMax = 64;    // bytes of a reply, CR included

// A row of the module table; the row number is a point's UnitType (1-62).
struct T7000Rec {
  const char* Name;
  uint8_t Kind;      // the point subtype the row serves (1-4)
  uint8_t Channels;  //
  uint8_t Command;   // command kind (discrete and analogue-input rows)
  uint8_t Class;     // output class (analogue-output rows); 8 for two discrete-input rows
};
constexpr int k7000Rows = 62;
const T7000Rec* Module7000(int row);  // nil outside 1-62

// Analogue-output formats (a point's Prop1, 0-11) and analogue-input formats (0-5).
struct TOutFmtRec {
  const char* Name;
  bool Unsigned;
  uint8_t Classes;  // bit n: applies to output class n
};
struct TInFmtRec {
  const char* Name;
  int32_t Min, Max;
  bool Unsigned;
};
constexpr int kOutFormats = 12, kInFormats = 6;
const TOutFmtRec* OutFormat(int format);  // nil outside the table
const TInFmtRec* InFormat(int format);
// Subchannels of an output class (0 when it has none).
int OutClassSubchannels(int cls);

// The value text of an analogue output in one of the formats 0-10 (without the command's head); false
// for a format outside them. At most 8 characters and the terminating zero.
bool FormatOutputValue(int format, uint16_t value, char* out);
// An engineering-unit reply (">+01.234-00.500...") into values; with rounding the values are divided
// by 10, half away from zero. False on a malformed value or more than max values.
bool ParseEngineeringValues(const char* text, int len, bool divideBy10, int32_t* values, int max, int& count);

class TFBDisp7188 : public kolt::TFBIODisp {
public:
  TFBDisp7188(uint8_t agr, uint16_t pos);
  ~TFBDisp7188() override;

  int16_t AveReady = 0;         // 14
  int16_t AveWait = 0;          // 15, milliseconds
  uint8_t UseCheckSum = 0;      // 16
  int32_t HostOKPause = 200;    // 17
  uint8_t Main8000 = 0;         // 18
  uint8_t IsAnotherMaster = 0;  // 19
  uint32_t SendDebugStr = 0;    // 20, string handle
  uint32_t RecvDebugStr = 0;    // 21, string handle
  uint16_t DebugTimeout = 20;   // 22
  int32_t DebugParam = 0;       // 23

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  // Field 20 from the window thread: the debug command goes out at once while the project stands,
  // under the project lock; while it runs, the next prepared command is the debug command.
  void UnpackCommand(int i) override;
  void ForwardCommand(int i) override;
  int RefCount() override { return 2; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Initialize() override;
  void PreServe() override;
  void CheckSettings(std::string& text) override;

  int AddBoard(kolt::TFBIOBoard* board) override;
  int DispatcherPort() override;
  void FillTypeList(kolt::TChoiceList& list, kolt::TFBIOBoard* board) override;
  void FillProp1List(std::string& caption, int32_t& def, kolt::TFBIOBoard* board,
                     kolt::TChoiceList& list) override;
  void FillProp2List(std::string& caption, int32_t& def, kolt::TFBIOBoard* board,
                     kolt::TChoiceList& list) override;
  void InitBoard(kolt::TFBIOBoard* board) override;
  int BoardChannels(kolt::TFBIOBoard* board) override;
  bool HasTimings() override { return true; }
  bool HasPollPause(kolt::TFBIOBoard*) override { return true; }
  bool HasUnitNumbers(kolt::TFBIOBoard*) override { return true; }
  bool HasSpeed() override { return true; }
  void BoardStateChanged(kolt::TFBIOBoard* board, uint8_t state) override;

  // A point's settings are ones the command builders can serve (row of its kind, properties, format).
  static bool PointConfigured(const kolt::TFBIOBoard* board);

  // --- the exchange's parts, for tests and the benchmark ---
  kolt::TFBPort* Port() const { return port_; }
  std::string_view Command() const { return {cmd_, size_t(cmdLen_)}; }
  uint8_t ExpectedReply() const { return expKind_; }
  uint8_t NextReply() const { return nextKind_; }
  kolt::TFBIOBoard* Receiving() const { return recv_; }
  int ReadyCount() const { return readyCount_; }
  // The point chosen by the urgency rule (nil when every point awaits a reply).
  kolt::TFBIOBoard* ChooseNextBoard();
  // The command for the current point (or a pending debug command, or a host OK).
  void PrepareCommand();
  // The reply bytes as if read from the port, then processed for the receiving point; answers
  // whether the reply was complete.
  bool TakeReply(const uint8_t* bytes, int len);
  // Makes the point the one awaiting a reply of the kind (the state of a sent command).
  void AwaitReply(kolt::TFBIOBoard* board, uint8_t kind);

private:
  enum class Reply { Incomplete, Complete, Overflow };
  struct PointExch {
    kolt::TTickTimer LastExchange = 0;
  };

  void FirstStep();
  void UpdateBoardStates();
  void BuildResetCommand();
  void SendHostOK();
  void BuildDataCommand(kolt::TFBIOBoard* p);
  void BuildOutputCommand(kolt::TFBIOBoard* p);
  void AppendText(const char* s);
  void AppendAddress(uint8_t unit);
  void AppendChecksum();
  void SendCommand();
  void ArmReceive();
  Reply ReceiveReply();
  Reply Scan(int from);
  void CompleteReply(uint8_t kind);
  void ProcessReply(kolt::TFBIOBoard* p, uint8_t kind);
  void ProcessResetReply(kolt::TFBIOBoard* p);
  void ParseDataReply(kolt::TFBIOBoard* p, uint8_t kind);
  void ReplyFailed(kolt::TFBIOBoard* p, uint8_t kind);
  void ResetModuleBoards(uint8_t unit);
  void MarkModuleExchanged(const kolt::TFBIOBoard* p);
  void MarkPortExchanged();
  void SendDebugNow();
  void Misconfigured(kolt::TFBIOBoard* p);
  bool RunsBelow() const;
  kolt::TTickTimer& LastExchange(size_t i);
  kolt::TTickTimer LastExchangeOf(const kolt::TFBIOBoard* p);

  kolt::TFBPort* port_ = nullptr;
  const uint8_t* cond_ = nullptr;
  kolt::TFBIOBoard* cur_ = nullptr;
  kolt::TFBIOBoard* recv_ = nullptr;
  char cmd_[kDconCommandMax + 4] = {};
  int cmdLen_ = 0;
  bool debugCmd_ = false;  // the prepared command is a debug command
  uint8_t reply_[kDconReplyMax] = {};
  int replyFill_ = 0;
  int replyLen_ = -1;  // characters before the CR once complete
  uint8_t nextKind_ = 0, expKind_ = 0;
  bool prepare_ = true, notSent_ = false, hostOKSent_ = false, releaseOutputs_ = false, firstStep_ = true;
  kolt::TTickTimer lastSend_ = 0, pointCheck_ = 0, startup_ = 0;
  int64_t budget_ = 0;
  size_t pos_ = 0;
  int readyCount_ = 0;
  int64_t accWait_ = 0, accReady_ = 0;
  bool waitStarted_ = false;
  std::vector<PointExch> exch_;
  std::vector<const kolt::TFBIOBoard*> logged_;  // misconfigured points already logged
};

}  // namespace blocks
