// Each test that binds loopback sockets has a net of its own, 127.0.N.0/24, fixed here so that no two
// share one and CTest may run them side by side: a new such test gets the next free N. A test missing
// here fails at its first address.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kest_test {

// Maps one test's full gtest name to the third octet of its loopback net.
struct LoopbackNetEntry {
  std::string_view test;  // "Suite.Name"
  uint8_t net;            // N, 1-254
};

// clang-format off
inline constexpr LoopbackNetEntry kLoopbackNets[] = {
    {"CommandChannel.WhatAMasterAnswersAndToWhom", 1},
    {"CommandChannel.MalformedDatagramsAreDroppedWithOneLineAMinute", 2},
    {"CommandChannel.ASlaveFindsItsMasterAndRefusesAnotherProjects", 3},
    {"CommandChannel.AnAwaitedReplyMustComeFromWhereTheRequestWent", 4},
    {"CommandChannel.AWorkstationBroadcastsAndAMasterOnItsOwnComputerIsLocalhost", 5},
    {"CommandChannel.ArbitrationRules", 6},
    {"CommandChannel.TwoMastersAnnounceAndExactlyOneEndsPriority", 7},
    {"CommandChannel.AnnounceNeverWaitsWhileAFailedRequestPacesItsCaller", 8},
    {"CommandChannel.TheProcessObjectFollowsTheRoleAndTheProfile", 9},
    {"DataCache.TheTagListIsTheSameForEveryLoadAndMatchesTheGoldenList", 10},
    {"DataCache.TagFlagsRightsAndTheSystemTags", 11},
    {"DataCache.ABuildWithoutAProjectFailsAndLeavesNoTag", 12},
    {"DataCache.MasterSendsTheProjectFileAndTheSnapshot", 13},
    {"DataCache.AReadyWorkstationGetsOneUpdatePerPassWithTheChanges", 14},
    {"DataCache.AWriteFromAReadyPeerIsAppliedAndEchoedToEveryReadyPeer", 15},
    {"DataCache.RefusedWritesAreLoggedAndNeverEchoed", 16},
    {"DataCache.AWriteStopsAtAnUnknownBlockAndEchoesWhatWasApplied", 17},
    {"DataCache.FramesAPeerMustNotSendCloseItsConnection", 18},
    {"DataCache.SnapshotAndUpdateImagesMatchTheGoldenFiles", 19},
    {"DataCache.ASlaveRunsTheCommandOfAReplicatedCommandField", 20},
    {"DataCache.AppliedFramesAndWhereTheirApplicationEnds", 21},
    {"DataCache.TheMessageListKeepsTheNewestThousand", 22},
    {"DataCache.WritesRefuseReadOnlyTagsAndWaitsUnderALock", 23},
    {"DataCache.TheWriteBackHookSendsOneWriteAndWaitsForItsEcho", 24},
    {"DataCache.TheWatchdogFlagIsSetEveryThreeSecondsUntilTheMainLoopClearsIt", 25},
    {"DataCache.AReceivedProjectIsStoredKeepingTheOldFileAsBak", 26},
    {"Replication.TheSlaveConnectsAndFollowsTheMaster", 27},
    {"Replication.AWorkstationsWriteIsEchoedToItAndHeldByTheSlave", 28},
    {"Replication.AlarmFieldsReachAWorkstationsMessageListAndTheSlaveKeepsItsOwn", 29},
    {"Replication.ASlaveWithAnotherProjectIsNotAccepted", 30},
    {"Exchange.OnlyThePartnerAndAllowedPeersConnect", 31},
    {"Exchange.OnlyThePartnerMayPresentItselfAsSlave", 32},
    {"Exchange.ABadFrameClosesOnlyItsConnection", 33},
    {"Exchange.SilenceLimitsOnHandDrivenTime", 34},
    {"Exchange.BroadcastReachesReadyPeersOfTheSetAndSurvivesAKilledOne", 35},
    {"Exchange.FramesOfTwoThreadsNeverInterleave", 36},
    {"Exchange.ASlaveClientPingsAsksForSnapshotsAndLeavesASilentMaster", 37},
    {"Exchange.AWaitingSendEndsAtOnceOnADropAndAtItsTimeOutOtherwise", 38},
    {"Exchange.AHandlerOnTheClientThreadMayNotWaitForAnAnswer", 39},
    {"Exchange.TwoServersOnOnePortTakeTheirRoles", 40},
    {"Exchange.AFailedConnectionLeavesTheModeAndTheProgramKind", 41},
    {"Firebird.APrivateServerOnLoopbackGetsTheStatementsAndStatementsWaitWhileItIsDown", 42},
    {"DataCache.AReferenceWriteIsAppliedOnlyWhenItsTargetFitsTheSlot", 43},
    {"DataCache.ASingleServerTakesNoSlaveAndAnswersNoPartner", 44},
    {"DataCache.HostilePeersLeaveThePartnerAndAnotherWorkstationServed", 45},
    {"DataCache.ABurstFromOneAddressLogsOneLineOfEachKindWithItsCount", 46},
    {"DataCache.ATakenBasePortIsSaidOnceAMinuteAndNothingIsStarted", 47},
    {"Firebird.AServerStoppedMidStatementHoldsUpNeitherTheFileNorTheStop", 48},
};
// clang-format on

constexpr bool LoopbackNetsDistinct() {
  // This runs at compile time. Every entry is checked against every other, in both orders. It
  // fails on a net of 0 or 255 and on two entries sharing a net or a name. For example, a new
  // entry with net 48 would fail this check.
  for (const auto& a : kLoopbackNets) {
    if (a.net == 0 || a.net == 255) return false;
    for (const auto& b : kLoopbackNets)
      if (&a != &b && (a.net == b.net || a.test == b.test)) return false;
  }
  return true;
}
// The check fails the build, not a test run, so a clash is caught before any socket is bound.
static_assert(LoopbackNetsDistinct(), "each test its own N, each N in 1-254");

// The running test's N.
inline uint8_t LoopbackNet() {
  // current_test_info is null outside a running test. The name then becomes "(no test)", which
  // matches no entry and so leads to the failure below.
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name =
      info ? std::string(info->test_suite_name()) + "." + info->name() : std::string("(no test)");
  // The lookup is a linear search by exact string, so a renamed suite or test no longer finds its
  // entry.
  for (const LoopbackNetEntry& e : kLoopbackNets)
    if (e.test == name) return e.net;
  // ADD_FAILURE is non-fatal, so the test goes on with the 0 returned below.
  ADD_FAILURE() << name << " binds loopback addresses but has no net in tests/kest/loopback_nets.h";
  return 0;
}

// 127.0.N.x of the running test.
inline uint32_t LoopbackHost(uint8_t x) { return 0x7F000000u | uint32_t(LoopbackNet()) << 8 | x; }

}  // namespace kest_test
