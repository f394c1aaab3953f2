// The block-type self-check over every type the kernel start-up registers. Each block family adds its
// registration to the programs' start-up, and so to this check, without a test of its own.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kolt/block/fb.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/names/qvprjcheckimpl.h"
#include "vante/exceptions.h"

namespace {

TEST(RegisteredTypes, EveryTypePassesTheSelfCheck) {
  kolt::StartKernel();
  std::vector<const kolt::TFbClassRec*> types;
  kolt::ForEachFbClass([&](const kolt::TFbClassRec& rec) { types.push_back(&rec); });

  std::set<std::string> triples;
  for (const kolt::TFbClassRec* rec : types) {
    const std::string triple = kolt::FBTypeToText(rec->BaseType, rec->SubType, rec->Modifier);
    triples.insert(triple);
    SCOPED_TRACE(triple);
    std::unique_ptr<kolt::TFB> fb(rec->CreateProc(0));
    ASSERT_NE(fb, nullptr);
    try {
      kolt::CheckFBType(fb.get(), triple);
    } catch (const vante::EAssertionFailed& e) {
      ADD_FAILURE() << e.Text();
    }
  }
  kolt::FreeCheckDevice();
  // The kernel's own types are among them, so the loop above cannot pass empty.
  EXPECT_TRUE(triples.count(kolt::FBTypeToText(7, 0, 0))) << "controller not registered";
  EXPECT_TRUE(triples.count(kolt::FBTypeToText(6, 1, 0))) << "aggregate not registered";
}

}  // namespace
