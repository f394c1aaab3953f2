/*
 * Builds the admission rules from the partner address and the AllowedPeers list, and tests source
 * addresses against them; it also defines the millisecond monotonic clock. Names are resolved
 * once, in FromProfile, so IsPartner and Admits are plain comparisons with no lookups. Unusable
 * entries are skipped with a log line instead of failing the whole list.
 */
#include "kest/exchange/peer_admission.h"

#include <algorithm>
#include <sstream>

#include "platform/clock.h"
#include "platform/hostlookup.h"
#include "settings/store.h"
#include "vante/log.h"

namespace kest {

// Integer division truncates nanoseconds to whole milliseconds.
int64_t MonotonicMs() { return platform::MonotonicNs() / 1000000; }

namespace {

// A dotted address is used as is with no lookup; anything else goes to name resolution, which may
// give several addresses or none.
std::vector<uint32_t> AddressesOf(const std::string& text) {
  uint32_t addr = 0;
  if (platform::ParseIPv4(text, addr)) return {addr};
  return platform::ResolveHostIPv4(text);
}

}  // namespace

PeerAdmission PeerAdmission::FromProfile(const std::string& partner, const std::string& allowed) {
  PeerAdmission a;
  const std::string p = settings::TrimBlanks(partner);
  if (!p.empty()) a.partner_ = AddressesOf(p);
  // Also logged when partner is blank: then p is empty and no partner address is kept.
  if (a.partner_.empty()) vante::Log("Адрес партнера '" + p + "' не найден: партнер не будет допущен.", 3);

  std::stringstream list(allowed);
  std::string entry;
  while (std::getline(list, entry, ';')) {
    entry = settings::TrimBlanks(entry);
    if (entry.empty()) continue;
    if (entry == "*") {
      a.any_ = true;
      continue;
    }
    const size_t slash = entry.find('/');
    if (slash != std::string::npos) {
      uint32_t addr = 0;
      const std::string bits = entry.substr(slash + 1);
      // One or two digits only, so stoi cannot throw; anything else becomes -1 and the entry is
      // skipped, as are prefixes above 32.
      const bool digits = !bits.empty() && bits.size() <= 2 &&
                          std::all_of(bits.begin(), bits.end(), [](char c) { return c >= '0' && c <= '9'; });
      const int n = digits ? std::stoi(bits) : -1;
      if (n < 0 || n > 32 || !platform::ParseIPv4(entry.substr(0, slash), addr)) {
        vante::Log("AllowedPeers: неверная запись '" + entry + "' пропущена.", 3);
        continue;
      }
      // n == 0 is handled apart because shifting a 32-bit value by 32 is undefined; /24 gives
      // 0xFFFFFF00. The address is stored masked, so Admits can compare with ==.
      const uint32_t mask = n == 0 ? 0 : ~uint32_t(0) << (32 - n);
      a.allowed_.push_back({addr & mask, mask});
      continue;
    }
    const std::vector<uint32_t> addrs = AddressesOf(entry);
    if (addrs.empty()) vante::Log("AllowedPeers: узел '" + entry + "' не найден и пропущен.", 3);
    // A host name enters as one full-mask entry per resolved address.
    for (uint32_t addr : addrs) a.allowed_.push_back({addr, ~uint32_t(0)});
  }
  if (a.any_) vante::Log("AllowedPeers = '*': обмен и командный канал допускают любой адрес сети.", 3);
  return a;
}

bool PeerAdmission::IsPartner(uint32_t addr) const {
  return std::find(partner_.begin(), partner_.end(), addr) != partner_.end();
}

bool PeerAdmission::Admits(uint32_t addr) const {
  // "*" admits every address, the partner is always admitted, and otherwise any matching network
  // admits.
  if (any_ || IsPartner(addr)) return true;
  return std::any_of(allowed_.begin(), allowed_.end(),
                     [addr](const Net& n) { return (addr & n.mask) == n.addr; });
}

std::string RefusedPeerLine(const char* channel, uint32_t addr, bool partnerOnly) {
  return std::string(channel) + ": отклонен узел " + platform::FormatIPv4(addr) +
         (partnerOnly ? " (не партнер; это сообщение принимается только от партнера)."
                      : " (не партнер и не указан в значении профиля AllowedPeers).");
}

}  // namespace kest
