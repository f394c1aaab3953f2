#include "kolt/block/qvfbvect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "kolt/catalogue_blocks.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/fixtureproject.h"
#include "kolt/names/qvprjcheckimpl.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"

namespace catalogue_test {
namespace {

class Extenders : public CatalogueProject {
protected:
  void SetUp() override {
    RegisterExtTypes();
    CatalogueProject::SetUp();
    RegisterFBVect();
    b = Add(agr, 1, "B");
    c = Add(agr, 2, "C");
  }
  template <class E>
  E* AddExt(int pos, const char* name) {
    return Add<E>(agr, pos, name, catData, E(0, 0).SubType, 950);
  }
  TCatSound* b = nullptr;
  TCatSound* c = nullptr;
};

// The parts of an extender and of its element blocks that a refused change must leave alone.
std::vector<uint8_t> Image(TFBVect* e, std::initializer_list<TFB*> blocks) {
  TQVMemStream s;
  e->SaveTypeData(s, sfMiddleLevel | sfPermits);
  std::vector<uint8_t> out(s.Data(), s.Data() + s.Size());
  auto put = [&](const void* p, size_t n) {
    out.insert(out.end(), (const uint8_t*)p, (const uint8_t*)p + n);
  };
  for (TFB* fb : std::vector<TFB*>{blocks}) {
    put(&fb->NFields, 1);
    put(&fb->OwnFieldCount, 1);
    put(fb->Refs.data(), fb->Refs.size() * 4);
    put(fb->FieldStates.data(), fb->FieldStates.size() * sizeof(TFieldState));
    const uint32_t nv = uint32_t(fb->VirtFields.size());
    put(&nv, 4);
  }
  return out;
}

TEST_F(Extenders, AddDeleteReAddForBothGroupSizes) {
  auto* e1 = AddExt<TExt1>(3, "E1");
  auto* e2 = AddExt<TExt2>(4, "E2");
  for (TFBVect* e : std::initializer_list<TFBVect*>{e1, e2}) {
    const int G = e->GroupSize;
    e->AddElement(b, 2);  // B.Count
    e->CheckElements();
    e->AddElement(c, 3);  // C.Level
    e->CheckElements();
    EXPECT_EQ(e->OwnFieldCount, 2 * G);
    EXPECT_EQ(e->NFields, 2 * G);
    EXPECT_EQ(e->FieldInfoByIndex(1)->Name, "LoA1_B_Count");
    e->DeleteElement(1);
    e->CheckElements();
    EXPECT_EQ(e->RefCount(), 1);
    EXPECT_EQ(e->Elements[0].Block, c);
    e->AddElement(b, 2);
    e->CheckElements();
    EXPECT_EQ(e->Elements[1].Block, b);
  }
  // B carries one group of each extender: 1 + 2 virtual fields after its 5 own.
  EXPECT_EQ(b->NFields, 8);
  ASSERT_EQ(b->VirtFields.size(), 3u);
  EXPECT_EQ(b->VirtFields[0].Info.Name, "LoCount");
  EXPECT_EQ(b->VirtFields[0].Info.AccessKind, 14);
  EXPECT_EQ(b->VirtFields[2].Info.Name, "HiCount");
  EXPECT_EQ(b->FieldStates.size(), 8u);
  // The virtual field is the extender's own field.
  *static_cast<int32_t*>(e2->FieldByIndex(4)) = 42;
  EXPECT_EQ(*static_cast<int32_t*>(b->FieldByIndex(8)), 42);
  EXPECT_EQ(b->FieldInfoByIndex(8)->FldInd, 8);
  TFB* owner = nullptr;
  int ownerField = 0;
  ASSERT_TRUE(b->VirtualFieldOwner(8, owner, ownerField));
  EXPECT_EQ(owner, e2);
  EXPECT_EQ(ownerField, 4);
  uint32_t ref = PackRef(1, 4, 4);
  e2->OwnToVirtualRef(ref);
  EXPECT_EQ(ref, PackRef(1, 1, 8));
  e2->VirtualToOwnRef(ref, e2->Elements[1].Key, b);
  EXPECT_EQ(ref, PackRef(1, 4, 4));
}

TEST_F(Extenders, DeletingElementOneOfThree) {
  auto* e = AddExt<TExt2>(3, "E");
  TCatSound* d = Add(agr, 5, "D");
  e->AddElement(b, 1);
  e->AddElement(c, 2);
  e->AddElement(d, 3);
  const uint32_t k2 = e->Elements[1].Key, k3 = e->Elements[2].Key;
  e->DeleteElement(1);
  e->CheckElements();
  ASSERT_EQ(e->Elements.size(), 2u);
  EXPECT_EQ(e->Elements[0].Block, c);
  EXPECT_EQ(e->Elements[0].Key, k2);
  EXPECT_EQ(e->Elements[1].Block, d);
  EXPECT_EQ(e->Elements[1].Key, k3);
  EXPECT_EQ(e->Refs, (std::vector<uint32_t>{PackRef(1, 2, 2), PackRef(1, 5, 3)}));
  EXPECT_TRUE(b->VirtFields.empty());
  EXPECT_EQ(b->NFields, 5);
  EXPECT_EQ(b->FieldStates.size(), 5u);
  EXPECT_EQ(c->NFields, 7);
  EXPECT_EQ(d->NFields, 7);
}

TEST_F(Extenders, SecondExtenderOnTheSameBaseFieldGetsASuffix) {
  auto* e1 = AddExt<TExt1>(3, "E1");
  auto* e2 = AddExt<TExt1>(4, "E2");
  e1->AddElement(b, 2);
  e2->AddElement(b, 2);
  ASSERT_EQ(b->VirtFields.size(), 2u);
  EXPECT_EQ(b->VirtFields[0].Info.Name, "LoCount");
  EXPECT_EQ(b->VirtFields[1].Info.Name, "LoCount_1");
  EXPECT_EQ(e2->FieldInfoByIndex(1)->Name, "LoA1_B_Count_1");
  // Removing the first renumbers the second when groups are next assigned.
  e1->DeleteElement(1);
  auto* e3 = AddExt<TExt1>(5, "E3");
  e3->AddElement(b, 2);
  EXPECT_EQ(b->VirtFields[0].Info.Name, "LoCount");
  EXPECT_EQ(b->VirtFields[1].Info.Name, "LoCount_1");
  e2->CheckElements();
  e3->CheckElements();
}

TEST_F(Extenders, CapacityForBothGroupSizes) {
  // Targets enough to take every group.
  std::vector<TFB*> targets;
  for (int p = 3; p <= 7; ++p) targets.push_back(Add(agr, p, ("T" + std::to_string(p)).c_str()));
  TAgr* a2 = AddAgr(dev, 2, "A2");
  auto* e1 = Add<TExt1>(a2, 1, "E1", catData, 25, 950);
  auto* e2 = Add<TExt2>(a2, 2, "E2", catData, 26, 950);
  struct Case {
    TFBVect* ext;
    int fits;  // elements that fit
  };
  for (const Case& cs : {Case{e1, 255}, Case{e2, 127}}) {
    for (int i = 0; i < cs.fits; ++i) cs.ext->AddElement(targets[size_t(i % 5)], 1 + i % 5);
    EXPECT_EQ(cs.ext->OwnFieldCount, cs.fits * cs.ext->GroupSize);
    cs.ext->CheckElements();
    const std::vector<uint8_t> before = Image(cs.ext, {cs.ext, targets[0]});
    try {
      cs.ext->AddElement(targets[0], 1);
      ADD_FAILURE() << "accepted one more";
    } catch (const vante::EAssertionFailed& ex) {
      EXPECT_EQ(ex.Text(), "Расширитель A2." + cs.ext->Name + " заполнен, добавлять в него больше нельзя");
    }
    EXPECT_EQ(Image(cs.ext, {cs.ext, targets[0]}), before);
    EXPECT_THROW(cs.ext->SetRefCount(cs.fits + 1), vante::ERangeError);
    EXPECT_EQ(Image(cs.ext, {cs.ext, targets[0]}), before);
    // Back to empty so the next extender has room on the targets.
    while (cs.ext->RefCount() > 0) cs.ext->DeleteElement(cs.ext->RefCount());
    for (TFB* t : targets) EXPECT_TRUE(t->VirtFields.empty());
  }
}

TEST_F(Extenders, AFullElementBlockRefusesAndChangesNothing) {
  auto* e = AddExt<TExt2>(3, "E");
  while (b->NFields + e->GroupSize <= 255) e->AddElement(b, 1);
  ASSERT_LT(e->OwnFieldCount + e->GroupSize, 256);  // the extender itself still has room
  const std::vector<uint8_t> before = Image(e, {e, b});
  const int refs = e->RefCount();
  try {
    e->AddElement(b, 1);
    ADD_FAILURE() << "accepted a group the block cannot take";
  } catch (const vante::EAssertionFailed& ex) {
    EXPECT_EQ(ex.Text(), "Расширяемый ФБ заполнен");
  }
  EXPECT_EQ(e->RefCount(), refs);
  EXPECT_EQ(Image(e, {e, b}), before);
  EXPECT_NO_THROW(e->InitRefsPtr(dev));  // no reference left behind without its group
  e->CheckElements();
}

TEST_F(Extenders, RefusesBlocksOfAnotherController) {
  auto* e = AddExt<TExt1>(3, "E");
  TDevice* dev2 = AddDevice(2, "K2");
  TAgr* a = AddAgr(dev2, 1, "A1");
  TCatSound* far = Add(a, 1, "F");
  try {
    e->AddElement(far, 1);
    ADD_FAILURE();
  } catch (const vante::EAssertionFailed& ex) {
    EXPECT_EQ(ex.Text(), "Нельзя добавлять поля в расширитель из другого контроллера");
  }
  EXPECT_EQ(e->RefCount(), 0);
  EXPECT_THROW(e->AddElement(e, 1), vante::EAssertionFailed);
}

TEST_F(Extenders, DestroyingElementBlockFirst) {
  auto* e = AddExt<TExt2>(3, "E");
  e->AddElement(b, 1);
  e->AddElement(c, 2);
  delete agr->TakeFB(1);  // B goes: its group is removed from the extender
  ASSERT_EQ(e->RefCount(), 1);
  EXPECT_EQ(e->Elements[0].Block, c);
  e->CheckElements();
  delete agr->TakeFB(3);  // then the extender
  EXPECT_TRUE(c->VirtFields.empty());
  EXPECT_EQ(c->NFields, 5);
}

TEST_F(Extenders, DestroyingExtenderFirst) {
  auto* e1 = AddExt<TExt1>(3, "E1");
  auto* e2 = AddExt<TExt2>(4, "E2");
  e1->AddElement(b, 1);
  e2->AddElement(b, 2);
  delete agr->TakeFB(3);  // E1's group sat first: E2's group moves down
  ASSERT_EQ(b->VirtFields.size(), 2u);
  EXPECT_EQ(e2->Elements[0].GroupIndex, 1);
  e2->CheckElements();
  EXPECT_TRUE(std::find(dev->ExtenderList.begin(), dev->ExtenderList.end(), e1) == dev->ExtenderList.end());
  delete agr->TakeFB(1);
  EXPECT_EQ(e2->RefCount(), 0);
}

TEST_F(Extenders, WithoutControllerEntersNoList) {
  std::unique_ptr<TFB> lone(CreateFbOf<TExt1>(0));
  EXPECT_EQ(static_cast<TFBVect*>(lone.get())->Controller, nullptr);
  lone.reset();
}

TEST_F(Extenders, SelfCheckOfExtenderTypes) {
  auto* e = AddExt<TExt2>(3, "E");
  e->AddElement(b, 1);
  EXPECT_NO_THROW(CheckFBTypeNamed(e, "Расширитель"));
  e->Elements[0].Key += 1000;  // the bookkeeping no longer matches the block's virtual fields
  EXPECT_THROW(CheckFBTypeNamed(e, "Расширитель"), vante::EAssertionFailed);
  e->Elements[0].Key -= 1000;
  FreeCheckDevice();
}

// Golden files of the extender's type data and project file, and their annotated listings.
// KEST_REGEN_GOLDEN=1 rewrites them on purpose.
constexpr const char* kRegenerated =
    "regenerated when the own fields' names became word-length strings (the kernel's record strings; "
    "they were byte-length before)";

// Golden type data.
TEST_F(Extenders, TypeDataGoldenAndRoundTrip) {
  auto* e = AddExt<TExt2>(3, "E");
  e->AddElement(b, 2);
  e->AddElement(c, 3);
  b->FieldStates[5] = TFieldState{1, 1, 2, 0, 0xAABBCCDD};  // B's "LoCount": archived, handle set
  c->FieldStates[6] = TFieldState{0, 1, 3, 0, 0x11223344};  // C's "HiLevel"
  for (const auto& [name, flags] :
       {std::pair<const char*, uint32_t>{"ext_g2_wide.bin", sfMiddleLevel | sfPermits},
        std::pair<const char*, uint32_t>{"ext_g2_narrow.bin", sfMiddleLevel}}) {
    TQVMemStream s;
    e->SaveTypeData(s, flags);
    const std::vector<uint8_t> bytes(s.Data(), s.Data() + s.Size());
    std::vector<kolt_rec::Mark> marks = {{0, kRegenerated}, {0, "255, a word with the size of the rest"}};
    size_t at = 3;
    for (int f = 1; f <= e->OwnFieldCount; ++f) {
      const std::string n = e->FieldInfoByIndex(f)->Name;
      marks.push_back({at, "name of own field " + std::to_string(f) + " (" + n + "): word length, bytes"});
      at += StringSize(n);
    }
    marks.push_back(
        {at, std::string("field states of the lent fields, ") + ((flags & sfPermits) ? "8" : "4") +
                 " bytes each (archive, send-up, user level, override; the archive handle never)"});
    kolt_rec::ExpectGolden(std::string("extender/") + name, bytes, marks);
    // 255, size, four names, four states.
    EXPECT_EQ(bytes[0], 255);
    const size_t stateSize = (flags & sfPermits) ? 8 : 4;
    const size_t states = bytes.size() - 4 * stateSize;
    if (stateSize == 8) {
      for (size_t k = states; k < bytes.size(); k += 8) {
        EXPECT_EQ(bytes[k + 4] | bytes[k + 5] | bytes[k + 6] | bytes[k + 7], 0) << "handle bytes at " << k;
      }
    }

    // Read back into a fresh extender with the same structure.
    auto* copy = AddExt<TExt2>(6, "Copy");
    copy->SetRefCount(2);
    copy->Refs = {PackRef(1, 1, 2), PackRef(1, 2, 3)};
    s.Seek(0);
    copy->LoadTypeData(s, flags);
    EXPECT_EQ(copy->FieldInfoByIndex(1)->Name, e->FieldInfoByIndex(1)->Name);
    EXPECT_EQ(copy->FieldInfoByIndex(4)->Name, "HiA1_C_Level");
    ASSERT_EQ(copy->LoadedStates.size(), 4u);
    EXPECT_EQ(copy->LoadedStates[0].UserLevel, 2);
    EXPECT_EQ(copy->LoadedStates[0].ArchiveHandle, 0u);
    copy->InitRefsPtr(dev);
    copy->CheckElements();
    const TFieldState& lent = b->FieldStates[size_t(b->OwnFieldCount + copy->Elements[0].GroupIndex - 1)];
    EXPECT_EQ(lent.Archive, 1);
    EXPECT_EQ(lent.ArchiveHandle, 0u);  // the live field's own handle stays
    delete agr->TakeFB(6);
  }
}

}  // namespace
}  // namespace catalogue_test

namespace catalogue_test {
namespace {

// A project file keeps the extender's field names and the lent fields' states; loading rebuilds the
// virtual fields of the element blocks, and saving again gives the same bytes.
TEST_F(Extenders, ProjectFileRoundTrip) {
  auto* e = AddExt<TExt2>(3, "E");
  e->AddElement(b, 2);
  e->AddElement(c, 3);
  b->FieldStates[5].UserLevel = 2;
  TQVMemStream first;
  SaveProjectStream(prj, first);
  const std::vector<uint8_t> bytes(first.Data(), first.Data() + first.Size());
  std::vector<kolt_rec::Mark> marks = {{0, kRegenerated}};
  for (const kolt_rec::Mark& m : kolt_rec::SectionMarks(prj, {dev}, skProject, true)) marks.push_back(m);
  kolt_rec::ExpectGolden("extender/ext_project.qvp", bytes, marks);

  TProject other;
  {
    ProjectScope scope(&other);
    first.Seek(0);
    LoadProjectStream(other, first);
    TDevice* d = other.Devices[1];
    ASSERT_NE(d, nullptr);
    TAgr* a = d->Agrs[1];
    ASSERT_NE(a, nullptr);
    TFB* b2 = a->FBAt(1);
    auto* e2 = dynamic_cast<TFBVect*>(a->FBAt(3));
    ASSERT_NE(b2, nullptr);
    ASSERT_NE(e2, nullptr);
    e2->CheckElements();
    EXPECT_EQ(b2->NFields, 7);
    ASSERT_EQ(b2->VirtFields.size(), 2u);
    EXPECT_EQ(b2->VirtFields[0].Info.Name, "LoCount");
    EXPECT_EQ(b2->FieldStates[5].UserLevel, 2);
    EXPECT_EQ(e2->FieldInfoByIndex(3)->Name, "LoA1_C_Level");
    TQVMemStream second;
    SaveProjectStream(other, second);
    EXPECT_TRUE(first.SameContent(&second));
    other.Clear();
  }
}

}  // namespace
}  // namespace catalogue_test

namespace catalogue_test {
namespace {

// A load that fails in the values pass (the length of an empty string value made 1, so that the rest of
// the record is misread) frees everything it made once the project is destroyed.
TEST_F(Extenders, AFailedLoadOfAnExtenderProjectKeepsNoBlockMemory) {
  const kolt_rec::Bytes good = kolt_rec::ReadFileBytes(kolt_rec::GoldenPath("extender/ext_project.qvp"));
  const kolt_rec::Bytes text = {4, 0, 'T', 'e', 'x', 't', dtString, 0, 0};  // B's and C's empty Text
  int rows = 0;
  for (auto at = std::search(good.begin(), good.end(), text.begin(), text.end()); at != good.end();
       at = std::search(at + 1, good.end(), text.begin(), text.end())) {
    SCOPED_TRACE(at - good.begin());
    kolt_rec::Bytes changed = good;
    changed[size_t(at - good.begin()) + 7] = 1;
    const size_t before = platform::BlockAllocatedBytes();
    {
      TProject other;
      ProjectScope scope(&other);
      TQVMemBuf s(changed.data(), changed.size());
      EXPECT_THROW(LoadProjectStream(other, s), vante::EZul);
    }
    EXPECT_EQ(platform::BlockAllocatedBytes(), before);
    ++rows;
  }
  EXPECT_EQ(rows, 2);
}

// The golden extender project loaded as a library into the host's aggregate: the extender moves to the
// host and must belong to the host's controller from then on (its references resolve there; the
// library's controller is destroyed with the library).
TEST_F(Extenders, AnExtenderFromALibraryBelongsToTheHostsController) {
  const kolt_rec::Bytes file = kolt_rec::ReadFileBytes(kolt_rec::GoldenPath("extender/ext_project.qvp"));
  TProject lib;
  {
    ProjectScope scope(&lib);
    TQVMemBuf s(const_cast<uint8_t*>(file.data()), file.size());
    LoadProjectStream(lib, s);
  }
  prj.LoadLibraryIntoAgr(lib, agr);
  auto* e = dynamic_cast<TFBVect*>(agr->FBAt(agr->IndexOfFBName("E")));  // behind the host's positions
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Controller, dev);
  EXPECT_EQ(std::count(dev->ExtenderList.begin(), dev->ExtenderList.end(), e), 1);
  {
    ProjectScope scope(&lib);
    lib.Clear();
  }
  // Editing and clearing the host reaches the extender through its own controller only.
  e->CheckElements();
  dev->DeleteFBAt(1, 2);  // C, one of its element blocks
  e->CheckElements();
  ASSERT_EQ(e->Elements.size(), 2u);
  EXPECT_NE(e->Elements[0].Block, nullptr);
  EXPECT_EQ(e->Elements[1].Block, nullptr);  // its reference was cleared with C
  EXPECT_EQ(dev->ExtenderList, std::vector<TFB*>{e});
}

}  // namespace
}  // namespace catalogue_test
