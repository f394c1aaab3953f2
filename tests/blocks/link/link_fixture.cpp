/*
 * Implements the link tests' fixture and a block whose layout each test builds at run time.
 * TLayoutFB keeps field values in a fixed array of 64-bit cells and their descriptions in a vector
 * whose slot 0 is a placeholder, so field i lives at cells_[i-1] and infos_[i]; indexes outside
 * 1..NFields go to TFB. RegisterLinkTestTypes registers it and the quiet dispatcher once per
 * process, and LinkFixture calls it before adding a scripted port and a link block referring to
 * that port. The record helpers build and split the lower level's records, each starting with a
 * little-endian 16-bit length that counts its own 5-byte header.
 */
#include "blocks/link/link_fixture.h"

#include <algorithm>
#include <mutex>

#include "kolt/block/fbstring.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/qvfile.h"
#include "kolt/project/device.h"

namespace blocks_test {

using namespace kolt;

TLayoutFB::TLayoutFB(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catLowerLevel;
  SubType = kSub;
  // Placeholder at slot 0, so field numbers index infos_ directly from 1.
  infos_.emplace_back();
}

TLayoutFB::~TLayoutFB() {
  // String cells hold handles, which are released here; cells of other types need nothing.
  for (int i = 1; i <= NFields; ++i)
    if (infos_[size_t(i)].DataType == dtString) StrClear(Value<uint32_t>(i));
}

void TLayoutFB::SetString(int i, const std::string& cp1251) { StrSet(Value<uint32_t>(i), cp1251); }

void TLayoutFB::AddField(uint8_t type, uint8_t accessKind, const std::string& name) {
  const int n = int(infos_.size());
  // With slot 0 taken, at most 39 fields fit in the kMax cells; a 40th fails the test and returns
  // without adding anything.
  ASSERT_LT(n, kMax);
  infos_.push_back({name.empty() ? "F" + std::to_string(n) : name, "Поле", uint8_t(n), accessKind, type});
  NFields = uint8_t(n);
  // Field states are dropped before InitFields runs again for the new field count.
  FieldStates.clear();
  InitFields();
}

void TLayoutFB::SetRefKinds(const std::vector<uint8_t>& kinds) {
  refInfos_.clear();
  for (size_t k = 0; k < kinds.size(); ++k)
    refInfos_.push_back({kinds[k], "R" + std::to_string(k + 1), "Ссылка", 0, 0, 0, nullptr});
  Refs.assign(kinds.size(), 0);
}

void* TLayoutFB::FieldByIndex(int i) {
  if (i >= 1 && i <= NFields) return &cells_[size_t(i - 1)];
  return TFB::FieldByIndex(i);
}

TFieldInfoFull* TLayoutFB::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= NFields) return &infos_[size_t(i)];
  return TFB::FieldInfoByIndex(i);
}

TRefInfo* TLayoutFB::RefInfoByIndex(int r) {
  // Reference numbers are 1-based; anything outside 1..RefCount gives nullptr.
  return r >= 1 && size_t(r) <= refInfos_.size() ? &refInfos_[size_t(r - 1)] : nullptr;
}

void TLayoutFB::SaveExtra(TQVStream& s, uint32_t) { s.Write(Extra.data(), uint16_t(Extra.size())); }

void RegisterLinkTestTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterPortTestTypes();
    static TFbClassRec layout{&CreateFbOf<TLayoutFB>, catLowerLevel, TLayoutFB::kSub, 0, 0, nullptr};
    RegisterFbClass(layout);
    static TFbClassRec disp{&CreateFbOf<TQuietDisp>, catIoDispatcher, TQuietDisp::kSub, 0, 0, nullptr};
    RegisterFbClass(disp);
  });
}

LinkFixture::LinkFixture() {
  RegisterLinkTestTypes();
  // Control() reads this value back, so every control record built by the fixture carries it.
  h.dev->QvcCrc32 = -123456789;
  port = h.Add<TScriptedPort>(TScriptedPort::kSub, "Port", catPort);
  link = h.Add<blocks::TFBWLink>(blocks::kWLinkSub, "Link", catLink);
  link->Ref(1) = ControlHarness::FieldRef(port, 0);
}

void LinkFixture::Start() { h.Start(); }

Bytes LinkFixture::Record(uint16_t id, uint8_t flags, const Bytes& parts) {
  return LinkFixtureBytes::Record(id, flags, parts);
}

Bytes LinkFixtureBytes::Control(uint16_t code, int32_t crc) {
  const auto r = blocks::ControlRecord(code, crc);
  return Bytes(r.begin(), r.end());
}

Bytes LinkFixtureBytes::Record(uint16_t id, uint8_t flags, const Bytes& parts) {
  // For example, 3 bytes of parts with id 0x0102 and flags 1 give len 8 and the bytes 08 00 02 01
  // 01, then the parts.
  const size_t len = 5 + parts.size();
  Bytes r{uint8_t(len), uint8_t(len >> 8), uint8_t(id), uint8_t(id >> 8), flags};
  r.insert(r.end(), parts.begin(), parts.end());
  return r;
}

Bytes LinkFixture::Control(uint16_t code) const { return ControlWith(code, h.dev->QvcCrc32); }

Bytes LinkFixture::ControlWith(uint16_t code, int32_t crc) const {
  return LinkFixtureBytes::Control(code, crc);
}

bool LinkFixture::Shown(const std::string& text) const {
  return std::find(h.errors.begin(), h.errors.end(), text) != h.errors.end();
}

std::vector<Bytes> LinkFixture::Split(const Bytes& stream) {
  std::vector<Bytes> out;
  size_t at = 0;
  while (at + 5 <= stream.size()) {
    const size_t len = size_t(stream[at]) | size_t(stream[at + 1]) << 8;
    // A length below 5 or one running past the end stops the walk; that record and everything
    // after it are left out.
    if (len < 5 || at + len > stream.size()) break;
    out.emplace_back(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + len));
    at += len;
  }
  return out;
}

}  // namespace blocks_test
