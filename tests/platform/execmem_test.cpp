#include <gtest/gtest.h>

#include <cstring>

#include "platform/execmem.h"

using namespace platform;

TEST(ExecMemory, ABlockIsWrittenThenSealedAndRuns) {
  if (!HostRunsNativeCode()) GTEST_SKIP() << "this machine does not run native code";
  const size_t before = ExecPagesInUse();
  auto* code = static_cast<unsigned char*>(ExecAlloc(5000));  // two pages
  EXPECT_EQ(reinterpret_cast<uintptr_t>(code) % 4096, 0u);
  EXPECT_TRUE(InExecMemory(code, 5000));
  EXPECT_EQ(ExecPagesInUse(), before + 2);
  const unsigned char body[] = {0xB8, 42, 0, 0, 0, 0xC3};  // mov eax, 42; ret
  std::memcpy(code + 4096, body, sizeof body);
  ExecSeal(code);
  auto* fn = reinterpret_cast<int (*)()>(code + 4096);
  EXPECT_EQ(fn(), 42);
  // A sealed block cannot be sealed (and so opened for writing) again.
  EXPECT_THROW(ExecSeal(code), ExecMemoryError);
  ExecFree(code);
  EXPECT_EQ(ExecPagesInUse(), before);
  int onStack = 0;
  EXPECT_FALSE(InExecMemory(&onStack));
}

TEST(ExecMemory, FreedPagesAreHandedOutAgainWritable) {
  void* a = ExecAlloc(4096);
  void* b = ExecAlloc(4096);
  ExecSeal(a);
  ExecFree(a);
  ExecFree(b);
  // The two freed pages (one of them sealed before) serve a two-page block, writable again.
  auto* c = static_cast<unsigned char*>(ExecAlloc(8192));
  std::memset(c, 0xCC, 8192);
  EXPECT_EQ(c[8191], 0xCC);
  ExecFree(c);
}

TEST(ExecMemory, ExhaustionIsAClearError) { EXPECT_THROW(ExecAlloc(kExecAreaSize + 1), ExecMemoryError); }
