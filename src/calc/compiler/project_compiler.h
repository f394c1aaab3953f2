// The project compiler: compiles and checks the calculators of one block of a project at a time. It
// builds the block's parameter list (entry 0 the result, then the block's fixed references, then every
// name the text resolves), answers the front end's questions about names, types, constants, value
// names and routines, keeps the placement rules of the lower level (НУ) and the middle level (СУ), and
// afterwards rewrites the block's references from the final list.
//
// One process-wide instance (ProjectCompiler) serves the window thread; it is not re-entrant. A compile
// reads the live project under the project lock, so the server's detail forms may compile while the
// scan thread runs; the stop-project hook and error reports run outside the lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calc/codegen/codegen16.h"
#include "calc/codegen/codegen386.h"
#include "calc/compiler/routine_descriptors.h"
#include "calc/front/qvcomp.h"

namespace kolt {
class TFB;
class TAgr;
class TDevice;
}  // namespace kolt

namespace calc {

constexpr int kMaxNamedParams = 254;  // names grow the list to at most 254 entries (0-253)
constexpr int kMaxParamNumber = 254;  // the highest number a parameter table holds; 255 is no parameter

class TQVPrjCompiler : public CompilerEvents {
public:
  TQVPrjCompiler();
  ~TQVPrjCompiler() override;
  TQVPrjCompiler(const TQVPrjCompiler&) = delete;
  TQVPrjCompiler& operator=(const TQVPrjCompiler&) = delete;

  // Prepares the state for one block: its controller and aggregate, the parameter list from the fixed
  // entries, the name index. Also used alone by forms that show a block's parameter list.
  void BuildParamList(kolt::TFB* fb);
  // Compiles every calculator of the block and applies the result to it. An exception inside is
  // reported for the block ("TQVPrjCompiler.CompileFB") and does not propagate.
  void CompileFB(kolt::TFB* fb);
  // Compiles without touching the block: "" or "В %s при компиляции найдены ошибки -- %s".
  std::string CheckFB(kolt::TFB* fb);
  // Compiles the block's calculator text again as its compile did, touching neither the block nor its
  // record, and answers the byte code; false when it does not compile (or the block is not in the
  // current project). For linking, which runs natively only what this compiler makes of the text.
  bool CompileForLink(kolt::TFB* fb, std::vector<uint8_t>& byteCode);

  // What the calculator editor reads after a compile.
  struct Param {
    std::string Name;  // UTF-8, as block settings write it; may be empty
    uint32_t Ref = 0;  // the packed reference
  };
  // Between BuildParamList and the end of a compile.
  const std::vector<Param>& Params() const { return params_; }
  const std::array<uint8_t, 32>& Written() const { return written_; }
  bool IsWritten(int n) const { return (written_[size_t(n) >> 3] >> (n & 7)) & 1; }
  const std::string& ErrorText() const { return errorText_; }  // UTF-8 lines joined with CR LF
  int ErrorStart() const { return errorStart_; }
  int ErrorEnd() const { return errorEnd_; }
  // The byte code of the last successful compile (tests and the editor's listing).
  const std::vector<uint8_t>& ByteCode() const { return comp_.ByteCode(); }

  // --- the front end's events (names Windows-1251, texts UTF-8) ---
  unsigned Provided() const override;
  bool OnParamByName(std::string_view name, int& number, bool arrayAllowed, std::string& message) override;
  std::string OnParamName(int number) override;
  int OnParamType(int number) override;
  // The reference of parameter n (followed to an element's block with `follow`), as the address of a
  // packed reference that CheckSTParam reads.
  const void* OnStPar(int number, bool follow) override;
  bool OnParamWrite(int number, std::string& message) override;
  const void* OnParamConst(int number) override;
  bool OnNamedValue(int number, std::string_view valueName, int32_t& value, bool resolvedForIt) override;
  const STProcDesc* OnFindSTProc(std::string_view name) override;
  std::string CheckSTParam(const void* block, const STParamDesc& param) override;

private:
  void Build(kolt::TFB* fb);
  void Compile(kolt::TFB* fb);
  int AddParam(uint32_t ref, bool& added, std::string& message);
  void Release(int number);
  void AddError(const std::string& line);
  void ClearLists();
  uint32_t EntryRef(int number) const;
  bool Runs() const;
  // The SFC step: its fixed entries (managers, then one target per condition) and its calculators
  // (project_compiler_sfc.cpp).
  void BuildStepEntries(kolt::TFB* fb);
  void CompileStep(kolt::TFB* fb);

  std::vector<Param> params_;
  std::array<uint8_t, 32> written_{};
  std::map<std::string, int> nameIndex_;  // folded Windows-1251 name -> number, or ~released index
  std::vector<uint32_t> released_;
  std::vector<int> useCounts_;
  kolt::TFB* fb_ = nullptr;
  kolt::TAgr* agr_ = nullptr;
  kolt::TDevice* dev_ = nullptr;
  std::string errorText_;
  bool lowerLevel_ = false;
  int errorStart_ = 0, errorEnd_ = 0;
  uint8_t refArea_ = 0;
  bool checkOnly_ = false;
  bool tooManyFixed_ = false;  // a fixed reference would need a parameter number above 254
  bool busy_ = false;
  uint32_t stParRef_ = 0;
  RoutineDescriptors routines_;
  TQVComp32 gen32_;
  TQVComp16 gen16_;
  TQVComp comp_;
};

// The process-wide project compiler; created by the calculator library's registration.
TQVPrjCompiler& ProjectCompiler();
void CreateProjectCompiler();
// Lets linking compile a record's text again (native_exec.h): with a compiler of the linking thread's
// own, so that a link on the scan thread never meets the window thread's compile.
void InstallCompilerForLink();

}  // namespace calc
