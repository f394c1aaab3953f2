/*
 * Tests TCatVect, a vector block whose fields are its elements. The elements live in block memory,
 * reached through the guest handle Storage, with Count alongside it at a fixed offset that an ST
 * procedure entry publishes. SetElemType changes the element size and clears the old contents,
 * releasing strings first. Resize keeps the surviving values, releases dropped strings and keeps
 * lent virtual fields after the elements. SetNRefs asserts that the reference count matches
 * NFields, and CheckSettings rejects string vectors that may run on the lower level. The fixture
 * owns every vector it makes and frees them before the base fixture tears down the project.
 */
#include "kolt/block/qvfbprvc.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kolt/block/fbstring.h"
#include "kolt/catalogue_blocks.h"
#include "kolt/procs/qvstproc.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"

namespace catalogue_test {
namespace {

class Vectors : public CatalogueProject {
protected:
  // The type is set before Resize, so the buffer is sized with the element size the test asked
  // for.
  TCatVect* NewVect(int n, uint8_t type) {
    auto* v = static_cast<TCatVect*>(CreateFbOf<TCatVect>(PackRef(1, 4, 0)));
    v->SetElemType(type);
    v->Resize(n);
    owned.emplace_back(v);
    return v;
  }
  std::vector<std::unique_ptr<TFB>> owned;
  // Vectors are destroyed first, while the project they were made in still exists.
  void TearDown() override {
    owned.clear();
    CatalogueProject::TearDown();
  }
};

TEST_F(Vectors, NewVector) {
  std::unique_ptr<TCatVect> v(static_cast<TCatVect*>(CreateFbOf<TCatVect>(0)));
  // A fresh vector has real elements of 4 bytes, no references and no storage, so field 1 has no
  // address.
  EXPECT_EQ(v->BaseType, 21);
  EXPECT_EQ(v->ElemType, dtReal);
  EXPECT_EQ(v->ElemSize, 4);
  EXPECT_EQ(v->GetNRefs(), 0);
  EXPECT_EQ(v->Storage, 0u);
  EXPECT_EQ(v->FieldByIndex(1), nullptr);
}

TEST_F(Vectors, ElementSizes) {
  // Pairs of type and element size; unknown types such as 0 and 99 fall back to 4 bytes.
  const std::pair<uint8_t, uint8_t> sizes[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 4},
                                               {6, 4}, {7, 4}, {8, 4}, {0, 4}, {99, 4}};
  for (auto [type, size] : sizes) EXPECT_EQ(VectElemSize(type), size) << int(type);
}

TEST_F(Vectors, FieldsAreElementsAndNeverAddressBeyond) {
  TCatVect* v = NewVect(3, dtInteger);
  auto* base = static_cast<uint8_t*>(platform::FromGuest(v->Storage));
  EXPECT_EQ(v->FieldByIndex(1), base);
  // Field i lies at (i - 1) * ElemSize, so integer field 3 is at base + 8. Index 0 and indexes
  // past Count give null.
  EXPECT_EQ(v->FieldByIndex(3), base + 8);
  EXPECT_EQ(v->FieldByIndex(0), nullptr);
  EXPECT_EQ(v->FieldByIndex(4), nullptr);
  EXPECT_EQ(v->NFields, 3);
  EXPECT_EQ(v->Count, 3u);
}

TEST_F(Vectors, StorageLayoutAndEntry21) {
  TCatVect* v = NewVect(2, dtInteger);
  const TFB* asBlock = v;
  // Storage and Count are the two words at VectStorageOffset inside the block, and both the block
  // and its buffer are in block memory.
  const uint32_t off = VectStorageOffset();
  const auto* words = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(asBlock) + off);
  EXPECT_EQ(words[0], v->Storage);
  EXPECT_EQ(words[1], 2u);
  EXPECT_TRUE(platform::InBlockMemory(v));
  EXPECT_TRUE(platform::InBlockMemory(platform::FromGuest(v->Storage)));

  // The table is reset before and after, so registering the vector entry leaves no trace for other
  // tests.
  ResetSTProcTableForTests();
  RegisterPrimVect();
  // The registered entry's link value is the same offset, which is how ST code finds a vector's
  // storage.
  EXPECT_EQ(STProcLinkValue(kSTVectorStorageEntry), off);
  ResetSTProcTableForTests();
}

TEST_F(Vectors, EveryRegisteredVectorTypeKeepsTheOffset) {
  // Every vector type the programs register.
  const TFbCreateProc vectorTypes[] = {&CreateFbOf<TCatVect>};
  for (TFbCreateProc create : vectorTypes) {
    std::unique_ptr<TFB> fb(create(0));
    auto* v = dynamic_cast<TFBPrimVect*>(fb.get());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(uint32_t(reinterpret_cast<const char*>(&v->Storage) - reinterpret_cast<const char*>(fb.get())),
              VectStorageOffset());
  }
}

TEST_F(Vectors, SetElemType) {
  // Same type: values stay.
  TCatVect* ints = NewVect(3, dtInteger);
  *static_cast<int32_t*>(ints->FieldByIndex(2)) = 77;
  // Setting the same type again keeps the values that are already stored.
  const uint32_t storage = ints->Storage;
  ints->SetElemType(dtInteger);
  EXPECT_EQ(*static_cast<int32_t*>(ints->FieldByIndex(2)), 77);
  // Real to integer: cleared, nothing moves.
  TCatVect* reals = NewVect(4, dtReal);
  for (int i = 1; i <= 4; ++i) *static_cast<float*>(reals->FieldByIndex(i)) = 1.5f;
  reals->SetElemType(dtInteger);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(*static_cast<int32_t*>(reals->FieldByIndex(i)), 0);
  // Checks the integer vector's handle saved above.
  EXPECT_EQ(ints->Storage, storage);

  // Strings to Boolean: the three strings are released and 3 x 4 bytes cleared.
  TCatVect* strs = NewVect(3, dtString);
  FbString keep[3] = {FbString("a"), FbString("b"), FbString("c")};
  for (int i = 1; i <= 3; ++i)
    StrAssign(*static_cast<uint32_t*>(strs->FieldByIndex(i)), keep[i - 1].Handle());
  // The string is held both by keep and by the vector element.
  EXPECT_EQ(StrRefCount(keep[0].Handle()), 2);
  // Switching away from strings drops each element's reference, bringing the counts back to 1. All
  // 12 old bytes are zeroed even though the new elements are 1 byte each.
  strs->SetElemType(dtBoolean);
  for (const FbString& s : keep) EXPECT_EQ(StrRefCount(s.Handle()), 1);
  EXPECT_EQ(strs->ElemSize, 1);
  uint8_t zeros[12] = {};
  EXPECT_EQ(std::memcmp(platform::FromGuest(strs->Storage), zeros, 12), 0);

  // Without storage there is nothing to clear.
  std::unique_ptr<TCatVect> bare(static_cast<TCatVect*>(CreateFbOf<TCatVect>(0)));
  // Field counts are set by hand to mimic a derived type that has not sized its storage yet. They
  // are put back to 0 below so the block is destroyed with no fields counted.
  bare->NFields = bare->OwnFieldCount = 3;  // a derived type that has not sized its storage yet
  bare->SetElemType(dtString);
  EXPECT_EQ(bare->ElemSize, 4);
  bare->NFields = bare->OwnFieldCount = 0;
}

TEST_F(Vectors, SetNRefs) {
  TCatVect* five = NewVect(5, dtInteger);
  // The count must equal NFields exactly: 6 fails on a five-element vector, and 4 fails on a bare
  // vector whose NFields is 5.
  EXPECT_NO_THROW(five->SetNRefs(5));
  EXPECT_THROW(five->SetNRefs(6), vante::EAssertionFailed);
  std::unique_ptr<TCatVect> empty(static_cast<TCatVect*>(CreateFbOf<TCatVect>(0)));
  empty->NFields = 5;
  EXPECT_NO_THROW(empty->SetNRefs(5));
  EXPECT_THROW(empty->SetNRefs(4), vante::EAssertionFailed);
  empty->NFields = 0;
}

TEST_F(Vectors, StringVectorOnTheLowerLevel) {
  TCatVect* v = Add<TCatVect>(agr, 1, "V", catVector, kVectSub);
  v->SetElemType(dtString);
  std::string text;
  // With fbOnlySU set, a string vector raises no complaint; without it, CheckSettings writes the
  // message. An integer vector is accepted either way.
  v->Flags |= fbOnlySU;
  v->CheckSettings(text);
  EXPECT_EQ(text, "");
  v->Flags &= uint16_t(~fbOnlySU);
  v->CheckSettings(text);
  EXPECT_EQ(text, "В " + DescribeFB(v) + " НЕЛЬЗЯ использовать на НУ строковый вектор.");
  v->SetElemType(dtInteger);
  text.clear();
  v->CheckSettings(text);
  EXPECT_EQ(text, "");
}

TEST_F(Vectors, ResizeKeepsValuesAndReleasesDroppedStrings) {
  TCatVect* v = NewVect(3, dtString);
  FbString s("x");
  StrAssign(*static_cast<uint32_t*>(v->FieldByIndex(3)), s.Handle());
  StrAssign(*static_cast<uint32_t*>(v->FieldByIndex(1)), s.Handle());
  // Shrinking to 2 drops element 3 and releases its reference, leaving s and element 1 as the two
  // holders. Growing to 6 keeps element 1 and zeroes the new elements.
  v->Resize(2);
  EXPECT_EQ(StrRefCount(s.Handle()), 2);
  EXPECT_EQ(*static_cast<uint32_t*>(v->FieldByIndex(1)), s.Handle());
  v->Resize(6);
  EXPECT_EQ(*static_cast<uint32_t*>(v->FieldByIndex(1)), s.Handle());
  EXPECT_EQ(*static_cast<uint32_t*>(v->FieldByIndex(6)), 0u);
  EXPECT_EQ(v->Count, 6u);
  // 256 elements are out of range.
  EXPECT_THROW(v->Resize(256), vante::ERangeError);
}

TEST_F(Vectors, ResizeLeavesRoomForLentFields) {
  TCatVect* v = NewVect(3, dtInteger);
  static int32_t lent = 0;
  TVirtFieldInfo vf;
  vf.Info.Name = "Lent";
  vf.Info.FldInd = 4;
  vf.Info.DataType = dtInteger;
  vf.Value = &lent;
  v->VirtFields.push_back(vf);
  v->FieldStates.push_back(TFieldState{});
  v->NFields = 4;
  // The lent field takes the index after the elements, so 255 elements would need index 256. The
  // failed resize leaves NFields and Count unchanged.
  EXPECT_THROW(v->Resize(255), vante::ERangeError);  // 255 elements and the lent field make 256
  EXPECT_EQ(v->NFields, 4);
  EXPECT_EQ(v->Count, 3u);
  // After 254 elements, the lent field moves to index 255 and its FldInd follows.
  v->Resize(254);
  EXPECT_EQ(v->NFields, 255);
  EXPECT_EQ(v->FieldByIndex(255), &lent);
  EXPECT_EQ(v->VirtFields[0].Info.FldInd, 255);
  v->VirtFields.clear();  // the test lent it by hand; give it back the same way
  v->FieldStates.pop_back();
  v->NFields = 254;
}

}  // namespace
}  // namespace catalogue_test
