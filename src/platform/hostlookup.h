// Host names and IPv4 addresses: the one place that asks the system's resolver. Addresses are held in
// host order with the first octet in the high byte (10.1.2.3 is 0x0A010203). Tests replace the
// resolver so that nothing depends on the machine's names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// The dotted forms the classic inet_addr rule accepts, short forms such as "10.1" included.
bool ParseIPv4(const std::string& text, uint32_t& addr);
std::string FormatIPv4(uint32_t addr);

// IPv4 addresses of a name, each once, in the order the resolver returns them; empty when none.
// May block for the resolver's time-out: never call it on a scan thread.
std::vector<uint32_t> ResolveHostIPv4(const std::string& name);
// The name an address resolves back to; empty when it has none.
std::string ReverseLookupIPv4(uint32_t addr);
// This machine's host name as the system gives it; empty on failure.
std::string LocalHostName();

struct HostResolver {
  std::function<std::vector<uint32_t>(const std::string&)> forward;
  std::function<std::string(uint32_t)> reverse;
};
// Replaces the resolver for the whole process; an empty member restores the system's lookup.
void SetHostResolver(HostResolver resolver);
// Replaces the answer of LocalHostName for the whole process (tests); an empty function restores the
// system's name.
void SetLocalHostNameSource(std::function<std::string()> source);

}  // namespace platform
