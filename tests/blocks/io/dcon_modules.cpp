/*
 * Simulates remote modules answering command lines. Answer first strips and checks an optional
 * two-hex-digit checksum and logs the command. It then picks the module by address and line speed,
 * builds the reply in the form the command asks for, and applies that module's misbehaviour flags.
 * The two Serve overloads feed Answer. One takes new writes from a scripted port, remembers how
 * many it has already taken, and can hold a reply back for a module's Slow count of serves. The
 * other reads a pseudo-terminal master, cuts the input at each CR and writes replies straight
 * back.
 */
#include "blocks/io/dcon_modules.h"

#include <unistd.h>

#include <cstdio>

#include "blocks/ports/scripted_port.h"
#include "platform/serial.h"

namespace blocks_test {

namespace {

// Returns -1 for anything that is not a hex digit, so callers can tell a bad character from a
// value.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string HexText(unsigned v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, v);
  return buf;
}

// The checksum is the low byte of the plain byte sum; for example "#01" gives 0x23+0x30+0x31 =
// 0x84, sent as "84".
unsigned Sum(const std::string& s) {
  unsigned sum = 0;
  for (char c : s) sum += uint8_t(c);
  return sum & 0xFF;
}

// Formats thousandths as sign, two digits, point, three digits: 1500 gives "+01.500" and -2000
// gives "-02.000". The integer part is taken modulo 100, so it never needs more than two digits.
std::string Engineering(int32_t v) {
  char buf[16];
  const int32_t m = v < 0 ? -v : v;
  std::snprintf(buf, sizeof buf, "%c%02d.%03d", v < 0 ? '-' : '+', int(m / 1000 % 100), int(m % 1000));
  return buf;
}

}  // namespace

DconModule& DconBus::Add(const DconModule& m) {
  Modules.push_back(m);
  return Modules.back();
}

std::string DconBus::Answer(std::string line, int32_t speed) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (Checksum) {
    // With checksums on, a line needs at least one body character and two digits. A shorter line,
    // or one whose digits don't match the sum, gets no reply at all.
    if (line.size() < 3) return {};
    const std::string body = line.substr(0, line.size() - 2);
    const int hi = Hex(line[line.size() - 2]), lo = Hex(line[line.size() - 1]);
    if (hi < 0 || lo < 0 || unsigned(hi * 16 + lo) != Sum(body)) return {};  // a module ignores it
    line = body;
  }
  // Logged after the checksum is removed but before the address is checked, so "~**" and lines
  // with a garbled address still show in Commands.
  Commands.push_back(line);
  if (line.size() < 3 || line == "~**") return {};
  const int a1 = Hex(line[1]), a2 = Hex(line[2]);
  if (a1 < 0 || a2 < 0) return {};
  const auto addr = uint8_t(a1 * 16 + a2);
  DconModule* m = nullptr;
  // The last module with this address and this speed wins. A module set to another speed is
  // treated as absent, so the line's speed decides who hears the command.
  for (DconModule& x : Modules)
    if (x.Address == addr && x.Speed == speed) m = &x;
  if (!m || m->Silent) return {};
  // WrongAddress answers as address+1; the uint8_t cast makes FF wrap to "00".
  const std::string aa = HexText(m->WrongAddress ? uint8_t(addr + 1) : addr, 2);
  const char head = line[0];
  const std::string rest = line.substr(3);
  std::string reply;
  auto hexValues = [&] {
    std::string r = ">";
    for (int32_t v : m->Values) r += HexText(uint16_t(v), 4);
    return r;
  };
  auto engValues = [&] {
    std::string r = ">";
    for (int32_t v : m->Values) r += Engineering(v);
    return r;
  };
  if (head == '~' && rest == "1") {
    ++m->Resets;
    reply = "!" + aa;
  } else if (head == '$' && rest == "A") {
    reply = hexValues();
  } else if (head == '$' && rest == "3") {
    reply = ">" + Engineering(m->Values.empty() ? 0 : m->Values[0]);
  } else if (head == '$' && !rest.empty() && rest[0] == '9') {
    m->Written.push_back(rest);
    reply = m->RefuseOutput ? "?" + aa : "!" + aa;
  } else if (head == '#' && m->Type == DconModule::AnalogOut) {
    m->Written.push_back(rest);
    reply = m->RefuseOutput ? "!" + aa : ">";
  } else if (head == '#' && m->Type == DconModule::AnalogIn) {
    reply = m->Engineering ? engValues() : hexValues();
  } else if (head == '@' && m->Type == DconModule::DigitalIO) {
    if (rest.empty()) {
      // A bare "@AA" reads back outputs in the high byte and inputs in the low byte: Outputs 0x04
      // with Inputs 0x81 gives ">0481".
      reply = ">" + HexText(unsigned(m->Outputs & 0xFF) << 8 | (m->Inputs & 0xFF), 4);
    } else if (rest == "DI") {
      reply = "!" + aa + "0000" + ((m->Inputs & 1) ? "1" : "0");
    } else if (rest.size() == 4 && rest[0] == '0' && rest.substr(2) == "DI") {
      m->Outputs = uint16_t(Hex(rest[1]));
      reply = "!" + aa;
    } else if (m->RefuseOutput) {
      reply = "!" + aa;
    } else {
      unsigned v = 0;
      for (char c : rest) v = v * 16 + unsigned(Hex(c));
      m->Outputs = uint16_t(v);
      reply = ">";
    }
  } else {
    reply = "?" + aa;
  }
  // The checksum covers the reply including its address. BadChecksum adds 1 so the sum no longer
  // matches. Noise is put in front afterwards, so the checksum never covers it.
  if (Checksum) reply += HexText((Sum(reply) + (m->BadChecksum ? 1 : 0)) & 0xFF, 2);
  if (m->Noise) reply = "\x05zz" + reply;
  if (!m->NoCR) reply += "\r";
  return reply;
}

void DconBus::Hold(const std::string& reply, std::vector<std::string>& out, int slow) {
  if (reply.empty()) return;
  if (slow > 0)
    held_.push_back({slow, reply});
  else
    out.push_back(reply);
}

void DconBus::Serve(TScriptedPort& port) {
  std::vector<std::string> out;
  for (auto it = held_.begin(); it != held_.end();) {
    // Each held reply counts down once per Serve call. With Slow 1, a reply comes out on the next
    // call, ahead of the replies to that call's new commands.
    if (--it->serves <= 0) {
      out.push_back(it->text);
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
  // taken_ keeps its count across calls, so each write on the port is answered exactly once.
  for (; taken_ < port.Writes.size(); ++taken_) {
    const Bytes& w = port.Writes[taken_];
    const std::string line(w.begin(), w.end());
    int slow = 0;
    const std::string reply = Answer(line, port.Speed);
    // Slow is looked up with the same address-and-speed match as Answer, and the last matching
    // module wins in the same way.
    for (const DconModule& m : Modules)
      if (line.size() >= 3 && Hex(line[1]) * 16 + Hex(line[2]) == m.Address && m.Speed == port.Speed)
        slow = m.Slow;
    Hold(reply, out, slow);
  }
  for (const std::string& r : out) port.Deliver(Bytes(r.begin(), r.end()));
}

void DconBus::Serve(int master) {
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    pending_.append(buf, size_t(n));
  }
  // The speed is read from the terminal settings on each call, so a speed change the port block
  // makes between scans applies to the next commands.
  const int32_t speed = platform::SerialSpeed(master);
  // Only whole lines ending in CR are answered; a partial line stays in pending_ until the rest
  // arrives. Replies here are never held back.
  for (size_t at; (at = pending_.find('\r')) != std::string::npos;) {
    const std::string line = pending_.substr(0, at + 1);
    pending_.erase(0, at + 1);
    const std::string reply = Answer(line, speed);
    if (!reply.empty()) (void)!::write(master, reply.data(), reply.size());
  }
}

}  // namespace blocks_test
