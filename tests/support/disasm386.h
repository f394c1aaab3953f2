// Test support: i386 code, and the lower level's 16-bit real-mode code, as "mnemonic operands; ..."
// through capstone, for checking generated code.
#pragma once

#include <capstone/capstone.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

inline std::string DisasmX86(cs_mode mode, const uint8_t* code, size_t size, uint64_t address) {
  csh h;
  if (cs_open(CS_ARCH_X86, mode, &h) != CS_ERR_OK) return "<capstone>";
  cs_insn* insn = nullptr;
  const size_t n = cs_disasm(h, code, size, address, 0, &insn);
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (!out.empty()) out += "; ";
    out += insn[i].mnemonic;
    if (insn[i].op_str[0]) out += std::string(" ") + insn[i].op_str;
  }
  cs_free(insn, n);
  cs_close(&h);
  return out;
}

inline std::string Disasm386(const uint8_t* code, size_t size, uint64_t address = 0) {
  return DisasmX86(CS_MODE_32, code, size, address);
}

inline std::string Disasm16(const uint8_t* code, size_t size, uint64_t address = 0) {
  return DisasmX86(CS_MODE_16, code, size, address);
}

}  // namespace testsupport
