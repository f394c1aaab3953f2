// The real-valued input/output points (9.5 input, 9.6 output): boards whose channels are 4-byte
// singles carrying engineering values, for dispatchers and lower-level programs that deliver them
// directly. The values live in block memory: calculator code reaches channel fields by address.
#pragma once

#include <cstdint>

#include "kolt/io/qvfbio.h"

namespace blocks {

constexpr uint8_t kRealInpFields = 27;
constexpr uint8_t kRealOutFields = 26;

class TFBIOReal : public kolt::TFBIOBoard {
public:
  TFBIOReal(uint8_t agr, uint16_t pos);
  ~TFBIOReal() override;

  int FieldType(int i) override;
  void* ChannelAddress(int k) override;
  uint8_t ChannelType(int) override { return kolt::dtReal; }
  void CommitImage() override;

  float* Values() const { return values_; }
  float* Sent() const { return sent_; }
  bool ValuesDiffer() const;

protected:
  // The points keep no type data of their own: an empty part (its length word 0), so that readers that
  // skip type data by its length pass over it.
  void SaveBoardTypeData(kolt::TQVStream& s) override;
  void LoadBoardTypeData(kolt::TQVStream& s) override;
  // Both arrays at the new count, zero-filled: old contents are not kept.
  void ResizeChannels(int count) override;

private:
  float* values_ = nullptr;
  float* sent_ = nullptr;
};

class TFBIORealInp : public TFBIOReal {
public:
  TFBIORealInp(uint8_t agr, uint16_t pos);

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  bool ImageChanged() override { return ValuesDiffer(); }
};

class TFBIORealOut : public TFBIOReal {
public:
  TFBIORealOut(uint8_t agr, uint16_t pos);

  uint8_t Remote = 0;  // outputs travel through the lower-to-middle link
  uint8_t LastPermission = 0;

  void Initialize() override;
  void Serve() override;
  // Output permission just gained: true; none: false; held: the values differ from those last sent.
  bool ImageChanged() override;
};

}  // namespace blocks
