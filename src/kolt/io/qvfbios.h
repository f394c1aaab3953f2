// The four channel boards through which a controller's blocks read and write field signals: discrete
// input and output (one byte per channel, and the channels packed into a word) and analog input and
// output (one 16-bit value per channel, word or smallint by IsWord).
//
// A packed word carries channels 1 to 16, bit k-1 for channel k; channels above 16 are reached only
// through their own fields. The raw I/O word is the packed word as it is on the wire: after Inverse
// for outputs, before it for inputs.
#pragma once

#include <cstdint>

#include "kolt/io/qvfbio.h"

namespace kolt {

// The channel boards' types as the designer's catalogue lists them.
struct TIOBoardType {
  uint16_t SubType;
  uint8_t NFields;
  const char* Prefix;
  const char* Caption;
  const char* TypeName;
};
extern const TIOBoardType kIOBoardTypes[4];

constexpr int kMaxBoardChannels = 255;
// Channels a packed word carries.
constexpr int kPackedChannels = 16;

// The discrete boards' base: Inverse (field 27) and the channel bytes.
class TFBIOBool : public TFBIOBoard {
public:
  TFBIOBool(uint8_t agr, uint16_t pos);

  uint16_t Inverse = 0;      // 27
  uint16_t Packed = 0;       // 28 (DI or DO)
  uint16_t PackedImage = 0;  // the packed word as last handed over
  uint16_t RawIO = 0;
  uint8_t Chan[kMaxBoardChannels] = {};
  uint8_t Image[kMaxBoardChannels] = {};

  void* FieldByIndex(int i) override;
  TFieldInfoFull* FieldInfoByIndex(int i) override;

  std::string ChannelName(int k) override;
  void* ChannelAddress(int k) override;
  uint8_t ChannelType(int) override { return dtBoolean; }
  void CommitImage() override;

  // Packed := channels 1-16, bit k-1 set for every channel byte that is not 0.
  void PackChannels();
  // The channel bytes 1-16 from the word's bits; the others keep their values.
  void UnpackWord(uint16_t w);
  // The bits of the channels the board has: 0xFFFF from 16 channels on.
  uint16_t ChannelMask() const;
  bool BytesDiffer() const;

protected:
  void SaveBoardTypeData(TQVStream& s) override;
  void LoadBoardTypeData(TQVStream& s) override;
  void ResizeChannels(int count) override;
};

class TFBIOBoolOut;

class TFBIOBoolInp : public TFBIOBool {
public:
  TFBIOBoolInp(uint8_t agr, uint16_t pos);

  uint8_t Filtered = 0;  // 29
  // 30: DataArrived
  uint16_t PrevReading = 0;

  void* FieldByIndex(int i) override;
  TFieldInfoFull* FieldInfoByIndex(int i) override;
  bool ImageChanged() override { return Packed != PackedImage; }

  // A new reading w as it came from the wire (before Inverse).
  void UnpackChannels(uint16_t w);
  // The discrete output board of the same dispatcher with the same UnitNo (combined modules).
  TFBIOBoolOut* PairedOutput();
};

class TFBIOBoolOut : public TFBIOBool {
public:
  TFBIOBoolOut(uint8_t agr, uint16_t pos);

  uint8_t Remote = 0;  // outputs are sent by the lower-to-middle link
  uint8_t LastPermission = 0;

  TFieldInfoFull* FieldInfoByIndex(int i) override;
  void Initialize() override;
  void Serve() override;
  bool ImageChanged() override;
};

// The analog boards' base: IsWord, MinValue, MaxValue (fields 27-29) and the channel values.
class TFBIOFlt : public TFBIOBoard {
public:
  TFBIOFlt(uint8_t agr, uint16_t pos);

  uint8_t IsWord = 0;     // 27
  uint16_t MinValue = 0;  // 28, word or smallint
  uint16_t MaxValue = 0;  // 29, word or smallint
  uint16_t Values[kMaxBoardChannels] = {};
  uint16_t Copy[kMaxBoardChannels] = {};

  void* FieldByIndex(int i) override;
  TFieldInfoFull* FieldInfoByIndex(int i) override;
  void LoadExtra(TQVStream& s, uint32_t streamFlags) override;

  void* ChannelAddress(int k) override;
  uint8_t ChannelType(int) override { return IsWord ? dtWord : dtSmallint; }
  void CommitImage() override;
  bool ValuesDiffer() const;

protected:
  void SaveBoardTypeData(TQVStream& s) override;
  void LoadBoardTypeData(TQVStream& s) override;
  void ResizeChannels(int count) override;
};

class TFBIOFltInp : public TFBIOFlt {
public:
  TFBIOFltInp(uint8_t agr, uint16_t pos);

  // 30: DataArrived
  void* FieldByIndex(int i) override;
  TFieldInfoFull* FieldInfoByIndex(int i) override;
  bool ImageChanged() override { return ValuesDiffer(); }
};

class TFBIOFltOut : public TFBIOFlt {
public:
  TFBIOFltOut(uint8_t agr, uint16_t pos);

  uint8_t Remote = 0;
  uint8_t LastPermission = 0;

  void Initialize() override;
  void Serve() override;
  bool ImageChanged() override;
};

// Registers 9.1-9.4 with the block-type registry (once, at start-up).
void RegisterIOBoards();

}  // namespace kolt
