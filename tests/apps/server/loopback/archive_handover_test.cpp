// The hour archive across a kill and a take-back within one hour, with the demonstration's own
// changing fields (its pulse generators) besides a workstation's writes. The priority server A is
// MASTER and B its SLAVE, whose take-over hangs on a share file that is a FIFO nobody writes; A is
// killed with SIGKILL during that copy, B becomes MASTER at once, A is started again, comes back as
// SLAVE and takes control back by priority, and B returns as SLAVE. Afterwards every write of the hour
// and every record the killed A had written is in both servers' folders, and A's files hold a record
// of every changing field at least every 2 s but where no server served.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <set>

#include "apps/server/loopback/two_servers.h"
#include "kest/archive/arc_utils.h"
#include "vante/datetime.h"

namespace {

using namespace loopback;

constexpr const char* kHandOver = "Обнаружен приоритетный SLAVE-сервер, передаем ему управление.";
constexpr double kSec = 1.0 / 86400;

struct Record {
  double Time;
  uint16_t GlobalId;
  uint8_t FldInd;
  std::vector<uint8_t> Value;
  auto operator<=>(const Record&) const = default;
};

// Every value record under the folder's archive.
std::vector<Record> Records(const fs::path& folder) {
  std::vector<Record> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder / "Archive", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() != ".HAR" || !it->is_regular_file(ec)) continue;  // not the FIFO
    kest::THourFile hour;
    std::string error;
    EXPECT_TRUE(kest::ReadHourFile(it->path().string(), hour, &error)) << it->path() << ": " << error;
    for (const kest::THourItem& i : hour.Items)
      if (!i.Marker) out.push_back({i.Time, i.GlobalId, i.FldInd, i.Value});
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(TwoServers, AKillAndATakeBackWithinTheHourLoseNoArchivedRecord) {
  const ContainerFields container = DemoContainer();
  auto a = Start("A");
  ASSERT_TRUE(a->WaitFor(kMaster)) << a->Output();

  // The hour before last on A's share cannot be read: B's take-over hangs there.
  const double past = vante::Now() - 2.0 / 24;
  const fs::path fifo =
      fs::path(kest::GetArcPath((root / "A").string() + "/", true, past)) / kest::GetArcName(past);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

  auto b = Start("B");
  ASSERT_TRUE(b->WaitFor(kSlave)) << b->Output() << a->Output();
  EXPECT_EQ(b->Count("не отвечает"), 0) << "B went on to serve without waiting for its copies";
  {
    auto ws = Workstation(2);
    ASSERT_TRUE(ws->WaitLine("role 1", 30000)) << ws->Output() << a->Output();
    WriteAll(*ws, Round(1));
    if (HasFatalFailure()) return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));  // a few seconds of pulses replicated to B
  a->Kill();
  const double killed = vante::Now();
  ASSERT_TRUE(b->WaitFor(kMaster, 1, 90000)) << b->Output();
  const double bMaster = vante::Now();
  EXPECT_EQ(b->Count("не отвечает"), 0) << "the MASTER's loss was taken over while the copy hung\n"
                                        << b->Output();
  const std::vector<Record> killedWrote = Records(root / "A");
  ASSERT_FALSE(killedWrote.empty());
  {
    auto ws = Workstation(3);
    ASSERT_TRUE(ws->WaitLine("role 1", 30000)) << ws->Output() << b->Output();
    WriteAll(*ws, Round(2));
    if (HasFatalFailure()) return;
  }
  // The hung read is given up with one line; the FIFO then gives way, so that later copies pass.
  EXPECT_TRUE(b->WaitFor("MASTER-сервера не отвечает", 1, 60000)) << b->Output();
  {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    fs::remove(fifo);
  }

  // A again: SLAVE, then MASTER by priority; B back as SLAVE once its restart delay is over.
  a = Start("A");
  ASSERT_TRUE(a->WaitFor(kSlave, 1, 90000)) << a->Output() << b->Output();
  ASSERT_TRUE(b->WaitFor(kHandOver, 1, 60000)) << b->Output();
  const double handOver = vante::Now();
  ASSERT_TRUE(a->WaitFor(kMaster, 1, 90000)) << a->Output() << b->Output();
  const double aMaster = vante::Now();
  ASSERT_TRUE(b->WaitFor(kSlave, 2, 90000)) << b->Output() << a->Output();
  {
    auto ws = Workstation(2);
    ASSERT_TRUE(ws->WaitLine("role 1", 30000)) << ws->Output() << a->Output();
    WriteAll(*ws, Round(3));
    if (HasFatalFailure()) return;
  }
  // B's second take-over has merged A's hour (its copies run beside its start).
  const std::string merged = "Скопирован часовой архив (" + (root / "share" / "HOSTA").string();
  EXPECT_TRUE(b->WaitFor(merged, 1, 60000)) << b->Output();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the last writes reach both files
  ASSERT_EQ(a->Terminate(), 0) << a->Output();
  ASSERT_EQ(b->Terminate(), 0) << b->Output();

  const std::vector<Record> inA = Records(root / "A"), inB = Records(root / "B");
  for (const char* server : {"A", "B"}) {
    const std::vector<Record>& held = *server == 'A' ? inA : inB;
    for (const std::vector<Write>& round : {Round(1), Round(2), Round(3)})
      for (const Write& w : round) {
        const bool found = std::any_of(held.begin(), held.end(), [&](const Record& r) {
          return r.GlobalId == container.globalId && r.FldInd == container.fldInd.at(w.field) &&
                 r.Value == w.bytes;
        });
        EXPECT_TRUE(found) << w.field << " = " << w.text << " is not in " << server << "'s hour files";
      }
    size_t missing = 0;
    for (const Record& r : killedWrote) missing += std::binary_search(held.begin(), held.end(), r) ? 0 : 1;
    EXPECT_EQ(missing, 0u) << "of the " << killedWrote.size() << " records the killed A wrote, in " << server;
  }

  // The changing fields: those the killed A archived at least once every 1.5 s on average.
  std::map<std::pair<uint16_t, uint8_t>, std::vector<double>> times;
  for (const Record& r : inA) times[{r.GlobalId, r.FldInd}].push_back(r.Time);
  const double span = killedWrote.back().Time - killedWrote.front().Time;
  std::map<std::pair<uint16_t, uint8_t>, int> before;
  for (const Record& r : killedWrote) ++before[{r.GlobalId, r.FldInd}];
  int changing = 0;
  for (const auto& [field, n] : before) {
    if (n < span / kSec / 1.5) continue;
    ++changing;
    const std::vector<double>& t = times[field];
    for (size_t i = 1; i < t.size(); ++i) {
      if (t[i] - t[i - 1] <= 2 * kSec) continue;
      // No server served from the kill until B was MASTER, nor during the hand-back.
      const bool killGap = t[i - 1] >= killed - 3 * kSec && t[i] <= bMaster + 3 * kSec;
      const bool handGap = t[i - 1] >= handOver - 3 * kSec && t[i] <= aMaster + 3 * kSec;
      EXPECT_TRUE(killGap || handGap)
          << "field " << field.first << "." << int(field.second) << ": no record from "
          << vante::FixedFormat::DateTime(t[i - 1]) << " to " << vante::FixedFormat::DateTime(t[i]);
    }
  }
  EXPECT_GE(changing, 2) << "the demonstration's two pulse generators";
}

}  // namespace
