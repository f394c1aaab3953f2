// The OPC transfer blocks: data containers whose first five fields are fixed and whose further fields
// each carry the item ID of an OPC tag. The read block (18.14) keeps its fields up to date from the
// server; the write block (18.15) writes its fields on command or on change; the reference-write block
// (18.19) writes the fields of the blocks it references. Each block holds a share of a transfer group
// named after it on the server of its parameters block (reference 1).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "calc/blocks/data_container.h"
#include "kolt/time/qvtimer.h"

namespace blocks {

namespace opc {
class TOPCGroup;
}
class TFBOPCParam;

constexpr uint16_t kOpcReadSub = 14;      // 18.14
constexpr uint16_t kOpcWriteSub = 15;     // 18.15
constexpr uint16_t kOpcRefWriteSub = 19;  // 18.19
constexpr int kOpcFixedFields = 5;
// Fixed fields.
constexpr int kOpcRefreshRate = 1, kOpcWriteTimeout = 2, kOpcRefreshTimeout = 3, kOpcState = 4,
              kOpcInited = 5;

class TFBOPC : public calc::TFBData {
public:
  TFBOPC(uint8_t agr, uint16_t pos, uint16_t subType);
  ~TFBOPC() override;

  std::vector<std::string> TagNames;  // one per field (UTF-8); fields 1-5 keep theirs empty
  TFBOPCParam* Param = nullptr;
  opc::TOPCGroup* Group = nullptr;
  std::string ErrorText;
  kolt::TTickTimer ReconnectTimer = 0;
  std::vector<int> TagIndexes;  // per field, -1 without tag; filled when connected

  int32_t& Fixed(int i) { return *reinterpret_cast<int32_t*>(&Values[i - 1]); }
  uint8_t GroupKind() const;
  bool Connected() const { return Ready != 0; }

  using ErrorHandler = std::function<void(const std::string& message)>;
  // Joins or makes the group and registers every tagged field; errors go to the handler (the next
  // field follows) or, without one, propagate. True when nothing failed.
  bool Connect(const ErrorHandler& handler);
  void Disconnect();

  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return 1; }
  void SetRefCount(int n) override;
  void Initialize() override;
  void Serve() override;
  void ExportText(int n, std::string& text) override;
  void CheckSettings(std::string& text) override;
  std::string FieldValueText(int i, const void* value) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void LoadTypeData(kolt::TQVStream& s, uint32_t streamFlags) override;

  void FieldCountChanged(int n) override;
  int FieldExtraSize(int i) override;
  void WriteFieldExtra(kolt::TQVStream& s, int i) override;
  void ReadFieldExtra(kolt::TQVStream& s, int i) override;
  void DeleteField(int n) override;
  void InsertField(int n) override;
  int FirstFieldOffset() override { return kOpcFixedFields; }
  int FirstRefOffset() override { return 1; }
  int FieldRefIndex(int n) override;

protected:
  void RestoreFixedFields();
};

class TFBOPCRead : public TFBOPC {
public:
  TFBOPCRead(uint8_t agr, uint16_t pos);
};

class TFBOPCWrite : public TFBOPC {
public:
  TFBOPCWrite(uint8_t agr, uint16_t pos, uint16_t subType = kOpcWriteSub);
  void UnpackCommand(int i) override;
  void SetFieldValue(int i, const void* value) override;
};

class TFBOPCRefWrite : public TFBOPCWrite {
public:
  TFBOPCRefWrite(uint8_t agr, uint16_t pos);

  void* FieldByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return OwnFieldCount; }
  void SetRefCount(int n) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void FieldCountChanged(int n) override;

private:
  std::vector<kolt::TRefInfo> refInfos_;
};

}  // namespace blocks
