// The calculator record as a file or a lower-level image brings it: byte 0 holds the stream flags (bit 0:
// a whole record of a project file; clear: the lower-level image), byte 1 the number of parameters,
// the rest is the record. Every block the record allocates, code and data, must come back when it is
// destroyed.
#include <map>

#include "calc/front/calc.h"
#include "fuzz/fuzz_targets.h"
#include "kolt/files/qvfile.h"

namespace kolt_fuzz {

namespace {

// Counts what is live through the calculator's allocator (code images are not block memory).
class CountingAllocator : public calc::CalcAllocator {
public:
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

std::string RunCalcRecordInput(const uint8_t* data, size_t size) {
  if (size < 2) return {};
  static CountingAllocator counting;
  const size_t liveBefore = counting.Live();
  calc::SetCalcAllocator(&counting);
  const std::string kept = Checked("calculator record", [&] {
    calc::TCalc record;
    record.SetParamCount(data[1] % 255);
    kolt::TQVMemBuf s(const_cast<uint8_t*>(data + 2), size - 2);
    record.Load(s, data[0]);
  });
  calc::SetCalcAllocator(nullptr);
  if (counting.Live() != liveBefore)
    return "calculator record: " + std::to_string(counting.Live() - liveBefore) + " blocks kept";
  return kept;
}

}  // namespace kolt_fuzz
