#pragma once
// The opcodes of enum Op by where the interpreter runs them, as X-macro
// lists, so that the loop's handler table and the out-of-line switch name
// every opcode once.

// Every opcode the loop runs itself, with a handler label L_<name>; with
// VM_OBJECT_OPS below, exactly the opcodes of enum Op.
#define VM_LOOP_OPS(X) \
    X(Enter) X(Call) X(CallVirtual) X(DropCallerFrames) X(NextState) X(LoadData) X(LoadDataAddress) \
    X(Clear) X(CopySlots) X(StoreTo) X(Move) X(LoadThrough) X(StoreThrough) X(OffsetAddress) \
    X(ParamInstancesGrow) X(ParamInstanceGet) X(ParamInstanceSet) X(Nop89) X(Nop90) X(Nop94) \
    X(Nop99) X(Nop100) X(Not) X(Equal) X(NotEqual) X(BitAnd) X(BitOr) X(LogicalAnd) X(LogicalOr) \
    X(Increment) X(Decrement) X(Multiply) X(Multiply137) X(DivideUnsigned) X(Add) X(Add140) \
    X(Subtract) X(Subtract141) X(GreaterUnsigned) X(LessUnsigned) X(DivideSigned) \
    X(GreaterEqualSigned) X(LessEqualSigned) X(GreaterSigned) X(LessSigned) X(Widen16) X(Widen16_83) \
    X(Widen8) X(Widen8_85) X(Decrement16) X(Equal16) X(Multiply16) X(DivideUnsigned16) X(Add16) \
    X(Subtract16) X(GreaterUnsigned16) X(Not8) X(Increment8) X(Decrement8) X(Equal8) X(NotEqual8) \
    X(BitAnd8) X(Add8) X(Subtract8) X(GreaterEqualUnsigned8) X(GreaterUnsigned8) X(LessUnsigned8) \
    X(FloatNegate) X(FloatIncrement) X(FloatDecrement) X(FloatMultiply) X(FloatDivide) X(FloatAdd) \
    X(FloatSubtract) X(FloatGreaterEqual) X(FloatLessEqual) X(FloatGreater) X(FloatLess) \
    X(FloatFromInt) X(FloatFromUnsigned) X(FloatFrom16) X(FloatFrom8) X(IntFromFloat) \
    X(IntFromFloat87) X(Int16FromFloat) X(Int8FromFloat) X(JumpIfZero) X(JumpIfZero16) \
    X(JumpIfZero8) X(Jump) X(JumpUnlessLiveMaster) X(Yield) X(Sleep) X(SleepForever) X(Wake) X(Stop) \
    X(Return)
// The opcodes that reach the instance, the host and the message lists: one
// out-of-line path runs them all (Executor::object_op).
#define VM_OBJECT_OPS(X) \
    X(GlobalEntry) X(ObjectHandle) X(InstanceHandle) X(InterfaceValidTo) X(InterfaceOwner) \
    X(BehaviorGlobalId) X(MemberInterfaceValid) X(MemberStore) X(CallNative) X(InterfaceCall) \
    X(MethodHandle) X(GlobalReference) X(NewLocalInstance) X(ClassHandle) X(MemberIncrement) \
    X(MemberIncrement16) X(MemberIncrement8) X(MemberIncrementFloat) X(MemberDecrement) \
    X(MemberDecrement16) X(MemberDecrement8) X(FinalInstance) X(InstanceSlotSet) X(InstanceSlotGet) \
    X(MemberWrite) X(MemberRead) X(InterfaceValid) X(MasterOff) X(MasterOn) X(TextEqual) \
    X(ScriptTrace) X(ScriptMessage) X(OpenVarParams) X(VarParam) X(CloseVarParams)
