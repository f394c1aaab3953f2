// Calculator code reaching the elements of real vector blocks: the front end and the generator compile,
// TCalc links the kernel's entry 21 and runs the code on the emulated CPU, and the kernel's own element
// addressing tells where each value landed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "calc/exec/exec.h"
#include "calc/exec_fixture.h"
#include "calc/front/calc.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbprvc.h"
#include "kolt/procs/qvstproc.h"
#include "platform/blockmem.h"

namespace calc::testing {
namespace {

using kolt::dtBlock;
using kolt::dtBoolean;
using kolt::dtReal;
using kolt::dtSmallint;
using kolt::dtString;

// Parameter numbers of FakeEvents (and the fixture's t).
constexpr int kA = 1, kB = 2, kX = 3, kY = 4, kF = 5, kG = 6, kI = 7, kJ = 8, kS = 9, kT = 29;
constexpr int kFv = 12, kIv = 13, kBv = 14, kSv = 15, kRv = 17, kRvi = 31, kRvb = 32, kRvs = 33;

// A vector type of these tests: element type and count set at will through the kernel's own resize.
class TTestVect : public kolt::TFBPrimVect {
public:
  TTestVect(uint8_t type, int n) : TFBPrimVect(0, 0) {
    SetElemType(type);
    ResizeStorage(n);
  }
  void Resize(int n) { ResizeStorage(n); }
};

uint32_t Guest(const kolt::TFB* block) { return platform::ToGuest(block); }

class VectorExecTest : public OnBothPaths<ExecTest> {
protected:
  void TearDown() override {
    vectors_.clear();  // releases the string elements before the fixture checks its fields
    OnBothPaths<ExecTest>::TearDown();
  }
  TTestVect* New(uint8_t type, int n) {
    vectors_.emplace_back(new TTestVect(type, n));
    return vectors_.back().get();
  }

  // Element k as text, read through the kernel's element address.
  static std::string ElemText(TTestVect& v, int k) {
    void* p = v.ElemAddr(k);
    if (!p) return "<none>";
    switch (v.ElemType) {
      case dtReal: return std::to_string(*static_cast<float*>(p));
      case dtSmallint: return std::to_string(*static_cast<int16_t*>(p));
      case dtBoolean: return std::to_string(*static_cast<uint8_t*>(p));
      case dtString: return "'" + std::string(kolt::StrView(*static_cast<uint32_t*>(p))) + "'";
    }
    return "?";
  }
  // A value per token, distinct for distinct tokens (Booleans: by parity).
  static void SetElem(TTestVect& v, int k, int token) {
    void* p = v.ElemAddr(k);
    switch (v.ElemType) {
      case dtReal: *static_cast<float*>(p) = float(token) + 0.25f; break;
      case dtSmallint: *static_cast<int16_t*>(p) = int16_t(token * 10 - 3); break;
      case dtBoolean: *static_cast<uint8_t*>(p) = uint8_t(token & 1); break;
      case dtString: kolt::StrSet(*static_cast<uint32_t*>(p), "e" + std::to_string(token)); break;
    }
  }
  // The field that feeds or takes an element of the type, in the same notation.
  void SetField(int p, uint8_t type, int token) {
    switch (type) {
      case dtReal: F(p) = float(token) + 0.25f; break;
      case dtSmallint: L(p) = token * 10 - 3; break;
      case dtBoolean: *static_cast<uint8_t*>(Field(p)) = uint8_t(token & 1); break;
      case dtString: kolt::StrSet(S(p), "e" + std::to_string(token)); break;
    }
  }
  std::string FieldText(int p, uint8_t type) {
    switch (type) {
      case dtReal: return std::to_string(F(p));
      case dtSmallint: return std::to_string(int16_t(L(p)));
      case dtBoolean: return std::to_string(*static_cast<uint8_t*>(Field(p)));
      case dtString: return "'" + std::string(kolt::StrView(S(p))) + "'";
    }
    return "?";
  }
  // The bytes an element store of the field's present value would put in memory.
  std::vector<uint8_t> StoredBytes(int p, uint8_t type) {
    const size_t size = kolt::VectElemSize(type);
    if (type == dtSmallint) {
      const int16_t v = int16_t(L(p));
      return {uint8_t(v), uint8_t(v >> 8)};
    }
    const auto* b = static_cast<const uint8_t*>(Field(p));
    return {b, b + size};
  }

  std::vector<std::unique_ptr<TTestVect>> vectors_;
};

KEST_ON_BOTH_PATHS(VectorExecTest);

TEST_P(VectorExecTest, TheLinkerPutsTheKernelsStorageOffsetAtEveryElementSite) {
  TTestVect* v = New(dtReal, 2);
  const kolt::TFB* asBlock = v;
  const uint32_t measured =
      uint32_t(reinterpret_cast<const char*>(&v->Storage) - reinterpret_cast<const char*>(asBlock));
  EXPECT_EQ(measured, kolt::VectStorageOffset());
  EXPECT_EQ(reinterpret_cast<const char*>(&v->Count) - reinterpret_cast<const char*>(&v->Storage), 4);
  EXPECT_EQ(kolt::STProcLinkValue(kolt::kSTVectorStorageEntry), measured);

  auto c = NewCalc();
  c->Params[kFv] = Guest(v);
  Compile(*c, "fv[1] := g; f := fv[2]");
  c->Link();
  ASSERT_EQ(c->ModeInUse, 3);
  int sites = 0;
  for (size_t e = 2; e + 3 < c->Links32.Size; e += 4) {
    int16_t kind;
    uint16_t site;
    std::memcpy(&kind, c->Links32.Ptr + e, 2);
    std::memcpy(&site, c->Links32.Ptr + e + 2, 2);
    if (kind != 256 + kolt::kSTVectorStorageEntry) continue;
    uint32_t value;
    std::memcpy(&value, c->Code32.Ptr + site, 4);
    EXPECT_EQ(value, measured) << "site " << site;
    ++sites;
  }
  EXPECT_EQ(sites, 2);
}

// Each element type: v[i] := field; other := v[j], with i and j inside and outside 1..count.
TEST_P(VectorExecTest, ElementsOfRealVectorsAreWrittenReadAndBoundedByTheCount) {
  struct Row {
    const char* name;
    int vector;
    uint8_t type;
    int count;
    int source, target;
  };
  const Row rows[] = {
      {"fv", kFv, dtReal, 3, kG, kF},
      {"iv", kIv, dtSmallint, 4, kX, kY},  // Int elements from and into Longs
      {"bv", kBv, dtBoolean, 5, kA, kB},
      {"sv", kSv, dtString, 2, kS, kT},
  };
  constexpr int kGuard = 8;  // bytes checked on either side of the storage
  for (const Row& row : rows) {
    TTestVect* v = New(row.type, row.count);
    const int n = row.count;
    const int size = v->ElemSize;
    const std::string text = std::string(row.name) + "[i] := " + ev_.params[size_t(row.source)].name + "; " +
                             ev_.params[size_t(row.target)].name + " := " + row.name + "[j]";
    struct Case {
      int i, j;
    };
    const Case cases[] = {{1, n},  {n, 1},      {2, 2}, {0, 1},    {n + 1, 1},
                          {-1, 1}, {-32768, 1}, {1, 0}, {1, n + 1}};
    for (bool shared : {false, true}) {
      for (const Case& k : cases) {
        SCOPED_TRACE(text + " i=" + std::to_string(k.i) + " j=" + std::to_string(k.j) +
                     (shared ? " shared" : ""));
        std::vector<std::string> was(size_t(n) + 1);
        for (int e = 1; e <= n; ++e) {
          SetElem(*v, e, e);
          was[size_t(e)] = ElemText(*v, e);
        }
        SetField(row.source, row.type, 101 + k.i);  // differs from element i (Booleans: by parity)
        SetField(row.target, row.type, 77);
        const std::string before = FieldText(row.target, row.type);
        I(kI) = int16_t(k.i), I(kJ) = int16_t(k.j);
        auto* storage = static_cast<uint8_t*>(platform::FromGuest(v->Storage));
        std::vector<uint8_t> guard(storage - kGuard, storage + n * size + kGuard);
        // A write that slipped past the check must show: the stored bytes differ from those it would hit.
        const long at = long(k.i - 1) * size + kGuard;
        if (at >= 0 && at + size <= long(guard.size()) && (k.i < 1 || k.i > n)) {
          if (row.type == dtBoolean && guard[size_t(at)] == (*static_cast<uint8_t*>(Field(row.source)) & 1))
            SetField(row.source, row.type, 102 + k.i);
          const std::vector<uint8_t> stored = StoredBytes(row.source, row.type);
          ASSERT_NE(std::vector<uint8_t>(guard.begin() + at, guard.begin() + at + size), stored);
        }
        const bool valid = k.i >= 1 && k.i <= n && k.j >= 1 && k.j <= n;
        auto c = NewCalc();
        c->Params[row.vector] = Guest(v);
        Compile(*c, text, 3, shared);
        c->Link();
        try {
          c->Execute();
          EXPECT_TRUE(valid) << "no fault";
        } catch (const kolt::EGuestFault& e) {
          EXPECT_FALSE(valid) << e.what();
          EXPECT_STREQ(e.what(), kIndexFaultText);
        }
        EXPECT_EQ(v->Storage, platform::ToGuest(storage));
        if (valid) {
          EXPECT_EQ(c->ModeInUse, 3);
          EXPECT_EQ(ElemText(*v, k.i), FieldText(row.source, row.type));
          EXPECT_EQ(FieldText(row.target, row.type), ElemText(*v, k.j));
          for (int e = 1; e <= n; ++e) {
            if (e == k.i) continue;
            EXPECT_EQ(ElemText(*v, e), was[size_t(e)]) << "element " << e;
          }
        } else {
          EXPECT_EQ(c->Mode, 0) << "the calculator is off";
          EXPECT_EQ(c->ModeInUse, 0);
          EXPECT_EQ(FieldText(row.target, row.type), before) << "nothing was read";
          for (int e = 1; e <= n; ++e) {
            if (e == k.i) {
              EXPECT_EQ(ElemText(*v, e), FieldText(row.source, row.type)) << "the write ran before the read";
            } else {
              EXPECT_EQ(ElemText(*v, e), was[size_t(e)]) << "element " << e;
            }
          }
          const std::vector<uint8_t> after(storage - kGuard, storage + n * size + kGuard);
          EXPECT_TRUE(std::equal(guard.begin(), guard.begin() + kGuard, after.begin()))
              << "bytes before the storage";
          EXPECT_TRUE(std::equal(guard.end() - kGuard, guard.end(), after.end() - kGuard))
              << "bytes after the storage";
        }
      }
    }
    if (row.type == dtString) {
      kolt::StrClear(S(kS));
      kolt::StrClear(S(kT));
    }
  }
}

TEST_P(VectorExecTest, AfterAResizeTheRelinkedCodeUsesTheNewStorageAndCount) {
  TTestVect* v = New(dtReal, 3);
  auto c = NewCalc();
  c->Params[kFv] = Guest(v);
  Compile(*c, "fv[i] := g; f := fv[j]");
  c->Link();
  I(kI) = 2, I(kJ) = 2, F(kG) = 1.5f;
  c->Execute();
  EXPECT_EQ(*static_cast<float*>(v->ElemAddr(2)), 1.5f);

  const uint32_t old = v->Storage;
  v->Resize(6);
  ASSERT_NE(v->Storage, old) << "the storage moved";
  ASSERT_EQ(v->Count, 6u);
  // The block resolves its references again (a whole-block reference: the block itself) and relinks.
  c->Params[kFv] = Guest(v);
  c->Link();
  I(kI) = 6, F(kG) = 2.5f;
  c->Execute();
  EXPECT_EQ(*static_cast<float*>(v->ElemAddr(6)), 2.5f) << "written into the new storage";
  EXPECT_EQ(F(kF), 1.5f) << "element 2 kept its value across the move";

  v->Resize(2);
  c->Params[kFv] = Guest(v);
  c->Link();
  I(kI) = 3;
  EXPECT_THROW(c->Execute(), kolt::EGuestFault) << "element 3 is gone";
  EXPECT_EQ(c->ModeInUse, 0);
  EXPECT_EQ(*static_cast<float*>(v->ElemAddr(2)), 1.5f);
}

// A vector whose elements grow with a type change must hold them all: calculator code writes every one.
TEST_P(VectorExecTest, ATypeChangeToLargerElementsGivesStorageForAllOfThem) {
  constexpr int kCount = 32;
  TTestVect* v = New(dtBoolean, kCount);
  const size_t before = platform::BlockAllocatedBytes();
  v->SetElemType(dtReal);
  // The old storage held kCount bytes; allocation rounding gets at most as much again.
  EXPECT_GE(platform::BlockAllocatedBytes() + 2 * kCount, before + 4 * kCount) << "room for the Floats";
  TTestVect* next = New(dtReal, 4);
  for (int e = 1; e <= 4; ++e) *static_cast<float*>(next->ElemAddr(e)) = -1;
  auto c = NewCalc();
  c->Params[kFv] = Guest(v);
  Compile(*c, "FOR i := 1 TO 32 DO fv[i] := g + i");
  c->Link();
  F(kG) = 0.5f;
  c->Execute();
  for (int e = 1; e <= kCount; ++e) EXPECT_EQ(*static_cast<float*>(v->ElemAddr(e)), 0.5f + float(e)) << e;
  for (int e = 1; e <= 4; ++e) EXPECT_EQ(*static_cast<float*>(next->ElemAddr(e)), -1.0f) << e;
}

// rv[i][j]: an element of a reference vector designates a vector block, whose own count bounds j.
TEST_P(VectorExecTest, ElementsThroughAReferenceVectorOfRealBlocks) {
  TTestVect* a = New(dtReal, 3);
  TTestVect* b = New(dtReal, 4);
  TTestVect* refs = New(dtBlock, 2);
  *static_cast<uint32_t*>(refs->ElemAddr(1)) = Guest(a);
  *static_cast<uint32_t*>(refs->ElemAddr(2)) = Guest(b);
  struct Case {
    int i, j;
    TTestVect* written;  // nil: an index fault
  };
  const Case cases[] = {{1, 3, a},       {2, 4, b},       {1, 4, nullptr},
                        {3, 1, nullptr}, {0, 1, nullptr}, {2, 0, nullptr}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.i) + "," + std::to_string(k.j));
    for (int e = 1; e <= 3; ++e) *static_cast<float*>(a->ElemAddr(e)) = 0;
    for (int e = 1; e <= 4; ++e) *static_cast<float*>(b->ElemAddr(e)) = 0;
    I(kI) = int16_t(k.i), I(kJ) = int16_t(k.j), F(kG) = 6.5f, F(kF) = 0;
    auto c = NewCalc();
    c->Params[kRv] = Guest(refs);
    Compile(*c, "rv[i][j] := g; f := rv[i][j] * 2");
    c->Link();
    if (k.written) {
      c->Execute();
      EXPECT_EQ(*static_cast<float*>(k.written->ElemAddr(k.j)), 6.5f);
      EXPECT_EQ(F(kF), 13.0f);
    } else {
      try {
        c->Execute();
        ADD_FAILURE() << "no fault";
      } catch (const kolt::EGuestFault& e) {
        EXPECT_STREQ(e.what(), kIndexFaultText);
      }
      EXPECT_EQ(F(kF), 0.0f);
    }
    float sum = 0;
    for (int e = 1; e <= 3; ++e) sum += *static_cast<float*>(a->ElemAddr(e));
    for (int e = 1; e <= 4; ++e) sum += *static_cast<float*>(b->ElemAddr(e));
    EXPECT_EQ(sum, k.written ? 6.5f : 0.0f) << "one element at most was written";
  }
}

// An element of each kind of reference vector is a vector of its kind; with elements on both sides of
// one statement the source's vector is reached while the target's waits.
TEST_P(VectorExecTest, ReferenceVectorElementsOnBothSidesOfAStatement) {
  struct Row {
    const char* name;
    int param;
    uint8_t type;
  };
  const Row rows[] = {
      {"rv", kRv, dtReal}, {"rvi", kRvi, dtSmallint}, {"rvb", kRvb, dtBoolean}, {"rvs", kRvs, dtString}};
  for (const Row& row : rows) {
    for (bool shared : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (shared ? " shared" : ""));
      TTestVect* a = New(row.type, 3);
      TTestVect* b = New(row.type, 3);
      TTestVect* refs = New(dtBlock, 2);
      *static_cast<uint32_t*>(refs->ElemAddr(1)) = Guest(a);
      *static_cast<uint32_t*>(refs->ElemAddr(2)) = Guest(b);
      for (int e = 1; e <= 3; ++e) {
        SetElem(*a, e, e);
        SetElem(*b, e, e + 4);
      }
      auto c = NewCalc();
      c->Params[row.param] = Guest(refs);
      const std::string name = row.name;
      // b[1] := a[2]; then a[3] := b[1], read back through the same vectors
      Compile(*c, name + "[2][1] := " + name + "[1][2]; " + name + "[1][3] := " + name + "[2][1]", 3, shared);
      c->Link();
      ASSERT_EQ(c->ModeInUse, 3);
      const std::string a2 = ElemText(*a, 2);
      ASSERT_NE(ElemText(*b, 1), a2);
      c->Execute();
      EXPECT_EQ(ElemText(*b, 1), a2);
      EXPECT_EQ(ElemText(*a, 3), a2);
      TTestVect* fresh = New(row.type, 3);
      for (int e : {2, 3}) {
        SetElem(*fresh, 1, e + 4);
        EXPECT_EQ(ElemText(*b, e), ElemText(*fresh, 1)) << "b[" << e << "] untouched";
      }
      SetElem(*fresh, 1, 1);
      EXPECT_EQ(ElemText(*a, 1), ElemText(*fresh, 1)) << "a[1] untouched";
    }
  }
}

}  // namespace
}  // namespace calc::testing
