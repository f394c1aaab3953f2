#include "calc/routine_project.h"

#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/qvproject.h"

namespace calc::testing {

void RoutineProject::SetUp() {
  DataProject::SetUp();
  RegisterRoutineTestTypes();
  kolt::ProgramKind = 2;
  program->Flags |= kolt::fbOnlySU;
}

std::string RoutineProject::Run(const std::string& text) {
  const std::string error = Compile(program, text);
  if (error.empty()) {
    // A successful compile must leave a calculator mode in use before the block is served.
    EXPECT_NE(program->Calc.ModeInUse, 0) << text;
    program->Serve();
  }
  return error;
}

void RoutineProject::ExpectStopped(const std::string& text) {
  ASSERT_FALSE(shown.empty()) << "nothing shown, expected " << text;
  EXPECT_NE(shown.back().find(text), std::string::npos) << shown.back();
  EXPECT_EQ(program->Calc.ModeInUse, 0) << "the calculator goes off";
}

kolt::TFB* RoutineProject::AddBlock(kolt::TAgr* agr, int pos, const char* name, uint16_t base, uint16_t sub) {
  kolt::TFB* fb = Add(agr, pos, name, base, sub);
  dev->InitRefsInAllFB();
  return fb;
}

void RoutineProject::SetFloats(TTestVector* v, std::initializer_list<float> values) {
  v->Resize(int(values.size()));
  int i = 1;
  for (float f : values) *static_cast<float*>(v->ElemAddr(i++)) = f;
}

float RoutineProject::FloatAt(TTestVector* v, int i) { return *static_cast<float*>(v->ElemAddr(i)); }

}  // namespace calc::testing
