// The vectors of the data family, on the kernel's primitive vector: the universal vector (21.1, a row
// of typed values with names of the user's choice), the reference vector (21.3, each element mirrors
// the field or names the block its own reference designates, and writes back into that field) and the
// vector of sets (21.4, 32-bit sets whose members are named by the fields of another block).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kolt/block/qvfbprvc.h"

namespace blocks {

constexpr uint16_t kUniVectorSub = 1, kRefVectorSub = 3, kVSetSub = 4;
constexpr int kMaxVectorElements = 255;

class TFBUniVector : public kolt::TFBPrimVect {
public:
  TFBUniVector(uint8_t agr, uint16_t pos);
  ~TFBUniVector() override;

  uint8_t VectAccessKind = 16;  // "Сохраняемый статус"
  std::string NamesText;        // UTF-8, every blank replaced by "_"
  std::vector<std::string> NameList;

  // Stores the text (blanks replaced), splits it at ","; a non-empty list sets the element count.
  void SetNames(std::string_view text);
  // Element i's name: from the list, else "x" and the number.
  std::string ElemName(int i) const;
  // The access kind of the vector and of every element field.
  void SetVectAccessKind(uint8_t kind);

  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void SetNRefs(int n) override;
  void LoadTypeData(kolt::TQVStream& s, uint32_t streamFlags) override;
  void SaveTypeData(kolt::TQVStream& s, uint32_t streamFlags) override;

protected:
  // A loaded element type; the reference vector reads 0 as 8.
  virtual uint8_t LoadedElemType(uint8_t type) { return type; }

private:
  std::vector<kolt::TFieldInfoFull> infos_;
};

class TFBRefVector : public TFBUniVector {
public:
  TFBRefVector(uint8_t agr, uint16_t pos);

  void SetNRefs(int n) override;
  int RefCount() override { return ElemCount(); }
  void SetRefCount(int n) override { SetNRefs(n); }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void Serve() override;
  void SetFieldValue(int i, const void* value) override;
  std::string FieldValueText(int i, const void* value) override;
  void CheckSettings(std::string& text) override;

  // Writes element i into the field its reference names, when a user of level 3 may edit that field.
  void WriteToRef(int i);
  void WriteAllToRefs();
  // The resolved value of element i's reference (nil: none or of another type).
  void* RefTarget(int i) const {
    return size_t(i) >= 1 && size_t(i) <= ptrs_.size() ? ptrs_[size_t(i - 1)] : nullptr;
  }

protected:
  uint8_t LoadedElemType(uint8_t type) override { return type == 0 ? uint8_t(kolt::dtBlock) : type; }

private:
  std::vector<void*> ptrs_;
  std::vector<kolt::TRefInfo> refInfos_;
};

class TFBVSet : public TFBUniVector {
public:
  TFBVSet(uint8_t agr, uint16_t pos);
  ~TFBVSet() override;

  std::vector<std::string> MemberNames;  // UTF-8

  int RefCount() override { return 1; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  std::string FieldValueText(int i, const void* value) override;
};

}  // namespace blocks
