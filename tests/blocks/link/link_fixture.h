// The fixture of the link family's tests: a lower-level controller built in code (the harness's
// controller without the middle-level flag) with a link block over a scripted port, and a test-only
// block whose fields, reference kinds and internal data each test lays out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "blocks/harness.h"
#include "blocks/link/qvfbwlnk.h"
#include "blocks/ports/scripted_port.h"
#include "kolt/block/fb.h"
#include "kolt/io/qvfbio.h"

namespace blocks_test {

// A block of any field layout (13.x-free: category 1, subtype 243): numeric, Boolean and string fields
// (a string field's cell holds its handle).
class TLayoutFB : public kolt::TFB {
public:
  static constexpr uint16_t kSub = 243;
  TLayoutFB(uint8_t agr, uint16_t pos);
  ~TLayoutFB() override;

  // Field n+1 gets the type and access kind; values start at 0.
  void AddField(uint8_t type, uint8_t accessKind, const std::string& name = {});
  void SetRefKinds(const std::vector<uint8_t>& kinds);
  template <class T>
  T& Value(int i) {
    return *reinterpret_cast<T*>(&cells_[size_t(i - 1)]);
  }
  // A string field's value, as CP1251 bytes.
  void SetString(int i, const std::string& cp1251);
  std::string Extra;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice*) override {}
  int RefCount() override { return int(refInfos_.size()); }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  bool HasExtra() override { return !Extra.empty(); }
  void SaveExtra(kolt::TQVStream& s, uint32_t flags) override;

private:
  static constexpr int kMax = 40;
  uint64_t cells_[kMax] = {};
  std::vector<kolt::TFieldInfoFull> infos_;
  std::vector<kolt::TRefInfo> refInfos_;
};

// A dispatcher that exchanges nothing (category 10, subtype 245): it gives its boards Count channels.
class TQuietDisp : public kolt::TFBIODisp {
public:
  static constexpr uint16_t kSub = 245;
  TQuietDisp(uint8_t agr, uint16_t pos) : TFBIODisp(agr, pos) { SubType = kSub; }
  void PreServe() override { Ready = 1; }
  int BoardChannels(kolt::TFBIOBoard*) override { return Count; }
  bool HasUnitNumbers(kolt::TFBIOBoard*) override { return false; }
  int Count = 4;
};

void RegisterLinkTestTypes();

// Access kinds the tests use.
constexpr uint8_t kSetpoint = 10, kCommand = 7, kDirValue = 22, kStatus = 14, kAlarm = 17, kComputed = 12;

// Record bytes as the lower level writes them.
struct LinkFixtureBytes {
  static Bytes Record(uint16_t id, uint8_t flags, const Bytes& parts);
  static Bytes Control(uint16_t code, int32_t crc);
};

class LinkFixture : public ::testing::Test {
protected:
  LinkFixture();
  // Start the controller (the link's first scan finds the port closed and opens it).
  void Start();
  // The bytes of a record from the lower level.
  static Bytes Record(uint16_t id, uint8_t flags, const Bytes& parts);
  Bytes Control(uint16_t code) const;
  Bytes ControlWith(uint16_t code, int32_t crc) const;
  bool Shown(const std::string& text) const;
  // The records (as byte strings) in a stream.
  static std::vector<Bytes> Split(const Bytes& stream);

  ControlHarness h{100000, false};
  TScriptedPort* port = nullptr;
  blocks::TFBWLink* link = nullptr;
};

}  // namespace blocks_test
