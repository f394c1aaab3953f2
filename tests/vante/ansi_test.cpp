#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "vante/ansi.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

using namespace vante;

namespace {

std::unique_ptr<TMemoryStream> Bytes(const std::string& data) {
  auto m = std::make_unique<TMemoryStream>();
  m->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  m->SetPosition(0);
  return m;
}

std::string Contents(TMemoryStream& m) {
  return std::string(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.GetSize()));
}

std::vector<std::string> AllLines(const std::string& data, int mode = 1) {
  TTextStream t(Bytes(data), mode);
  std::vector<std::string> lines;
  std::string line;
  while (t.ReadLine(line)) lines.push_back(line);
  EXPECT_EQ(line, "");
  return lines;
}

using Lines = std::vector<std::string>;

TEST(TextStream, LineEnds) {
  const struct {
    std::string data;
    Lines lines;
  } cases[] = {
      {"a\n\rb", {"a", "", "b"}},
      {"abc\r\n", {"abc"}},
      {"abc", {"abc"}},
      {"", {}},
      {"\r\n", {""}},
      {"a\r\r\nb\n\n", {"a", "", "b", ""}},
      {"x\ry\rz", {"x", "y", "z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(AllLines(c.data), c.lines) << c.data;
}

TEST(TextStream, LineEndsAcrossBufferFills) {
  const int n = TTextStream::kBufferSize;
  // CR as the last byte of one fill and LF as the first of the next: one line end.
  std::string data(n - 1, 'a');
  data += "\r\nb";
  EXPECT_EQ(AllLines(data), (Lines{std::string(n - 1, 'a'), "b"}));
  // A line end at the very end of a full buffer adds no empty line.
  std::string exact(n - 1, 'c');
  exact += "\r";
  EXPECT_EQ(AllLines(exact), (Lines{std::string(n - 1, 'c')}));
  // A line longer than the buffer, without a line end.
  const std::string longLine(40000, 'z');
  EXPECT_EQ(AllLines(longLine), (Lines{longLine}));
  EXPECT_EQ(AllLines(longLine + "\nq"), (Lines{longLine, "q"}));
}

TEST(TextStream, CodePageModes) {
  // Mode 0: the file is OEM 866.
  EXPECT_EQ(AllLines("\x8F\xE0\xA8\xA2\xA5\xE2\r\n\xF0\xF1", 0), (Lines{"Привет", "Ёё"}));
  // Mode 1: the file is Windows-1251 as it stands.
  EXPECT_EQ(AllLines("\xCF\xF0\xE8\xE2\xE5\xF2", 1), (Lines{"Привет"}));
  // Mode 2: the file is Windows-1251, the program side OEM; the text still reads right.
  EXPECT_EQ(AllLines("\xCF\xF0\xE8\xE2\xE5\xF2", 2), (Lines{"Привет"}));

  TMemoryStream out;
  {
    auto t = TTextStream::CreateOnStream(out, 0);
    const char ansiA = '\xC0';  // Cyrillic А in Windows-1251
    t->Write(&ansiA, 1);
    t->WriteLine("Ёж");
  }
  EXPECT_EQ(Contents(out), "\x80\xF0\xA6\r\n");

  TMemoryStream out2;
  {
    auto t = TTextStream::CreateOnStream(out2, 2);
    t->WriteLine("Ёж");
    const char oemA = '\x80';  // Cyrillic А in 866, written to the file as 1251
    t->Write(&oemA, 1);
  }
  EXPECT_EQ(Contents(out2), "\xA8\xE6\r\n\xC0");

  TMemoryStream raw;
  {
    auto t = TTextStream::CreateOnStream(raw, 0);
    t->WriteText("漢");  // no character in the code page
  }
  EXPECT_EQ(Contents(raw), "?");
}

TEST(TextStream, ReadIntegerAndEof) {
  TTextStream t(Bytes("42\n-7\n12a\n"), 1);
  int32_t v = 0;
  ASSERT_TRUE(t.ReadInteger(v));
  EXPECT_EQ(v, 42);
  ASSERT_TRUE(t.ReadInteger(v));
  EXPECT_EQ(v, -7);
  EXPECT_FALSE(t.Eof());
  try {
    t.ReadInteger(v);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
  }
  EXPECT_TRUE(t.Eof());
  v = 99;
  EXPECT_FALSE(t.ReadInteger(v));
  EXPECT_EQ(v, 99);

  const struct {
    const char* line;
    bool ok;
    int32_t value;
  } cases[] = {
      {" 5", true, 5},          {"+5", true, 5},           {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0}, {"99999999999", false, 0}, {"+-5", false, 0},
      {"--5", false, 0},        {"5 ", false, 0},          {"", false, 0},
  };
  for (const auto& c : cases) {
    TTextStream one(Bytes(std::string(c.line) + "\n"), 1);
    int32_t got = 77;
    if (c.ok) {
      ASSERT_TRUE(one.ReadInteger(got)) << c.line;
      EXPECT_EQ(got, c.value) << c.line;
    } else {
      EXPECT_THROW(one.ReadInteger(got), EConvertError) << c.line;
      EXPECT_EQ(got, 77) << c.line;
    }
  }
}

TEST(TextStream, ReadAcrossFillsAndEofAfterAFullBuffer) {
  const int n = TTextStream::kBufferSize;
  std::string data(n, 'r');
  data += "tail";
  TTextStream t(Bytes(data), 1);
  std::string got(static_cast<size_t>(n), '\0');
  EXPECT_EQ(t.Read(got.data(), n), n);
  EXPECT_FALSE(t.Eof());  // the buffer is used up, the data is not
  std::string line;
  ASSERT_TRUE(t.ReadLine(line));
  EXPECT_EQ(line, "tail");
  EXPECT_TRUE(t.Eof());
  char more[4];
  EXPECT_EQ(t.Read(more, 4), 0);
}

TEST(TextStream, WritePositionAndBorrowedStream) {
  TMemoryStream out;
  {
    auto t = TTextStream::CreateOnStream(out, 1);
    const std::string chunk(TTextStream::kBufferSize + 100, 'w');
    t->Write(chunk.data(), static_cast<int64_t>(chunk.size()));
    EXPECT_EQ(t->Seek(0, TSeekOrigin::Current), TTextStream::kBufferSize + 100);
    EXPECT_EQ(out.GetSize(), TTextStream::kBufferSize);  // one full buffer flushed so far
    t->WriteLine("end");
  }
  // The stream stays the caller's, with everything pending written.
  EXPECT_EQ(out.GetSize(), TTextStream::kBufferSize + 100 + 5);
  out.WriteBuffer("!", 1);
  EXPECT_EQ(Contents(out).substr(out.GetSize() - 6), "end\r\n!");
}

TEST(TextStream, SeekAndSetSizeFlushAndReachTheStream) {
  TMemoryStream m;
  auto t = TTextStream::CreateOnStream(m, 1);
  t->WriteText("line one\r\nline two\r\n");
  EXPECT_EQ(t->Seek(0, TSeekOrigin::Beginning), 0);
  std::string line;
  ASSERT_TRUE(t->ReadLine(line));
  EXPECT_EQ(line, "line one");
  // Writing after reading drops the unread input and goes on where the fill left the stream.
  t->WriteText("+");
  t->Flush();
  EXPECT_EQ(Contents(m), "line one\r\nline two\r\n+");
  t->SetSize(4);
  EXPECT_EQ(m.GetSize(), 4);
  EXPECT_EQ(t->Seek(0, TSeekOrigin::Beginning), 0);
  ASSERT_TRUE(t->ReadLine(line));
  EXPECT_EQ(line, "line");
}

TEST(ConsoleTexts, PurposeConversions) {
  EXPECT_EQ(TextToConsole("Пуск"), "Пуск");
  EXPECT_EQ(TextToOem("Пуск"), "\x8F\xE3\xE1\xAA");
  EXPECT_EQ(OemToText("\x8F\xE3\xE1\xAA"), "Пуск");
  EXPECT_EQ(TextToAnsi("Пуск"), "\xCF\xF3\xF1\xEA");
  EXPECT_EQ(AnsiToText("\xCF\xF3\xF1\xEA"), "Пуск");
}

}  // namespace
