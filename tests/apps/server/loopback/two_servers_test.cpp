// Two real server programs on loopback addresses of their own (127.0.N.2, priority, and 127.0.N.3),
// with the same ports, and a workstation peer on 127.0.N.4. Each server runs its own copy of the
// program from a folder of its own (archives and logs apart), with its own registry root, runtime
// folder and host name; each one reaches the other's folder through its ShareMountRoot. The MASTER is
// killed with SIGKILL: the SLAVE takes over, and every write the MASTER echoed before the kill and
// every write after the take-over is in the new MASTER's hour files.
#include "apps/server/loopback/two_servers.h"

namespace {

using namespace loopback;

TEST_F(TwoServers, TheSlaveTakesOverFromAKilledMasterLosingNoArchivedWrite) {
  const ContainerFields container = DemoContainer();
  ASSERT_EQ(container.fldInd.size(), 7u);

  auto a = Start("A");
  ASSERT_TRUE(a->WaitFor(kMaster)) << a->Output();
  EXPECT_EQ(a->Count("MASTER-сервер НЕ обнаружен, становимся MASTER-сервером."), 1) << a->Output();
  auto b = Start("B");
  ASSERT_TRUE(b->WaitFor(kSlave)) << b->Output() << a->Output();

  const std::vector<Write> before = Round(1), after = Round(2);
  {
    auto ws = Workstation(2);
    ASSERT_TRUE(ws->WaitLine("role 1", 30000)) << ws->Output() << a->Output();
    WriteAll(*ws, before);
    if (HasFatalFailure()) return;
  }

  // The MASTER dies without a word; the SLAVE finds no MASTER and becomes one.
  a->Kill();
  ASSERT_TRUE(b->WaitFor(kMaster, 1, 90000)) << b->Output();
  EXPECT_NE(b->Output().find("MASTER-сервер НЕ обнаружен, становимся MASTER-сервером."), std::string::npos);
  {
    auto ws = Workstation(3);
    ASSERT_TRUE(ws->WaitLine("role 1", 30000)) << ws->Output() << b->Output();
    WriteAll(*ws, after);
    if (HasFatalFailure()) return;
  }
  ASSERT_EQ(b->Terminate(), 0) << b->Output();

  const std::vector<kest::THourItem> records = ContainerRecords(root / "B", container.globalId);
  for (const std::vector<Write>* round : {&before, &after})
    for (const Write& w : *round) {
      bool found = false;
      for (const kest::THourItem& item : records)
        found = found || (item.FldInd == container.fldInd.at(w.field) && item.Value == w.bytes);
      EXPECT_TRUE(found) << w.field << " = " << w.text << " is not in B's hour files";
    }
}

}  // namespace
