// The base of extender blocks (category 18): each element is a reference to a base field of another
// block of the same controller; for every element the extender owns a group of G fields and lends them
// to the element's block as virtual fields named after the base field.
//
// Own field (i - 1) * G + k is position k of element i. Field descriptors are built on the fly and
// cached; a returned descriptor stays valid until the next structural change of the extender.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kolt/block/fb.h"

namespace kolt {

class TDevice;

class TFBVect : public TFB {
public:
  struct TElement {
    TFB* Block = nullptr;
    uint32_t Key = 0;
    uint8_t GroupIndex = 0;  // 1-based position of this group among the block's virtual fields
    uint8_t Suffix = 0;      // tells this group's names from other groups of the same type on the field
  };

  TFBVect(uint8_t agr, uint16_t pos);
  ~TFBVect() override;

  const TFieldInfoFull* Templates = nullptr;  // G records, set by the type
  uint8_t GroupSize = 1;
  bool Extends = false;
  TDevice* Controller = nullptr;  // from the creation context; nil for a catalogue test instance
  std::vector<TElement> Elements;
  std::vector<TFieldInfoFull> LoadedDescs;  // as read from a file, until the next InitElements
  std::vector<TFieldState> LoadedStates;
  uint8_t LastFound = 0;

  TFieldInfoFull* FieldInfoByIndex(int i) override;
  int RefCount() override { return OwnFieldCount / GroupSize; }
  int GetNRefs() override { return OwnFieldCount; }
  void SetNRefs(int n) override;
  void SetRefCount(int n) override;
  void LoadTypeData(TQVStream& s, uint32_t streamFlags) override;
  void SaveTypeData(TQVStream& s, uint32_t streamFlags) override;

  // Family operations.
  virtual void ResizeElements(int n);                                          // 54
  virtual void ElementValueText(int i, const void* value, std::string& text);  // 55

  int ElementCount() const { return OwnFieldCount / GroupSize; }
  int ElementFirstField(int i) const { return (i - 1) * GroupSize + 1; }
  int FieldElement(int f) const { return (f - 1) / GroupSize + 1; }

  void AddElement(TFB* block, int field);
  void AddElementLike(TFB* block, uint32_t key);
  void DeleteElement(int i);
  void RemoveElementByKey(uint32_t key);
  int FindElementByKey(uint32_t key);
  int ElementFirstFieldByKey(uint32_t key);
  // The base part of every extender type's InitRefsPtr.
  void InitElements();
  void SetRefKind(TRefInfo& info, int i);
  void RemoveFieldsOf(TFB* block);
  // A reference to a virtual field of the element block becomes one to the own field, and back.
  void VirtualToOwnRef(uint32_t& ref, uint32_t key, TFB* block);
  void OwnToVirtualRef(uint32_t& ref);
  // Asserts that the element table and the element blocks' virtual fields agree.
  void CheckElements();

private:
  void ReleaseElement(int i);
  void ApplyLoadedStates(int i);
  void KeepOrReleaseElements(int n);
  int NumberGroupsOnField(TProject& prj, TFB* target, int baseField, const std::string& baseName);
  void LendGroup(TProject& prj, int i, TFB* target, const std::string& baseName, int suffix);
  std::string GroupFieldName(int pos, const std::string& baseName, int suffix) const;
  std::vector<TFieldInfoFull> descCache_;
};

// Installs the kernel hooks the extenders serve (block destruction, virtual field owners, reference
// following, the self-check). Once at start-up.
void RegisterFBVect();

}  // namespace kolt
