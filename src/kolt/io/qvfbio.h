// Input/output boards and dispatchers: a board (category 9) is one module with its channels, a
// dispatcher (category 10) serves a set of boards over some bus. A board names its dispatcher through
// reference 1; the dispatcher keeps the list of its boards and counts how many of them are in each
// alarm state. The concrete dispatchers do the exchange; these bases hold what they share.
//
// Channel k (1 to Channels) is field 256 - k, above the board's own fields. Channel fields have no
// descriptor: their name, type and address come from the board operations. The channel count and the
// shift of channel numbers travel together as the board's "reference count" word (GetNRefs).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kolt/block/fb.h"
#include "kolt/time/qvtimer.h"

namespace kolt {

class TFBIODisp;

// One entry of a choice list of a board's property field.
struct TChoice {
  int32_t Value = 0;
  std::string Text;
};
using TChoiceList = std::vector<TChoice>;

constexpr int kIOBoardFields = 26;
constexpr int kIODispFields = 13;
// The exchange state in which a command awaits its reply.
constexpr uint8_t kExchAwaitingReply = 3;

// The channel number of channel field n and, by the same rule, the field of channel n; 0 is a range
// error.
uint8_t ChannelOfField(int n);
// Channel fields a block holds at the top of its field numbers (a board's channel count; 0 for other
// blocks): nothing else may take them.
int ChannelFieldCount(const TFB* fb);

class TFBIOBoard : public TFB {
public:
  TFBIOBoard(uint8_t agr, uint16_t pos);
  // Leaves the dispatcher's list; never raises.
  ~TFBIOBoard() override;

  uint8_t UnitType = 0;         // 1
  uint8_t UnitNo = 0;           // 2
  uint16_t Prop1 = 0;           // 3
  uint16_t Prop2 = 0;           // 4
  int32_t Speed = 0;            // 5
  uint8_t Channels = 0;         // 6
  int32_t MinNoServe = 1;       // 7
  int32_t MaxNoServe = 100;     // 8
  int32_t MaxTimeout = 5;       // 9
  int32_t WathcDogTime = 1000;  // 10
  int32_t MaxWatchDog = 2500;   // 11
  uint8_t Al_NoServ = 0;        // 12
  uint8_t Al_TimeOut = 0;       // 13
  uint8_t Al_WatchDog = 0;      // 14
  uint8_t Al_Error = 0;         // 15
  uint8_t Al_Checksum = 0;      // 16
  uint8_t Al_NoData = 0;        // 17
  uint8_t AL_SlowServ = 0;      // 18
  uint16_t SeqErrors = 0;       // 19
  uint16_t NNoServ = 0;         // 20
  uint16_t NTimeOut = 0;        // 21
  uint16_t NWatchDog = 0;       // 22
  uint16_t NError = 0;          // 23
  uint16_t NChecksum = 0;       // 24
  uint8_t FstChanNum = 0;       // 25
  uint32_t ChanNames = 0;       // 26, string handle: names separated by ","

  // Hidden members.
  uint8_t ExchState = 0;  // its values belong to the concrete dispatcher
  TTickTimer StateTimer = 0;
  TFBIODisp* Dispatcher = nullptr;
  std::string Prefix;  // of the default channel names
  bool TimedOut = false;
  // New data came in this scan; the input boards show it as their field 30.
  uint8_t DataArrived = 0;

  void* FieldByIndex(int i) override;
  TFieldInfoFull* FieldInfoByIndex(int i) override;
  int FieldType(int i) override;
  std::string FieldName(int i) override;
  int FieldByName(std::string_view name) override;
  std::string FieldValueText(int i, const void* value) override;
  uint8_t FieldStatus(int i) override;
  int RefCount() override { return 1; }
  TRefInfo* RefInfoByIndex(int r) override;
  void UnpackCommand(int) override {}
  void InitRefsPtr(TDevice* dev) override;
  void Initialize() override;
  int GetNRefs() override { return Channels + 256 * FstChanNum; }
  // Channel count in the low byte, FstChanNum in the high byte. A count that would reach the board's
  // fields (above 255 - NFields) is an assertion failure.
  void SetNRefs(int n) override;
  void CheckSettings(std::string& text) override;
  void SetFieldValue(int i, const void* value) override;
  void LoadTypeData(TQVStream& s, uint32_t streamFlags) override;
  void SaveTypeData(TQVStream& s, uint32_t streamFlags) override;

  // --- board operations, slot order 54-58 ---
  virtual std::string ChannelName(int k);  // UTF-8
  virtual void* ChannelAddress(int k) = 0;
  virtual uint8_t ChannelType(int k) = 0;
  // Outputs: the channels differ from the image last handed over; inputs: new data came in.
  virtual bool ImageChanged() = 0;
  virtual void CommitImage() = 0;

  // --- procedures the dispatchers call ---
  // Tells the dispatcher, then sets the exchange state and restarts the state timer.
  void SetState(uint8_t state);
  // In state 3 only: true (and the timed-out mark set) once more than MaxTimeout ticks have passed.
  bool CheckTimeout();
  void SetTimeoutAlarm(bool on);
  void SetChecksumAlarm(bool on);
  void SetErrorAlarm(bool on);
  void RaiseNoServeAlarm();
  void RaiseWatchDogAlarm();
  void ClearNoServeAlarm();
  void ClearWatchDogAndError();
  // The channel count from the dispatcher; without one Prop1, Prop2 and the count become 0.
  void UpdateChannels();
  // Clears the seven alarms, the timed-out mark, SeqErrors and the five counters (the dispatcher's
  // counts are its own to clear).
  void ClearAlarms();

  bool IsChannelField(int i) const { return i > NFields && i <= 255 && i >= 256 - Channels; }
  // The names given in ChanNames, one per channel (UTF-8; empty where none is given).
  const std::vector<std::string>& ChannelNameList();
  // The dispatcher's choice list of field 1, 3 or 4 (empty without a dispatcher).
  TChoiceList ChoiceList(int field);

protected:
  // The board type's part of the type data: a marker word and its values.
  virtual void SaveBoardTypeData(TQVStream&) {}
  virtual void LoadBoardTypeData(TQVStream&) {}
  // Resizes the per-channel arrays to count channels; those beyond it are cleared.
  virtual void ResizeChannels(int count) = 0;
  void DetachFromDispatcher();

private:
  void SetAlarm(uint8_t& alarm, uint16_t& counter, uint8_t TFBIODisp::*count, uint16_t TFBIODisp::*total,
                bool on);
  std::vector<std::string> names_;
  std::string namesSource_;  // the ChanNames bytes names_ was split from
};

class TFBIODisp : public TFB {
public:
  TFBIODisp(uint8_t agr, uint16_t pos);
  // Detaches every board; never raises.
  ~TFBIODisp() override;

  uint8_t NoServs = 0;    // 1
  uint8_t TimeOuts = 0;   // 2
  uint8_t WatchDogs = 0;  // 3
  uint8_t Errors = 0;     // 4
  uint8_t Checksums = 0;  // 5
  uint8_t NoDatas = 0;    // 6
  uint8_t SlowServs = 0;  // 7
  // 8, Started: the block's OK flag (Ready)
  uint16_t NNoServ = 0;    // 9
  uint16_t NTimeOut = 0;   // 10
  uint16_t NWatchDog = 0;  // 11
  uint16_t NError = 0;     // 12
  uint16_t NChecksum = 0;  // 13

  std::vector<TFBIOBoard*> Boards;  // not owned
  TDevice* Device = nullptr;        // the controller, from InitRefsPtr

  void* FieldByIndex(int i) override;
  TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(TDevice* dev) override { Device = dev; }
  void Initialize() override;
  uint8_t FieldStatus(int i) override;

  // --- dispatcher operations, slot order 54-67 ---
  virtual int AddBoard(TFBIOBoard* board);
  virtual int DispatcherPort() { return 0; }
  virtual int DispatcherKind() { return SubType; }
  virtual void FillTypeList(TChoiceList& list, TFBIOBoard* board);
  virtual void FillProp1List(std::string& caption, int32_t& def, TFBIOBoard* board, TChoiceList& list);
  virtual void FillProp2List(std::string& caption, int32_t& def, TFBIOBoard* board, TChoiceList& list);
  virtual void InitBoard(TFBIOBoard*) {}
  virtual int BoardChannels(TFBIOBoard* board) = 0;
  virtual bool HasTimings() { return false; }
  virtual bool HasPollPause(TFBIOBoard*) { return false; }
  virtual bool HasUnitNumbers(TFBIOBoard* board) = 0;
  virtual bool HasSpeed() { return false; }
  virtual std::string ChannelName(TFBIOBoard* board, int k);
  virtual void BoardStateChanged(TFBIOBoard*, uint8_t) {}

  // Asserts that the board is in the list; closes up the list and clears the board's dispatcher.
  void RemoveBoard(TFBIOBoard* board);
  // Every count and total 0.
  void ClearCounters();
};

}  // namespace kolt
