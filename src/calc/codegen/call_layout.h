// How the arguments of a routine call travel: the classes the byte code gives them, and the one
// placement rule of the routine calling convention that the code generators and the stub generator
// share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace calc {

// How an argument of a routine call travels.
enum class ArgClass : uint8_t {
  Ref,           // an address (by reference)
  Value,         // a Boolean, integer or string value
  Float,         // a Float by value: 4 bytes on the stack
  FloatFpu,      // a Float by value left in ST(0) (passing mode 4)
  StringResult,  // the hidden address of the string result, always last
};

// Where each argument goes. Registers are numbered as in ModRM: 0 EAX, 2 EDX, 1 ECX.
struct CallLayout {
  struct Place {
    int reg = -1;   // register, or -1
    int slot = -1;  // push order among the pushed arguments, or -1 (ST(0), the hidden result)
  };
  std::vector<Place> args;
  int pushed = 0;     // slots the caller pushes
  int popped = 0;     // trailing register arguments popped into their registers before the call
  int stackArgs = 0;  // arguments left on the stack for the callee (`ret 4k`)
  int stalePops = 0;  // register arguments' slots the caller pops after the call
};

// A mode-4 Float takes no register and no slot; the other non-Floats (the hidden string result last)
// fill EAX, EDX, ECX in order; by-value Floats and the fourth non-Float on are stack arguments, pushed
// left to right. A layout is valid only when the stack arguments sit together on top once the
// trailing register arguments are popped. Answers "" or the reason it cannot be placed.
std::string PlaceCall(const std::vector<ArgClass>& args, CallLayout& layout);

}  // namespace calc
