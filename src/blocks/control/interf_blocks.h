// The operator-interface blocks on TInterf: a button, a static and a dynamic menu, real, integer and
// string inputs and a string menu. Each carries the entry an operator makes at a terminal into the
// project as TInterf's input event; the members add their value fields and a few checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "blocks/control/interf.h"

namespace blocks {

class TTableAgr;

constexpr uint16_t kBtnSub = 1, kMenuStSub = 2, kMenuDinSub = 3, kInpFPSub = 4, kInpIntSub = 5,
                   kInpStrSub = 6, kStrMenuSub = 7;

// Item k (from 1) of a "/"-separated list: the text before the k-th "/", the whole rest when no "/"
// follows; empty for k = 0 or an empty list; the last item found when the list has fewer than k.
std::string_view MenuItem(std::string_view list, int k);

class TFBBtn : public TInterf {
public:
  TFBBtn(uint8_t agr, uint16_t pos);
  uint8_t EdVal = 0;  // 5

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void UnpackCommand(int i) override;
  std::string FieldValueText(int i, const void* value) override;
  void SetFieldValue(int i, const void* value) override;
};

class TFBMenuSt : public TInterf {
public:
  TFBMenuSt(uint8_t agr, uint16_t pos);
  uint16_t Chs = 0;  // 5

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void Initialize() override;
};

class TFBMenuDin : public TInterf {
public:
  TFBMenuDin(uint8_t agr, uint16_t pos);
  ~TFBMenuDin() override;
  uint16_t Chs = 0;            // 5
  uint32_t Items = 0;          // 6, string handle
  uint32_t ItemsPrj = 0;       // 7
  uint32_t SelectedItem = 0;   // 8
  TTableAgr* Table = nullptr;  // reference 3 when it designates a table aggregate

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return 3; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Serve() override;
  void CheckSettings(std::string& text) override;
};

class TFBInpFP : public TInterf {
public:
  TFBInpFP(uint8_t agr, uint16_t pos);
  float EdVal = 0;  // 5
  float XBmin = 0;  // 6
  float XBmax = 0;  // 7
  float XBL = 0;    // 8
  float XBH = 0;    // 9
  uint8_t XAL = 0;  // 10
  uint8_t XAH = 0;  // 11
  float LastSeen = 0;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void UnpackCommand(int i) override;
  void Initialize() override;
  void Serve() override;
  uint8_t FieldStatus(int i) override;
  void CommandNames(int variant, std::string& text) override;
  void InitFieldState(int i) override;
  void SetFieldValue(int i, const void* value) override;

private:
  void CheckBounds();
};

class TFBInpInt : public TInterf {
public:
  TFBInpInt(uint8_t agr, uint16_t pos);
  int16_t EdVal = 0;  // 5
  int16_t XBmin = 0;  // 6
  int16_t XBmax = 0;  // 7
  int16_t XBL = 0;    // 8
  int16_t XBH = 0;    // 9
  int16_t XDI = 0;    // 10
  uint8_t XAL = 0;    // 11
  uint8_t XAH = 0;    // 12

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void UnpackCommand(int i) override;
  void Initialize() override;
  void SetFieldValue(int i, const void* value) override;
};

class TFBInpStr : public TInterf {
public:
  TFBInpStr(uint8_t agr, uint16_t pos);
  ~TFBInpStr() override;
  uint32_t EdVal = 0;  // 5, string handle

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void SetFieldValue(int i, const void* value) override;
};

// Its two references replace TInterf's: the list of items (a string field) and the word of locked
// items (a Boolean, byte, word, smallint or integer field, read widened).
class TFBStrMenu : public TInterf {
public:
  TFBStrMenu(uint8_t agr, uint16_t pos);
  ~TFBStrMenu() override;
  uint16_t Chs = 0;             // 5
  uint32_t Items = 0;           // 6, string handle
  int32_t Permit = 0x7FFFFFFF;  // 7
  const uint32_t* ItemsRef = nullptr;
  const void* PermitRef = nullptr;
  uint8_t PermitType = 0;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return 2; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Initialize() override;
  void Serve() override;
};

}  // namespace blocks
