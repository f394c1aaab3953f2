// The block-type registry (type triple -> create procedure), the texts that name block types and
// blocks, block groups, and the predicates of where a block executes.
//
// Registration is explicit: each block-type unit has a register function that the program calls in
// a fixed order at start-up, before any project is loaded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kolt {

class TFB;
class TDevice;

using TFbCreateProc = TFB* (*)(int32_t packed);

struct TFbClassRec {
  TFbCreateProc CreateProc = nullptr;
  uint16_t BaseType = 0;
  uint16_t SubType = 0;
  uint16_t Modifier = 0;
  uint8_t NoCheck = 0;  // 1: an alias whose blocks report another triple
  TFbClassRec* Next = nullptr;
};

// Creates a test instance, checks its triple, destroys it and links the record. A triple registered
// twice: ShowError "ФБ %d.%d.%d пытается зарегистрироваться второй раз" and exit code 5.
void RegisterFbClass(TFbClassRec& rec);
void LinkFbClass(TFbClassRec& rec);
const TFbClassRec* FindFbClass(uint16_t baseType, uint16_t subType, uint16_t modifier);
const TFbClassRec* FindFbClassOf(const TFB* fb);
// Calls fn for every registered type, the latest registration first.
void ForEachFbClass(const std::function<void(const TFbClassRec&)>& fn);
// Creates a block of a registered type for a controller (nil while creating a controller).
TFB* CreateFbByType(TDevice* dev, uint32_t packed, uint16_t baseType, uint16_t subType, uint16_t modifier);
// Unlinks every record, or one (tests only: the registry otherwise lives as long as the program).
void ResetFbRegistryForTests();
void UnlinkFbClassForTests(TFbClassRec& rec);

// The create procedure of a type: constructs it from the create integer (bits 0-7 aggregate, bits
// 8-23 position) and sizes its reference array.
template <class T>
TFB* CreateFbOf(int32_t packed);

// Hooks the designer's catalogue installs.
struct FbUtilHooks {
  std::function<void(uint16_t, uint16_t, uint16_t, std::string&)> OnFBTypeName;
  std::function<bool(TFB*)> OnMayRunOnNU;
  std::function<void(TFB*, std::string&)> OnDefaultFBName;
  std::function<bool(TFB*)> OnCanSetRefCount;
};
FbUtilHooks& FbUtilHooksRef();

// Texts.
extern const char* const kTrustModeBoolNames[4];
extern const char* const kTrustModeNumNames[3];
extern const char* const kUserLevelNames[5];
extern const char* const kUserLevelKeys[5];
extern const char* const kPassNames[2];

std::string FBTypeToText(uint16_t baseType, uint16_t subType, uint16_t modifier);
std::string FBTypeName(uint16_t baseType, uint16_t subType, uint16_t modifier);
std::string FBTypeNameOf(const TFB* fb);
std::string PackedRefToText(uint32_t packed);
std::string FBRefText(const TFB* fb);
std::string FBNameAndType(const TFB* fb);
std::string DescribeFB(const TFB* fb);  // never raises
std::string DescribeFBRef(TFB* fb, int r);
std::string ToggleUnderscore(const std::string& name);

// Groups.
void AddGroupEntry(uint16_t cls, uint16_t type, uint16_t group);
void RegisterFBGroup(uint16_t cls, uint16_t type, uint16_t group);
bool FBInGroup(const TFB* fb, uint16_t group);
bool FBMatchesFilter(const TFB* fb, uint16_t cls, uint16_t type);
void ClearFBGroupsForTests();

// Execution place.
bool FBRunsOnlyOnSU(const TFB* fb);
bool RefRunsOnlyOnSU(TDevice* dev, uint32_t packed);
bool FBServedOnSU(const TFB* fb);
// (flags AND 0x12) OR (fileFlags AND 0xC00D).
uint16_t SetPlaceFlags(uint16_t fileFlags, uint16_t flags);
const char* const* ExecPlaceNames(const TFB* fb);

}  // namespace kolt

#include "kolt/block/fb.h"

template <class T>
kolt::TFB* kolt::CreateFbOf(int32_t packed) {
  T* fb = new T(uint8_t(packed & 0xFF), uint16_t((uint32_t(packed) >> 8) & 0xFFFF));
  fb->InitRefArray();
  return fb;
}
