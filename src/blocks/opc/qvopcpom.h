// The transfer on the OPC client: each group of the transfer is an OPC group of one server; each tag
// is an item whose block side is the field.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "blocks/opc/opcdaclient.h"
#include "blocks/opc/qvopcbase.h"

namespace blocks::opc {

// The process's OPC client.
class TLockOPCDAClient : public TOPCDAClient {
public:
  TLockOPCDAClient() : TOPCDAClient("Harnit", "KOLT_OPC_Client") {}
};

class TOPCPomClient : public TOPCClient {
public:
  TOPCPomClient();
  ~TOPCPomClient() override;

  // The client is made on first use and lives until FreeOpcClient (program end or tests).
  static TOPCPomClient* Instance();
  static TOPCPomClient* Existing();

  void Start() override;
  void Stop() override;
  TLockOPCDAClient& Opc() { return *opc_; }

protected:
  TOPCGroup* NewGroup(const std::string& serverKey, int32_t updateRate, uint8_t kind,
                      const std::string& name) override;

private:
  std::unique_ptr<TLockOPCDAClient> opc_;
};

void FreeOpcClient();

class TOPCPomGroup : public TOPCGroup {
public:
  TOPCPomGroup(TOPCPomClient& owner, const std::string& serverKey, int32_t updateRate, uint8_t kind,
               const std::string& name);
  ~TOPCPomGroup() override;

  TServerMgr* Server = nullptr;
  TGroupMgr* Group = nullptr;
  std::shared_ptr<IItemProperties> Properties;

  int AddTag(const std::string& tagName, void* field, uint8_t tagType, uint8_t dataType) override;
  void RemoveTag(int index) override;
  void MarkDirty(int index) override;
  void Activate() override;
  void Deactivate() override;
  bool TryActualTransfer() override;
  bool CheckConnection(int periodTicks) override;

  void EnsureProperties();
  std::string BadTagList();
  void ReportBadTags(const std::string& verb);

  // Per tag, by the item's index (for tests and the forms).
  uint8_t TagStatus(int i) const { return status_[size_t(i)]; }
  uint8_t TagQuality(int i) const { return quality_[size_t(i)]; }
  bool TagInited(int i) const { return inited_[size_t(i)] != 0; }
  uint8_t TagType(int i) const { return type_[size_t(i)]; }
  int TagCount() const { return int(status_.size()); }

private:
  static void OnDataChanged(void* owner, TOPCDAItem* item);
  static void OnWriteDone(void* owner, TOPCDAItem* item);
  void Grow(int index);
  bool Readable(int i) const { return type_[size_t(i)] == ttRead || type_[size_t(i)] >= ttRWCmd; }
  void TakeOver(TOPCDAItem* item);
  bool FieldDiffers(TOPCDAItem* item);
  void SnapshotField(TOPCDAItem* item);
  // A failed call marks its tags bad; shown once until the group works again.
  void CallFailed(const char* what, HRESULT hr, const std::vector<int>& tags);

  TOPCPomClient& owner_;
  std::vector<uint8_t> status_, type_, quality_, inited_;
  std::vector<kolt::TTickTimer> timer_;
  std::vector<TOPCDAItem*> readBack_;
  std::vector<int> written_, readBackTags_, failedTags_;
  bool failureShown_ = false;
};

}  // namespace blocks::opc
