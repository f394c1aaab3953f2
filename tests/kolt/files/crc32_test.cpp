#include "kolt/files/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(Crc32, IsTheComplementOfTheCommonCrc) {
  // The common CRC-32 of "abc" is 0x352441C2; the kernel keeps the uninverted register.
  EXPECT_EQ(kolt::Crc32("abc", 3), 0xCADBBE3Du);
  EXPECT_EQ(kolt::Crc32("", 0), 0xFFFFFFFFu);
  EXPECT_EQ(kolt::Crc32("123456789", 9), ~0xCBF43926u);
}

TEST(Crc32, StrAndStepAgreeWithBuffer) {
  const char* text = "Контроллер 1";
  EXPECT_EQ(kolt::Crc32Str(text), kolt::Crc32(text, std::strlen(text)));
  EXPECT_EQ(kolt::Crc32Str(""), 0xFFFFFFFFu);
  uint32_t c = 0xFFFFFFFFu;
  for (const char* p = "abc"; *p; ++p) c = kolt::Crc32Step(static_cast<uint8_t>(*p), c);
  EXPECT_EQ(c, 0xCADBBE3Du);
}

// The buffer forms fold eight bytes at a time; the one-byte step is the reference. Every length up to
// a few words, at every alignment, split anywhere, gives the step's result.
TEST(Crc32, BufferFormsAgreeWithTheStepAtEveryLengthAndAlignment) {
  std::vector<uint8_t> data(80);
  uint32_t x = 0x12345678u;
  for (uint8_t& b : data) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  for (size_t offset = 0; offset < 8; ++offset)
    for (size_t len = 0; len + offset <= data.size(); ++len) {
      const uint8_t* p = data.data() + offset;
      uint32_t expected = 0xFFFFFFFFu;
      for (size_t i = 0; i < len; ++i) expected = kolt::Crc32Step(p[i], expected);
      ASSERT_EQ(kolt::Crc32(p, len), expected) << offset << " " << len;
      const size_t cut = len / 3;
      ASSERT_EQ(kolt::Crc32Continue(kolt::Crc32(p, cut), p + cut, len - cut), expected)
          << offset << " " << len;
    }
}

}  // namespace
