#include "kolt/files/crc32.h"

#include <gtest/gtest.h>

#include <cstring>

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

}  // namespace
