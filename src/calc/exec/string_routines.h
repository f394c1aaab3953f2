// The run-time string routines that generated code calls by fixed numbers: 67 assign, 68 concatenate,
// 69 release, 70 make unique. Strings are kernel string handles (block memory: refcount at -8, length at
// -4, the bytes, a terminating 0; 0 = empty). Arguments come in registers: EAX the address of the
// string variable (or temporary), EDX and ECX the string values. Every address and body is checked to
// lie in block memory first.
#pragma once

namespace calc {

// Registers the four executors in the routine table; once, at start-up, before AttachRoutineStubs.
void RegisterStringRoutines();

}  // namespace calc
