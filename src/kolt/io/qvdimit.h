// The dispatcher step under controller simulation: instead of a bus exchange, the boards' inputs are
// taken from the simulation's readers and their outputs handed to its writers.
#pragma once

namespace kolt {

class TFBIODisp;

// One step for the dispatcher's boards. Without a simulation object of its controller, inputs count
// as arrived and outputs as enabled. An unknown board type is an assertion failure.
void ServeSimulated(TFBIODisp* disp);

}  // namespace kolt
