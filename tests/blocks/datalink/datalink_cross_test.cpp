// The DataLink blocks and the kernel's link areas speak the one codec: a block writer's area is read
// by a kernel reader area and a kernel writer's area by a block reader, strings and the 6-byte real
// format included.
#include <gtest/gtest.h>

#include "blocks/datalink/datalink_fixture.h"
#include "kolt/block/fbtypes.h"
#include "kolt/datalink/qvdtypes.h"
#include "kolt/linkareas.h"
#include "kolt/manualtime.h"
#include "vante/codepage.h"

namespace blocks_test {
namespace {

using namespace kolt;
using kolt_rec::ManualTime;

TEST(DataLinkCross, BlocksAndKernelAreasReadEachOther) {
  // Each pass runs once with 4-byte and once with 6-byte reals, and both sides' real formats are
  // set to match.
  for (const bool real48 : {false, true}) {
    SCOPED_TRACE(real48 ? "6-byte reals" : "4-byte reals");
    SwitchScope designer(1);
    ManualTime::Install(45000.0);
    DataLinkSide s("Blocks");
    s.AddMemConf();
    s.conf->PktTimeOut = 10;
    s.conf->UseReal48 = real48 ? 1 : 0;
    blocks::TFBDataLinkWrite* out =
        s.AddWriter("Out", "BLK", {{"Level", dtInteger}, {"Temp", dtReal}, {"Text", dtString}});
    blocks::TFBDataLinkRead* in = s.AddReader("In", "KRN", {{"N", dtWord}, {"S", dtString}, {"T", dtReal}});
    kolt_test::LinkSide k;
    k.conf.RealFormat = real48;
    // The kernel reader lists BLK's tags in a different order from the block writer, so values are
    // matched by name: Text is its tag 1 and Level is its tag 2.
    kolt_test::TTestReader kr("BLK");
    kr.Add("Text", dtString);
    kr.Add("Level", dtInteger);
    kr.Add("Temp", dtReal);
    kolt_test::TTestWriter kw("KRN");
    kw.Add("T", dtReal);
    kw.Add("N", dtWord);
    kw.Add("S", dtString);
    k.Attach(kr);
    k.AttachWriter(kw);
    // Joins the two memory ports, so each side's sends reach the other.
    kolt_test::TMemPort::Connect(*s.MemPort(), *k.port);

    s.Set<int32_t>(out, 1, -123456);
    s.Set<float>(out, 2, 0.75f);
    // Strings travel as CP1251 bytes, so the text is converted both ways.
    s.SetStr(out, 3, vante::Utf8ToCp1251("Мельница"));
    kw.Set<float>(1, -8.5f);
    kw.Set<uint16_t>(2, 65000);
    kw.SetStr(3, "kiln");
    s.Start();
    bool done = false;
    // Runs up to 300 ticks until both readers are OK, the kernel reader holds its configuration,
    // and the block reader holds 65000.
    for (int t = 0; t < 300 && !done; ++t) {
      s.Scan();
      k.conf.Serve();
      ManualTime::Advance(1);
      done = k.State(kr) == lsOK && kr.Configured && s.State(in) == lsOK && s.Get<uint16_t>(in, 1) == 65000;
    }
    ASSERT_TRUE(done) << int(k.State(kr)) << " " << int(s.State(in));
    // The kernel reader's data can arrive some ticks after that, so this allows up to 30 more.
    for (int t = 0; t < 30 && kr.Get<int32_t>(2) != -123456; ++t) {
      s.Scan();
      k.conf.Serve();
      ManualTime::Advance(1);
    }
    EXPECT_EQ(kr.Get<int32_t>(2), -123456);
    EXPECT_EQ(kr.Get<float>(3), 0.75f);
    EXPECT_EQ(vante::Cp1251ToUtf8(kr.Str(1)), "Мельница");
    EXPECT_EQ(s.Str(in, 2), "kiln");
    EXPECT_EQ(s.Get<float>(in, 3), -8.5f);
  }
}

}  // namespace
}  // namespace blocks_test
