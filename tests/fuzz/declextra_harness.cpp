/*
 * Feeds the input to a fresh TFBDecl's LoadExtra, with byte 0 as the stream flags. A counting
 * allocator is installed for the calculator meanwhile. A vante::EZul refusal counts as a normal
 * result, while any other std::exception, or a block still live once the declaration is destroyed,
 * is a fault.
 */
#include "fuzz/declextra_harness.h"

#include <exception>
#include <map>
#include <memory>

#include "calc/blocks/qvfbdecl.h"
#include "calc/front/calc.h"
#include "kolt/files/qvfile.h"
#include "vante/exceptions.h"

namespace declextra_fuzz {

namespace {

class CountingAllocator : public calc::CalcAllocator {
public:
  // Each allocation is recorded by address, and Free erases it, so Live() counts the blocks not
  // yet returned.
  void* Alloc(size_t size, bool code) override {
    void* p = calc::DefaultCalcAllocator().Alloc(size, code);
    live_[p] = size;
    return p;
  }
  void Free(void* p, bool code) override {
    live_.erase(p);
    calc::DefaultCalcAllocator().Free(p, code);
  }
  size_t Live() const { return live_.size(); }

private:
  std::map<void*, size_t> live_;
};

}  // namespace

std::string RunDeclExtraInput(const uint8_t* data, size_t size) {
  if (size < 1) return {};
  // The allocator is static and outlives every run, so its count before a run serves as that run's
  // baseline.
  static CountingAllocator counting;
  const size_t before = counting.Live();
  calc::SetCalcAllocator(&counting);
  std::string fault;
  try {
    // The unique_ptr destroys the declaration when the try block ends, even when LoadExtra throws,
    // and so before the live count is compared.
    std::unique_ptr<calc::TFBDecl> decl(new calc::TFBDecl(1, 1));
    kolt::TQVMemBuf s(const_cast<uint8_t*>(data + 1), size - 1);
    decl->LoadExtra(s, data[0]);
  } catch (const vante::EZul&) {
    // A refusal of the bytes is the reader's answer.
  } catch (const std::exception& e) {
    fault = std::string("declaration extra: ") + e.what();
  }
  // Uninstalled before the check, so no later allocation is counted.
  calc::SetCalcAllocator(nullptr);
  if (fault.empty() && counting.Live() != before)
    fault = "declaration extra: " + std::to_string(counting.Live() - before) + " blocks kept";
  return fault;
}

fuzz_common::NamedInput GoldenInput(const std::vector<uint8_t>& extra) {
  std::vector<uint8_t> bytes{uint8_t(calc::sfFullRecord)};
  bytes.insert(bytes.end(), extra.begin(), extra.end());
  return {"golden", bytes};
}

}  // namespace declextra_fuzz
