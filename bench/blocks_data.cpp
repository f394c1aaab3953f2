// The data family's hot paths beside plain C++ doing the same work: a reference vector of 255 word
// elements serving (copying every referenced word), an SQL writer of 255 references building its
// statement and serving without firing, and the file simulator loading and resolving a 10 MB file of
// 100,000 lines and applying one line of 50 columns.
//
// The simulator's load reports "held/file": the heap the loaded block holds (malloc's in-use bytes
// after the load less before) over the file's size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "blocks/data/data_registration.h"
#include "blocks/data/file_simulator.h"
#include "blocks/data/sql_writer_block.h"
#include "blocks/data/universal_vectors.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/block/sql_statement.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"

namespace {

using namespace blocks;
using namespace kolt;

constexpr int kColumns = 50, kLines = 100000;

uint32_t gTicks = 1000;
uint32_t Ticks() { return gTicks & kTickMask; }
void NoInit() {}

void RegisterOnce() {
  static const bool once = [] {
    SetTickSource(&Ticks, &NoInit);
    RegisterKernelTypes();
    RegisterDataBlocks();
    Hooks().OnShowError = [](const std::string&) {};
    return true;
  }();
  (void)once;
}

// One controller, one aggregate: a source vector of 255 words, the reference vector over it, the SQL
// writer over it, a target vector of 50 integers and the simulator playing into it.
struct DataProject {
  TProject prj;
  ProjectScope scope{&prj};
  TDevice* dev = nullptr;
  TAgr* agr = nullptr;
  TFBUniVector* source = nullptr;
  TFBRefVector* refs = nullptr;
  TSQLWriter* writer = nullptr;
  TFBUniVector* target = nullptr;
  TFBSimulator* sim = nullptr;
  std::string folder, file;

  DataProject() {
    RegisterOnce();
    dev = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 1, 0), catController, 0, 0));
    dev->Name = "K1";
    dev->Flags |= fbOnlySU;
    prj.AddDevice(dev);
    agr = static_cast<TAgr*>(CreateFbByType(dev, PackRef(1, 0, 0), catAggregate, 1, 0));
    agr->Name = "A1";
    agr->SetNRefs(5);
    dev->PutAgr(agr);
    agr->InitFields();
    source = static_cast<TFBUniVector*>(Add(1, catVector, kUniVectorSub, "Src"));
    source->SetElemType(dtWord);
    source->SetNRefs(255);
    for (int i = 1; i <= 255; ++i) *static_cast<uint16_t*>(source->ElemAddr(i)) = uint16_t(i * 7);
    refs = static_cast<TFBRefVector*>(Add(2, catVector, kRefVectorSub, "Refs"));
    refs->SetElemType(dtWord);
    refs->SetNRefs(255);
    writer = static_cast<TSQLWriter*>(Add(3, catMiddleLevel, kSQLWriterSub, "W"));
    writer->SetRefCount(255);
    StrSet(writer->SQLObjName, "HIST");
    std::string columns;
    for (int i = 1; i <= 255; ++i) {
      refs->Ref(i) = PackRef(1, 1, uint32_t(i));
      if (i <= 2) continue;
      writer->Ref(i) = PackRef(1, 1, uint32_t(i));
      columns += (columns.empty() ? "C" : ", C") + std::to_string(i);
    }
    StrSet(writer->DataFields, columns);
    target = static_cast<TFBUniVector*>(Add(4, catVector, kUniVectorSub, "Tgt"));
    target->SetElemType(dtInteger);
    target->SetNRefs(kColumns);
    sim = static_cast<TFBSimulator*>(Add(5, catMiddleLevel, kSimulatorSub, "Sim"));
    prj.ResetGlobalIds(0);
    prj.PrepareRun();
    prj.StartProject();
  }
  ~DataProject() {
    prj.Clear();
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
  TFB* Add(int pos, uint16_t base, uint16_t sub, const char* name) {
    TFB* fb = CreateFbByType(dev, PackRef(1, uint32_t(pos), 0), base, sub, 0);
    fb->Name = name;
    agr->PutFB(fb);
    fb->InitFields();
    return fb;
  }
  // 100,000 lines of 50 one-digit values, all at time 0: about 10.7 MB.
  void WriteFile() {
    char tmpl[] = "/tmp/kest-bench-XXXXXX";
    folder = mkdtemp(tmpl);
    file = folder + "/sim.csv";
    std::string header = "t";
    for (int c = 1; c <= kColumns; ++c) header += ";Tgt.x" + std::to_string(c);
    std::ofstream f(file, std::ios::binary);
    f << header << "\r\n";
    std::string line = "0:00:00";
    for (int c = 1; c <= kColumns; ++c) line += ";" + std::to_string(c % 10);
    for (int l = 0; l < kLines; ++l) f << line << "\r\n";
    f.close();
    StrSet(sim->FileName, file);
    sim->Delimeter = 2;
  }
};

void BM_RefVectorServe(benchmark::State& state) {
  DataProject p;
  for (auto _ : state) {
    p.refs->Serve();
    benchmark::ClobberMemory();
  }
  if (*static_cast<uint16_t*>(p.refs->ElemAddr(255)) != 255 * 7) state.SkipWithError("not copied");
}
BENCHMARK(BM_RefVectorServe);

void BM_RefVectorServe_Baseline(benchmark::State& state) {
  DataProject p;
  std::vector<const uint16_t*> from(255);
  for (int i = 1; i <= 255; ++i) from[size_t(i - 1)] = static_cast<const uint16_t*>(p.source->ElemAddr(i));
  auto* to = static_cast<uint16_t*>(p.refs->ElemAddr(1));
  for (auto _ : state) {
    for (size_t i = 0; i < from.size(); ++i)
      if (from[i]) std::memcpy(to + i, from[i], 2);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RefVectorServe_Baseline);

void BM_SqlWriterStatement(benchmark::State& state) {
  DataProject p;
  for (auto _ : state) {
    SqlStatement st;
    p.writer->GetSQLQuery(st);
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_SqlWriterStatement);

// The same template and the same 253 values bound from the same fields.
void BM_SqlWriterStatement_Baseline(benchmark::State& state) {
  DataProject p;
  std::vector<const uint16_t*> from;
  for (int i = 3; i <= 255; ++i) from.push_back(static_cast<const uint16_t*>(p.source->ElemAddr(i)));
  const std::string columns(StrView(p.writer->DataFields));
  for (auto _ : state) {
    SqlStatement st;
    st.Template = "insert into HIST (DATATIME, " + columns + ") values (?";
    st.Params.reserve(from.size() + 1);
    st.Params.push_back(SqlParam::DateTime(46000.5));
    for (const uint16_t* v : from) {
      st.Template += ", ?";
      st.Params.push_back(SqlParam::Integer(*v));
    }
    st.Template += ")";
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_SqlWriterStatement_Baseline);

void BM_SqlWriterIdleServe(benchmark::State& state) {
  DataProject p;
  p.writer->Serve();  // the first step takes the time stamp
  for (auto _ : state) {
    p.writer->Serve();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SqlWriterIdleServe);

void BM_SimulatorLoad(benchmark::State& state) {
  DataProject p;
  p.WriteFile();
  const double fileSize = double(std::filesystem::file_size(p.file));
  // What the first load leaves held, measured once from nothing loaded.
  const size_t before = mallinfo2().uordblks;
  p.sim->Initialize();
  p.sim->Serve();
  const double held = double(mallinfo2().uordblks - before);
  for (auto _ : state) {
    p.sim->Initialize();
    p.sim->Serve();  // the first step loads the file, resolves the columns and applies line 1
    benchmark::ClobberMemory();
  }
  if (*static_cast<int32_t*>(p.target->ElemAddr(3)) != 3) state.SkipWithError("not applied");
  state.counters["held/file"] = held / fileSize;
}
BENCHMARK(BM_SimulatorLoad)->Unit(benchmark::kMillisecond);

// Reading the file into lines and splitting the header into names.
void BM_SimulatorLoad_Baseline(benchmark::State& state) {
  DataProject p;
  p.WriteFile();
  for (auto _ : state) {
    std::ifstream in(p.file, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < raw.size()) {
      size_t end = raw.find('\n', from);
      if (end == std::string::npos) end = raw.size();
      lines.emplace_back(raw, from, end - from - (end > from && raw[end - 1] == '\r'));
      from = end + 1;
    }
    std::vector<std::string> names;
    size_t pos = 0;
    while ((pos = lines[0].find(';', pos)) != std::string::npos) names.push_back(lines[0].substr(++pos, 6));
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(names);
  }
}
BENCHMARK(BM_SimulatorLoad_Baseline)->Unit(benchmark::kMillisecond);

void BM_SimulatorApplyLine(benchmark::State& state) {
  DataProject p;
  p.WriteFile();
  p.sim->Initialize();
  p.sim->Serve();
  for (auto _ : state) {
    p.sim->Serve();  // the next line's time has come: one line of 50 values
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SimulatorApplyLine)->Iterations(kLines - 1);

// Splitting one line at ";" and converting 50 decimal integers into the target's elements.
void BM_SimulatorApplyLine_Baseline(benchmark::State& state) {
  DataProject p;
  std::string line = "0:00:00";
  for (int c = 1; c <= kColumns; ++c) line += ";" + std::to_string(c % 10);
  auto* to = static_cast<int32_t*>(p.target->ElemAddr(1));
  for (auto _ : state) {
    size_t pos = line.find(';');
    for (int c = 0; c < kColumns && pos != std::string::npos; ++c) {
      const size_t end = line.find(';', pos + 1);
      const std::string field =
          line.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
      to[c] = int32_t(std::strtol(field.c_str(), nullptr, 10));
      pos = end;
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SimulatorApplyLine_Baseline);

}  // namespace

BENCHMARK_MAIN();
