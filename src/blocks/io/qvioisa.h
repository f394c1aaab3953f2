// The ISA board dispatchers of the lower-level controllers: the A-821 analogue board (10.2), the
// PET-nnDIO (10.3), DO32-5 (10.4), DI32-5 D00 (10.5), UNIO96-1 (10.6), the AI16-5A with its AIMUX-32C
// multiplexers (10.7) and the ACL-712x (10.8). They run only on the lower level, whose own run time
// serves the boards: here they carry the base address and board settings, offer their points' choices
// and channel counts, create a default set of points and check the configuration.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "kolt/io/qvfbio.h"

namespace blocks {

constexpr uint16_t kDispA821Sub = 2, kDispP48DSub = 3, kDispDO32Sub = 4, kDispDI32Sub = 5, kDispU96Sub = 6,
                   kDispAI16Sub = 7, kDisp7122Sub = 8;

// The creation of a default point: its subtype and unit; answers the new point.
using TCreateBoard = std::function<kolt::TFBIOBoard*(uint16_t subType, uint8_t unit)>;

class TFBISADisp : public kolt::TFBIODisp {
public:
  TFBISADisp(uint8_t agr, uint16_t pos, uint16_t subType, uint16_t baseAddr);

  uint16_t BaseAddr = 0;  // 14

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void Initialize() override;
  int DispatcherPort() override { return BaseAddr; }

  // The base addresses the board may take ("$" and three hex digits), and the index of the default.
  virtual void FillBaseAddresses(kolt::TChoiceList& list, int& defIndex) = 0;
  // The dispatcher's own board property: its caption, choices and value (none by default).
  virtual void FillBoardProps(std::string& caption, kolt::TChoiceList& list, int32_t& value);
  // Creates the board's default points; each gets its settings and channels.
  virtual void CreateDefaultBoards(const TCreateBoard& create) = 0;

  static std::string AddressText(uint16_t addr);

protected:
  // The shared design check: the placement, then every point's subtype (bit n of `allowed`: subtype n
  // allowed) and unit (1 to maxUnit, or 0 when maxUnit is 0).
  void CheckBoards(uint32_t allowed, int maxUnit, const std::string& board, std::string& text);
  // The placement part alone (lower level only, not everything on the middle level).
  void CheckPlacement(std::string& text);
  static void Addresses(kolt::TChoiceList& list, int& defIndex, uint16_t from, uint16_t to, uint16_t step,
                        uint16_t def);
  // A new point with its settings and channels.
  kolt::TFBIOBoard* Make(const TCreateBoard& create, uint16_t sub, uint8_t unit, uint8_t unitType = 0,
                         uint16_t prop1 = 0, uint16_t prop2 = 0);
};

class TFBDispA821 : public TFBISADisp {
public:
  TFBDispA821(uint8_t agr, uint16_t pos);
  void FillBaseAddresses(kolt::TChoiceList& list, int& defIndex) override;
  void CreateDefaultBoards(const TCreateBoard& create) override;
  void FillTypeList(kolt::TChoiceList& list, kolt::TFBIOBoard* board) override;
  void FillProp1List(std::string& caption, int32_t& def, kolt::TFBIOBoard* board,
                     kolt::TChoiceList& list) override;
  void FillProp2List(std::string& caption, int32_t& def, kolt::TFBIOBoard* board,
                     kolt::TChoiceList& list) override;
  void InitBoard(kolt::TFBIOBoard* board) override;
  int BoardChannels(kolt::TFBIOBoard* board) override;
  bool HasUnitNumbers(kolt::TFBIOBoard*) override { return false; }
  void CheckSettings(std::string& text) override;
};

// The discrete boards in groups of three ports of eight channels: PET-nnDIO and ACL-712x.
class TFBDispDIOGroups : public TFBISADisp {
public:
  TFBDispDIOGroups(uint8_t agr, uint16_t pos, uint16_t subType, uint16_t baseAddr, uint16_t size);
  uint16_t Size = 0;  // 15: PetType or AclType, 1-6 (24 channels each)

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void CreateDefaultBoards(const TCreateBoard& create) override;
  int BoardChannels(kolt::TFBIOBoard* board) override;
  bool HasUnitNumbers(kolt::TFBIOBoard*) override { return true; }

protected:
  int MaxUnit() const { return 3 * Size; }
};

class TFBDispP48D : public TFBDispDIOGroups {
public:
  TFBDispP48D(uint8_t agr, uint16_t pos);
  void FillBaseAddresses(kolt::TChoiceList& list, int& defIndex) override;
  void FillBoardProps(std::string& caption, kolt::TChoiceList& list, int32_t& value) override;
  void CheckSettings(std::string& text) override;
};

class TFBDisp7122 : public TFBDispDIOGroups {
public:
  TFBDisp7122(uint8_t agr, uint16_t pos);
  void FillBaseAddresses(kolt::TChoiceList& list, int& defIndex) override;
  void FillBoardProps(std::string& caption, kolt::TChoiceList& list, int32_t& value) override;
  void CheckSettings(std::string& text) override;
};

class TFBDispDO32 : public TFBISADisp {
public:
  TFBDispDO32(uint8_t agr, uint16_t pos);
  void FillBaseAddresses(kolt::TChoiceList& list, int& defIndex) override;
  void CreateDefaultBoards(const TCreateBoard& create) override;
  int BoardChannels(kolt::TFBIOBoard* board) override;
  bool HasUnitNumbers(kolt::TFBIOBoard*) override { return true; }
  void CheckSettings(std::string& text) override;
};

class TFBDispDI32 : public TFBISADisp {
public:
  TFBDispDI32(uint8_t agr, uint16_t pos);
  void FillBaseAddresses(kolt::TChoiceList& list, int& defIndex) override;
  void CreateDefaultBoards(const TCreateBoard& create) override;
  void FillTypeList(kolt::TChoiceList& list, kolt::TFBIOBoard* board) override;
  void FillProp1List(std::string& caption, int32_t& def, kolt::TFBIOBoard* board,
                     kolt::TChoiceList& list) override;
  void FillProp2List(std::string& caption, int32_t& def, kolt::TFBIOBoard* board,
                     kolt::TChoiceList& list) override;
  void InitBoard(kolt::TFBIOBoard* board) override;
  int BoardChannels(kolt::TFBIOBoard* board) override;
  bool HasUnitNumbers(kolt::TFBIOBoard*) override { return true; }
  void CheckSettings(std::string& text) override;
};

class TFBDispU96 : public TFBISADisp {
public:
  TFBDispU96(uint8_t agr, uint16_t pos);
  uint16_t AntiFlood = 0;  // 15

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void FillBaseAddresses(kolt::TChoiceList& list, int& defIndex) override;
  void FillBoardProps(std::string& caption, kolt::TChoiceList& list, int32_t& value) override;
  void CreateDefaultBoards(const TCreateBoard& create) override;
  void FillTypeList(kolt::TChoiceList& list, kolt::TFBIOBoard* board) override;
  void InitBoard(kolt::TFBIOBoard* board) override;
  int BoardChannels(kolt::TFBIOBoard* board) override;
  bool HasUnitNumbers(kolt::TFBIOBoard*) override { return true; }
  void CheckSettings(std::string& text) override;
};

class TFBDispAI16 : public TFBISADisp {
public:
  TFBDispAI16(uint8_t agr, uint16_t pos);
  uint16_t Amp1 = 0;       // 15: gain codes of channels 1-8
  uint16_t Amp2 = 0;       // 16: gain codes of channels 9-16
  uint16_t AType = 0;      // 17
  uint8_t MuxDiff = 0;     // 18
  uint8_t Gains[16] = {};  // the unpacked gain codes, channel 1 first

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void Initialize() override;
  void FillBaseAddresses(kolt::TChoiceList& list, int& defIndex) override;
  void FillBoardProps(std::string& caption, kolt::TChoiceList& list, int32_t& value) override;
  void CreateDefaultBoards(const TCreateBoard& create) override;
  void FillTypeList(kolt::TChoiceList& list, kolt::TFBIOBoard* board) override;
  void FillProp1List(std::string& caption, int32_t& def, kolt::TFBIOBoard* board,
                     kolt::TChoiceList& list) override;
  void FillProp2List(std::string& caption, int32_t& def, kolt::TFBIOBoard* board,
                     kolt::TChoiceList& list) override;
  void InitBoard(kolt::TFBIOBoard* board) override;
  int BoardChannels(kolt::TFBIOBoard* board) override;
  bool HasUnitNumbers(kolt::TFBIOBoard* board) override;
  std::string ChannelName(kolt::TFBIOBoard* board, int k) override;
  void CheckSettings(std::string& text) override;

  // Amp1 and Amp2 into Gains, and back.
  void UnpackGains();
  void PackGains();
  // The range of a multiplexer's item (0-3) on a board channel with gain code `code`: "10V", "156.25mV".
  std::string MuxRange(int muxType, int item, int code) const;
};

}  // namespace blocks
