// The block-type self-check over every type the control family registers, after the kernel's start-up,
// in a process that runs the real registrations only.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "blocks/control/control_registration.h"
#include "kolt/block/fb.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/names/qvprjcheckimpl.h"
#include "vante/exceptions.h"

namespace {

TEST(RegisteredTypes, EveryControlTypePassesTheSelfCheck) {
  kolt::StartKernel();
  blocks::RegisterControlBlocks();
  std::set<std::string> triples;
  kolt::ForEachFbClass([&](const kolt::TFbClassRec& rec) {
    const std::string triple = kolt::FBTypeToText(rec.BaseType, rec.SubType, rec.Modifier);
    triples.insert(triple);
    SCOPED_TRACE(triple);
    std::unique_ptr<kolt::TFB> fb(rec.CreateProc(0));
    ASSERT_NE(fb, nullptr);
    try {
      kolt::CheckFBType(fb.get(), triple);
    } catch (const vante::EAssertionFailed& e) {
      ADD_FAILURE() << e.Text();
    }
  });
  kolt::FreeCheckDevice();
  for (int sub : {1, 2, 10, 11, 19})
    EXPECT_TRUE(triples.count(kolt::FBTypeToText(1, uint16_t(sub), 0))) << "1." << sub << " not registered";
  for (auto [base, sub] :
       {std::pair{2, 3}, {16, 0}, {1, 3}, {1, 15}, {1, 7}, {1, 18}, {21, 5}, {1, 17}, {1, 9}})
    EXPECT_TRUE(triples.count(kolt::FBTypeToText(uint16_t(base), uint16_t(sub), 0)))
        << base << "." << sub << " not registered";
}

}  // namespace
