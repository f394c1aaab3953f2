// Stand-ins the routine libraries' tests need, registered once per process: a ULU and a pulse generator
// (the fields the ULU routines use: command 1, directive 3, state flag 8, switching flag 9, mode 12, and
// three references with trust modes), a regulating valve (1.17) with a command field, and a group-mode
// block (5.6) whose references are its members, each with its needed state, and whose field 12 says
// every member is on. Block groups as the routines' filters name them: 2 ULUs, 18 ULUs and pulse
// generators, 10 ports and lower-to-middle links.
#pragma once

#include <cstdint>
#include <vector>

#include "kolt/block/fb.h"

namespace calc::testing {

class TMechanismStandIn : public kolt::TFB {
public:
  static constexpr uint16_t kUluSub = 210, kPulseSub = 211, kValveSub = 17;
  enum Field : int { fCmd = 1, fADir = 3, fSSF = 8, fGS = 9, fMode = 12, kFieldCount = 12 };
  TMechanismStandIn(uint8_t agr, uint16_t pos, uint16_t sub);
  int32_t Cmd = 0;
  int32_t Other[7] = {};
  uint8_t ADir = 0, SSF = 0, GS = 0, Mode = 0;
  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  kolt::TFieldInfoFull* CommandFieldInfo() override { return FieldInfoByIndex(fCmd); }
  int RefCount() override { return 3; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void InitRefsPtr(kolt::TDevice*) override { ++Resolved; }
  int Resolved = 0;
};

template <uint16_t Sub>
class TMechanismOf : public TMechanismStandIn {
public:
  TMechanismOf(uint8_t agr, uint16_t pos) : TMechanismStandIn(agr, pos, Sub) {}
};

// 5.6: OnState is field 12; its references are the members, Needed[k] the needed state of member k+1.
class TGroupModeStandIn : public kolt::TFB {
public:
  static constexpr uint16_t kSub = 6;
  TGroupModeStandIn(uint8_t agr, uint16_t pos);
  uint8_t States[13] = {};  // fields 1-13, Booleans
  std::vector<bool> Needed;
  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  int RefCount() override { return int(Refs.size()); }
  void SetRefCount(int n) override { Refs.resize(size_t(n), 0); }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void InitRefsPtr(kolt::TDevice*) override {}
};

void RegisterRoutineTestTypes();

}  // namespace calc::testing
