// The block-type self-check over every type the calculator library registers, after the kernel's
// start-up, in a process that runs the real registrations only.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "calc/blocks/alarm_modifier.h"
#include "calc/blocks/calc_blocks.h"
#include "calc/blocks/qvfbdecl.h"
#include "calc/blocks/sfc_step.h"
#include "calc/exec/calc_registration.h"
#include "kolt/block/fb.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/names/qvprjcheckimpl.h"
#include "vante/exceptions.h"

namespace {

// Starts the kernel, registers the calculator types, builds one block of each registered class and
// runs the type self-check on it. It then confirms that each of eight expected types was among the
// classes it saw.
TEST(RegisteredTypes, EveryCalculatorTypePassesTheSelfCheck) {
  kolt::StartKernel();
  calc::RegisterCalcTypes();
  std::set<std::string> triples;
  kolt::ForEachFbClass([&](const kolt::TFbClassRec& rec) {
    const std::string triple = kolt::FBTypeToText(rec.BaseType, rec.SubType, rec.Modifier);
    triples.insert(triple);
    // SCOPED_TRACE attaches the type's triple to every failure reported while this class is
    // checked.
    SCOPED_TRACE(triple);
    // The unique_ptr deletes the block once its check is done.
    std::unique_ptr<kolt::TFB> fb(rec.CreateProc(0));
    ASSERT_NE(fb, nullptr);
    try {
      kolt::CheckFBType(fb.get(), triple);
    } catch (const vante::EAssertionFailed& e) {
      // A failed assertion is recorded without stopping the test, so the loop still checks every
      // remaining class.
      ADD_FAILURE() << e.Text();
    }
  });
  // Called once, after every class has been checked.
  kolt::FreeCheckDevice();
  // Each expected type is looked up with modifier 0.
  for (auto [base, sub] : {std::pair<uint16_t, uint16_t>{kolt::catCalculator, calc::kLogicalCalcSub},
                           {kolt::catCalculator, calc::kAnalogCalcSub},
                           {kolt::catCalculator, calc::kMultiLineCalcSub},
                           {kolt::catArchitecture, calc::kArchitectureCalcSub},
                           {kolt::catSfcStep, calc::kSfcStepSub},
                           {kolt::catCalculator, calc::kAlarmModifierSub},
                           {kolt::catMiddleLevel, calc::kEnumAlarmSub},
                           {kolt::catData, calc::kDeclarationSub}})
    EXPECT_TRUE(triples.count(kolt::FBTypeToText(base, sub, 0))) << base << "." << sub << " not registered";
}

}  // namespace
