// Which remote addresses the frame exchange and the command channel admit: the partner server's
// addresses and the profile's AllowedPeers. The protocol carries no credentials, so the source
// address is all there is to check; both channels belong on the plant network.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kest {

class PeerAdmission {
public:
  PeerAdmission() = default;
  // partner: the profile's PartnerAddres as stored: a dotted address is taken as it is, a name is
  // resolved now to all its IPv4 addresses. allowed: AllowedPeers, entries separated by ";": dotted
  // addresses, networks "a.b.c.d/n", host names (resolved now) or "*" for any address. An empty list
  // admits the partner alone. Entries that cannot be used, and "*", are logged at level 3.
  static PeerAdmission FromProfile(const std::string& partner, const std::string& allowed);

  bool IsPartner(uint32_t addr) const;
  bool Admits(uint32_t addr) const;
  bool AdmitsAny() const { return any_; }
  const std::vector<uint32_t>& PartnerAddresses() const { return partner_; }
  // The first partner address, where requests and announcements go; 0 when the partner is unknown.
  uint32_t PartnerAddress() const { return partner_.empty() ? 0 : partner_.front(); }

private:
  struct Net {
    uint32_t addr, mask;
  };
  std::vector<uint32_t> partner_;
  std::vector<Net> allowed_;
  bool any_ = false;
};

// The line of a TCP peer or a datagram that is not admitted (logged through a ThrottledLog).
// partnerOnly: the refused message is one that only the partner may send, whatever AllowedPeers says.
std::string RefusedPeerLine(const char* channel, uint32_t addr, bool partnerOnly = false);

}  // namespace kest
