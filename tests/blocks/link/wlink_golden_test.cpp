// Golden streams of the link: the start record, the full image of a small controller and the end
// record, in the 4-byte and the 6-byte real format; Boolean packing of 1, 7, 8, 9, 16 and 17
// Booleans with words between them; the keep-alive record. KEST_REGEN_GOLDEN=1 rewrites the files in
// tests/data/blocks/link (with annotated listings) on purpose.
#include <gtest/gtest.h>

#include <cstring>

#include "blocks/link/link_fixture.h"
#include "blocks/link/qvfbior.h"
#include "kolt/fixtureproject.h"
#include "kolt/io/qvfbios.h"
#include "kolt/project/device.h"
#include "support/golden.h"

namespace blocks_test {
namespace {

using namespace kolt;

void ExpectLinkGolden(const std::string& name, const Bytes& actual) {
  const std::string path = std::string(KEST_TEST_DATA) + "/blocks/link/" + name;
  std::vector<kolt_rec::Mark> marks;
  size_t at = 0;
  while (at + 5 <= actual.size()) {
    const size_t len = size_t(actual[at]) | size_t(actual[at + 1]) << 8;
    const unsigned id = unsigned(actual[at + 2]) | unsigned(actual[at + 3]) << 8;
    char text[96];
    if (len == 8 && id >= 251 && id <= 255)
      std::snprintf(text, sizeof text, "control record %u, CRC", id);
    else
      std::snprintf(text, sizeof text, "record length %zu, id %u (aggregate %u, position %u), flags %02X",
                    len, id, id / 1024, id % 1024, actual[at + 4]);
    marks.push_back({at, text});
    if (len < 5) break;
    at += len;
  }
  testsupport::ExpectGoldenFile(path, actual, marks);
}

class WLinkGolden : public LinkFixture {
protected:
  // The small controller: a block with 9 Booleans around a word and a single, its references (kinds 4,
  // 5 and 10 go as zeros), trust word and internal data; a discrete and a real output board.
  void Build() {
    probe = h.Add<TLayoutFB>(TLayoutFB::kSub, "Probe");
    const uint8_t bools[9] = {1, 0, 1, 1, 0, 1, 1, 0, 1};
    for (int k = 0; k < 4; ++k) probe->AddField(dtBoolean, kSetpoint);
    probe->AddField(dtWord, kSetpoint);
    for (int k = 0; k < 5; ++k) probe->AddField(dtBoolean, kSetpoint);
    probe->AddField(dtReal, kSetpoint);
    probe->AddField(dtInteger, kCommand);
    probe->AddField(dtSmallint, kDirValue);
    probe->AddField(dtWord, kStatus);
    for (int k = 0; k < 4; ++k) probe->Value<uint8_t>(k + 1) = bools[k];
    probe->Value<uint16_t>(5) = 0xBEEF;
    for (int k = 0; k < 5; ++k) probe->Value<uint8_t>(k + 6) = bools[k + 4];
    probe->Value<float>(11) = 1234.5f;
    probe->Value<int32_t>(12) = -7;
    probe->Value<int16_t>(13) = -300;
    probe->Value<uint16_t>(14) = 0x5555;
    probe->SetRefKinds({1, 4, 5, 10});
    for (int r = 1; r <= 4; ++r) probe->Ref(r) = h.BankRef(r);
    probe->TrustModes = 0x1B;
    probe->Extra = "XY";
    disp = static_cast<TQuietDisp*>(h.AddBlock(catIoDispatcher, TQuietDisp::kSub, "Disp"));
    auto* dout = static_cast<TFBIOBoolOut*>(h.AddBlock(catIoBoard, ioDiscreteOut, "DO"));
    auto* rout = static_cast<blocks::TFBIORealOut*>(h.AddBlock(catIoBoard, ioRealOut, "RO"));
    for (TFBIOBoard* b : {static_cast<TFBIOBoard*>(dout), static_cast<TFBIOBoard*>(rout)}) {
      b->Ref(1) = ControlHarness::FieldRef(disp, 0);
      b->SetNRefs(3);
    }
    dout->Chan[1] = 1;
    rout->Values()[0] = -0.5f;
    rout->Values()[2] = 100.0f;
  }
  Bytes Image(bool real48) {
    Build();
    h.dev->Real48 = real48 ? 1 : 0;
    Start();
    // The points' own first scan may have sent their values already; the image carries them again.
    h.Scan(2);
    EXPECT_EQ(link->Connected, 1);
    return port->Taken();
  }
  Bytes ProbeRecord(const Bytes& stream) const {
    for (const Bytes& r : Split(stream))
      if ((r[2] | r[3] << 8) == 1024 + probe->FBIndex) return r;
    return {};
  }
  TLayoutFB* probe = nullptr;
  TQuietDisp* disp = nullptr;
};

TEST_F(WLinkGolden, FullImageSixByteReals) {
  const Bytes stream = Image(true);
  ExpectLinkGolden("image_real48.bin", stream);
  const Bytes r = ProbeRecord(stream);
  ASSERT_GE(r.size(), 5u + 4 + 6);
  // B1-B8 in one byte reserved at B1 (first Boolean on top), the word, then B9 alone, shifted to the top.
  EXPECT_EQ(r[4], blocks::lpSetpoints | blocks::lpDirValues | blocks::lpTrust | blocks::lpRefs |
                      blocks::lpInternal);
  EXPECT_EQ(Bytes(r.begin() + 5, r.begin() + 9), (Bytes{0xB6, 0xEF, 0xBE, 0x80}));
}

TEST_F(WLinkGolden, FullImageFourByteReals) {
  const Bytes stream = Image(false);
  ExpectLinkGolden("image_single.bin", stream);
  const Bytes r = ProbeRecord(stream);
  ASSERT_GE(r.size(), 13u);
  float v;
  std::memcpy(&v, &r[9], 4);
  EXPECT_EQ(v, 1234.5f);
}

TEST_F(WLinkGolden, BooleanPacking) {
  std::vector<TLayoutFB*> blocks;
  for (int n : {1, 7, 8, 9, 16, 17}) {
    auto* fb = h.Add<TLayoutFB>(TLayoutFB::kSub, "Bools");
    int field = 0;
    for (int i = 1; i <= n; ++i) {
      fb->AddField(dtBoolean, kSetpoint);
      // Every even one and 1, 9 and 17: the first and last of each group show where they fall.
      fb->Value<uint8_t>(++field) = (i % 2 == 0 || i == 1 || i == 9 || i == 17) ? 1 : 0;
      if (i % 3 == 0) {
        fb->AddField(dtWord, kSetpoint);
        fb->Value<uint16_t>(++field) = uint16_t(i * 0x101);
      }
    }
    fb->AddField(dtByte, kSetpoint);
    fb->Value<uint8_t>(++field) = 0xEE;
    blocks.push_back(fb);
  }
  Start();
  h.Scan(2);
  Bytes packed;
  for (const Bytes& r : Split(port->Taken()))
    for (TLayoutFB* fb : blocks)
      if ((r[2] | r[3] << 8) == 1024 + fb->FBIndex) packed.insert(packed.end(), r.begin(), r.end());
  ExpectLinkGolden("bool_packing.bin", packed);
  ASSERT_GE(packed.size(), 6u);
  EXPECT_EQ(packed[5], 0x80) << "one Boolean: the top bit";
}

TEST_F(WLinkGolden, KeepAliveRecord) { ExpectLinkGolden("keepalive_253.bin", Control(253)); }

}  // namespace
}  // namespace blocks_test
