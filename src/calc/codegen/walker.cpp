/*
 * Compiles calculator byte code in one front-to-back pass, handing each instruction to
 * target-specific emitters while keeping a model of the run-time stacks. vals_ holds the kinds of
 * the integer and string values, with all but the top spilled to memory, and floats_ counts float
 * stack depth. openJumps_, loops_, frames_, waiting_, compares_, selectors_ and deferred_ track
 * open constructs, and Walk fails if any is still open at END. nativeAt_ maps each byte-code
 * offset to the native offset of its instruction so LOOP can jump backwards. A load that the next
 * operator can take as a memory or immediate operand is held in defer_ instead of being emitted.
 */
#include "calc/codegen/walker.h"

#include <cstring>

#include "calc/front/bytecode.h"
#include "calc/front/qvcomp.h"
#include "vante/exceptions.h"

namespace calc {

void CodeWalker::Fail(const std::string& what) const {
  const std::string text = std::string(Name()) + " code generator: " + what;
  vante::AssertFailed(text.c_str(), __FILE__, __LINE__);
}

void CodeWalker::SetRoutineDescriptors(std::function<const STProcDesc*(int number)> lookup) {
  routines_ = std::move(lookup);
}

// A descriptor without parameters counts as unknown, because CallRoutine reads params[0] for the
// result kind.
const STProcDesc* CodeWalker::Routine(int number) const {
  if (!routines_) Fail("no routine descriptors");
  const STProcDesc* desc = routines_(number);
  if (!desc || desc->params.empty()) Fail("unknown routine " + std::to_string(number));
  return desc;
}

void CodeWalker::Reset() {
  // One entry per byte-code offset plus one past the end; -1 marks offsets where no instruction
  // starts.
  nativeAt_.assign(bcSize_ + 1, -1);
  vals_.clear();
  spillPending_ = false;
  floats_ = selectors_ = 0;
  waiting_.clear();
  frames_.clear();
  compares_.clear();
  deferred_ = false;
  openJumps_.clear();
  exitJumps_.clear();
  loops_.clear();
  done_ = false;
}

void CodeWalker::Walk(const std::vector<uint8_t>& byteCode, int mode, bool shared) {
  ZUL_ASSERT(mode != 0);
  if (mode != rmFloat && mode != rmBoolean && mode != rmProgram && mode != rmFormula)
    Fail("result mode " + std::to_string(mode));
  bc_ = byteCode.data();
  bcSize_ = byteCode.size();
  shared_ = shared;
  mode_ = mode;
  // Reset comes after bcSize_ is set, because nativeAt_ is sized from it.
  Reset();
  Begin();
  pc_ = 0;
  while (!done_) {
    if (pc_ >= bcSize_) Fail("byte code without END");
    const size_t n = InstructionSize(bc_, bcSize_, pc_);
    if (n == 0) Fail("malformed instruction");
    // The native offset is recorded before Step emits anything, so it is where this instruction's
    // code begins.
    nativeAt_[pc_] = int(Here());
    // next_ is set before Step because handlers peek at the following opcode (Defers,
    // CallRoutine), LOOP measures its distance from it, and handlers do not advance pc_
    // themselves.
    next_ = pc_ + n;
    Step();
    // Every handler that pushed onto a non-empty stack must have emitted the spill of the value
    // underneath by now.
    ZUL_ASSERT(!spillPending_);
    pc_ = next_;
  }
  if (deferred_ || !openJumps_.empty() || !exitJumps_.empty() || !loops_.empty() || selectors_ != 0 ||
      !frames_.empty() || !waiting_.empty() || !compares_.empty())
    Fail("construct left open");
  Finish();
}

// The result, then the target's end of the image.
void CodeWalker::Finish() {
  // Float mode needs exactly one float, Boolean mode exactly one value, and a formula's last value
  // is discarded; a program must end with empty stacks.
  switch (mode_) {
    case rmFloat:  // into parameter 0
      ZUL_ASSERT(floats_ == 1);
      StoreFloatResult();
      floats_ = 0;
      break;
    case rmBoolean:
      ZUL_ASSERT(vals_.size() == 1);
      StoreBoolResult();
      vals_.clear();
      break;
    case rmFormula:  // its last value is dropped
      if (!vals_.empty()) Drop();
      break;
    default: break;
  }
  if (!vals_.empty() || floats_ != 0) Fail("values left on a stack");
  End();
}

// --- the model ---------------------------------------------------------------------------------------

uint8_t CodeWalker::Param() const {
  ZUL_ASSERT(pc_ + 1 < bcSize_);
  const uint8_t p = bc_[pc_ + 1];
  // kPushedVector is accepted only where an element operation consumes it through TakeVector.
  if (p == kPushedVector) Fail("vector reference without an element operation");
  return p;
}

// A direct parameter's origin is that parameter's elements; kPushedVector takes the vector most
// recently pushed by ARG_ELEM_REF from waiting_, last in first out.
uint8_t CodeWalker::TakeVector(uint8_t p, Origin* origin) {
  if (p != kPushedVector) {
    if (origin) *origin = {Origin::Kind::Elements, p};
    return p;
  }
  if (waiting_.empty()) Fail("vector reference without an element operation");
  if (origin) *origin = {Origin::Kind::Reached, waiting_.back()};
  waiting_.pop_back();
  return p;
}

// A load directly followed by an operator that takes a memory or immediate operand is left to the
// operator.
bool CodeWalker::Defers(bool floatOperand) const {
  if (next_ >= bcSize_) return false;
  // Opcodes are compared on their low 7 bits, as in Step. The range tests depend on the order of
  // the Op enumeration.
  const Op nextOp = Op(bc_[next_] & 0x7F);
  if (floatOperand)
    return traits_.floatMemoryOperands &&
           ((nextOp >= Op::ADDF && nextOp <= Op::DIVF) || (nextOp >= Op::EQF && nextOp <= Op::LEF));
  // A Boolean load defers only to AND, OR and XOR; integer loads defer to arithmetic, bitwise
  // operators and comparisons.
  if (Op(bc_[pc_] & 0x7F) == Op::LOADB) return nextOp == Op::AND || nextOp == Op::OR || nextOp == Op::XOR;
  return (nextOp >= Op::ADDI && nextOp <= Op::MODI) || nextOp == Op::ANDI || nextOp == Op::ORI ||
         nextOp == Op::XORI || (nextOp >= Op::EQI && nextOp <= Op::LEI);
}

CodeWalker::Operand CodeWalker::TakeRight() {
  Operand right;
  // A default Operand stands for a right operand already on the stack (OnStack); a deferred
  // operand is handed out once and then cleared.
  if (deferred_) right = defer_;
  deferred_ = false;
  return right;
}

void CodeWalker::PushLater(Val kind) {
  // Pushing onto a non-empty stack means the old top must be spilled. Callers of PushLater leave
  // that to the emitter that follows, which the assertion in Walk enforces.
  spillPending_ = !vals_.empty();
  vals_.push_back(kind);
}

void CodeWalker::Push(Val kind) {
  PushLater(kind);
  SpillPending();
}

void CodeWalker::SpillPending() {
  if (!spillPending_) return;
  spillPending_ = false;
  // The value just under the new top is the one that leaves the registers.
  EmitSpill(vals_[vals_.size() - 2]);
}

void CodeWalker::Reload() {
  // After a pop the new top is brought back from where it was spilled.
  if (!vals_.empty()) EmitReload(vals_.back());
}

void CodeWalker::Drop() {
  ZUL_ASSERT(!vals_.empty());
  vals_.pop_back();
  Reload();
}

// A binary operator's left operand, set aside under the right one, is taken.
void CodeWalker::TakeLeft() {
  // Only the model changes: the left operand must be a Word lying directly under the right one.
  ZUL_ASSERT(vals_.size() >= 2 && vals_[vals_.size() - 2] == Val::Word);
  vals_.erase(vals_.end() - 2);
}

// A formula term starts with a bit or element: it replaces the current Boolean, which computing the
// index set aside.
void CodeWalker::DropSaved() {
  // With fewer than two values nothing was set aside.
  if (vals_.size() < 2) return;
  vals_.erase(vals_.end() - 2);
  DropSavedValue();
}

void CodeWalker::PushFloat() {
  ++floats_;
  FloatPushed();
}

void CodeWalker::SetAside(std::vector<Val>& into) {
  // The top is spilled so the whole stack lives in memory; vals_ is cleared after the move so the
  // call or comparison starts from an empty model.
  if (!vals_.empty()) EmitSpill(vals_.back());
  into = std::move(vals_);
  vals_.clear();
}

CodeWalker::State CodeWalker::Snapshot() const {
  // A branch state covers the stack kinds, the float depth and whatever the target saves for
  // branches.
  State s{vals_, floats_, {}};
  SaveBranchState(s.target);
  return s;
}

void CodeWalker::Restore(State& s) {
  vals_ = s.vals;
  floats_ = s.floats;
  RestoreBranchState(s.target);
}

void CodeWalker::Land(std::vector<size_t>& sites) {
  for (size_t s : sites) PatchJump(s, Here());
  sites.clear();
}

// --- the instructions --------------------------------------------------------------------------------

void CodeWalker::Step() {
  const Op op = Op(bc_[pc_] & 0x7F);
  const uint8_t* a = bc_ + pc_ + 1;
  // Handlers are tried in order, and each returns false for opcodes it does not handle.
  if (StepControl(op, a) || StepCalls(op, a) || StepValues(op, a) || StepFloats(op, a) || StepElements(op, a))
    return;
  Fail(std::string("no handler for opcode ") + OpName(op));
}

// The end of the program and of statements; branches and joins, where forward jumps carry the state
// of the stacks at their target: a branch starts from the state its jump left, and the branches of one
// construct meet with the same state. Loops and CASE statements.
bool CodeWalker::StepControl(Op op, const uint8_t* a) {
  switch (op) {
    case Op::END:
      // EXIT jumps are pending until END, where they all land at the end of the program.
      Land(exitJumps_);
      EndStatement();
      done_ = true;
      break;
    case Op::END_STMT: EndStatement(); break;
    case Op::EXIT: exitJumps_.push_back(EmitJump()); break;
    case Op::JMPF: {
      ZUL_ASSERT(!vals_.empty());
      // The condition is consumed before the snapshot, so the state recorded for the false branch
      // has no condition on it.
      vals_.pop_back();
      const size_t site = EmitJumpIfFalse();
      openJumps_.push_back({site, Snapshot()});
      break;
    }
    case Op::JMP: {
      ZUL_ASSERT(!openJumps_.empty());
      // Ends the true branch: this jump skips the false branch, and the JMPF now lands here. The
      // model returns to the JMPF state, and the open entry becomes this JMP together with the
      // true branch's end state, which LABEL then compares with the false branch's end.
      const size_t own = EmitJump();
      State end = Snapshot();
      PatchJump(openJumps_.back().site, Here());
      Restore(openJumps_.back().state);
      openJumps_.back() = {own, std::move(end)};
      break;
    }
    case Op::LABEL:
      ZUL_ASSERT(!openJumps_.empty());
      PatchJump(openJumps_.back().site, Here());
      // Both paths into a LABEL must leave the same stacks, otherwise the code after it would read
      // the wrong registers or spills.
      if (!(openJumps_.back().state == Snapshot())) Fail("branches meet out of step");
      openJumps_.pop_back();
      break;
    // The other branch computes its own value into the same place: the JMP that follows starts it
    // from the state of the jump.
    case Op::JOINI: ZUL_ASSERT(!vals_.empty()); break;
    case Op::JOINF: ZUL_ASSERT(floats_ > 0); break;
    case Op::LOOP: {
      // The distance is a little-endian word counted back from the next instruction: with next_ 40
      // and distance 30 the head is offset 10, which must be where an instruction starts.
      const uint16_t dist = uint16_t(a[0] | a[1] << 8);
      ZUL_ASSERT(dist <= next_);
      const int head = nativeAt_[next_ - dist];
      if (head < 0) Fail("loop head inside an instruction");
      BeforeBackJump();
      PatchJump(EmitJump(), size_t(head));
      break;
    }
    // Each loop collects its own BREAK and CONTINUE jumps until FOR_NEXT and FOR_END land them.
    case Op::FOR_BEGIN: loops_.emplace_back(); break;
    case Op::FOR_NEXT: {
      ZUL_ASSERT(!loops_.empty());
      Land(loops_.back().continues);
      const uint8_t p = Param();
      // The loop counter is pushed without an immediate spill; ForNext must emit it.
      PushLater(Val::Word);
      ForNext(p);
      break;
    }
    case Op::FOR_END:
      ZUL_ASSERT(!loops_.empty());
      Land(loops_.back().breaks);
      loops_.pop_back();
      break;
    case Op::BREAK:
    case Op::CONTINUE: {
      // The operand indexes loops_, where 0 is the outermost loop still open.
      ZUL_ASSERT(a[0] < loops_.size());
      Loop& loop = loops_[a[0]];
      (op == Op::BREAK ? loop.breaks : loop.continues).push_back(EmitJump());
      break;
    }
    // The selector is set aside, and stays in registers for the first test.
    case Op::CASE_BEGIN:
      // The selector must be the only value; the model empties and selectors_ counts nested CASE
      // statements.
      ZUL_ASSERT(vals_.size() == 1 && vals_.back() == Val::Word);
      vals_.clear();
      ++selectors_;
      SaveSelector();
      break;
    case Op::CASE_TEST:
      ZUL_ASSERT(selectors_ > 0);
      // Any test but the first starts from an empty stack and has to fetch the saved selector.
      if (a[0] != 1) {
        ZUL_ASSERT(vals_.empty());
        ReloadSelector();
      }
      // Either way, the selector is on the model stack as a Word for the comparison.
      vals_.push_back(Val::Word);
      break;
    case Op::CASE_END:
      ZUL_ASSERT(selectors_ > 0 && vals_.empty());
      --selectors_;
      DropSelector();
      break;
    default: return false;
  }
  return true;
}

bool CodeWalker::StepCalls(Op op, const uint8_t* a) {
  switch (op) {
    case Op::CALL_BEGIN:
      // A deferred operand cannot be carried across the start of a call.
      ZUL_ASSERT(!deferred_);
      frames_.emplace_back();
      // The caller's values go into the frame and come back in CallRoutine, under the result.
      SetAside(frames_.back().saved);
      BeginCall();
      break;
    case Op::ARG_REF: {
      ZUL_ASSERT(!frames_.empty());
      const uint8_t p = Param();
      frames_.back().args.push_back(ArgClass::Ref);
      frames_.back().origins.push_back({Origin::Kind::Field, p});
      ArgAddress(p);
      break;
    }
    case Op::ARG_INT:
    case Op::ARG_BOOL:
    case Op::ARG_STR: {
      // A value argument must be the only value on the stack: a Dword for a string, a Word
      // otherwise.
      ZUL_ASSERT(!frames_.empty() && vals_.size() == 1);
      const Val kind = vals_.back();
      ZUL_ASSERT(kind == (op == Op::ARG_STR ? Val::Dword : Val::Word));
      vals_.clear();
      frames_.back().args.push_back(ArgClass::Value);
      frames_.back().origins.emplace_back();
      ArgValue(kind);
      break;
    }
    case Op::ARG_FLOAT:
    case Op::ARG_FLOAT_FPU:
      ZUL_ASSERT(!frames_.empty() && floats_ > 0);
      --floats_;
      frames_.back().args.push_back(op == Op::ARG_FLOAT ? ArgClass::Float : ArgClass::FloatFpu);
      frames_.back().origins.emplace_back();
      if (op == Op::ARG_FLOAT) {
        ArgFloat();
      } else {
        ArgFloatFpu();  // the routine's stub takes it off the x87 stack
      }
      break;
    case Op::CALL: CallRoutine(a[0], a[1]); break;
    case Op::CALL_RESULT: CallResult(); break;  // the call counted the block as a word already
    case Op::ARG_ELEM_REF: {
      // In a call's arguments an element by reference; elsewhere the vector an element of a reference
      // vector designates, for the element operation that follows.
      const uint8_t k = a[0], p = a[1];
      // Two or more values, or no open call, mean this is not an argument: the operand is replaced
      // by the designated vector, queued in waiting_ for the element operation.
      if (vals_.size() >= 2 || frames_.empty()) {
        ZUL_ASSERT(k == erVector && vals_.size() >= 2 && p != kPushedVector);
        vals_.pop_back();
        waiting_.push_back(p);
        PushElementVector(p);
        break;
      }
      ZUL_ASSERT(vals_.size() == 1 && k <= erChar && (k != erChar || p != kPushedVector));
      Origin origin;
      TakeVector(p, &origin);
      vals_.clear();
      frames_.back().args.push_back(ArgClass::Ref);
      // An origin is kept only for a Dword element passed by reference.
      frames_.back().origins.push_back(k == erDword ? origin : Origin{});
      ArgElement(k, p);
      break;
    }
    default: return false;
  }
  return true;
}

// The call takes its arguments; its result lands in registers, above the values set aside.
void CodeWalker::CallRoutine(int n, int routine) {
  ZUL_ASSERT(!frames_.empty() && vals_.empty());
  CallFrame frame = std::move(frames_.back());
  frames_.pop_back();
  ZUL_ASSERT(int(frame.args.size()) == n);
  const STProcDesc* desc = Routine(routine);
  // params[0] describes the result; its reference kind decides how the result is counted.
  const int kind = desc->params[0].refKind;
  CheckResult(kind);
  // An any-block result counts as a word only when CALL_RESULT follows, so that the block can be
  // compared.
  const bool blockCompared =
      kind == rkAnyBlock && next_ < bcSize_ && Op(bc_[next_] & 0x7F) == Op::CALL_RESULT;
  Result result = Result::None;
  if ((kind >= rkBoolean && kind <= rkLong) || kind == rkBooleanOrNumber || blockCompared) {
    result = Result::Word;
  } else if (kind == rkString) {
    result = Result::String;
  } else if (kind == rkFloat) {
    result = Result::Float;
  }
  // The saved values return first and the result goes on top of them; a float result is counted
  // only after Call has emitted the call.
  vals_ = std::move(frame.saved);
  if (result == Result::Word || result == Result::String)
    vals_.push_back(result == Result::Word ? Val::Word : Val::Dword);
  Call(routine, *desc, result, frame);
  if (result == Result::Float) PushFloat();
}

// Strings, Booleans and integers.
bool CodeWalker::StepValues(Op op, const uint8_t* a) {
  switch (op) {
    case Op::LOADS: {
      const uint8_t p = Param();
      // Push comes before the load so the old top's spill is emitted before its register is
      // overwritten.
      Push(Val::Dword);
      LoadString(p);
      break;
    }
    case Op::CONSTS:
      Push(Val::Dword);
      // A length byte followed by that many bytes of text, inline in the byte code.
      LoadText(std::string_view(reinterpret_cast<const char*>(a + 1), a[0]));
      break;
    case Op::STORES:
    case Op::STORES_POP:
      ZUL_ASSERT(!vals_.empty() && vals_.back() == Val::Dword);
      StoreString(Param(), op == Op::STORES);
      // STORES leaves the string on the stack; STORES_POP pops it and reloads the value below.
      if (op == Op::STORES_POP) Drop();
      break;
    case Op::CONCAT:
      ZUL_ASSERT(vals_.size() >= 2);
      // Two strings become one, so only one kind is popped.
      vals_.pop_back();
      Concat();
      break;
    case Op::LOADB:
      if (Defers(false)) {
        // A deferred load emits nothing; the following operator reads the parameter directly.
        defer_ = {Operand::Kind::Param, Param(), 0, 0};
        deferred_ = true;
        break;
      }
      Push(Val::Word);
      LoadBool(Param());
      break;
    case Op::LOADB_NEW:
      // Replaces the current Boolean, or supplies one when the stack is empty.
      if (vals_.empty()) vals_.push_back(Val::Word);
      LoadBool(Param());
      break;
    case Op::STOREB:
      ZUL_ASSERT(!vals_.empty());
      StoreInt(Param(), IntType::Byte);
      break;
    case Op::PUSHB:
      ZUL_ASSERT(!vals_.empty() && vals_.back() == Val::Word);
      Push(Val::Word);
      break;
    case Op::DROPB: Drop(); break;
    case Op::TRUE:
    case Op::FALSE:
      Push(Val::Word);
      LoadBoolConst(op == Op::TRUE);
      break;
    case Op::AND:
    case Op::OR:
    case Op::XOR: {
      const Operand right = TakeRight();
      if (right.OnStack()) TakeLeft();
      Logical(op == Op::AND ? Logic::And : op == Op::OR ? Logic::Or : Logic::Xor, right);
      break;
    }
    case Op::NOT: Not(); break;
    case Op::STOREB_EDGE:
      ZUL_ASSERT(!vals_.empty());
      StoreEdge(Param());
      break;
    case Op::LOADBIT:
    case Op::LOADBIT_NEW:
      // The index is on top; it becomes the bit.
      ZUL_ASSERT(!vals_.empty());
      LoadBit(Param());
      if (op == Op::LOADBIT_NEW) DropSaved();
      break;
    case Op::STOREBIT: {
      // Stack: index, value (top) -- in a logic formula value, index (top). The index is consumed, the
      // value stays.
      const uint8_t p = Param();
      ZUL_ASSERT(vals_.size() >= 2);
      const bool indexOnTop = mode_ == rmFormula;
      vals_.erase(indexOnTop ? vals_.end() - 1 : vals_.end() - 2);
      StoreBit(p, indexOnTop);
      break;
    }
    case Op::LOADL:
    case Op::LOADW:
    case Op::LOADI:
    case Op::LOADBY:
    case Op::CONSTI: {
      int32_t v = 0;
      // The 4-byte immediate is copied in host byte order.
      if (op == Op::CONSTI) std::memcpy(&v, a, 4);
      // Long loads and constants always qualify; Word and Int loads qualify only on targets with
      // word integers.
      const bool operand = op == Op::LOADL || op == Op::CONSTI ||
                           (traits_.wordIntegers && (op == Op::LOADW || op == Op::LOADI));
      if (operand && Defers(false)) {
        defer_ = op == Op::CONSTI ? Operand{Operand::Kind::Imm, 0, v, 0}
                                  : Operand{Operand::Kind::Param, Param(), 0, 0};
        deferred_ = true;
        break;
      }
      if (op == Op::CONSTI) {
        Push(Val::Word);
        LoadIntConst(v);
        break;
      }
      const uint8_t p = Param();
      Push(Val::Word);
      LoadInt(p, op == Op::LOADL   ? IntType::Long
                 : op == Op::LOADW ? IntType::Word
                 : op == Op::LOADI ? IntType::Int
                                   : IntType::Byte);
      break;
    }
    case Op::STOREL:
    case Op::STOREI:
    case Op::STOREW:
    case Op::STOREBY:
      ZUL_ASSERT(!vals_.empty());
      StoreInt(Param(), op == Op::STOREL   ? IntType::Long
                        : op == Op::STOREI ? IntType::Int
                        : op == Op::STOREW ? IntType::Word
                                           : IntType::Byte);
      break;
    case Op::DROP: {
      const int n = a[0];
      ZUL_ASSERT(n >= 1 && n <= 64);
      // This form pops n saved CASE selectors instead of values.
      if (a[1] == kDropSelectors) {
        // Control leaves the construct: the CASE selectors saved on the machine stack go.
        ZUL_ASSERT(vals_.empty() && n <= selectors_);
        DropSelectors(n);
        break;
      }
      ZUL_ASSERT(int(vals_.size()) >= n);
      if (n > 1) {
        // Example: with [a, b, c, d] and n = 3, b and c are removed and their spilled copies
        // dropped, then Drop pops d and reloads a.
        vals_.erase(vals_.end() - n, vals_.end() - 1);
        DropSpilled(n - 1);
      }
      Drop();
      break;
    }
    case Op::ADDI:
    case Op::SUBI:
    case Op::ANDI:
    case Op::ORI:
    case Op::XORI:
    case Op::MULI:
    case Op::DIVI:
    case Op::MODI: {
      // AND, OR and XOR are picked out by name; the other five are looked up by their distance
      // from ADDI in the opcode enumeration.
      static constexpr IntOp kOps[] = {IntOp::Add, IntOp::Sub, IntOp::Mul, IntOp::Div, IntOp::Mod};
      const Operand right = TakeRight();
      if (right.OnStack()) TakeLeft();
      IntArith(op == Op::ANDI   ? IntOp::And
               : op == Op::ORI  ? IntOp::Or
               : op == Op::XORI ? IntOp::Xor
                                : kOps[int(op) - int(Op::ADDI)],
               right);
      break;
    }
    case Op::NOTI: NotInt(); break;
    case Op::EQI:
    case Op::NEI:
    case Op::GTI:
    case Op::GEI:
    case Op::LTI:
    case Op::LEI: {
      const Operand right = TakeRight();
      if (right.OnStack()) TakeLeft();
      // The condition comes from the opcode's distance from EQI, so Op and Cond list their
      // comparisons in the same order.
      IntCompare(Cond(int(op) - int(Op::EQI)), right);
      break;
    }
    default: return false;
  }
  return true;
}

bool CodeWalker::StepFloats(Op op, const uint8_t* a) {
  switch (op) {
    case Op::LOADF:
    case Op::CONSTF: {
      Operand from;
      if (op == Op::CONSTF) {
        from.kind = Operand::Kind::Slot;
        // Four little-endian bytes form the constant's bit pattern, which is placed in a pool
        // slot.
        from.slot = FloatConstant(uint32_t(a[0] | a[1] << 8 | a[2] << 16 | uint32_t(a[3]) << 24));
      } else {
        from.kind = Operand::Kind::Param;
        from.param = Param();
      }
      if (Defers(true)) {
        ++floats_;  // counted: the operator takes it from memory
        defer_ = from;
        deferred_ = true;
        break;
      }
      PushFloat();
      LoadFloat(from);
      break;
    }
    case Op::LOADL_F:
    case Op::LOADI_F:
    case Op::LOADW_F:
    case Op::LOADBY_F: {
      const uint8_t p = Param();
      PushFloat();
      LoadIntAsFloat(p, op == Op::LOADL_F   ? IntType::Long
                        : op == Op::LOADI_F ? IntType::Int
                        : op == Op::LOADW_F ? IntType::Word
                                            : IntType::Byte);
      break;
    }
    case Op::ITOF:
      ZUL_ASSERT(!vals_.empty() && vals_.back() == Val::Word);
      PushFloat();
      // The integer is consumed and the float stack gains its converted value.
      vals_.pop_back();
      IntToFloat();
      break;
    case Op::STOREF:
    case Op::STOREF_POP:
      ZUL_ASSERT(floats_ > 0);
      // STOREF leaves the float on the stack; the popping form counts it off first.
      if (op == Op::STOREF_POP) --floats_;
      StoreFloat(Param(), op == Op::STOREF_POP);
      break;
    case Op::DROPF:
      ZUL_ASSERT(floats_ > 0);
      --floats_;
      DropFloat();
      break;
    case Op::ADDF:
    case Op::SUBF:
    case Op::MULF:
    case Op::DIVF: {
      ZUL_ASSERT(floats_ >= 2);  // a deferred operand counts
      const Operand right = TakeRight();
      // Two floats become one.
      --floats_;
      FloatArith(FloatOp(int(op) - int(Op::ADDF)), right);
      break;
    }
    case Op::FCMP:
      // On targets where a float comparison sets values aside, the integer stack is moved to
      // compares_ here, before the operands are compared.
      if (traits_.floatCompareSetsAside) {
        compares_.emplace_back();
        SetAside(compares_.back());
      }
      break;
    case Op::EQF:
    case Op::NEF:
    case Op::GTF:
    case Op::GEF:
    case Op::LTF:
    case Op::LEF: {
      const bool setAside = traits_.floatCompareSetsAside;
      // The comparison must follow its FCMP, with nothing pushed in between.
      if (setAside && (compares_.empty() || !vals_.empty())) Fail("Float comparison without FCMP");
      ZUL_ASSERT(floats_ >= 2);  // a deferred operand counts
      const Operand right = TakeRight();
      // Both floats are consumed. The Boolean result goes above the values FCMP set aside, or onto
      // the current stack through PushLater.
      floats_ -= 2;
      if (setAside) {
        vals_ = std::move(compares_.back());
        compares_.pop_back();
        vals_.push_back(Val::Word);
      } else {
        PushLater(Val::Word);
      }
      FloatCompare(Cond(int(op) - int(Op::EQF)), right);
      break;
    }
    default: return false;
  }
  return true;
}

// Elements and characters: the index is compiled before the value.
bool CodeWalker::StepElements(Op op, const uint8_t*) {
  switch (op) {
    case Op::LOADF_ELEM: {
      // The Word index is consumed and the loaded element becomes a float.
      ZUL_ASSERT(!vals_.empty() && vals_.back() == Val::Word);
      const uint8_t p = ElemParam();
      PushFloat();
      vals_.pop_back();
      LoadFloatElement(p);
      break;
    }
    case Op::STOREF_ELEM:
    case Op::STOREF_ELEM_POP: {
      ZUL_ASSERT(floats_ > 0 && !vals_.empty() && vals_.back() == Val::Word);
      Origin origin;
      const uint8_t p = ElemParam(&origin);
      const bool pop = op == Op::STOREF_ELEM_POP;
      if (pop) --floats_;
      vals_.pop_back();
      StoreFloatElement(p, pop, origin);
      break;
    }
    case Op::LOADB_ELEM:
    case Op::LOADB_ELEM_NEW:
    case Op::LOADI_ELEM:
    case Op::LOADS_ELEM: {
      ZUL_ASSERT(!vals_.empty() && (op != Op::LOADS_ELEM || vals_.back() == Val::Word));
      const uint8_t p = ElemParam();
      // The index slot becomes the loaded value in place; only a string load changes its kind to
      // Dword.
      if (op == Op::LOADS_ELEM) vals_.back() = Val::Dword;
      LoadElement(p, op == Op::LOADI_ELEM   ? ElemType::Int
                     : op == Op::LOADS_ELEM ? ElemType::String
                                            : ElemType::Bool);
      if (op == Op::LOADB_ELEM_NEW) DropSaved();
      break;
    }
    case Op::LOADCHAR:
      ZUL_ASSERT(!vals_.empty());
      LoadChar(Param());
      break;
    case Op::STOREB_ELEM:
    case Op::STOREI_ELEM: {
      ZUL_ASSERT(vals_.size() >= 2);
      const uint8_t p = ElemParam();
      // A formula computes the index after the value.
      const bool indexOnTop = mode_ == rmFormula;
      vals_.erase(indexOnTop ? vals_.end() - 1 : vals_.end() - 2);
      StoreElement(p, op == Op::STOREB_ELEM ? ElemType::Bool : ElemType::Int, indexOnTop);
      break;
    }
    case Op::STORES_ELEM:
    case Op::STORES_ELEM_POP: {
      ZUL_ASSERT(vals_.size() >= 2 && vals_.back() == Val::Dword);
      const uint8_t p = ElemParam();
      // The index under the string is removed; the string stays on top, and the popping form drops
      // it too.
      vals_.erase(vals_.end() - 2);
      StoreStringElement(p, op == Op::STORES_ELEM);
      if (op == Op::STORES_ELEM_POP) Drop();
      break;
    }
    case Op::STORECHAR: {
      ZUL_ASSERT(vals_.size() >= 2);
      const uint8_t p = Param();
      // The index under the value is consumed, and the value stays on top.
      vals_.erase(vals_.end() - 2);
      StoreChar(p);
      break;
    }
    default: return false;
  }
  return true;
}

}  // namespace calc
