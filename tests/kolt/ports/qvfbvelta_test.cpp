// The Velta port on real shared memory. Mapping names are made unique to the process: the port
// number is the low half of the process id, the two letters come from the rest of it and the test.
#include "kolt/ports/qvfbvelta.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "kolt/block/fbstring.h"
#include "kolt/ports/sharedmemory.h"
#include "platform/sharedmem.h"

namespace {

using namespace kolt;

// Both ports of one test share a Names. Port swaps the two letters for the crossed side, so that
// one side's write mapping is the other side's read mapping.
struct Names {
  uint16_t number;
  char r, w;  // this side reads r<number> and writes w<number>
};

// The port number is the low 16 bits of the process id. The write letter is 'a' plus the higher
// bits modulo 26, and the read letter is 'A' plus salt, so each test (salts 0 to 5) gets its own
// mappings. For pid 0x12345 the number is 0x2345, and with salt 0 the letters are 'A' and 'b'.
Names UniqueNames(int salt) {
  const unsigned pid = unsigned(getpid());
  return {uint16_t(pid & 0xFFFF), char('A' + salt), char('a' + (pid >> 16) % 26)};
}

// As DefaultsAndMappingNames shows, the first Format letter prefixes the read mapping and the
// second prefixes the write mapping, each followed by COMPort. The crossed port therefore reads
// what the uncrossed one writes, and the other way round.
std::unique_ptr<TFBSharedMemPort> Port(const Names& n, bool crossed) {
  std::unique_ptr<TFBSharedMemPort> p(new TFBSharedMemPort(0, 0));
  p->COMPort = n.number;
  // Three chars, with the last one as the terminating null that StrSet needs.
  const char f[3] = {crossed ? n.w : n.r, crossed ? n.r : n.w, 0};
  StrSet(p->Format, f);
  return p;
}

// Returns the byte count that Write reports, which is 0 when the packet is refused. The size is
// cut to 16 bits.
uint16_t Put(TFBSharedMemPort& p, const std::string& s) { return p.Write(s.data(), uint16_t(s.size())); }

// cap must not exceed the 1500-byte buffer. Read's result sizes the string, so an empty string
// means nothing was read.
std::string Take(TFBSharedMemPort& p, uint16_t cap = 1500) {
  char buf[1500];
  const uint16_t n = p.Read(buf, cap);
  return std::string(buf, n);
}

// Loads the k-th 16-bit word from the start of the mapping atomically, because the other side
// writes the same memory. The tests read words 0 to 4 as the state of the five slots.
uint16_t Word(TSharedMemoryStream& s, int k) {
  return std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(s.Memory() + 2 * k)).load();
}

// With neither a number nor a format set, the port uses 2 and "RW". A one-letter format leaves the
// write name as the bare number, and an empty format does the same for the read name.
TEST(VeltaPort, DefaultsAndMappingNames) {
  std::unique_ptr<TFBSharedMemPort> p(new TFBSharedMemPort(0, 0));
  EXPECT_EQ(p->SubType, kVeltaPortSubType);
  EXPECT_EQ(p->FormatText(), "RW");
  EXPECT_EQ(p->AppliedPort, 2);
  EXPECT_EQ(StrView(p->AppliedFormat), "RW");
  EXPECT_EQ(p->ReadMappingName(), "R2");
  EXPECT_EQ(p->WriteMappingName(), "W2");
  StrSet(p->Format, "X");
  EXPECT_EQ(p->ReadMappingName(), "X2");
  EXPECT_EQ(p->WriteMappingName(), "2");
  StrSet(p->Format, "");
  EXPECT_EQ(p->ReadMappingName(), "2");
}

// Five unread packets fill the writer's slots, and the sixth is refused with 0. Reading with no
// packet waiting returns an empty string.
TEST(VeltaPort, PacketsKeepTheirOrderAndASixthUnreadOneIsRefused) {
  const Names n = UniqueNames(0);
  auto a = Port(n, false), b = Port(n, true);
  ASSERT_TRUE(EnsureConnected(a.get()));
  ASSERT_TRUE(EnsureConnected(b.get()));
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(Put(*a, "p" + std::to_string(k)), 2);
  EXPECT_EQ(Put(*a, "p6"), 0);
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(Take(*b), "p" + std::to_string(k));
  EXPECT_EQ(Take(*b), "");
  EXPECT_EQ(Put(*b, "back"), 4);
  EXPECT_EQ(Take(*a), "back");
  // Oversized packets are cut to a slot, and to the reader's capacity.
  EXPECT_EQ(Put(*a, std::string(2000, 'x')), 1500);
  EXPECT_EQ(Take(*b, 10), std::string(10, 'x'));
  EXPECT_EQ(Take(*b), "");  // the rest of that packet is gone with its slot
}

// This side creates its read mapping, so the slot words start at 0. Each empty Take frees the next
// zero slot, one per call, so the words read 0 until their turn and all read kVeltaFreeSlot after
// five calls. The partner only opens the mapping, and its packet then arrives.
TEST(VeltaPort, AReaderThatCreatedItsMappingFreesTheZeroSlotsFirst) {
  const Names n = UniqueNames(1);
  auto a = Port(n, false);
  ASSERT_TRUE(EnsureConnected(a.get()));
  EXPECT_TRUE(a->ReadStream->Created());
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(Word(*a->ReadStream, k), 0);
    EXPECT_EQ(Take(*a), "");
  }
  for (int k = 0; k < 5; ++k) EXPECT_EQ(Word(*a->ReadStream, k), kVeltaFreeSlot);
  auto b = Port(n, true);
  ASSERT_TRUE(EnsureConnected(b.get()));
  EXPECT_FALSE(b->WriteStream->Created());
  Put(*b, "hello");
  EXPECT_EQ(Take(*a), "hello");
}

// Packets written before Close are never read after the writer reconnects.
TEST(VeltaPort, ReopeningTheWriterClearsWhatWasNotRead) {
  const Names n = UniqueNames(2);
  auto a = Port(n, false), b = Port(n, true);
  ASSERT_TRUE(EnsureConnected(a.get()));
  ASSERT_TRUE(EnsureConnected(b.get()));
  Put(*a, "old1");
  Put(*a, "old2");
  a->Close();
  ASSERT_TRUE(EnsureConnected(a.get()));
  EXPECT_EQ(Take(*b), "");
  Put(*a, "new");
  EXPECT_EQ(Take(*b), "new");
}

// The names exist as long as either side holds them. After a is reset, its write mapping survives
// as b's read mapping, and both names are gone once b closes too.
TEST(VeltaPort, OneSideReopensWhileTheOtherStaysAndNoNameOutlivesBoth) {
  const Names n = UniqueNames(3);
  auto a = Port(n, false), b = Port(n, true);
  ASSERT_TRUE(EnsureConnected(a.get()));
  ASSERT_TRUE(EnsureConnected(b.get()));
  for (int round = 0; round < 2; ++round) {
    a->Close();
    ASSERT_TRUE(EnsureConnected(a.get()));
    Put(*a, "to b");
    EXPECT_EQ(Take(*b), "to b");
    Put(*b, "to a");
    EXPECT_EQ(Take(*a), "to a");
  }
  const std::string r = a->ReadMappingName(), w = a->WriteMappingName();
  EXPECT_TRUE(platform::SharedMemory::Exists(r));
  a.reset();  // the destructor closes
  EXPECT_TRUE(platform::SharedMemory::Exists(w));
  b->Close();
  EXPECT_FALSE(platform::SharedMemory::Exists(r));
  EXPECT_FALSE(platform::SharedMemory::Exists(w));
}

// A 100-byte object under the write mapping's name makes connecting fail with psFailed. In that
// state writes return 0 and reads are empty. Once the object is closed, the next EnsureConnected
// succeeds.
TEST(VeltaPort, AMappingThatCannotBeUsedGivesStateThreeAndIsRetried) {
  const Names n = UniqueNames(4);
  auto a = Port(n, false);
  // A foreign object of the write mapping's name, too small to be the partner's.
  platform::SharedMemory foreign;
  ASSERT_EQ(foreign.Open(a->WriteMappingName(), 100, true), platform::SharedMemory::Result::Created);
  EXPECT_FALSE(EnsureConnected(a.get()));
  EXPECT_EQ(a->Connected, psFailed);
  EXPECT_EQ(Put(*a, "x"), 0);
  EXPECT_EQ(Take(*a), "");
  foreign.Close();
  EXPECT_TRUE(EnsureConnected(a.get()));
}

// The size rounds up to whole pages: with 4096-byte pages, 7510 becomes 8192. Reads and writes
// stop at the end of the mapping. Seeking past the end and SetSize assert. A name containing '/'
// throws ENoSharedMemCreate with the second argument false and ENoSharedMemFound with it true.
TEST(VeltaPort, SharedMemoryStream) {
  const Names n = UniqueNames(5);
  // The trailing "s" keeps this name apart from the port mappings, which end in the bare number.
  const std::string name = std::string(1, n.r) + std::to_string(n.number) + "s";
  TSharedMemoryStream s(name, false, 7510);
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t size = (7510 + page - 1) / page * page;
  EXPECT_EQ(s.Size(), size);
  s.Seek(size - 2);
  // Only the two bytes before the end are written, and a further write at the end writes none.
  EXPECT_EQ(s.Write("abcd", 4), 2u);
  EXPECT_EQ(s.Write("x", 1), 0u);
  s.Seek(size - 2);
  char buf[4];
  EXPECT_EQ(s.Read(buf, 4), 2u);
  EXPECT_EQ(std::string(buf, 2), "ab");
  EXPECT_THROW(s.Seek(size + 1), vante::EAssertionFailed);
  EXPECT_THROW(s.SetSize(100), vante::EAssertionFailed);
  EXPECT_THROW(TSharedMemoryStream("a/b", false, 10), ENoSharedMemCreate);
  EXPECT_THROW(TSharedMemoryStream("a/b", true, 10), ENoSharedMemFound);
}

}  // namespace
