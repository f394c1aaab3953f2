#include "kolt/block/fbstring.h"

#include <atomic>
#include <cstring>

#include "kolt/base/qvbputil.h"
#include "platform/blockmem.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/log.h"

namespace kolt {

namespace {
struct Body {
  int32_t refs;
  int32_t length;
};
// The body behind a handle, or nil when the handle cannot be one: its header and bytes must lie in block
// memory with a live count and a positive length. A damaged cell (written by calculator code or loaded
// from a file) must not lead the kernel to read or free memory that is no string.
Body* CheckedBody(uint32_t h) {
  if (h < sizeof(Body)) return nullptr;
  auto* b = static_cast<Body*>(platform::FromGuest(h - uint32_t(sizeof(Body))));
  if (!platform::InBlockMemory(b, sizeof(Body))) return nullptr;
  const int32_t refs = std::atomic_ref<int32_t>(b->refs).load(std::memory_order_relaxed);
  if (refs < 1 || b->length <= 0 || !platform::InBlockMemory(b + 1, size_t(b->length) + 1)) return nullptr;
  return b;
}

Body* BodyOf(uint32_t h) {
  Body* b = CheckedBody(h);
  if (!b) throw vante::EZul(FormatText("Неверная ссылка на строку %08X", h));
  return b;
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
  // Called from destructors: a damaged handle is left alone, never freed and never raised.
  Body* b = CheckedBody(h);
  if (!b) {
    vante::Log(FormatText("Неверная ссылка на строку %08X не освобождена", h), 4);
    return;
  }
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
