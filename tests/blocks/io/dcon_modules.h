// Simulated remote input/output modules on one serial line, for the module dispatcher's tests: each
// module has an address, a line speed and its channels, answers the command forms the dispatcher
// sends in the modules' reply forms, and can be told to misbehave (stay silent, answer with a wrong
// address or checksum, refuse output commands, send noise first, leave out the CR, answer late). A
// module answers only at its own speed. The bus serves the scripted port or a pseudo-terminal master.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace blocks_test {

class TScriptedPort;

struct DconModule {
  enum Kind { AnalogIn, DigitalIO, AnalogOut };
  Kind Type = AnalogIn;
  uint8_t Address = 1;
  int32_t Speed = 9600;
  std::vector<int32_t> Values;       // analogue inputs: hex words, or thousandths for engineering replies
  bool Engineering = false;          // "#AA" is answered in engineering units
  uint16_t Inputs = 0;               // discrete inputs
  uint16_t Outputs = 0;              // discrete outputs, read back with the inputs
  std::vector<std::string> Written;  // analogue output commands after the address
  bool Silent = false, WrongAddress = false, BadChecksum = false, RefuseOutput = false, Noise = false,
       NoCR = false;
  int Slow = 0;  // serves a reply is held back
  int Resets = 0;
};

class DconBus {
public:
  bool Checksum = false;
  std::deque<DconModule> Modules;     // a deque: references to added modules stay valid
  std::vector<std::string> Commands;  // every command heard, without checksum and CR

  DconModule& Add(const DconModule& m);
  // The reply to one command line heard at the speed (checksum and CR as set); empty: none.
  std::string Answer(std::string line, int32_t speed);
  // Answers the commands the port took since the last call, at the port's speed.
  void Serve(TScriptedPort& port);
  // Answers the commands that arrived on the master, at the line's speed.
  void Serve(int master);

private:
  struct Held {
    int serves;
    std::string text;
  };
  void Hold(const std::string& reply, std::vector<std::string>& out, int slow);
  size_t taken_ = 0;
  std::string pending_;
  std::vector<Held> held_;
};

}  // namespace blocks_test
