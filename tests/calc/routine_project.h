// The routine libraries' test project: the data blocks' project with the routine stand-ins registered, the
// running program's kind set (so fields may be set), and the multi-line calculator A1.S running on the middle
// level only (the libraries of the middle level compile there). Calculator text is compiled by the
// project compiler and run by serving the block; every fixture runs on both paths.
#pragma once

#include <string>

#include "calc/data_project.h"
#include "calc/exec_fixture.h"
#include "calc/routine_types.h"

namespace calc::testing {

class RoutineProject : public DataProject {
protected:
  void SetUp() override;
  // Compiles the text into A1.S and serves it once; answers the compile's error text ("" when none).
  std::string Run(const std::string& text);
  // Serves A1.S again.
  void Again() { program->Serve(); }
  // The calculator went off with a message holding `text` (the last message shown).
  void ExpectStopped(const std::string& text);
  // A block of a registered type on K1.
  kolt::TFB* AddBlock(kolt::TAgr* agr, int pos, const char* name, uint16_t base, uint16_t sub);
  // Float vector contents.
  static void SetFloats(TTestVector* v, std::initializer_list<float> values);
  static float FloatAt(TTestVector* v, int i);
};

using RoutineTest = OnBothPaths<RoutineProject>;

}  // namespace calc::testing
