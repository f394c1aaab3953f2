// A project stand-in for the compiler: a fixed table of parameters and routines.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "calc/front/program_text.h"
#include "calc/front/qvcomp.h"

namespace calc::testing {

struct FakeParam {
  std::string name;  // UTF-8
  int type = 0;
  bool constant = false;
  unsigned char value[4] = {0, 0, 0, 0};
  std::map<std::string, int> named;  // value names (UTF-8) of a Long or Byte field
};

class FakeEvents : public CompilerEvents {
public:
  FakeEvents();

  unsigned provided = 0xFF;
  std::vector<FakeParam> params;            // index = parameter number
  std::map<std::string, STProcDesc> procs;  // key: folded UTF-8 name
  std::vector<int> writes;
  std::vector<int> refused;  // parameters whose write is refused
  std::string refusedMessage = "Нельзя присваивать";
  std::string checkError;  // answer of CheckSTParam
  bool checkThrows = false;
  int blockDummy = 0;

  unsigned Provided() const override { return provided; }
  bool OnParamByName(std::string_view name, int& number, bool, std::string&) override;
  std::string OnParamName(int number) override;
  int OnParamType(int number) override;
  const void* OnStPar(int number, bool) override;
  bool OnParamWrite(int number, std::string& message) override;
  const void* OnParamConst(int number) override;
  bool OnNamedValue(int number, std::string_view valueName, int32_t& value, bool resolvedForIt) override;
  std::vector<bool> namedResolvedForIt;  // per OnNamedValue call
  const STProcDesc* OnFindSTProc(std::string_view name) override;
  std::string CheckSTParam(const void* block, const STParamDesc& param) override;

  int Find(const std::string& utf8) const;
  void AddProc(const std::string& name, STProcDesc d);
};

struct Outcome {
  bool ok;
  std::string code;  // disassembly on success
  std::string error;
  int start, end;
};

Outcome CompileText(FakeEvents& ev, const std::string& utf8, int mode, uint8_t targets = 1);

}  // namespace calc::testing
