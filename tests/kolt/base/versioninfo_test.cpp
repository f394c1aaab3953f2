/*
 * Checks TVersionInfo against version data: the test executable's own file must report the
 * translation, fixed info, version words and strings that match the build constants. Any other
 * file gives an invalid object whose accessors return null, empty text or zero.
 */
#include "kolt/base/versioninfo.h"

#include <gtest/gtest.h>

#include "kest_version.h"

namespace {

using kolt::TVersionInfo;

TEST(VersionInfo, OwnFileAnswersTheBuildConstants) {
  TVersionInfo vi(kolt::OwnExecutablePath());
  ASSERT_TRUE(vi.Valid());
  EXPECT_EQ(vi.TranslationKey(), "041904E3");
  ASSERT_NE(vi.Translation(), nullptr);
  EXPECT_EQ(vi.Translation()->Language, 0x0419);
  EXPECT_EQ(vi.Translation()->CodePage, 1251);
  uint32_t ms = 0, ls = 0;
  vi.GetFileVersion(ms, ls);
  // The major number fills the high 16 bits and the minor number the low 16 bits, so version 1.2
  // would read 0x00010002.
  EXPECT_EQ(ms, (uint32_t(KEST_VERSION_MAJOR) << 16) | KEST_VERSION_MINOR);
  EXPECT_EQ(ls, (uint32_t(KEST_VERSION_PATCH) << 16) | KEST_VERSION_BUILD);
  ASSERT_NE(vi.FixedInfo(), nullptr);
  EXPECT_EQ(vi.FixedInfo()->Signature, 0xFEEF04BDu);
  EXPECT_EQ(vi.LegalText(), KEST_LEGAL_COPYRIGHT);
  EXPECT_EQ(vi.StringValue("FileVersion"), KEST_VERSION_TEXT);
  EXPECT_EQ(vi.StringValue("NoSuchKey"), "");
}

TEST(VersionInfo, AnyOtherFileIsInvalid) {
  for (const char* name : {"", "/bin/sh", "/no/such/file"}) {
    TVersionInfo vi(name);
    EXPECT_FALSE(vi.Valid()) << name;
    EXPECT_EQ(vi.FixedInfo(), nullptr);
    EXPECT_EQ(vi.Translation(), nullptr);
    EXPECT_EQ(vi.TranslationKey(), "");
    EXPECT_EQ(vi.LegalText(), "");
    // Both start at 1, so the zero check shows that GetFileVersion writes zeros even for an
    // invalid file.
    uint32_t ms = 1, ls = 1;
    vi.GetFileVersion(ms, ls);
    EXPECT_EQ(ms | ls, 0u);
  }
}

}  // namespace
