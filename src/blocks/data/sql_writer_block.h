// TSQLWriter (14.9): hands a row of field values to the process databases when its trigger fires (a
// rising edge of Event, a timer, the end of the TEP interval), as an insert into a table or a call of
// a stored procedure. The statement is a template whose values travel as bound parameters; the kernel's
// SQL hook (installed by the server) queues it. Programs without the hook build nothing to send.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kolt/block/fb.h"

namespace blocks {

constexpr uint16_t kSQLWriterSub = 9;
constexpr int kSQLWriterMaxRefs = 255;

class TSQLWriter : public kolt::TFB {
public:
  enum Field : int {
    fObjName = 1,
    fSQLType,
    fExecCond,
    fTimerSet,
    fTimeField,
    fDataFields,
    kFieldCount = fDataFields
  };
  TSQLWriter(uint8_t agr, uint16_t pos);
  ~TSQLWriter() override;

  uint32_t SQLObjName = 0;  // string handles
  uint8_t SQLType = 0;      // 0 insert, 1 procedure
  uint8_t ExecCond = 0;     // 0 event, 1 timer, 2 TEP interval
  int32_t TimerSet = 0;     // seconds
  uint32_t TimeField = 0;
  uint32_t DataFields = 0;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  std::string FieldValueText(int i, const void* value) override;
  int RefCount() override { return int(Refs.size()); }
  void SetRefCount(int n) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void Serve() override;
  void CheckSettings(std::string& text) override;
  void GetSQLQuery(kolt::SqlStatement& statement) override;

  int ParamCount() const { return Refs.size() > 2 ? int(Refs.size()) - 2 : 0; }

private:
  // What a parameter reference resolved to.
  struct Param {
    kolt::TFB* Block = nullptr;
    const void* Value = nullptr;
    uint8_t DataType = 0, AccessKind = 0, Field = 0;
  };
  void FinishTepFields();

  std::vector<Param> params_;
  const uint8_t* event_ = nullptr;
  const uint8_t* enable_ = nullptr;
  uint8_t prevEvent_ = 0;
  int64_t stampMs_ = 0;
  bool started_ = false;
};

}  // namespace blocks
