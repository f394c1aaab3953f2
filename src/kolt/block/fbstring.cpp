#include "kolt/block/fbstring.h"

#include <atomic>
#include <cstring>

#include "platform/blockmem.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"

namespace kolt {

namespace {
struct Body {
  int32_t refs;
  int32_t length;
};
Body* BodyOf(uint32_t h) {
  return reinterpret_cast<Body*>(static_cast<char*>(platform::FromGuest(h)) - sizeof(Body));
}
}  // namespace

uint32_t StrNew(std::string_view s) {
  if (s.empty()) return 0;
  ZUL_ASSERT(s.size() < 0x7FFFFFF0u);
  auto* b = static_cast<Body*>(platform::BlockAlloc(sizeof(Body) + s.size() + 1));
  b->refs = 1;
  b->length = static_cast<int32_t>(s.size());
  char* chars = reinterpret_cast<char*>(b + 1);
  std::memcpy(chars, s.data(), s.size());
  chars[s.size()] = 0;
  return platform::ToGuest(chars);
}

void StrAddRef(uint32_t h) {
  if (h == 0) return;
  std::atomic_ref<int32_t>(BodyOf(h)->refs).fetch_add(1, std::memory_order_relaxed);
}

void StrRelease(uint32_t h) {
  if (h == 0) return;
  Body* b = BodyOf(h);
  const int32_t left = std::atomic_ref<int32_t>(b->refs).fetch_sub(1, std::memory_order_acq_rel) - 1;
  ZUL_ASSERT(left >= 0);
  if (left == 0) platform::BlockFree(b);
}

std::string_view StrView(uint32_t h) {
  if (h == 0) return {};
  const Body* b = BodyOf(h);
  return {reinterpret_cast<const char*>(b + 1), size_t(b->length)};
}

int32_t StrRefCount(uint32_t h) {
  if (h == 0) return 0;
  return std::atomic_ref<int32_t>(BodyOf(h)->refs).load(std::memory_order_relaxed);
}

void StrAssign(uint32_t& cell, uint32_t h) {
  StrAddRef(h);  // first, so assigning a cell to itself keeps the body
  const uint32_t old = cell;
  cell = h;
  StrRelease(old);
}

void StrSet(uint32_t& cell, std::string_view s) {
  const uint32_t h = StrNew(s);
  const uint32_t old = cell;
  cell = h;
  StrRelease(old);
}

FbString FbString::FromUtf8(std::string_view utf8) { return FbString(vante::Utf8ToCp1251(utf8)); }

std::string FbString::ToUtf8() const { return vante::Cp1251ToUtf8(Bytes()); }

}  // namespace kolt
