// The DataLink configurator: which packet goes out when, the writers of one area as one tag list, the
// string rotation, the area records it keeps in the designer, its stored section, ".dlk" files and its
// design check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "blocks/datalink/datalink_fixture.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/datalink/linkpacket.h"
#include "kolt/datalink/qvdtypes.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/manualtime.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace blocks_test {
namespace {

using namespace kolt;
using blocks::TFBDataLinkRead;
using blocks::TFBDataLinkWrite;
using kolt_rec::ManualTime;
using kolt_test::Packet;
using Tags = std::vector<std::pair<std::string, uint8_t>>;

// Looks up the id the link uses for an area name given in CP1251 bytes; tests compare it with the
// four bytes found at kPktAreaId.
uint32_t AreaIdOf(const char* area) { return LinkAreaId(TAreaName::FromCp1251(area)); }

// The tag entries of a configuration packet.
Tags EntriesOf(const Packet& p) {
  // TQVMemBuf wants a writable pointer, but this helper only reads through it, so the packet is
  // left as it was.
  TQVMemBuf b(const_cast<uint8_t*>(p.data()), p.size());
  // The configuration header starts right after the link header, where MakeConfig writes it.
  b.Seek(kLinkHeaderSize);
  const TConfigHeader h = ReadConfigHeader(b);
  Tags out;
  // Count is the number of entries in this packet alone: in the 200-tag test the counts of the two
  // packets add up to 200. Each entry is a link text followed by one type byte.
  for (int n = 0; n < h.Count; ++n) {
    std::string name = GetLinkText(b);
    out.emplace_back(std::move(name), b.ReadByteValue());
  }
  return out;
}

// A one-packet configuration of a partner's area.
Packet MakeConfig(const std::string& area, const Tags& tags) {
  // Scratch room far beyond any packet these tests build; it is cut down to the written length
  // before sealing.
  std::vector<uint8_t> b(65536);
  TQVMemBuf m(b.data(), b.size());
  // The bytes before kPktCommand are left for SealLinkPacket to fill.
  m.Seek(kPktCommand);
  m.WriteByte(lcConfig);
  TConfigHeader h;
  h.AreaName = TAreaName::FromCp1251(area);
  h.AreaId = LinkAreaId(h.AreaName);
  h.ProjectName = TAreaName::FromCp1251("Partner");
  // The whole tag list goes in one packet, so the total and per-packet counts match, the packet is
  // number 1 of 1, and its first tag is tag 1.
  h.TagCount = h.Count = uint16_t(tags.size());
  h.PacketCount = h.PacketNo = 1;
  h.FirstTag = 1;
  h.DataOffset = kLinkHeaderSize;
  WriteConfigHeader(m, h);
  for (const auto& [name, type] : tags) {
    PutLinkText(m, name);
    m.WriteByte(type);
  }
  // Trims to what was written, so the sealed length covers only the header, the configuration
  // header and the entries.
  b.resize(m.Position());
  SealLinkPacket(b.data(), b.size(), h.AreaId, 0);
  return b;
}

// A ".dlk" file written by hand from its layout.
std::vector<uint8_t> MakeDlk(const std::vector<std::pair<std::string, Tags>>& areas) {
  // Four 0xFF bytes open the body, and they count toward the body size in the file header.
  std::vector<uint8_t> body = {0xFF, 0xFF, 0xFF, 0xFF};
  auto put = [&body](std::initializer_list<uint8_t> b) { body.insert(body.end(), b); };
  // An area or project name field is always 9 bytes: the full length, then the first 8 characters
  // padded with zeros. For example, "A" gives 1, 'A' and seven zeros.
  auto name9 = [&body](const std::string& n) {
    body.push_back(uint8_t(n.size()));
    for (size_t k = 0; k < 8; ++k) body.push_back(k < n.size() ? uint8_t(n[k]) : 0);
  };
  for (const auto& [area, tags] : areas) {
    const uint32_t id = AreaIdOf(area.c_str());
    // The area id, low byte first.
    put({uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24)});
    name9(area);
    name9("Partner");
    // A zero byte, then the tag count as a 16-bit little-endian number, then a 1.
    put({0, uint8_t(tags.size()), uint8_t(tags.size() >> 8), 1});
    for (const auto& [n, t] : tags) {
      // Tag names, unlike area names, take only their own length: a length byte, the characters,
      // then the type byte.
      body.push_back(uint8_t(n.size()));
      body.insert(body.end(), n.begin(), n.end());
      body.push_back(t);
    }
  }
  // The 8-byte file header has four fixed bytes, then the area count and the body size, each
  // 16-bit little-endian. For one area "A" with tags "New" and "Two", the body is 4+4+9+9+4+5+5 =
  // 40 bytes and the file is 48.
  std::vector<uint8_t> file = {0x01,
                               0x4B,
                               0x4C,
                               0x44,
                               uint8_t(areas.size()),
                               uint8_t(areas.size() >> 8),
                               uint8_t(body.size()),
                               uint8_t(body.size() >> 8)};
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// Puts a record's table in the same shape as EntriesOf, so recorded and sent tag lists compare
// directly.
Tags TableOf(const TConfigRecord& r) {
  Tags out;
  for (const auto& t : r.Table) out.emplace_back(t.Name, t.Type);
  return out;
}

class DataConfTest : public ::testing::Test {
protected:
  DataConfTest() : designer_(1) {
    // Time is driven by hand from here on: Run moves it one tick per scan.
    ManualTime::Install(45000.0);
    s.AddMemConf();
    // A send period of 10 ticks: in the overdue test, both areas go out once in each 10-tick
    // round.
    s.conf->PktTimeOut = 10;
    // A reader's silence limit is DownTimeCnt times PktTimeOut, here 10 × 1000 = 10000 ticks, far
    // past every Run in these tests.
    s.conf->DownTimeCnt = 1000;
    // Error messages are captured instead of shown, so tests can compare their text. The
    // destructor clears the hook so that nothing calls into a destroyed fixture.
    Hooks().OnShowError = [this](const std::string& t) { shown.push_back(t); };
  }
  ~DataConfTest() override { Hooks().OnShowError = nullptr; }

  // Scans n ticks; answers the packets sent meanwhile.
  std::vector<Packet> Run(int n) {
    // Cleared first, so the answer holds only this run's packets.
    s.MemPort()->Sent.clear();
    for (int k = 0; k < n; ++k) {
      // Each scan sees the clock one tick later than the one before.
      s.Scan();
      ManualTime::Advance(1);
    }
    return s.MemPort()->Sent;
  }
  void Deliver(const Packet& p) {
    // The packet waits in the inbox for the scan right after, so its effect can be checked as soon
    // as Deliver returns.
    s.MemPort()->Inbox.push_back(p);
    s.Scan();
  }
  // Copies the stream's whole contents, whatever its current position.
  std::vector<uint8_t> Bytes(TQVMemStream& m) { return std::vector<uint8_t>(m.Data(), m.Data() + m.Size()); }

  SwitchScope designer_;
  DataLinkSide s{"Plant"};
  std::vector<std::string> shown;
};

TEST_F(DataConfTest, TwoWritersOfOneAreaAreOneTagList) {
  TFBDataLinkWrite* first = s.AddWriter("W1", "AREA", {{"A", dtInteger}, {"B", dtWord}});
  TFBDataLinkWrite* second = s.AddWriter("W2", "AREA", {{"C", dtByte}});
  s.Set<int32_t>(first, 1, 7);
  s.Set<uint16_t>(first, 2, 8);
  s.Set<uint8_t>(second, 1, 9);
  s.Start();
  const std::vector<Packet> sent = Run(15);
  // Both writers share AREA, so only one configuration packet and one data packet go out in 15
  // ticks.
  ASSERT_EQ(sent.size(), 2u);
  // Entries follow writer order, then tag order within each writer.
  EXPECT_EQ(EntriesOf(sent[0]), (Tags{{"A", dtInteger}, {"B", dtWord}, {"C", dtByte}}));
  EXPECT_EQ(sent[1][kPktCommand], lcData);
  EXPECT_EQ(LoadLE32(sent[1].data() + kPktAreaId), AreaIdOf("AREA"));
  // After the command byte, the values are packed in the same order with no padding: int32 7 as
  // 7,0,0,0, word 8 as 8,0, and byte 9.
  EXPECT_EQ(Packet(sent[1].begin() + kPktCommand, sent[1].end()), (Packet{lcData, 7, 0, 0, 0, 8, 0, 9}));
  // The first writer leaves: the second is the area's first now and sends its configuration again.
  first->Ref(1) = 0;
  {
    ProjectScope scope(&s.prj);
    // Re-resolving the references with Ref(1) cleared detaches W1 from the configurator; this
    // needs the project scope.
    first->InitRefsPtr(s.dev);
  }
  const std::vector<Packet> after = Run(15);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0][kPktCommand], lcConfig);
  EXPECT_EQ(EntriesOf(after[0]), (Tags{{"C", dtByte}}));
}

TEST_F(DataConfTest, TheMostOverdueAreaGoesFirstAndSendImmediateRisingMakesAllDue) {
  s.AddWriter("WA", "A", {{"X", dtByte}});
  s.AddWriter("WB", "B", {{"Y", dtByte}});
  // The configurator's second reference is bound to bank field 1, which is B[0], the byte set
  // below.
  s.conf->Ref(2) = ControlHarness::FieldRef(s.bank, 1);
  s.Start();
  auto areas = [](const std::vector<Packet>& sent) {
    std::vector<uint32_t> ids;
    for (const Packet& p : sent) ids.push_back(LoadLE32(p.data() + kPktAreaId));
    return ids;
  };
  // Both due at the start: the earlier entry wins the tie; then each waits its period.
  EXPECT_EQ(areas(Run(25)), (std::vector<uint32_t>{AreaIdOf("A"), AreaIdOf("B"), AreaIdOf("A"), AreaIdOf("B"),
                                                   AreaIdOf("A"), AreaIdOf("B")}));
  // SendImmediate rises: every area goes out at once, then held true changes nothing.
  s.bank->B[0] = 1;
  // The rise sends A and B in the next two scans.
  EXPECT_EQ(areas(Run(2)), (std::vector<uint32_t>{AreaIdOf("A"), AreaIdOf("B")}));
  // With B[0] still 1, the eight scans that follow send nothing. The rise restarted both periods,
  // so A and B come due again 10 ticks after they went, inside the last two scans.
  EXPECT_TRUE(Run(8).empty());
  EXPECT_EQ(areas(Run(2)), (std::vector<uint32_t>{AreaIdOf("A"), AreaIdOf("B")}));
}

TEST_F(DataConfTest, TwoDifferentRequestsBeforeASendAskForEverything) {
  // A long period keeps periodic sends from getting in the way of the request checks.
  s.conf->PktTimeOut = 1000;
  s.AddReader("RA", "A", {{"X", dtByte}});
  s.AddReader("RB", "B", {{"X", dtByte}});
  s.Start();
  Run(1005);  // the start's request for everything went out with the first idle packet
  auto data = [](const char* area) {
    // A data packet with no values: the header and the command byte only, sealed for the given
    // area.
    Packet p(kLinkHeaderSize + 1, 0);
    p[kPktCommand] = lcData;
    SealLinkPacket(p.data(), p.size(), AreaIdOf(area), 0);
    return p;
  };
  Deliver(data("A"));
  // No configuration has been delivered for A, so its data leaves a request for A alone.
  EXPECT_EQ(s.conf->PendingRequest(), AreaIdOf("A"));
  Deliver(data("A"));
  EXPECT_EQ(s.conf->PendingRequest(), AreaIdOf("A"));
  Deliver(data("B"));
  // A second, different area heard before the request went out turns it into a request for
  // everything.
  EXPECT_EQ(s.conf->PendingRequest(), kReconfigAll);
}

TEST_F(DataConfTest, TwoHundredWordTagsNeedTwoPacketsAtTheDefaultSize) {
  s.conf->PktSize = kDefaultPktSize;
  TFBDataLinkWrite* w = s.AddWriter("W", "AREA", {});
  {
    ProjectScope scope(&s.prj);
    w->SetNRefs(200);
    for (int i = 1; i <= 200; ++i) {
      char name[9];
      // The names run from Tag00001 to Tag00200: eight characters plus the terminator fill
      // name[9].
      std::snprintf(name, sizeof name, "Tag%05d", i);
      w->Infos[size_t(i - 1)].Name = name;
      w->SetFieldType(i, dtWord);
    }
  }
  s.Start();
  // The fragment count is known right after Start, before any scan.
  EXPECT_EQ(w->FragCount, 2);
  const std::vector<Packet> sent = Run(12);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(EntriesOf(sent[0]).size() + EntriesOf(sent[1]).size(), 200u);
  // Each entry here is 10 bytes (a length byte, 8 characters and a type byte), so the first packet
  // holds (kDefaultPktSize - 48) / 10 entries and the second holds the rest.
  EXPECT_EQ(EntriesOf(sent[0]).size(), size_t((kDefaultPktSize - 48) / 10));
}

TEST_F(DataConfTest, LongStringsRotateThroughDataPackets) {
  // At 64 bytes, the two 30-character strings never fit one data packet together.
  s.conf->PktSize = 64;
  const std::string s1(30, 'a'), s2(30, 'b'), s3 = "ccccc";
  TFBDataLinkWrite* w = s.AddWriter("W", "AREA", {{"S1", dtString}, {"S2", dtString}, {"S3", dtString}});
  s.SetStr(w, 1, s1);
  s.SetStr(w, 2, s2);
  s.SetStr(w, 3, s3);
  s.Start();
  std::vector<Packet> data;
  for (const Packet& p : Run(35))
    if (p[kPktCommand] == lcData) data.push_back(p);
  ASSERT_EQ(data.size(), 3u);
  // The slots at 15, 17, 19; the strings from 21.
  auto slot = [](const Packet& p, int i) { return LoadLE16(p.data() + 15 + 2 * (i - 1)); };
  auto text = [](const Packet& p, uint16_t at) {
    // At the slot's offset lies a length byte, followed by that many characters.
    return std::string(p.begin() + at + 1, p.begin() + at + 1 + p[at]);
  };
  // Packet 0 has 21 bytes before the strings, S1 takes 31 and S3 takes 6, 58 in all. Adding S2
  // would bring it to 89, so S2 waits for the next packet.
  EXPECT_EQ(text(data[0], slot(data[0], 1)), s1);
  EXPECT_EQ(slot(data[0], 2), 0);
  EXPECT_EQ(text(data[0], slot(data[0], 3)), s3);
  EXPECT_EQ(slot(data[1], 1), 0);
  EXPECT_EQ(text(data[1], slot(data[1], 2)), s2);
  EXPECT_EQ(text(data[1], slot(data[1], 3)), s3);
  EXPECT_EQ(data[2], Packet(data[0].begin(), data[0].end()));  // and over again
  for (const Packet& p : data) EXPECT_LE(p.size(), 64u);
}

TEST_F(DataConfTest, RecordsFromPacketsFilesAndOwnWriters) {
  s.AddWriter("W", "OWN", {{"Mine", dtInteger}});
  s.Start();
  // One scan runs first; Sent is then cleared, so the check below sees only what BuildAllConfigs
  // would send.
  Run(1);
  s.MemPort()->Sent.clear();
  // "&Добавить писателей" records the own area and writes nothing.
  s.conf->ClearAreas();
  {
    ProjectScope scope(&s.prj);
    // Building the configurations needs the project scope.
    s.conf->BuildAllConfigs();
  }
  EXPECT_TRUE(s.MemPort()->Sent.empty());
  ASSERT_EQ(s.conf->Areas().size(), 1u);
  EXPECT_EQ(TableOf(*s.conf->Areas()[0]), (Tags{{"Mine", dtInteger}}));
  // The record built from an own writer counts as complete.
  EXPECT_TRUE(s.conf->Areas()[0]->Complete);

  // A partner's areas A and B heard; a file with another A replaces A and keeps B.
  Deliver(MakeConfig("A", {{"Old", dtWord}}));
  Deliver(MakeConfig("B", {{"Keep", dtByte}}));
  ASSERT_EQ(s.conf->Areas().size(), 3u);
  // The file's A has different tags from the A that was heard.
  const std::vector<uint8_t> file = MakeDlk({{"A", {{"New", dtReal}, {"Two", dtString}}}});
  TQVMemStream f;
  // Write takes a 16-bit length; every file in these tests stays under 65536 bytes.
  f.Write(file.data(), uint16_t(file.size()));
  f.Seek(0);
  s.conf->LoadConfig(f);
  // Still three areas: the file's A took the heard A's place at index 1, after OWN, and B stayed
  // at index 2.
  ASSERT_EQ(s.conf->Areas().size(), 3u);
  EXPECT_EQ(TableOf(*s.conf->Areas()[1]), (Tags{{"New", dtReal}, {"Two", dtString}}));
  EXPECT_EQ(TableOf(*s.conf->Areas()[2]), (Tags{{"Keep", dtByte}}));
  EXPECT_EQ(s.conf->AreaNames(), (std::vector<std::string>{"OWN", "A", "B"}));
  EXPECT_EQ(s.conf->AreaTagType("A", "Two"), dtString);

  // SaveConfig writes the same layout back.
  TQVMemStream out;
  // Loading the saved bytes into a second configurator gives the same three tables in the same
  // order.
  s.conf->SaveConfig(out);
  TQVMemStream again;
  const std::vector<uint8_t> saved = Bytes(out);
  again.Write(saved.data(), uint16_t(saved.size()));
  again.Seek(0);
  blocks::TFBDataConf* other =
      static_cast<blocks::TFBDataConf*>(s.AddBlock(catMiddleLevel, blocks::kDataConfSub, "C2"));
  other->LoadConfig(again);
  ASSERT_EQ(other->Areas().size(), 3u);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(TableOf(*other->Areas()[k]), TableOf(*s.conf->Areas()[k])) << k;
}

TEST_F(DataConfTest, BadFilesChangeNothingOrClearTheAreas) {
  s.Start();
  Run(1);  // the controller's first scan
  Deliver(MakeConfig("A", {{"X", dtWord}}));
  ASSERT_EQ(s.conf->Areas().size(), 1u);
  std::vector<uint8_t> wrong = MakeDlk({{"B", {{"Y", dtByte}}}});
  // Only the first header byte changes; the rest is a valid file for area B.
  wrong[0] = 0x02;
  TQVMemStream f;
  f.Write(wrong.data(), uint16_t(wrong.size()));
  f.Seek(0);
  // A wrong format aborts after showing one message and leaves the areas as they were.
  EXPECT_THROW(s.conf->LoadConfig(f), vante::EAbort);
  EXPECT_EQ(shown, (std::vector<std::string>{"Неверный формат файла конфигурации DataLink"}));
  EXPECT_EQ(s.conf->Areas().size(), 1u);

  // Truncated, or an id that is not its name's: every area is cleared, the message names the file.
  std::vector<uint8_t> cut = MakeDlk({{"B", {{"Y", dtByte}, {"Z", dtByte}}}});
  // Z's entry is exactly 3 bytes (length, 'Z', type), so cutting 3 bytes removes it while the
  // header still promises two tags and the full body size.
  cut.resize(cut.size() - 3);
  std::vector<uint8_t> badId = MakeDlk({{"B", {{"Y", dtByte}}}});
  // Offset 12 lies past the 8-byte header and the four 0xFF bytes, so it is the first byte of B's
  // id; flipping it means the id no longer matches LinkAreaId of "B".
  badId[12] ^= 1;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("dlk_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (const auto& [name, bytes] : {std::pair{"cut.dlk", cut}, std::pair{"badid.dlk", badId}}) {
    SCOPED_TRACE(name);
    // A is heard again each round because the previous failure cleared it.
    Deliver(MakeConfig("A", {{"X", dtWord}}));
    ASSERT_EQ(s.conf->Areas().size(), 1u);
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    try {
      s.conf->LoadConfigFile(path);
      // Reaching this line means LoadConfigFile returned without an error.
      ADD_FAILURE() << "no error";
    } catch (const vante::EZul& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << std::string(e.what());
    }
    EXPECT_TRUE(s.conf->Areas().empty());
  }
  std::filesystem::remove_all(dir);
}

TEST_F(DataConfTest, TheAreaSectionRoundTripsAndLeavesOutWhatPassesItsBound) {
  s.Start();
  Run(1);  // the controller's first scan
  // Two areas of about 51,000 bytes each: only the first fits the section.
  Tags big;
  // Each entry takes 1 + 200 + 1 = 202 bytes, so 250 of them make 50500. With the 30 bytes of area
  // head, each file body is 50530 bytes, which still fits the 16-bit body size.
  for (int k = 0; k < 250; ++k) big.emplace_back(std::string(200, char('a' + k % 26)), dtByte);
  for (const char* area : {"BIG1", "BIG2"}) {
    const std::vector<uint8_t> file = MakeDlk({{area, big}});
    TQVMemStream f;
    f.Write(file.data(), uint16_t(file.size()));
    f.Seek(0);
    // Each file holds one area; loading the second adds BIG2 beside BIG1.
    s.conf->LoadConfig(f);
  }
  Deliver(MakeConfig("SMALL", {{"X", dtWord}}));
  ASSERT_EQ(s.conf->Areas().size(), 3u);
  EXPECT_EQ(s.conf->GetNRefs(), 1);
  TQVMemStream m;
  // Saving fits BIG1, leaves out the two areas after it, and shows one message naming them.
  s.conf->SaveExtra(m, sfMiddleLevel);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("BIG2, SMALL"), std::string::npos) << shown[0];
  // Read back into a fresh configurator as a project load does: the count first, then the section.
  blocks::TFBDataConf* other =
      static_cast<blocks::TFBDataConf*>(s.AddBlock(catMiddleLevel, blocks::kDataConfSub, "C2"));
  // The reference count goes in before the section, as it does in a project load.
  other->SetNRefs(s.conf->GetNRefs());
  m.Seek(0);
  other->LoadExtra(m, sfMiddleLevel);
  // Loading reads exactly the bytes the save wrote.
  EXPECT_EQ(m.Position(), m.Size());
  ASSERT_EQ(other->Areas().size(), 1u);
  EXPECT_EQ(TableOf(*other->Areas()[0]), big);
  EXPECT_TRUE(other->Areas()[0]->Complete);
  // The lower-level stream carries no areas.
  TQVMemStream lower;
  s.conf->SaveExtra(lower, 0);
  // Below sfMiddleLevel, only two zero bytes are written.
  EXPECT_EQ(Bytes(lower), (std::vector<uint8_t>{0, 0}));
  // A section of another layout (no section mark) is skipped whole; loading goes on after it.
  std::vector<uint8_t> bad = Bytes(m);
  // Zeroing byte 2 removes the section mark.
  bad[2] = 0;
  TQVMemStream d;
  d.Write(bad.data(), uint16_t(bad.size()));
  // A trailing byte shows where loading stops: it must be the next byte read.
  d.WriteByte(0xAB);
  d.Seek(0);
  // The count is set again before each load, as at a project load.
  other->SetNRefs(1);
  other->LoadExtra(d, sfMiddleLevel);
  EXPECT_EQ(d.ReadByteValue(), 0xAB);
  // A section whose area lies about its id is reported and clears the areas; loading goes on.
  std::vector<uint8_t> lying = Bytes(m);
  // Flipping a bit of byte 6 makes the stored id differ from the one its name gives.
  lying[6] ^= 1;
  TQVMemStream e;
  e.Write(lying.data(), uint16_t(lying.size()));
  e.WriteByte(0xCD);
  e.Seek(0);
  other->SetNRefs(1);
  shown.clear();
  other->LoadExtra(e, sfMiddleLevel);
  EXPECT_EQ(e.ReadByteValue(), 0xCD);
  EXPECT_TRUE(other->Areas().empty());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("TFBDataConf.LoadDataFromFile"), std::string::npos) << shown[0];
}

TEST_F(DataConfTest, ATwoHundredFiftySixthAreaIsNotRecorded) {
  // A long period keeps the configurator's own sends out of this test.
  s.conf->PktTimeOut = 1000;
  s.Start();
  for (int k = 0; k < 256; ++k)
    s.MemPort()->Inbox.push_back(MakeConfig("A" + std::to_string(k), {{"X", dtByte}}));
  // Five scans empty the inbox of all 256 packets.
  for (int k = 0; k < 5; ++k) s.Scan();
  EXPECT_TRUE(s.MemPort()->Inbox.empty());
  // Only 255 records are kept, A0 to A254; the 256th area, A255, is dropped.
  ASSERT_EQ(s.conf->Areas().size(), 255u);
  EXPECT_EQ(s.conf->Areas().back()->AreaName.Bytes(), "A254");
}

TEST_F(DataConfTest, ReaderStatesAreFieldsUpTo251Readers) {
  TFBDataLinkRead* first = s.AddReader("First", "A", {{"X", dtByte}});
  // A reader by reference whose field stands for the first reader's state field.
  TFBDataLinkRead* watch = s.AddReader("Watch", "B", {{"St", dtByte}, {"Own", dtByte}}, true);
  // Its St tag, at reference 3, points at the configurator's first reader-state field.
  watch->Ref(3) = ControlHarness::FieldRef(s.conf, blocks::kDataConfFields + 1);
  // Readers R3 to R252 bring the count to 252, one past the limit.
  for (int k = 3; k <= 252; ++k) s.AddReader(("R" + std::to_string(k)).c_str(), "C", {{"X", dtByte}});
  s.Start();
  ProjectScope scope(&s.prj);
  EXPECT_EQ(s.conf->Readers().size(), 251u);
  // Only 251 readers get a state field, placed right after the configurator's own kDataConfFields
  // fields.
  EXPECT_EQ(s.conf->NFields, blocks::kDataConfFields + 251);
  EXPECT_EQ(s.conf->FieldInfoByIndex(blocks::kDataConfFields + 1)->Name, "K1_DL_First");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "К конфигуратору " + DescribeFB(s.conf) + " нельзя подключить больше 251 читателя");
  // Nothing has been heard on the memory port, so the first reader's state is no link.
  EXPECT_EQ(s.conf->ReaderState(first), lsNoLink);
  // Watch's St field shows the state as text.
  EXPECT_EQ(watch->FieldValueText(1, watch->FieldByIndex(1)), "Нет связи");
  const uint8_t ok = lsOK;
  EXPECT_EQ(watch->FieldValueText(1, &ok), "Всё OK");
}

// CheckSettings appends its findings to text; an empty answer means nothing was found.
std::string CheckText(DataLinkSide& side, TFB* fb) {
  ProjectScope scope(&side.prj);
  std::string text;
  fb->CheckSettings(text);
  return text;
}

TEST_F(DataConfTest, DesignCheckOfTheConfigurator) {
  ProjectScope scope(&s.prj);
  const std::string conf = DescribeFB(s.conf);
  s.conf->PktSize = 10;
  // A packet size below 64 is rejected with its allowed range.
  EXPECT_EQ(CheckText(s, s.conf), "В " + conf + " размер пакета PktSize=10 вне пределов 64-65507");
  s.conf->PktSize = 64;
  TFBDataLinkWrite* wide = s.AddWriter("Wide", "WIDE", {});
  TFBDataLinkWrite* many = s.AddWriter("Many", "MANY", {});
  // Fifteen integer tags, whose data the check counts as 75 bytes, more than a 64-byte packet
  // holds.
  wide->SetNRefs(15);
  for (int i = 1; i <= 15; ++i) {
    wide->Infos[size_t(i - 1)].Name = "I" + std::to_string(i);
    wide->SetFieldType(i, dtInteger);
  }
  many->SetNRefs(16);  // one 8-character tag fits a packet of 64
  for (int i = 1; i <= 16; ++i) {
    many->Infos[size_t(i - 1)].Name = "Flag" + std::to_string(1000 + i);
    many->SetFieldType(i, dtBoolean);
  }
  s.Start();
  EXPECT_EQ(CheckText(s, s.conf),
            "В конфигураторе " + conf +
                " суммарная длина данных для области WIDE (75) превышает размер пакета (поле PktSize=64)\r\n"
                "В конфигураторе " +
                conf + " конфигурация области MANY не помещается в 15 пакетов");
  // The too long configuration is sent as 15 packets, the 15th ending the round.
  std::vector<Packet> config;
  for (const Packet& p : Run(200))
    if (p[kPktCommand] == lcConfig && LoadLE32(p.data() + kPktAreaId) == AreaIdOf("MANY"))
      config.push_back(p);
  ASSERT_GE(config.size(), 15u);
  for (size_t k = 0; k < 15; ++k) {
    // Past the link header, byte 30 counts the packets from 1 to 15 in turn, and byte 25 holds
    // their total, 15.
    EXPECT_EQ(config[k][kLinkHeaderSize + 30], k + 1);
    EXPECT_EQ(config[k][kLinkHeaderSize + 25], 15);
  }
}

TEST_F(DataConfTest, DesignCheckOfReaders) {
  ProjectScope scope(&s.prj);
  const std::string conf = DescribeFB(s.conf);
  TFBDataLinkRead* r = s.AddReader("R", "PART", {{"Level", dtInteger}, {"Temp", dtReal}, {"Gone", dtWord}});
  TFBDataLinkRead* lost = s.AddReader("Lost", "NONE", {{"X", dtByte}});
  s.Start();
  Run(1);
  EXPECT_EQ(CheckText(s, r), "");  // nothing loaded: nothing to check against
  // PART is heard with Temp as a word and without Gone; Level matches and brings no message.
  Deliver(MakeConfig("PART", {{"Level", dtInteger}, {"Temp", dtWord}}));
  EXPECT_EQ(CheckText(s, r), "В " + DescribeFB(r) + " таг Temp (" + DataTypeName(dtReal) +
                                 ") не совпал по типу с тем, что задано (" + DataTypeName(dtWord) +
                                 ") в конфигурации области PART, загруженной в конфигуратор " + conf +
                                 ". ОБНОВИТЕ КОНФИГУРАЦИЮ!\r\nВ " + DescribeFB(r) + " таг Gone типа " +
                                 DataTypeName(dtWord) +
                                 " не найден в конфигурации области PART, загруженной в " + "конфигуратор " +
                                 conf + ". ЗАГРУЗИТЕ НОВУЮ КОНФИГУРАЦИЮ!");
  // NONE was never heard, so the lost reader's whole area is reported.
  EXPECT_EQ(CheckText(s, lost), "В " + DescribeFB(lost) +
                                    " конфигурация области NONE не загружена в конфигуратор " + conf +
                                    ". ЗАГРУЗИТЕ НОВУЮ КОНФИГУРАЦИЮ!");
  // The server keeps no areas and checks nothing against them.
  SwitchScope server(2);
  EXPECT_EQ(CheckText(s, lost), "");
}

}  // namespace
}  // namespace blocks_test
