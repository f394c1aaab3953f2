// String field values: Windows-1251 bodies in block memory behind 4-byte handles, so calculator code
// can index them by byte. A body is [refcount i32][length i32][bytes][0]; the handle is the guest address
// of the first byte. The empty string is always handle 0, never a zero-length body. Refcounts are
// atomic: the server's value buffers share bodies off the scan thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kolt {

// A new body holding the bytes with refcount 1; 0 for empty text.
uint32_t StrNew(std::string_view cp1251);
void StrAddRef(uint32_t h);
// Drops one reference; frees the body on the last one.
void StrRelease(uint32_t h);
std::string_view StrView(uint32_t h);
int32_t StrRefCount(uint32_t h);
// Refcounted assignment into a cell.
void StrAssign(uint32_t& cell, uint32_t h);
void StrSet(uint32_t& cell, std::string_view cp1251);
inline void StrClear(uint32_t& cell) { StrAssign(cell, 0); }

// The kernel's string type: owns one reference to a body.
class FbString {
public:
  FbString() = default;
  explicit FbString(std::string_view cp1251) : h_(StrNew(cp1251)) {}
  static FbString FromUtf8(std::string_view utf8);
  FbString(const FbString& o) : h_(o.h_) { StrAddRef(h_); }
  FbString(FbString&& o) noexcept : h_(o.h_) { o.h_ = 0; }
  FbString& operator=(const FbString& o) {
    StrAssign(h_, o.h_);
    return *this;
  }
  FbString& operator=(FbString&& o) noexcept {
    if (this != &o) {
      StrRelease(h_);
      h_ = o.h_;
      o.h_ = 0;
    }
    return *this;
  }
  ~FbString() { StrRelease(h_); }

  uint32_t Handle() const { return h_; }
  std::string_view Bytes() const { return StrView(h_); }
  std::string ToUtf8() const;
  bool Empty() const { return h_ == 0; }

private:
  uint32_t h_ = 0;
};

}  // namespace kolt
