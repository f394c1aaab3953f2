/*
 * Tests the TCalc record: its stored form against golden hex files, in both full and lower-level
 * forms, and the older forms that a load still reads. It also covers size limits, linking and
 * unlinking a hand-made 32-bit image, validation of its link list, link errors, and ownership of
 * the code blocks. Every allocation goes through a CountingAllocator that fails the test on a
 * double or mismatched free. The fixture's routine lookup answers only routines 5 and 21, and the
 * real routine table is restored afterwards.
 */
#include "calc/front/calc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "calc/codegen/link.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/files/qvfile.h"
#include "kolt/procs/qvstproc.h"
#include "platform/blockmem.h"
#include "support/golden.h"
#include "vante/exceptions.h"

// Golden files: tests/data/calc/*.hex, 16 bytes per line. Set KEST_REGEN_GOLDEN=1 to rewrite them
// from the current code on purpose.

namespace calc {
namespace {

using Bytes = std::vector<uint8_t>;

std::string GoldenPath(const std::string& name) {
  return std::string(KEST_TEST_DATA) + "/calc/" + name + ".hex";
}

// Compares with the golden file (or rewrites it when asked) and answers its bytes.
Bytes Golden(const std::string& name, const Bytes& actual) {
  return testsupport::ExpectHexGoldenFile(GoldenPath(name), actual);
}

// Stores into a memory stream and copies out its bytes.
Bytes Stored(TCalc& c, uint32_t flags) {
  kolt::TQVMemStream s;
  c.Store(s, flags);
  return Bytes(s.Data(), s.Data() + s.Size());
}

void LoadFrom(TCalc& c, const Bytes& b, uint32_t flags) {
  kolt::TQVMemBuf s(const_cast<uint8_t*>(b.data()), b.size());
  c.Load(s, flags);
}

// An empty block gives an empty vector rather than reading through a null pointer.
Bytes BlockBytes(const CodeBlock& b) { return b.Ptr ? Bytes(b.Ptr, b.Ptr + b.Size) : Bytes(); }

// Wraps the default allocator and remembers each live pointer with its code flag, so tests can
// count leaks and check ownership.
class CountingAllocator : public CalcAllocator {
public:
  std::map<void*, bool> live;
  int allocs = 0, frees = 0;
  void* Alloc(size_t size, bool code) override {
    void* p = DefaultCalcAllocator().Alloc(size, code);
    live[p] = code;
    ++allocs;
    return p;
  }
  void Free(void* p, bool code) override {
    // A pointer never seen, or freed twice, fails here; so does freeing code memory as data, or
    // the reverse.
    EXPECT_EQ(live.count(p), 1u) << "freed twice or never allocated";
    EXPECT_EQ(live[p], code);
    live.erase(p);
    ++frees;
    DefaultCalcAllocator().Free(p, code);
  }
  bool Holds(const void* p) const { return live.count(const_cast<void*>(p)) == 1; }
};

// A small i386-shaped image: 24 bytes of code, two pool slots (a Float 1.5 and a string), the
// string constant "abc", and a link list with one entry of every kind.
struct Image {
  Bytes code, links;
};

// Writes the low byte first; negatives wrap, e.g. -1 becomes FF FF and -257 becomes FF FE.
void PutWord(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// Layout: code at 0..23, slot 0 (the Float) at 24, slot 1 at 28, then the length-prefixed 'abc' at
// 32, 36 bytes in all. The list is the pool start followed by five (kind, site) word pairs, 2 + 4
// * 5 = 22 bytes. The pairs are: parameter 1 at offset 1, routine 5 (256 + 5) at 8, slot 0's
// address (-1) at 15, routine 21 at 18, and the string at 32 into slot 1 (-257).
Image SampleImage() {
  Image im;
  im.code = {0xB8, 0x00, 0,    0, 0, 0x90, 0x90, 0xE8, 0, 0, 0,    0,
             0x90, 0xD9, 0x05, 0, 0, 0,    0,    0,    0, 0, 0x90, 0xC3};
  const float f = 1.5f;
  Bytes slot(4);
  std::memcpy(slot.data(), &f, 4);
  im.code.insert(im.code.end(), slot.begin(), slot.end());
  im.code.insert(im.code.end(), {0, 0, 0, 0, 3, 'a', 'b', 'c'});
  PutWord(im.links, 24);  // pool start
  PutWord(im.links, 1);   // parameter 1
  PutWord(im.links, 1);
  PutWord(im.links, 256 + 5);  // routine 5
  PutWord(im.links, 8);
  PutWord(im.links, -1);  // address of pool slot 0
  PutWord(im.links, 15);
  PutWord(im.links, 256 + 21);  // the vector element offset
  PutWord(im.links, 18);
  PutWord(im.links, -256 - 1);  // string constant into slot 1
  PutWord(im.links, 32);
  return im;
}

class CalcRecord : public ::testing::Test {
protected:
  void SetUp() override {
    SetCalcAllocator(&alloc);
    // Routine 21 answers 8 and routine 5 answers 0x00401000. Any other number answers 0, which
    // linking reports as an unconnected routine.
    SetRoutineLookup([](int r) -> uint32_t { return r == 21 ? 8 : r == 5 ? 0x00401000 : 0; });
    field = static_cast<uint32_t*>(platform::BlockAlloc(4));
  }
  void TearDown() override {
    SetCalcAllocator(nullptr);
    // The programs' lookup (the routine table), which later tests of the binary link with.
    SetRoutineLookup(kolt::STProcLinkValue);
    platform::BlockFree(field);
  }

  void Fill(TCalc& c, const Image& im) {
    // Code32 is allocated as code and Links32 as data; CountingAllocator insists that later frees
    // use the same kind.
    c.SetBlock(c.Code32, im.code.data(), im.code.size(), true);
    c.SetBlock(c.Links32, im.links.data(), im.links.size(), false);
  }
  // What linking does to the record once the image is patched.
  void Link(TCalc& c) {
    // Parameter 1 must have an address first, or LinkCalcCode throws naming Params[1]=Nil.
    c.Params[1] = platform::ToGuest(field);
    LinkCalcCode(c);
    c.CodeInUse = c.Code32;
    c.LinksInUse = c.Links32;
    c.ModeInUse = c.Mode;
    c.LinkTried = 1;
  }
  // Reads pool slot k, the 4 bytes at 24 + 4k.
  uint32_t Slot(const TCalc& c, int k) {
    uint32_t v;
    std::memcpy(&v, c.Code32.Ptr + 24 + 4 * k, 4);
    return v;
  }

  // Three parameters, with parameter 200 marked written beyond them, both 16-bit blocks stored as
  // data, and only cfNoServeExec left in Flags at the end.
  void MakeFull(TCalc& c) {
    c.SetParamCount(3);
    c.Mode = 3;
    c.Text = CalcText::FromUtf8("x := 1; // Счётчик");
    c.SetWritten(1);
    c.SetWritten(3);
    c.SetWritten(200);
    c.RefArea = 2;
    c.Flags = cfSharedCode | cfNoServeExec;
    Fill(c, SampleImage());
    Bytes c16 = {0x55, 0x8B, 0xEC, 0x5D, 0xCB};
    Bytes l16 = {5, 0};
    c.SetBlock(c.Code16, c16.data(), c16.size(), false);
    c.SetBlock(c.Links16, l16.data(), l16.size(), false);
    c.Flags &= ~cfSharedCode;  // parameter links need it clear
  }

  CountingAllocator alloc;
  uint32_t* field = nullptr;
};

// The loaded copy must match field by field and store back to exactly the golden bytes; the load
// needs its parameter table sized first.
TEST_F(CalcRecord, FullFormGoldenAndReadBack) {
  TCalc c;
  MakeFull(c);
  Bytes golden = Golden("record252", Stored(c, sfFullRecord));
  EXPECT_EQ(c.StoredSize(sfFullRecord), golden.size());

  TCalc r;
  r.SetParamCount(3);
  LoadFrom(r, golden, sfFullRecord);
  EXPECT_EQ(r.Mode, 3);
  EXPECT_EQ(r.Text.ToUtf8(), "x := 1; // Счётчик");
  EXPECT_EQ(r.WrittenParams, c.WrittenParams);
  EXPECT_EQ(r.RefArea, 2);
  // Only cfNoServeExec remains, since MakeFull cleared cfSharedCode.
  EXPECT_EQ(r.Flags, cfNoServeExec);
  EXPECT_EQ(BlockBytes(r.Code32), SampleImage().code);
  EXPECT_EQ(BlockBytes(r.Links32), SampleImage().links);
  EXPECT_EQ(BlockBytes(r.Code16), BlockBytes(c.Code16));
  EXPECT_EQ(BlockBytes(r.Links16), BlockBytes(c.Links16));
  EXPECT_EQ(Stored(r, sfFullRecord), golden);
}

// Flags of 0 give the lower-level image. The loaded record has Mode 0 and no 32-bit code; it takes
// only the 16-bit blocks and the flags, and keeps its own text.
TEST_F(CalcRecord, LowerLevelImageGoldenAndReadBack) {
  TCalc c;
  MakeFull(c);
  Bytes golden = Golden("record_lower", Stored(c, 0));
  // The size word ahead of the record is one short of the 6 header bytes; files expect it so.
  EXPECT_EQ(c.StoredSize(0), golden.size() - 1);

  TCalc r;
  r.SetParamCount(1);
  r.Text = CalcText::FromUtf8("keep");
  LoadFrom(r, golden, 0);
  EXPECT_EQ(r.Mode, 0);
  EXPECT_EQ(r.Flags, cfNoServeExec);
  EXPECT_TRUE(r.Code32.Empty());
  EXPECT_EQ(BlockBytes(r.Code16), BlockBytes(c.Code16));
  EXPECT_EQ(BlockBytes(r.Links16), BlockBytes(c.Links16));
  EXPECT_EQ(r.Text.ToUtf8(), "keep");
}

// Older forms are hand-built fixtures: 253 has the set and flags but no area; the oldest has neither.
Bytes OldRecord(int marker) {
  Bytes b;
  if (marker) b.push_back(static_cast<uint8_t>(marker));
  b.push_back(2);  // Mode
  PutWord(b, 4);
  b.insert(b.end(), {'a', ' ', 'b', 0xE0});  // "a bа"
  if (marker == 252 || marker == 253) {
    Bytes set(32, 0);
    set[0] = 0x06;  // parameters 1 and 2
    b.insert(b.end(), set.begin(), set.end());
  }
  if (marker == 252) b.push_back(1);
  if (marker) b.push_back(cfOnlineCompile);
  PutWord(b, 3);  // reserved word: skip 3 bytes
  b.insert(b.end(), {0xEE, 0xEE, 0xEE});
  PutWord(b, 0);
  PutWord(b, 0);
  PutWord(b, 2);
  b.insert(b.end(), {0xCB, 0x90});
  PutWord(b, 2);
  PutWord(b, 2);
  return b;
}

TEST_F(CalcRecord, ReadingTable) {
  {
    SCOPED_TRACE("marker 253: set and flags, no area byte");
    Bytes b = Golden("record253", OldRecord(253));
    TCalc r;
    r.SetParamCount(2);
    // Marker 253 has no area byte, so the preset 7 must survive the load.
    r.RefArea = 7;
    LoadFrom(r, b, sfFullRecord);
    EXPECT_EQ(r.Mode, 2);
    EXPECT_EQ(r.Text.Bytes(), "a b\xE0");
    EXPECT_TRUE(r.Written(1) && r.Written(2) && !r.Written(3));
    EXPECT_EQ(r.RefArea, 7);
    EXPECT_EQ(r.Flags, cfOnlineCompile);
    EXPECT_EQ(BlockBytes(r.Code16), (Bytes{0xCB, 0x90}));
  }
  {
    SCOPED_TRACE("oldest form: no set, area or flags; Flags keeps its value");
    Bytes b = Golden("record_oldest", OldRecord(0));
    TCalc r;
    r.SetParamCount(2);
    // Without a marker no flags byte is read, so the preset value must stay.
    r.Flags = cfNoServeExec;
    LoadFrom(r, b, sfFullRecord);
    EXPECT_EQ(r.Mode, 2);
    EXPECT_EQ(r.Flags, cfNoServeExec);
    EXPECT_FALSE(r.Written(1));
    EXPECT_EQ(BlockBytes(r.Links16), (Bytes{2, 0}));
  }
  {
    SCOPED_TRACE("marker 254: text and flags, no set, no area");
    Bytes b = OldRecord(254);
    TCalc r;
    r.SetParamCount(2);
    LoadFrom(r, b, sfFullRecord);
    EXPECT_EQ(r.Mode, 2);
    EXPECT_EQ(r.Flags, cfOnlineCompile);
    EXPECT_FALSE(r.Written(1));
  }
  {
    SCOPED_TRACE("a block of 8192 bytes is refused and nothing is kept");
    Bytes b = OldRecord(252);
    // Counting back from the end: the Links16 word 2 and its size, then CB 90 and its size. So 8
    // bytes from the end is the Code16 size, set here to 0x2000.
    size_t code16 = b.size() - 8;  // the Code16 size word
    b[code16] = 0x00;
    b[code16 + 1] = 0x20;
    TCalc r;
    r.SetParamCount(2);
    EXPECT_THROW(LoadFrom(r, b, sfFullRecord), vante::EAssertionFailed);
    // Nothing read before the failure is kept, not even the Mode.
    EXPECT_TRUE(r.Code16.Empty());
    EXPECT_EQ(r.Mode, 0);
  }
  {
    SCOPED_TRACE("a text of 16,385 bytes: the stream's assertion");
    // Marker 252 and Mode 3, then a text size one past 16384.
    Bytes b = {252, 3};
    PutWord(b, 16385);
    b.resize(b.size() + 16385, 'a');
    TCalc r;
    r.SetParamCount(0);
    try {
      LoadFrom(r, b, sfFullRecord);
      ADD_FAILURE() << "no assertion";
    } catch (const vante::EAssertionFailed& e) {
      EXPECT_NE(std::string(e.what()).find("Превышен максимальный размер строки"), std::string::npos);
    }
  }
  {
    SCOPED_TRACE("a truncated record fails the load without leaking");
    TCalc full;
    MakeFull(full);
    Bytes whole = Stored(full, sfFullRecord);
    whole.resize(whole.size() - 3);
    TCalc r;
    r.SetParamCount(1);
    // The allocator's live count must not change: whatever the load allocated before failing is
    // freed again.
    size_t before = alloc.live.size();
    EXPECT_THROW(LoadFrom(r, whole, sfFullRecord), kolt::EReadError);
    EXPECT_EQ(alloc.live.size(), before);
    EXPECT_TRUE(r.Code32.Empty());
  }
  {
    SCOPED_TRACE("a string slot of a damaged file is emptied, never released");
    TCalc full;
    MakeFull(full);
    Bytes file = Stored(full, sfFullRecord);
    Bytes code = SampleImage().code;
    // Finds the image inside the file. Offset 28 from it is the first byte of pool slot 1, which
    // is set nonzero as if a string handle had been stored there.
    auto at = std::search(file.begin(), file.end(), code.begin(), code.end());
    ASSERT_NE(at, file.end());
    *(at + 28) = 0xD3;  // slot 1 of the pool
    TCalc r;
    r.SetParamCount(3);
    LoadFrom(r, file, sfFullRecord);
    // The loaded image equals the clean one, so the slot came back as zero.
    EXPECT_EQ(BlockBytes(r.Code32), code);
  }
  {
    SCOPED_TRACE("a load needs the parameter table first");
    // A default record has no parameter table, which Load asserts on.
    TCalc r;
    EXPECT_THROW(LoadFrom(r, OldRecord(252), sfFullRecord), vante::EAssertionFailed);
  }
}

// Full form: 48 bytes of header and words, 3 of text, 100 of code and 10 of links, 161 in all. The
// lower-level form keeps the 110 block bytes plus 6 header bytes, so 116 bytes are stored with a
// size of 115.
TEST_F(CalcRecord, StoredSizeTable) {
  TCalc c;
  c.Text = CalcText::FromUtf8("abc");
  Bytes code(100, 0x90), links(10, 0);
  c.SetBlock(c.Code16, code.data(), code.size(), false);
  c.SetBlock(c.Links16, links.data(), links.size(), false);
  EXPECT_EQ(c.StoredSize(sfFullRecord), 48u + 3 + 110);
  EXPECT_EQ(c.StoredSize(sfFullRecord), Stored(c, sfFullRecord).size());
  EXPECT_EQ(c.StoredSize(0), 115u);
  EXPECT_EQ(Stored(c, 0).size(), 116u);

  c.Mode = 3;
  // FitsOnline fails without cfOnlineCompile whatever the limit. With the flag set, the limit must
  // reach the lower-level size of 115.
  EXPECT_FALSE(c.FitsOnline(1000));  // not online-compilable
  c.Flags = cfOnlineCompile;
  EXPECT_TRUE(c.FitsOnline(115));
  EXPECT_FALSE(c.FitsOnline(114));
  // With sfSkipOnline an online-compilable record is left out entirely.
  EXPECT_EQ(c.StoredSize(sfFullRecord | sfSkipOnline), 0u);
  EXPECT_TRUE(Stored(c, sfFullRecord | sfSkipOnline).empty());
  EXPECT_EQ(c.StoredSize(sfFullRecord), 161u);

  TCalc big;
  // 48 plus the text length reaches 0xFB01, one byte over 0xFB00.
  big.Text = CalcText::FromBytes(std::string(0xFB00 - 48 + 1, 'a'));
  try {
    big.StoredSize(sfFullRecord);
    ADD_FAILURE() << "no assertion";
  } catch (const vante::EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), "Слишком большой текст или код калькулятора");
  }
}

// Storing a linked record writes the bytes it had before linking. The patched image and its string
// stay untouched, with the reference count still 1.
TEST_F(CalcRecord, StoreOfALinkedRecordWritesUnlinkedCode) {
  TCalc c;
  MakeFull(c);
  Bytes unlinked = Stored(c, sfFullRecord);
  Link(c);
  uint32_t str = Slot(c, 1);
  ASSERT_NE(str, 0u);
  EXPECT_EQ(kolt::StrView(str), "abc");
  // The image really is patched.
  uint32_t p1;
  std::memcpy(&p1, c.Code32.Ptr + 1, 4);
  EXPECT_EQ(p1, platform::ToGuest(field));

  EXPECT_EQ(Stored(c, sfFullRecord), unlinked);
  // The live string stays with the running image.
  EXPECT_EQ(Slot(c, 1), str);
  EXPECT_EQ(kolt::StrRefCount(str), 1);
}

// Unlinking restores the exact sample bytes and frees the string body, so BlockAllocatedBytes
// returns to its base. A relink differs only in slot 1, bytes 28 to 31.
TEST_F(CalcRecord, UnlinkAndRelinkGiveIdenticalBytes) {
  TCalc c;
  MakeFull(c);
  c.Params[1] = platform::ToGuest(field);
  size_t base = platform::BlockAllocatedBytes();
  LinkCalcCode(c);
  Bytes linked = BlockBytes(c.Code32);
  UnlinkCalcCode(c.Code32, c.Links32, false);
  EXPECT_EQ(BlockBytes(c.Code32), SampleImage().code);
  EXPECT_EQ(platform::BlockAllocatedBytes(), base);
  LinkCalcCode(c);
  Bytes again = BlockBytes(c.Code32);
  // Only the string slot differs: a new string body.
  for (size_t i = 0; i < linked.size(); ++i)
    if (i < 28 || i >= 32) {
      EXPECT_EQ(linked[i], again[i]) << i;
    }
  UnlinkCalcCode(c.Code32, c.Links32, false);
  EXPECT_EQ(platform::BlockAllocatedBytes(), base);
}

// Each row damages one field of the sample. Linking must throw and leave the code unchanged, and
// so must unlinking and loading the same image from a file. The parameter row is the exception:
// only the link is checked against it.
TEST_F(CalcRecord, LinkListValidation) {
  struct Row {
    const char* what;
    std::function<void(Image&)> damage;
  } rows[] = {
      {"pool start beyond the code", [](Image& im) { im.links[0] = 200; }},
      {"code site overlapping the pool", [](Image& im) { im.links[4] = 21; }},
      {"routine kind above 383",
       [](Image& im) {
         // Bytes 6 and 7 are the kind of the second entry, now 0x0180 = 384.
         im.links[6] = 0x80;
         im.links[7] = 0x01;
       }},
      {"parameter above ParamCount", [](Image& im) { im.links[2] = 9; }},
      {"slot address outside the block",
       [](Image& im) {
         // The kind of the third entry becomes 0xFFF0 (-16).
         im.links[10] = 0xF0;
         im.links[11] = 0xFF;
       }},
      {"string site inside the code proper", [](Image& im) { im.links[20] = 20; }},
      {"string longer than the block", [](Image& im) { im.code[32] = 9; }},
      {"string slot outside the block", [](Image& im) { im.links[18] = 0xF0; }},
      {"odd list size", [](Image& im) { im.links.push_back(0); }},
      {"list size not 2 + 4n",
       [](Image& im) {
         // Two more bytes keep the size even but make it 24, which is not 2 + 4n.
         im.links.push_back(0);
         im.links.push_back(0);
       }},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    Image im = SampleImage();
    row.damage(im);
    TCalc c;
    c.SetParamCount(3);
    c.Mode = 3;
    c.Params[1] = platform::ToGuest(field);
    Fill(c, im);
    Bytes before = BlockBytes(c.Code32);
    EXPECT_THROW(LinkCalcCode(c), ECalcLinkException);
    EXPECT_EQ(BlockBytes(c.Code32), before);
    bool needsTable = std::string(row.what) == "parameter above ParamCount";
    if (!needsTable) {
      EXPECT_THROW(UnlinkCalcCode(c.Code32, c.Links32, false), ECalcLinkException);
      EXPECT_EQ(BlockBytes(c.Code32), before);
    }
    // The same record from a file fails its load.
    Bytes file = {252, 3, 0, 0};
    file.resize(file.size() + 32 + 2 + 2, 0);  // set, area, flags, reserved word
    PutWord(file, static_cast<int>(im.code.size()));
    file.insert(file.end(), im.code.begin(), im.code.end());
    PutWord(file, static_cast<int>(im.links.size()));
    file.insert(file.end(), im.links.begin(), im.links.end());
    PutWord(file, 0);
    PutWord(file, 0);
    TCalc r;
    r.SetParamCount(3);
    if (!needsTable) {
      EXPECT_THROW(LoadFrom(r, file, sfFullRecord), ECalcLinkException);
      EXPECT_TRUE(r.Code32.Empty());
    }
    // Damaged images cannot be unlinked: free them as they are.
    uint8_t* p = c.Code32.Ptr;
    c.Code32 = CodeBlock{};
    alloc.Free(p, true);
  }
}

TEST_F(CalcRecord, LinkFailuresName) {
  TCalc c;
  MakeFull(c);
  // 70 characters, of which the error message quotes the first 64.
  c.Text = CalcText::FromBytes(std::string(70, 'q'));
  try {
    LinkCalcCode(c);  // parameter 1 has no address
    ADD_FAILURE();
  } catch (const ECalcLinkException& e) {
    EXPECT_EQ(std::string(e.what()), "Params[1]=Nil Expr=" + std::string(64, 'q'));
  }
  c.Params[1] = platform::ToGuest(field);
  // A lookup that answers 0 for every routine, so routine 5 is reported as not connected.
  SetRoutineLookup([](int) -> uint32_t { return 0; });
  try {
    LinkCalcCode(c);
    ADD_FAILURE();
  } catch (const vante::EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), "Не подключена ST-процедура ProcIndex=5");
  }
  // With cfSharedCode set the link asserts even though every routine resolves, and the image stays
  // unpatched.
  c.Flags |= cfSharedCode;
  SetRoutineLookup([](int) -> uint32_t { return 0x1000; });
  EXPECT_THROW(LinkCalcCode(c), vante::EAssertionFailed);
  EXPECT_EQ(BlockBytes(c.Code32), SampleImage().code);
  // An empty list links nothing.
  TCalc e;
  e.SetParamCount(0);
  e.Mode = 3;
  // The links {1, 0} are just a pool start of 1 with no entries.
  Bytes code = {0xC3}, links = {1, 0};
  e.SetBlock(e.Code32, code.data(), 1, true);
  e.SetBlock(e.Links32, links.data(), 2, false);
  LinkCalcCode(e);
  EXPECT_EQ(BlockBytes(e.Code32), code);
}

// ClearCompiled empties the record's blocks and Mode. The running image stays allocated and keeps
// its string until ReleaseInUse frees it.
TEST_F(CalcRecord, OwnershipClearCompiledForgetsTheRunningImage) {
  TCalc c;
  MakeFull(c);
  Link(c);
  uint8_t* image = c.Code32.Ptr;
  c.ClearCompiled();
  EXPECT_TRUE(c.Code32.Empty());
  EXPECT_TRUE(c.Links32.Empty());
  EXPECT_TRUE(c.Code16.Empty());
  EXPECT_EQ(c.Mode, 0);
  EXPECT_EQ(c.CodeInUse.Ptr, image);
  EXPECT_TRUE(alloc.Holds(image));
  uint32_t str;
  std::memcpy(&str, image + 24 + 4, 4);
  EXPECT_EQ(kolt::StrView(str), "abc");  // the running image keeps its string
  c.ReleaseInUse();
  EXPECT_FALSE(alloc.Holds(image));
  EXPECT_TRUE(c.CodeInUse.Empty());
  EXPECT_TRUE(c.LinksInUse.Empty());
}

TEST_F(CalcRecord, OwnershipCodeNotOwnedNeverFrees) {
  TCalc owner;
  MakeFull(owner);
  {
    TCalc inst;
    // The instance borrows the owner's blocks; with cfCodeNotOwned, neither Clear nor its
    // destructor frees them.
    inst.Flags = cfCodeNotOwned;
    inst.Code32 = owner.Code32;
    inst.Links32 = owner.Links32;
    inst.Code16 = owner.Code16;
    inst.Mode = 3;
    inst.Clear();
  }
  EXPECT_TRUE(alloc.Holds(owner.Code32.Ptr));
  EXPECT_TRUE(alloc.Holds(owner.Links32.Ptr));
  EXPECT_TRUE(alloc.Holds(owner.Code16.Ptr));
}

// TakeCode moves the edited record's blocks and text into the running one, with the code arriving
// unlinked, while the old running image stays in use. Once both records are gone,
// BlockAllocatedBytes is back at its base and the allocator holds nothing.
TEST_F(CalcRecord, TakeCodeMovesAndOrphansNoString) {
  size_t base = platform::BlockAllocatedBytes();
  {
    TCalc running, edited;
    MakeFull(running);
    Link(running);
    uint8_t* oldImage = running.CodeInUse.Ptr;
    MakeFull(edited);
    edited.Text = CalcText::FromUtf8("y := 2");
    Link(edited);  // the detail form's apply step linked its own copy
    uint8_t* moved = edited.Code32.Ptr;

    running.TakeCode(edited);
    EXPECT_EQ(running.Code32.Ptr, moved);
    EXPECT_EQ(running.CodeInUse.Ptr, oldImage);  // keeps running until the next execution
    EXPECT_EQ(running.Text.ToUtf8(), "y := 2");
    EXPECT_EQ(BlockBytes(running.Code32), SampleImage().code);  // arrives unlinked
    EXPECT_TRUE(edited.Code32.Empty() && edited.Links32.Empty() && edited.Code16.Empty() &&
                edited.Links16.Empty() && edited.CodeInUse.Empty());
  }
  EXPECT_EQ(platform::BlockAllocatedBytes(), base);
  EXPECT_TRUE(alloc.live.empty());
}

// The name follows the reference value and whether the parameter is written. Parameter 2 reads
// RW-поле while written, and RO-поле once FreeParams has reset it; a number past ParamCount gives
// nullptr.
TEST_F(CalcRecord, ParamRefInfoFollowsTheReference) {
  TCalc c;
  c.SetParamCount(2);
  c.SetWritten(2);
  uint32_t refs[2] = {0x00000101u, 0x03000101u};
  EXPECT_EQ(c.ParamRefInfo(1, refs)->Name, "Любой ФБ");
  EXPECT_EQ(c.ParamRefInfo(2, refs)->Name, "RW-поле");
  EXPECT_EQ(c.ParamRefInfo(2, refs)->ReqKind, 7);
  c.FreeParams();
  c.SetParamCount(2);
  EXPECT_EQ(c.ParamRefInfo(2, refs)->Name, "RO-поле");
  EXPECT_EQ(c.ParamRefInfo(3, refs), nullptr);
}

}  // namespace
}  // namespace calc
