// The server program's parts as built: which data cache each profile gets, and the SQL writer reached
// through the kernel's hook only while it runs.
#include <memory>

#include "kest/cache/fb_data_cache.h"
#include "kest/cache/server_data_cache.h"
#include "kest/server/kernel_parts.h"
#include "kest/server_fixture.h"
#include "kolt/block/sql_statement.h"
#include "settings/server_config.h"
#include "settings/store.h"

namespace kest_test {
namespace {

class ProgramPartsTest : public ServerFixture {
protected:
  void TearDown() override {
    kolt::ResetKernelState();
    ServerFixture::TearDown();
  }
  void SetTwoServers(bool on) {
    settings::WriteTwoServers(section, on);
    ASSERT_TRUE(settings::ReadServerSettings());
  }
  kest::KestParts parts = kest::ProgramParts();
};

TEST_F(ProgramPartsTest, TwoServersGetTheReplicatingCacheOneServerTheStandIn) {
  SetTwoServers(false);
  std::unique_ptr<kest::ServerCache> single = parts.MakeCache();
  EXPECT_EQ(kest::ServerDataCache(), nullptr);
  EXPECT_FALSE(single->InitializeSlaveServer());
  single.reset();

  SetTwoServers(true);
  std::unique_ptr<kest::ServerCache> two = parts.MakeCache();
  ASSERT_NE(kest::ServerDataCache(), nullptr);
  EXPECT_EQ(two->Role(), kest::kRoleNone);
  // Every main-loop pass clears the watchdog the replicating cache publishes.
  kest::HangMainLoop = 1;
  two->ClearHangMainLoop();
  EXPECT_EQ(kest::HangMainLoop.load(), 0);
  two.reset();
  EXPECT_EQ(kest::ServerDataCache(), nullptr);
}

TEST_F(ProgramPartsTest, TheSqlHookIsSetOnlyWhileTheWriterRuns) {
  ASSERT_TRUE(parts.Sql);
  EXPECT_FALSE(kolt::SqlWriteHookSet());
  parts.Sql->Start("", "");
  EXPECT_TRUE(kolt::SqlWriteHookSet());
  parts.Sql->Stop();
  EXPECT_FALSE(kolt::SqlWriteHookSet());
}

}  // namespace
}  // namespace kest_test
