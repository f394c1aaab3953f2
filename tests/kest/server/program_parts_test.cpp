// The server program's parts as built: the data cache every profile gets, and the SQL writer reached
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

// A single server serves workstations as MASTER too: both profiles get the serving cache.
TEST_F(ProgramPartsTest, EveryProfileGetsTheServingCache) {
  for (bool two : {false, true}) {
    SCOPED_TRACE(two);
    SetTwoServers(two);
    std::unique_ptr<kest::ServerCache> cache = parts.MakeCache();
    ASSERT_NE(kest::ServerDataCache(), nullptr);
    EXPECT_EQ(cache->Role(), kest::kRoleNone);
    // Every main-loop pass clears the watchdog the cache publishes.
    kest::HangMainLoop = 1;
    cache->ClearHangMainLoop();
    EXPECT_EQ(kest::HangMainLoop.load(), 0);
    cache.reset();
    EXPECT_EQ(kest::ServerDataCache(), nullptr);
  }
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
