// The value buffer: its image against a golden file, the edge cases of packing and unpacking, and
// the images it refuses.
#include "kest/exchange/fields_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kest/golden.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace kest_test {
namespace {

using kest::TFieldsDataBuff;
using kest::TValueKey;

// Copies Size() bytes from the block that Pack() returns, so the image outlives later changes to
// the buffer.
Bytes Image(TFieldsDataBuff& b) {
  const uint8_t* p = b.Pack();
  return Bytes(p, p + b.Size());
}

// Builds the 8-byte header: record count N, then string-block length L, each written in host byte
// order.
Bytes Header(int32_t n, int32_t l) {
  Bytes b(8);
  std::memcpy(b.data(), &n, 4);
  std::memcpy(b.data() + 4, &l, 4);
  return b;
}

// Field values of every type as a block holds them; strings as handles.
struct Values {
  uint8_t boolean = 1, byte = 200;
  uint16_t word = 0xABCD;
  int16_t smallint = -2;
  int32_t integer = -100000;
  float single = 1.5f;
  kolt::FbString text{vante::Utf8ToCp1251("Цех1")};
  kolt::FbString empty;
  uint32_t ref = 0x01020304;  // aggregate 1, position 0x0203, field 4
};

// The image is an 8-byte header, 19 bytes per record and then the string block, so here the block
// starts at 8 + 19 × 9 = 179. A string record holds a line number rather than text, and the empty
// string still takes a line.
TEST(FieldsBuffer, ImageOfEveryTypeTwoStringsAndAReference) {
  Values v;
  TFieldsDataBuff b;
  const double t = 45000.5;
  const uint32_t textHandle = v.text.Handle(), emptyHandle = v.empty.Handle();
  EXPECT_EQ(b.AddValue(&v.boolean, {1, 2, 0}, t, kolt::dtBoolean), 0);
  b.AddValue(&v.byte, {1, 3, 1}, t, kolt::dtByte);
  b.AddValue(&v.word, {1, 4, 2}, t, kolt::dtWord);
  b.AddValue(&v.smallint, {1, 5, 3}, t, kolt::dtSmallint);
  b.AddValue(&v.integer, {1, 6, 4}, t, kolt::dtInteger);
  b.AddValue(&v.single, {1, 7, 5}, t, kolt::dtReal);
  b.AddValue(&textHandle, {2, 8, 6}, t, kolt::dtString);
  b.AddValue(&emptyHandle, {0, 0, 7}, 0.25, kolt::dtString);
  // AddRef returns 8 because the reference is the ninth record. It unpacks with GlobalId 9, FldInd
  // 3 and a zero time stamp.
  EXPECT_EQ(b.AddRef(&v.ref, 3, 9), 8);

  const Bytes image = Image(b);
  std::vector<Mark> marks{{0, "N = 9, L = 8"}};
  const char* names[] = {"Boolean", "byte",          "word",          "smallint",        "integer",
                         "single",  "string line 0", "string line 1", "reference record"};
  for (size_t i = 0; i < 9; ++i) marks.push_back({8 + 19 * i, names[i]});
  marks.push_back({8 + 19 * 9, "string block: \"Цех1\" CR LF, CR LF (Windows-1251)"});
  ExpectGolden("value_image.bin", image, marks);

  TFieldsDataBuff back;
  ASSERT_TRUE(back.Unpack(image.data(), image.size()));
  ASSERT_EQ(back.Count(), 9);
  EXPECT_EQ(back.Record(0).AsByte(), 1);
  EXPECT_EQ(back.Record(1).AsByte(), 200);
  EXPECT_EQ(back.Record(2).AsWord(), 0xABCD);
  EXPECT_EQ(back.Record(3).AsSmallint(), -2);
  EXPECT_EQ(back.Record(4).AsInteger(), -100000);
  EXPECT_EQ(back.Record(5).AsSingle(), 1.5f);
  EXPECT_EQ(back.StringOf(back.Record(6)), vante::Utf8ToCp1251("Цех1"));
  EXPECT_EQ(back.StringOf(back.Record(7)), "");
  const kest::TValueRecord r = back.Record(8);
  EXPECT_TRUE(r.IsReference());
  EXPECT_EQ(r.GlobalId, 9);
  EXPECT_EQ(r.FldInd, 3);
  EXPECT_EQ(r.TimeStamp, 0.0);
  EXPECT_EQ(r.AsReference(), 0x01020304u);
  EXPECT_EQ(back.Record(6).TagIndex, 6);
  EXPECT_EQ(back.Record(6).TimeStamp, 45000.5);
  EXPECT_EQ(back.Size(), image.size());
}

TEST(FieldsBuffer, PackingEdgeCases) {
  TFieldsDataBuff b;
  EXPECT_EQ(Image(b), Header(0, 0)) << "an empty buffer packs to 8 bytes";

  kolt::FbString a("A"), none;
  const uint32_t ha = a.Handle(), hn = none.Handle();
  b.AddValue(&ha, {1, 1, 0}, 0, kolt::dtString);
  b.AddValue(&hn, {1, 2, 1}, 0, kolt::dtString);
  const Bytes twice = Image(b);
  ASSERT_EQ(twice.size(), 8u + 38 + 5);
  EXPECT_EQ(std::string(twice.end() - 5, twice.end()), "A\r\n\r\n");
  EXPECT_EQ(b.Record(0).AsInteger(), 0);
  EXPECT_EQ(b.Record(1).AsInteger(), 1);
  EXPECT_EQ(Image(b), twice) << "packing again without Clear gives the same image";

  // After Clear the same image block and capacity are reused; one Boolean then packs to 8 + 19 =
  // 27 bytes.
  const uint8_t* block = b.Pack();
  const size_t capacity = b.ImageCapacity();
  b.Clear();
  const uint8_t one = 1;
  b.AddValue(&one, {1, 1, 0}, 0, kolt::dtBoolean);
  EXPECT_EQ(b.Pack(), block) << "the image block is reused after Clear";
  EXPECT_EQ(b.ImageCapacity(), capacity);
  EXPECT_EQ(b.Size(), 8u + 19);
}

TEST(FieldsBuffer, ALineBreakInAStringValueLeavesLaterLinesInPlace) {
  kolt::FbString broken("a\r\nb"), next("c");
  const uint32_t h1 = broken.Handle(), h2 = next.Handle();
  TFieldsDataBuff b;
  b.AddValue(&h1, {1, 1, 0}, 0, kolt::dtString);
  b.AddValue(&h2, {1, 2, 1}, 0, kolt::dtString);
  const Bytes image = Image(b);
  TFieldsDataBuff back;
  ASSERT_TRUE(back.Unpack(image.data(), image.size()));
  EXPECT_EQ(back.StringOf(back.Record(0)), "a  b");
  EXPECT_EQ(back.StringOf(back.Record(1)), "c");
}

TEST(FieldsBuffer, UnpackAcceptsOrRefuses) {
  struct Case {
    const char* what;
    Bytes image;
    bool accepted;
    int records;
    std::vector<std::string> lines;
  };
  // Appends the given number of 19-byte records, filled with 0x11, and the raw string text after
  // the header.
  auto with = [](Bytes h, size_t records, const std::string& text) {
    h.resize(h.size() + 19 * records, 0x11);
    h.insert(h.end(), text.begin(), text.end());
    return h;
  };
  // N = 0 is accepted whatever follows. CR, LF or NUL ends a line and the last line may lack one.
  // Any size mismatch or negative field is refused and leaves the buffer empty.
  const Case cases[] = {
      {"N = 0 ignores L", with(Header(0, 7), 0, "garbage"), true, 0, {}},
      {"no records, no string block", Header(0, 0), true, 0, {}},
      {"last line without CR LF", with(Header(1, 3), 1, "a\nb"), true, 1, {"a", "b"}},
      {"CR, LF and NUL after a line",
       with(Header(1, 8), 1, std::string("x\r\n\0y\rz\n", 8)),
       true,
       1,
       {"x", "y", "z"}},
      {"a line break of its own is an empty line", with(Header(2, 4), 2, "\r\n\r\n"), true, 2, {"", ""}},
      {"shorter than the header", Bytes(7, 0), false, 0, {}},
      {"negative count", with(Header(-1, 0), 0, ""), false, 0, {}},
      {"negative string length", with(Header(1, -1), 1, ""), false, 0, {}},
      {"records cut short", with(Header(2, 0), 1, ""), false, 0, {}},
      {"bytes beyond the image", with(Header(1, 0), 1, "zz"), false, 0, {}},
      {"string block longer than sent", with(Header(1, 9), 1, "abc"), false, 0, {}},
      {"count near 2^31", with(Header(0x7FFFFFFF, 0), 1, ""), false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFieldsDataBuff b;
    const uint8_t one = 1;
    b.AddValue(&one, {1, 1, 0}, 0, kolt::dtBoolean);  // replaced or emptied either way
    EXPECT_EQ(b.Unpack(c.image.data(), c.image.size()), c.accepted);
    EXPECT_EQ(b.Count(), c.records);
    ASSERT_EQ(b.Strings().Count(), int(c.lines.size()));
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(b.Strings().At(int(i)), c.lines[i]);
    // Size matches the image only when it was accepted with records; an accepted image with N = 0
    // leaves Size at 0.
    EXPECT_EQ(b.Size(), c.accepted && c.records > 0 ? c.image.size() : 0u);
  }
  TFieldsDataBuff b;
  EXPECT_TRUE(b.Unpack(nullptr, 100)) << "no image: an empty buffer";
  EXPECT_EQ(b.Count(), 0);
}

TEST(FieldsBuffer, MisuseIsCaught) {
  TFieldsDataBuff b;
  const uint32_t v = 0;
  // Types none and block and the unknown code 9 are refused before anything is added.
  EXPECT_THROW(b.AddValue(&v, {1, 1, 0}, 0, kolt::dtNone), vante::EAssertionFailed);
  EXPECT_THROW(b.AddValue(&v, {1, 1, 0}, 0, kolt::dtBlock), vante::EAssertionFailed);
  EXPECT_THROW(b.AddValue(&v, {1, 1, 0}, 0, 9), vante::EAssertionFailed);
  EXPECT_EQ(b.Count(), 0) << "nothing was added";

  // A line number the string block does not have (a damaged or hostile image).
  Bytes image = Header(1, 3);
  image.resize(8 + 19, 0);
  image[8 + 15] = 5;  // line 5
  image.insert(image.end(), {'a', '\r', '\n'});
  ASSERT_TRUE(b.Unpack(image.data(), image.size()));
  EXPECT_THROW(b.StringOf(b.Record(0)), vante::EListError);
  EXPECT_THROW(b.Record(1), vante::EListError);

  EXPECT_EQ(kest::PackedImageSize(0, 0), 8u);
  // The size is 8 + 19N + L: 8 + 19 × 113025454 + 5 = 2147483639. One more record gives
  // 2147483653, past 2^31 − 1, so it throws.
  EXPECT_EQ(kest::PackedImageSize(113025454, 5), 2147483639u);
  EXPECT_THROW(kest::PackedImageSize(113025455, 0), vante::EIntOverflow);
  EXPECT_THROW(kest::PackedImageSize(1, 0x7FFFFFFF), vante::EIntOverflow);
  EXPECT_THROW(kest::PackedImageSize(uint64_t(1) << 62, 0), vante::EIntOverflow);
}

}  // namespace
}  // namespace kest_test
