// The spectrometer block over a scripted port: line assembly, both report models and the log port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "blocks/plant/plant_fixture.h"
#include "blocks/plant/slurry/labx.h"
#include "blocks/ports/qvfbcom.h"
#include "blocks/ports/scripted_port.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbprvc.h"
#include "support/golden.h"
#include "vante/registry_section.h"

namespace blocks_test {
namespace {

using namespace kolt;
using blocks::TFBLabX;

// A vector of singles whose element names the test chooses (the oxide names of the reports).
class TOxideVect : public TFBPrimVect {
public:
  static constexpr uint16_t kSub = 232;
  TOxideVect(uint8_t agr, uint16_t pos) : TFBPrimVect(agr, pos) { SubType = kSub; }
  std::vector<std::string> Names;
  void Make(std::vector<std::string> names) {
    Names = std::move(names);
    SetElemType(dtReal);
    ResizeStorage(int(Names.size()));
  }
  TFieldInfoFull* FieldInfoByIndex(int i) override {
    if (i >= 1 && i <= ElemCount()) {
      info_ = {Names[size_t(i - 1)], "Оксид", uint8_t(i), 14, dtReal};
      return &info_;
    }
    return TFB::FieldInfoByIndex(i);
  }
  float At(int i) { return *static_cast<float*>(ElemAddr(i)); }

private:
  TFieldInfoFull info_;
};

void RegisterLabXTestTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterPortTestTypes();
    RegisterPlantTestTypes();
    static TFbClassRec vect{&CreateFbOf<TOxideVect>, catVector, TOxideVect::kSub, 0, 0, nullptr};
    RegisterFbClass(vect);
  });
}

enum Ox { kCaO = 1, kSiO2, kAl2O3, kFe2O3 };

struct LabXRig {
  SwitchScope sw{2};
  ControlHarness h;
  TScriptedPort* in = nullptr;
  TScriptedPort* log = nullptr;
  TOxideVect* data = nullptr;
  TTestVect* samples = nullptr;
  TFBLabX* x = nullptr;
  // wire: changes made before the start (another input port).
  explicit LabXRig(uint8_t model, uint16_t recvPause = 0, const std::function<void(LabXRig&)>& wire = {}) {
    RegisterLabXTestTypes();
    in = static_cast<TScriptedPort*>(h.AddBlock(catPort, TScriptedPort::kSub, "In"));
    log = static_cast<TScriptedPort*>(h.AddBlock(catPort, TScriptedPort::kSub, "Log"));
    data = static_cast<TOxideVect*>(h.AddBlock(catVector, TOxideVect::kSub, "Data"));
    data->Make({"CaO", "SiO2", "Al2O3", "Fe2O3"});
    samples = static_cast<TTestVect*>(h.AddBlock(catVector, TTestVect::kSub, "Samples"));
    samples->Make(dtString, 2);
    StrSet(*static_cast<uint32_t*>(samples->ElemAddr(1)), "S1");
    StrSet(*static_cast<uint32_t*>(samples->ElemAddr(2)), "S2");
    x = h.Add<TFBLabX>(blocks::kLabXSub, "LabX", blocks::kLabXBase);
    x->Model = model;
    x->RecvPause = recvPause;
    x->Ref(1) = ControlHarness::FieldRef(in, 0);
    x->Ref(2) = ControlHarness::FieldRef(log, 0);
    x->Ref(4) = ControlHarness::FieldRef(samples, 0);
    x->Ref(5) = ControlHarness::FieldRef(data, 0);
    if (wire) wire(*this);
    h.Start();
    log->Writes.clear();  // the empty line of the start
  }
  void Feed(const std::string& bytes) { in->Deliver(ToBytes(bytes)); }
  std::string Logged() const {
    const Bytes b = log->Taken();
    return std::string(b.begin(), b.end());
  }
  // Scans until the input is drained and a few scans more; every line parsed.
  void Drain() {
    for (int k = 0; k < 200 && !in->Script.empty(); ++k) h.Scan();
    h.Scan(3);
  }
  std::string Sample() const { return std::string(StrView(x->Sample)); }
  std::string Calibr() const { return std::string(StrView(x->Calibr)); }
  std::vector<float> Oxides() const {
    std::vector<float> v;
    for (int i = 1; i <= 4; ++i) v.push_back(data->At(i));
    return v;
  }
};

// Which scans completed a line, for the model 1 parser: every line it is given sets Status 1, so a
// Status other than 1 before a scan tells whether that scan took a line (at most one per scan).
std::string LinesPerScan(LabXRig& r, int scans) {
  std::string out;
  for (int k = 0; k < scans; ++k) {
    r.x->Status = 9;
    r.h.Scan();
    out += r.x->Status == 1 ? 'L' : '.';
  }
  return out;
}

// An "ARL" record: fields 1, 8, 15 and 25 as given, then the oxide triples. A record of n triples is
// read whole only with one field after them (3n + 26 fields), as the instrument sends it.
std::string Arl(const std::string& kind, const std::string& calibr, const std::string& sample,
                const std::string& count, const std::vector<std::string>& oxides) {
  std::vector<std::string> f(25);
  f[0] = kind;
  f[7] = calibr;
  f[14] = sample;
  f[24] = count;
  f.insert(f.end(), oxides.begin(), oxides.end());
  std::string s;
  for (size_t i = 0; i < f.size(); ++i) s += (i ? "," : "") + f[i];
  return s;
}

std::string Lab3500(const std::string& sample, const std::vector<std::string>& oxideLines) {
  std::string s = "ANALYSIS REPORT  No 17\r\nCalibration title:   CEM-1  \r\nSample: " + sample +
                  "\r\n*****************\r\n";
  for (const std::string& l : oxideLines) s += l + "\r\n";
  return s + "*****************\r\n";
}

TEST(PlantSlurrySpectro, LinesEndOnEitherControlPairAndRepeatsGiveEmptyLines) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* lines;  // per scan: L a line, . none
  };
  const Case cases[] = {
      {"CR LF", "A\r\nB\r\n", "LL.."},
      {"LF CR", "A\n\rB\n\r", "LL.."},
      {"CR CR", "A\r\r", "LL.."},            // the text, then one empty line
      {"CR LF CR LF", "A\r\n\r\n", "LL.."},  // a repeated pair: one empty line
      {"no end", "ABC", "...."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LabXRig r(1);
    r.Feed(c.bytes);
    EXPECT_EQ(LinesPerScan(r, 4), c.lines);
  }
}

TEST(PlantSlurrySpectro, SilenceOfRecvPauseEndsALine) {
  LabXRig r(1, 5);
  r.Feed(Arl("NI", "C", "S1", "1", {"CaO", "#", "40", ""}));
  // The bytes arrive in the first scan; the line ends once five ticks have passed in silence.
  EXPECT_EQ(LinesPerScan(r, 8), ".....L..");
  EXPECT_FLOAT_EQ(r.data->At(kCaO), 40.0f);
  LabXRig never(1, 0);
  never.Feed("NI,x");
  EXPECT_EQ(LinesPerScan(never, 20), std::string(20, '.'));
}

TEST(PlantSlurrySpectro, LongLineIsCutLoggedAndParsedCut) {
  LabXRig r(1);
  std::string line = Arl("NI", "C", "S1", "1", {"CaO", "#", "42.5", ""});
  line.resize(TFBLabX::kLineCap, ' ');
  line += "7";  // byte 2,049: were it kept, the value would not read
  r.Feed(line + "\r\n");
  r.Drain();
  EXPECT_NE(r.Logged().find("ERROR!!! Record truncated!!!!\r\nSample=<S1>"), std::string::npos) << r.Logged();
  EXPECT_FLOAT_EQ(r.data->At(kCaO), 42.5f);
  // The next line is whole again.
  r.log->Writes.clear();
  r.Feed(Arl("NI", "C", "S2", "1", {"CaO", "#", "43", ""}) + "\r\n");
  r.Drain();
  EXPECT_EQ(r.Logged().find("truncated"), std::string::npos);
  EXPECT_FLOAT_EQ(r.data->At(kCaO), 43.0f);
}

TEST(PlantSlurrySpectro, Lab3500ReportStoresKnownOxidesAndLogsTheRest) {
  LabXRig r(0);
  r.Feed(Lab3500("  s2 ", {"  1 CaO = 44.10 % CaO", "  2 ZnO = 0.30 % ZnO", "  3 Si = abc % SiO2",
                           "no equals sign", "  4 = 2.5 Fe2O3", "  5 = 3.25 %  "}));
  int arrived = 0;
  for (int k = 0; k < 40; ++k) {
    r.h.Scan();
    arrived += r.x->OnAnalysArrived;
  }
  EXPECT_EQ(arrived, 1);  // one scan only
  EXPECT_EQ(r.Sample(), "s2");
  EXPECT_EQ(r.Calibr(), "CEM-1");
  EXPECT_EQ(r.x->Index, 2);  // case ignored
  EXPECT_EQ(r.x->Status, 1);
  EXPECT_EQ(r.Oxides(), (std::vector<float>{44.1f, -1, -1, -1}));
  const std::string log = r.Logged();
  EXPECT_NE(log.find("Invalid Oxid Name ZnO\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Invalid Oxid SiO2 Value: abc\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Fe2O3"), log.rfind("Fe2O3"));  // only in the summary: no "%", no store
}

TEST(PlantSlurrySpectro, AnalysisReportMidReportRestartsAndClears) {
  LabXRig r(0);
  r.Feed("ANALYSIS REPORT\r\nCalibration title: A\r\nSample: S1\r\n*****************\r\n1 = 40 % CaO\r\n");
  r.Drain();
  EXPECT_FLOAT_EQ(r.data->At(kCaO), 40.0f);
  EXPECT_EQ(r.x->Status, 5);
  r.Feed(Lab3500("OTHER", {"x = 13.5 % SiO2"}));
  r.Drain();
  EXPECT_EQ(r.Sample(), "OTHER");
  EXPECT_EQ(r.x->Index, 0);
  EXPECT_EQ(r.Oxides(), (std::vector<float>{-1, 13.5f, -1, -1}));
  // Lines before the header of a report are passed over in state 1.
  r.Feed("Sample: S1\r\n1 = 50 % CaO\r\n");
  r.Drain();
  EXPECT_EQ(r.x->Status, 1);
  EXPECT_EQ(r.Sample(), "OTHER");
}

TEST(PlantSlurrySpectro, ArlRecords) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<float> oxides;
    const char* logged;  // a line the log must hold, "" for none to check
    bool report;
  };
  const float u = -1;
  const Case cases[] = {
      {"three of three",
       Arl("AV", " CEM ", " S1 ", "3", {"CaO", "#", "41", "SiO2", "", "13.5", "Al2O3", "#", "3.2", ""}),
       {41, 13.5f, 3.2f, u},
       "",
       true},
      {"n = 3 with 30 fields",
       Arl("NA", "C", "S1", "3", {"CaO", "#", "41", "SiO2", "#"}),
       {41, u, u, u},
       "",
       true},
      {"quality X rejected",
       Arl("NI", "C", "S1", "2", {"CaO", "X", "41", "SiO2", " # ", "12", ""}),
       {u, 12, u, u},
       "Invalid Oxid CaO Value 41 Quality=X\r\n",
       true},
      {"empty name skipped",
       Arl("NI", "C", "S1", "2", {"", "#", "41", "Fe2O3", "#", "2.5", ""}),
       {u, u, u, 2.5f},
       "",
       true},
      {"count not a number",
       Arl("NI", "C", "S1", "x", {"CaO", "#", "41"}),
       {u, u, u, u},
       "Invalid Oxyd Count= x FiledCount=28\r\n",
       false},
      {"count zero",
       Arl("NI", "C", "S1", "0", {}),
       {u, u, u, u},
       "Invalid Oxyd Count= 0 FiledCount=25\r\n",
       false},
      {"unknown kind", Arl("XX", "C", "S1", "1", {"CaO", "#", "41"}), {u, u, u, u}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LabXRig r(1);
    r.Feed(c.line + "\r\n");
    r.Drain();
    EXPECT_EQ(r.Oxides(), c.oxides);
    EXPECT_EQ(r.x->Status, 1);
    const std::string log = r.Logged();
    if (*c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("Sample=<") != std::string::npos, c.report) << log;
    if (c.report) {
      EXPECT_EQ(r.Sample(), "S1");
      EXPECT_EQ(r.x->Index, 1);
    }
  }
}

TEST(PlantSlurrySpectro, LogPortGetsTheSummaryBytes) {
  LabXRig r(0);
  r.Feed(Lab3500("S1", {"1 = 44.1 % CaO", "2 = 13.456 % SiO2", "3 = 101.5 % Fe2O3"}));
  r.Drain();
  testsupport::ExpectGoldenFile(std::string(KEST_TEST_DATA) + "/blocks/plant/labx_log.txt", r.Logged());
}

TEST(PlantSlurrySpectro, SimulateFillsRandomContentsForOneScan) {
  LabXRig r(1);
  r.x->Simulate = 1;
  r.h.Scan();
  EXPECT_EQ(r.x->Simulate, 0);
  EXPECT_EQ(r.x->OnAnalysArrived, 1);
  EXPECT_TRUE(r.Sample() == "S1" || r.Sample() == "S2") << r.Sample();
  for (float v : r.Oxides()) EXPECT_TRUE(v >= 0 && v <= 99) << v;
  r.h.Scan();
  EXPECT_EQ(r.x->OnAnalysArrived, 0);
  r.x->SimulateAnalysis("Z9");
  r.h.Scan();
  EXPECT_EQ(r.Sample(), "Z9");
  EXPECT_EQ(r.x->OnAnalysArrived, 1);
}

TEST(PlantSlurrySpectro, TenMinutesWithoutALineResetTheParser) {
  LabXRig r(0);
  r.Feed("ANALYSIS REPORT\r\n");
  r.Drain();
  ASSERT_EQ(r.x->Status, 2);
  r.h.Scan(int(TFBLabX::kIdleTicks) - 10);
  EXPECT_EQ(r.x->Status, 2);
  r.h.Scan(20);
  EXPECT_EQ(r.x->Status, 0);
}

// The same report over a real serial port block on a pseudo-terminal, the test playing the instrument
// on the master side.
TEST(PlantSlurrySpectro, ReportOverSerialPortOnPseudoTerminal) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kest_labx_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ::setenv("KEST_REGISTRY_DIR", dir.c_str(), 1);
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);  // the port block opens it by name
  vante::OpenLocalMachineSection("Software\\Harnit\\QV\\Ports", 2)->WriteString("", "COM1", name);
  std::string logged;
  {
    blocks::TComPort* com = nullptr;
    LabXRig r(0, 0, [&](LabXRig& rig) {
      com = static_cast<blocks::TComPort*>(rig.h.AddBlock(catPort, blocks::kComPortSub, "COM1"));
      com->COMPort = 1;
      com->Speed = 9600;
      StrSet(com->Format, "8N1");
      rig.x->Ref(1) = ControlHarness::FieldRef(com, 0);
    });
    const std::string report = Lab3500("S1", {"1 = 44.1 % CaO", "2 = 13.456 % SiO2", "3 = 101.5 % Fe2O3"});
    ASSERT_EQ(::write(master, report.data(), report.size()), ssize_t(report.size()));
    bool arrived = false;
    for (int k = 0; k < 2000 && !arrived; ++k) {
      r.h.Scan();
      arrived = r.x->OnAnalysArrived;
      if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(arrived);
    EXPECT_EQ(com->Connected, psConnected);
    logged = r.Logged();
  }
  ::close(master);
  ::unsetenv("KEST_REGISTRY_DIR");
  fs::remove_all(dir);
  testsupport::ExpectGoldenFile(std::string(KEST_TEST_DATA) + "/blocks/plant/labx_log.txt", logged);
}

}  // namespace
}  // namespace blocks_test
