// Golden files of the DataLink byte formats (tests/data/blocks/datalink): the packets of a two-writer
// area in both real formats, a string rotation, the configurator's stored section and type data, a
// ".dlk" file, and the stored forms of readers and writers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks/datalink/datalink_fixture.h"
#include "kolt/block/fbtypes.h"
#include "kolt/datalink/linkpacket.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/manualtime.h"
#include "support/golden.h"
#include "vante/codepage.h"

namespace blocks_test {
namespace {

using namespace kolt;
using kolt_rec::ManualTime;
using kolt_test::Packet;

// Joins the name to the DataLink golden directory under KEST_TEST_DATA and hands the bytes and
// their labelled offsets to ExpectGoldenFile.
void ExpectDataLinkGolden(const std::string& name, const std::vector<uint8_t>& bytes,
                          const std::vector<testsupport::GoldenMark>& marks) {
  testsupport::ExpectGoldenFile(std::string(KEST_TEST_DATA) + "/blocks/datalink/" + name, bytes, marks);
}

// Packets one after the other, each marked with its command, area and fragment.
void ExpectPacketsGolden(const std::string& name, const std::vector<Packet>& packets) {
  // The packets are laid end to end, and each mark records where its packet starts in the joined
  // bytes: packets of 40 and 30 bytes give marks at 0 and 40.
  std::vector<uint8_t> bytes;
  std::vector<testsupport::GoldenMark> marks;
  for (const Packet& p : packets) {
    // Byte kLinkHeaderSize + 30 is the one the reader tests read as the fragment number, so
    // configuration packets are labelled by fragment.
    std::string text = p[kPktCommand] == lcConfig
                           ? "configuration packet " + std::to_string(p[kLinkHeaderSize + 30])
                           : "data packet";
    marks.push_back({bytes.size(), text + ", " + std::to_string(p.size()) + " bytes"});
    bytes.insert(bytes.end(), p.begin(), p.end());
  }
  ExpectDataLinkGolden(name, bytes, marks);
}

// Copies the whole stream content, whatever the current position is.
std::vector<uint8_t> StreamBytes(TQVMemStream& m) {
  return std::vector<uint8_t>(m.Data(), m.Data() + m.Size());
}

class DataLinkGolden : public ::testing::Test {
protected:
  // designer_ is declared before s, so the switches are set while the side is built, but the
  // manual clock is installed only after that, in the body.
  DataLinkGolden() : designer_(1) {
    ManualTime::Install(45000.0);
    s.AddMemConf();
    s.conf->PktTimeOut = 10;
  }
  // Sent is cleared first, so only the packets of these n scans are returned; each scan is
  // followed by one tick.
  std::vector<Packet> Run(int n) {
    s.MemPort()->Sent.clear();
    for (int k = 0; k < n; ++k) {
      s.Scan();
      ManualTime::Advance(1);
    }
    return s.MemPort()->Sent;
  }

  SwitchScope designer_;
  DataLinkSide s{"Plant"};
};

// Each format gets a fresh side rather than the fixture's s, so the two runs share no state;
// values are set before Start so that the data packet carries them.
TEST_F(DataLinkGolden, TwoWriterAreaInBothRealFormats) {
  for (const bool real48 : {false, true}) {
    DataLinkSide side("Plant");
    side.AddMemConf();
    side.conf->PktTimeOut = 10;
    side.conf->PktSize = 80;  // two configuration packets
    side.conf->UseReal48 = real48 ? 1 : 0;
    blocks::TFBDataLinkWrite* a = side.AddWriter("A", "KILN", {{"Temp", dtReal}, {"Level", dtInteger}});
    blocks::TFBDataLinkWrite* b = side.AddWriter(
        "B", "KILN", {{"On", dtBoolean}, {"Mode", dtByte}, {"Speed", dtWord}, {"Delta", dtSmallint}});
    side.Set<float>(a, 1, -12.375f);
    side.Set<int32_t>(a, 2, 100000);
    side.Set<uint8_t>(b, 1, 1);
    side.Set<uint8_t>(b, 2, 3);
    side.Set<uint16_t>(b, 3, 1450);
    side.Set<int16_t>(b, 4, -7);
    side.Start();
    side.MemPort()->Sent.clear();
    for (int k = 0; k < 25; ++k) {
      side.Scan();
      ManualTime::Advance(1);
    }
    const std::vector<Packet>& sent = side.MemPort()->Sent;
    // With an 80-byte packet size, the 25 scans must yield exactly the two configuration packets
    // and one data packet.
    ASSERT_EQ(sent.size(), 3u);
    ExpectPacketsGolden(real48 ? "two_writers_real48.bin" : "two_writers_single.bin", sent);
  }
}

TEST_F(DataLinkGolden, StringRotation) {
  s.conf->PktSize = 64;
  // SetStr expects CP1251 bytes, so the Cyrillic text below is converted from UTF-8 first.
  blocks::TFBDataLinkWrite* w =
      s.AddWriter("W", "TEXTS", {{"S1", dtString}, {"S2", dtString}, {"S3", dtString}});
  s.SetStr(w, 1, std::string(30, 'a'));
  s.SetStr(w, 2, vante::Utf8ToCp1251("Вращение строк по пакетам: вторая"));
  s.SetStr(w, 3, "ccccc");
  s.Start();
  std::vector<Packet> data;
  // Configuration packets are dropped here, so the golden file holds only the three data packets.
  for (const Packet& p : Run(35))
    if (p[kPktCommand] == lcData) data.push_back(p);
  ASSERT_EQ(data.size(), 3u);
  ExpectPacketsGolden("string_rotation.bin", data);
}

TEST_F(DataLinkGolden, ConfiguratorSectionTypeDataAndFile) {
  s.AddWriter("W1", "KILN", {{"Temp", dtReal}, {"Text", dtString}});
  s.AddWriter("W2", "MILL", {{"Level", dtInteger}});
  s.AddReader("R1", "PART", {{"X", dtWord}});
  s.AddReader("R2", "PART2", {{"Y", dtByte}});
  s.Start();
  Run(1);
  {
    // The areas are rebuilt with the side's project in scope, after one scan of the started
    // project.
    ProjectScope scope(&s.prj);
    s.conf->ClearAreas();
    s.conf->BuildAllConfigs();
  }
  // Only the two writer areas, KILN and MILL, are counted; the readers' areas add none.
  ASSERT_EQ(s.conf->Areas().size(), 2u);
  TQVMemStream m;
  s.conf->SaveExtra(m, sfMiddleLevel);
  // The size before SaveTypeData marks where the type data starts in the same stream.
  const size_t typeData = m.Size();
  s.conf->SaveTypeData(m, sfMiddleLevel);
  ExpectDataLinkGolden(
      "conf_section.bin", StreamBytes(m),
      {{0, "area section: length, mark, 2 areas"}, {typeData, "type data: reader-state names"}});
  TQVMemStream f;
  s.conf->SaveConfig(f);
  ExpectDataLinkGolden("two_areas.dlk", StreamBytes(f),
                       {{0, "magic, area count, section length, mark, areas"}});
}

// Each block is stored in both the project form (sfMiddleLevel) and the lower-level form (0), and
// each stored form is loaded back into a new "Again" block, so six extra blocks are added to the
// aggregate.
TEST_F(DataLinkGolden, StoredFormsOfReadersAndWriters) {
  std::vector<uint8_t> bytes;
  std::vector<testsupport::GoldenMark> marks;
  blocks::TFBDataLinkWrite* w = s.AddWriter("W", "KILN", {{"Temperature", dtReal}, {"On", dtBoolean}});
  blocks::TFBDataLinkRead* r = s.AddReader("R", "ПечьОбжиг", {{"Level", dtInteger}});
  blocks::TFBDataLinkRead* rr = s.AddReader("RR", "MILL", {{"A", dtWord}, {"B", dtString}}, true);
  for (auto [fb, what] :
       {std::pair<TFB*, const char*>{w, "writer"}, {r, "reader, 9-byte name"}, {rr, "reader by reference"}})
    for (const uint32_t flags : {sfMiddleLevel, 0u}) {
      TQVMemStream m;
      fb->SaveExtra(m, flags);
      marks.push_back({bytes.size(), std::string(what) + (flags ? ", project" : ", lower level")});
      const std::vector<uint8_t> b = StreamBytes(m);
      bytes.insert(bytes.end(), b.begin(), b.end());
      // And back into a block of the same kind.
      m.Seek(0);
      TFB* again = s.AddBlock(catData, fb->SubType, "Again");
      // The new block gets as many references as the original has own fields before LoadExtra
      // reads into it.
      static_cast<calc::TFBData*>(again)->SetNRefs(static_cast<calc::TFBData*>(fb)->OwnFieldCount);
      again->LoadExtra(m, flags);
      EXPECT_EQ(static_cast<blocks::TFBDataLink*>(again)->AreaName,
                static_cast<blocks::TFBDataLink*>(fb)->AreaName);
      // In the lower-level form only the first 8 bytes of the first field's name are compared.
      if (!flags) {
        EXPECT_EQ(static_cast<calc::TFBData*>(again)->Infos[0].Name.substr(0, 8),
                  static_cast<calc::TFBData*>(fb)->Infos[0].Name.substr(0, 8));
      }
    }
  ExpectDataLinkGolden("stored_forms.bin", bytes, marks);
}

}  // namespace
}  // namespace blocks_test
