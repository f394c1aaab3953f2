#include "kolt/names/qvrefutil.h"

#include <gtest/gtest.h>

#include "kolt/block/qvfbutil.h"
#include "kolt/catalogue_blocks.h"

namespace catalogue_test {
namespace {

// K1: A1 = G (global data: Alpha, Gamma, Fwd-free), S (shared in A1: Beta, Gamma), B, C;
//     A2 = D.  K2: A1 = E.
class Names : public CatalogueProject {
protected:
  void SetUp() override {
    CatalogueProject::SetUp();
    g = AddData<1>(agr, 1, "G", {"Alpha", "Gamma"});
    g->SharedInDevice = 1;
    UpdateGlobalDataList(g, true);
    s = AddData<1>(agr, 2, "S", {"Beta", "Gamma", "Count"});
    s->SharedInAgr = 1;
    b = Add(agr, 3, "B");
    c = Add(agr, 4, "C");
    a2 = AddAgr(dev, 2, "A2");
    d = Add(a2, 1, "D");
    dev2 = AddDevice(2, "K2");
    TAgr* k2a1 = AddAgr(dev2, 1, "A1");
    e = Add(k2a1, 1, "E");
  }
  template <uint16_t Sub>
  TCatData<Sub>* AddData(TAgr* a, int pos, const char* name, std::vector<std::string> fields) {
    auto* fb = static_cast<TCatData<Sub>*>(
        CreateFbByType(dev, PackRef(a->AgrIndex, uint32_t(pos), 0), 18, Sub, 950));
    fb->Name = name;
    fb->SetNames(std::move(fields));
    a->PutFB(fb);
    fb->InitFields();
    return fb;
  }
  std::pair<uint32_t, std::string> Resolve(TFB* fb, TAgr* a, const std::string& name) {
    std::string full;
    uint32_t ref = 0xDEADBEEF;
    ResolveFieldRef(dev, a, fb, full, ref, name);
    return {ref, full};
  }
  TCatData<1>* g = nullptr;
  TCatData<1>* s = nullptr;
  TCatSound *b = nullptr, *c = nullptr, *d = nullptr, *e = nullptr;
  TAgr* a2 = nullptr;
  TDevice* dev2 = nullptr;
};

TEST_F(Names, Precedence) {
  struct Case {
    const char* name;
    uint32_t ref;
    const char* full;
  };
  const Case cases[] = {
      {"Count", PackRef(1, 3, 2), "A1.B.Count"},  // own field before the aggregate's shared block
      {"alpha", PackRef(1, 1, 1), "A1.G.Alpha"},  // global data block
      {"Gamma", PackRef(1, 1, 2), "A1.G.Gamma"},  // global before aggregate-shared
      {"Beta", PackRef(1, 2, 1), "A1.S.Beta"},    // shared in the aggregate
      {"C", PackRef(1, 4, 0), "A1.C"},            // a block of the own aggregate
      {"Nothing", 0, "Nothing"},
      {"IsMaster", PackRef(kRefDevice, 0, 27), "IsMaster"},  // a field of the controller itself
      {"C.Level", PackRef(1, 4, 3), "A1.C.Level"},           // one dot: block of the own aggregate
      {"A2.DevCmd", 0, "A2.DevCmd"},
      {"K2.DevCmd", PackRef(253, dev2->GlobalId, 1), "K2.DevCmd"},
      {"A2.D.Flag", PackRef(2, 1, 1), "A2.D.Flag"},                    // two dots: in the controller
      {"K2.A1.E.Text", PackRef(253, e->GlobalId, 5), "K2.A1.E.Text"},  // three dots: the project
  };
  for (const Case& cs : cases) {
    auto [ref, full] = Resolve(b, agr, cs.name);
    EXPECT_EQ(ref, cs.ref) << cs.name;
    EXPECT_EQ(full, cs.full) << cs.name;
  }
  // From another aggregate the aggregate-shared block is out of sight.
  EXPECT_EQ(Resolve(d, a2, "Beta").first, 0u);
  EXPECT_EQ(Resolve(d, a2, "Alpha").first, PackRef(1, 1, 1));
  // A controller name alone is a block of the project.
  EXPECT_EQ(Resolve(b, agr, "K2").first, PackRef(253, dev2->GlobalId, 0));
}

TEST_F(Names, BlockNames) {
  struct Case {
    const char* name;
    uint32_t ref;
  };
  const Case cases[] = {
      {"K2.A1.E", PackRef(253, e->GlobalId, 0)},
      {"A2.D", PackRef(2, 1, 0)},
      {"C", PackRef(1, 4, 0)},
      {"Nobody", 0},
      {"A1", PackRef(1, 0, 0)},
  };
  for (const Case& cs : cases) {
    std::string full;
    uint32_t ref = 1;
    ResolveFieldRefByFullName(dev, agr, b, full, ref, cs.name);
    EXPECT_EQ(ref, cs.ref) << cs.name;
  }
}

TEST_F(Names, ForwardingDataBlockLetsLowerLevelReadTheTarget) {
  auto* f = AddData<18>(a2, 2, "F", {"Fwd"});
  f->Refs[0] = PackRef(1, 4, 2);  // C.Count
  f->SharedInDevice = 1;
  f->Flags |= fbOnlySU;
  UpdateGlobalDataList(f, true);
  EXPECT_EQ(Resolve(b, agr, "Fwd").first, PackRef(1, 4, 2));
  b->Flags |= fbOnlySU;  // a middle-level reader takes the data block's own field
  EXPECT_EQ(Resolve(b, agr, "Fwd").first, PackRef(2, 2, 1));
  b->Flags &= uint16_t(~fbOnlySU);
  f->Flags &= uint16_t(~fbOnlySU);  // a data block on the lower level is read as it is
  EXPECT_EQ(Resolve(b, agr, "Fwd").first, PackRef(2, 2, 1));
}

TEST_F(Names, ClashReport) {
  std::string report = "old";
  CheckFieldNameClashes(c, report);
  // Gamma of S meets Gamma of G; Count of C meets Count of S.
  const std::string expected = "Имя поля 2 (Gamma) в " + DescribeFB(s) +
                               " совпадает с именем поля 2 (Gamma) в " + DescribeFB(g) + "\r\n" +
                               "Имя поля 2 (Count) в " + DescribeFB(c) +
                               " совпадает с именем поля 3 (Count) в " + DescribeFB(s);
  EXPECT_EQ(report, expected);

  CheckFieldNameClashes(d, report);  // A2: only the global data block and the controller
  EXPECT_EQ(report, "");

  auto* g2 = AddData<1>(a2, 3, "G2", {"ALPHA"});
  g2->SharedInDevice = 1;
  UpdateGlobalDataList(g2, true);
  CheckFieldNameClashes(d, report);
  EXPECT_EQ(report, "Имя поля 1 (ALPHA) в " + DescribeFB(g2) + " совпадает с именем поля 1 (Alpha) в " +
                        DescribeFB(g));
}

TEST_F(Names, RefNameAndComment) {
  EXPECT_EQ(RefName(b, 1), "In");
  EXPECT_EQ(RefComment(b, 1), "Вход");
  EXPECT_EQ(RefName(g, 1), "Ссылка 1");
  g->Refs.resize(3);
  EXPECT_EQ(RefName(g, 3), "Ссылка 3");
  EXPECT_EQ(RefComment(g, 3), "Любое поле");
}

}  // namespace
}  // namespace catalogue_test
