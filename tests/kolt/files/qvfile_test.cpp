/*
 * Tests the disk file's safe save and the memory streams and string helpers that share its read
 * and write interface. A TQVDiskFile opened for writing fills a PROJECT.TMP sibling and commits it
 * on Close or destruction, keeping the previous file as PROJECT.BAK. A read of a missing file
 * falls back to that .BAK. The DiskFile fixture gives each test its own temporary directory and
 * keeps the last text sent to the error hook in `shown`. SetLinkFunctionForTests swaps in the
 * hard-link call, so the commit's fallback and failure paths can be reached.
 */
#include "kolt/files/qvfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "kolt/base/qvbputil.h"
#include "kolt/files/qvflutil.h"
#include "kolt/names/kernel_registration.h"
#include "support/golden.h"
#include "vante/exceptions.h"

namespace {

using namespace kolt;
namespace fs = std::filesystem;

// Binary mode keeps the bytes exactly as written, so results compare directly with the saved
// content.
std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteAll(const fs::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary);
  f << s;
}

class DiskFile : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp rewrites the X's in place, so the template must be a writable array rather than a
    // string literal.
    char tmpl[] = "/tmp/kolt-file-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    name = (dir / "PROJECT.QVP").string();
    // Only the latest message is kept; each assignment overwrites the one before.
    Hooks().OnShowError = [this](const std::string& t) { shown = t; };
  }
  void TearDown() override {
    ResetKernelState();
    fs::remove_all(dir);
  }
  void Save(const std::string& content) {
    TQVDiskFile f(name, FileMode::Write);
    f.Write(content.data(), uint16_t(content.size()));
    // The content sits in PROJECT.TMP until Close commits it.
    EXPECT_TRUE(fs::exists(dir / "PROJECT.TMP"));
    f.Close();
  }
  fs::path dir;
  std::string name;
  std::string shown;
};

// Trace: the first save leaves no .BAK; the second moves "first" to .BAK; the third replaces it
// with "second", so one backup is kept at a time.
TEST_F(DiskFile, SafeSaveKeepsThePreviousVersionAsBak) {
  Save("first");
  EXPECT_EQ(ReadAll(name), "first");
  EXPECT_FALSE(fs::exists(dir / "PROJECT.TMP"));
  EXPECT_FALSE(fs::exists(dir / "PROJECT.BAK"));
  Save("second");
  EXPECT_EQ(ReadAll(name), "second");
  EXPECT_EQ(ReadAll(dir / "PROJECT.BAK"), "first");
  Save("third");  // the older .BAK goes
  EXPECT_EQ(ReadAll(name), "third");
  EXPECT_EQ(ReadAll(dir / "PROJECT.BAK"), "second");
  EXPECT_FALSE(fs::exists(dir / "PROJECT.TMP"));
}

TEST_F(DiskFile, UntilCommittedTheOldFileIsUntouched) {
  Save("old");
  {
    TQVDiskFile f(name, FileMode::Write);
    f.Write("new", 3);
    EXPECT_EQ(ReadAll(name), "old");
  }  // the destructor commits
  EXPECT_EQ(ReadAll(name), "new");
}

// The destructor runs while the exception unwinds; the checks below show that this path neither
// replaces the file nor creates a .BAK.
TEST_F(DiskFile, AWriterThatFailsHalfWayCommitsNothing) {
  Save("old");
  EXPECT_THROW(
      {
        TQVDiskFile f(name, FileMode::Write);
        f.Write("ne", 2);
        throw std::runtime_error("the block raised while writing");
      },
      std::runtime_error);
  EXPECT_EQ(ReadAll(name), "old");
  EXPECT_FALSE(fs::exists(dir / "PROJECT.BAK"));
}

// Counts calls so the test can check that the commit tries a hard link once before falling back.
int gLinkCalls = 0;
// EPERM stands for a file system that refuses hard links; EIO in BrokenLink is any other failure.
int NoLinks(const std::string&, const std::string&) {
  ++gLinkCalls;
  return EPERM;
}
int BrokenLink(const std::string&, const std::string&) { return EIO; }

TEST_F(DiskFile, FileSystemWithoutHardLinksFallsBackToRename) {
  Save("first");
  SetLinkFunctionForTests(&NoLinks);
  gLinkCalls = 0;
  Save("second");
  EXPECT_EQ(gLinkCalls, 1);
  EXPECT_EQ(ReadAll(name), "second");
  EXPECT_EQ(ReadAll(dir / "PROJECT.BAK"), "first");
  EXPECT_FALSE(fs::exists(dir / "PROJECT.TMP"));
}

// With a link error other than EPERM, Close raises; the old file is unchanged and the new content
// is left in PROJECT.TMP.
TEST_F(DiskFile, OtherLinkFailureRaisesAndKeepsTheFile) {
  Save("first");
  SetLinkFunctionForTests(&BrokenLink);
  TQVDiskFile f(name, FileMode::Write);
  f.Write("second", 6);
  EXPECT_THROW(f.Close(), vante::EInOutError);
  EXPECT_EQ(ReadAll(name), "first");
  EXPECT_EQ(ReadAll(dir / "PROJECT.TMP"), "second");
}

TEST_F(DiskFile, ReadingAMissingFileOpensItsBak) {
  WriteAll(dir / "PROJECT.BAK", "backup");
  TQVDiskFile f(name, FileMode::Read);
  EXPECT_EQ(f.OpenedName(), (dir / "PROJECT.BAK").string());
  char buf[6];
  f.Read(buf, 6);
  EXPECT_EQ(std::string(buf, 6), "backup");
}

// The error hook receives the message before EAbort is thrown.
TEST_F(DiskFile, NeitherFileNorBakAborts) {
  EXPECT_THROW(TQVDiskFile(name, FileMode::Read), vante::EAbort);
  EXPECT_EQ(shown, "File " + name + " not open.");
}

// On "abcd", Skip(2) moves to 2 and ReadWord takes 'c' then 'd' little-endian; the byte read at
// position 4 is past the end and raises, yet Seek still works afterwards.
TEST_F(DiskFile, SkipZeroAndReadPastTheEnd) {
  Save("abcd");
  TQVDiskFile f(name, FileMode::Read);
  f.Skip(0);
  EXPECT_EQ(f.Position(), 0u);
  f.Skip(2);
  EXPECT_EQ(f.Position(), 2u);
  uint16_t w;
  f.ReadWord(w);
  EXPECT_EQ(w, 'c' | ('d' << 8));
  uint8_t b;
  EXPECT_THROW(f.ReadByte(b), vante::EInOutError);
  f.Seek(1);
  f.ReadByte(b);
  EXPECT_EQ(b, 'b');
}

TEST_F(DiskFile, CloseEraseDeletesTheOpenedFile) {
  Save("settings");
  TQVDiskFile f(name, FileMode::Read);
  f.CloseErase(true);
  EXPECT_FALSE(fs::exists(name));
}

TEST_F(DiskFile, MemStreamSaveToFileSafe) {
  Save("old");
  TQVMemStream m;
  m.WriteDword(0x01020304);
  m.SaveToFileSafe(name);
  // The dword is stored little-endian, lowest byte first.
  EXPECT_EQ(ReadAll(name), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(ReadAll(dir / "PROJECT.BAK"), "old");
}

TEST(MemStreams, ReadPastTheEndRaises) {
  TQVMemStream m;
  m.WriteWord(7);
  m.SeekStart();
  EXPECT_EQ(m.ReadWordValue(), 7);
  uint8_t b;
  EXPECT_THROW(m.ReadByte(b), EReadError);

  uint8_t raw[3] = {1, 2, 3};
  // The buffer wraps the caller's three bytes: the first word reads 0x0201; a second word would
  // need bytes 2 and 3, so it raises and the position stays at 2.
  TQVMemBuf buf(raw, sizeof raw);
  EXPECT_EQ(buf.ReadWordValue(), 0x0201);
  EXPECT_THROW(buf.ReadWordValue(), EReadError);  // bounded by the size given
  EXPECT_EQ(buf.Position(), 2u);
  EXPECT_THROW(buf.WriteWord(1), EReadError);
  // Back at 0, the write lands in raw itself, showing that the buffer is not a copy.
  buf.SkipBack(2);
  buf.WriteByte(9);
  EXPECT_EQ(raw[0], 9);

  // A four-byte buffer that the stream allocates itself: once the dword fills it, any further
  // write raises.
  TQVMemBuf own(4);
  own.WriteDword(0xAABBCCDD);
  EXPECT_EQ(own.Buffer()[0], 0xDD);
  EXPECT_THROW(own.WriteByte(0), EReadError);
}

// Empty streams have no memory behind them: a read or write of nothing must not touch it (the sanitized
// build reports a copy from a null pointer). A memory stream moves only within its bytes, so a far seek
// cannot make the next write fill gigabytes.
TEST(MemStreams, EmptyTransfersAndBoundedMoves) {
  uint8_t b[1] = {5};
  TQVMemBuf none(uint16_t(0));
  EXPECT_EQ(none.Buffer(), nullptr);
  none.Read(b, 0);
  none.Write(b, 0);
  TQVMemStream empty;
  empty.Read(b, 0);
  empty.Write(b, 0);
  EXPECT_EQ(empty.Size(), 0u);
  EXPECT_EQ(b[0], 5);

  TQVMemStream m;
  m.WriteWord(1);
  // A seek past the current size raises instead of growing the stream.
  EXPECT_THROW(m.Seek(0x7FFFFFF0), EReadError);
  m.Seek(2);  // the end itself is a position
  m.WriteByte(3);
  EXPECT_EQ(m.Size(), 3u);
  m.Seek(1);
  // From position 1 a skip of 3 would reach 4, past size 3; a skip of 2 lands exactly on the end.
  EXPECT_THROW(m.Skip(3), EReadError);
  m.Skip(2);
  EXPECT_TRUE(m.AtEnd());
}

TEST(MemStreams, CrcSameContentAndTruncate) {
  TQVMemStream a, b;
  a.Write("abc", 3);
  b.Write("abcdef", 6);
  // The same uninverted value that Crc32 gives for "abc".
  EXPECT_EQ(a.Crc(), 0xCADBBE3Du);
  EXPECT_FALSE(a.SameContent(&b));
  b.Seek(3);
  // Once b is at position 3 the two compare equal; the range 1,2 matches, while 1,5 runs past a's
  // three bytes and does not.
  EXPECT_TRUE(a.SameContent(&b));
  EXPECT_TRUE(a.SameRange(&b, 1, 2));
  EXPECT_FALSE(a.SameRange(&b, 1, 5));
  EXPECT_FALSE(a.SameContent(nullptr));
  // Truncate cuts b at its position, 3.
  b.Truncate();
  EXPECT_EQ(b.Size(), 3u);
  // Two streams never written hold no buffer: they are alike (the sanitizer sees the comparison).
  TQVMemStream e1, e2;
  EXPECT_TRUE(e1.SameContent(&e2));
}

// "Ж" is two bytes in UTF-8 but one in Windows-1251, so the length limit counts letters rather
// than UTF-8 bytes.
std::string Cyrillic(size_t letters) {
  std::string s;
  for (size_t i = 0; i < letters; ++i) s += "Ж";
  return s;
}

TEST(StreamStrings, LimitCountsCp1251Bytes) {
  TQVMemStream m;
  const std::string max = Cyrillic(16384);
  ASSERT_EQ(max.size(), 2u * 16384);
  WriteString(m, max);
  // A 2-byte length plus 16384 bytes gives 16386.
  EXPECT_EQ(m.Position(), 16386u);
  EXPECT_EQ(StringSize(max), 16386u);
  m.SeekStart();
  EXPECT_EQ(ReadString(m), max);
  try {
    WriteString(m, Cyrillic(16385));
    FAIL();
  } catch (const vante::EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), "Превышен максимальный размер строки (16384) при записи. Len=16385");
  }
  // StringSize answers 65535 for a string over the limit instead of throwing.
  EXPECT_EQ(StringSize(Cyrillic(16385)), 65535u);
  TQVMemStream bad;
  // A stored length one over the limit is rejected by both reading and skipping.
  bad.WriteWord(16385);
  bad.SeekStart();
  EXPECT_THROW(ReadString(bad), vante::EAssertionFailed);
  bad.SeekStart();
  EXPECT_THROW(SkipString(bad), vante::EAssertionFailed);
}

TEST(StreamStrings, ShortStringIsCutAt255) {
  TQVMemStream m;
  const std::string text(300, 'x');
  WriteShortString(m, text);
  // One length byte plus the 255 kept bytes gives 256; the other 45 are dropped.
  EXPECT_EQ(m.Position(), 256u);
  EXPECT_EQ(ShortStringSize(text), 256u);
  m.SeekStart();
  EXPECT_EQ(ReadShortString(m), std::string(255, 'x'));
}

// The byte layout of words, dwords, strings and short strings, against a golden file.
// KEST_REGEN_GOLDEN=1 rewrites it on purpose.
TEST(StreamStrings, GoldenLayout) {
  TQVMemStream m;
  m.WriteWord(0x1234);
  m.WriteByte(0xAB);
  m.WriteDword(0xDEADBEEF);
  WriteString(m, "Насос №1");
  WriteEmptyString(m);
  WriteShortString(m, "Bнтерфейс ВУ");
  const std::string bytes(reinterpret_cast<const char*>(m.Data()), m.Size());
  testsupport::ExpectGoldenFile(fs::path(KEST_TEST_DATA) / "kolt" / "stream_layout.bin", bytes);
  // Reading back checks that each reader consumes exactly what its writer produced.
  m.SeekStart();
  EXPECT_EQ(m.ReadWordValue(), 0x1234);
  EXPECT_EQ(m.ReadByteValue(), 0xAB);
  EXPECT_EQ(m.ReadDword(), 0xDEADBEEFu);
  EXPECT_EQ(ReadString(m), "Насос №1");
  EXPECT_EQ(ReadString(m), "");
  EXPECT_EQ(ReadShortString(m), "Bнтерфейс ВУ");
}

TEST(FileNames, ChangeFileExt) {
  // Only the last path component's extension changes, so the dot in "b.c" is left alone; a name
  // without an extension gets one appended.
  EXPECT_EQ(ChangeFileExt("/a/b.c/PRJ.QVP", ".BAK"), "/a/b.c/PRJ.BAK");
  EXPECT_EQ(ChangeFileExt("/a/b.c/PRJ", ".TMP"), "/a/b.c/PRJ.TMP");
}

}  // namespace
