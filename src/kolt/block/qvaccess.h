// Field access kinds: 24 kinds, each with a flag word that decides which files carry a field, its
// default archive and send-up flags, who may edit it and over which channel it travels.
#pragma once

#include <cstdint>

namespace kolt {

constexpr int kAccessKindCount = 24;

// Flag bits of an access kind.
enum AccessBit : uint32_t {
  akSavedSU = 1u << 0,  // written to the middle-level project file
  akArchiveDefault = 1u << 1,
  akSendUpDefault = 1u << 2,
  akOperatorEdits = 1u << 3,
  akDesignerEdits = 1u << 4,
  akSUCommands = 1u << 5,
  akChangedByUpper = 1u << 6,
  akChangedByAny = 1u << 7,
  akChangedBySelf = 1u << 8,
  akAlarms = 1u << 9,
  akDesignerOnly = 1u << 10,
  akStates = 1u << 11,
  akComputed = 1u << 12,
  akDesignSU = 1u << 13,
  akDesignNU = 1u << 14,
  akReadOnSU = 1u << 15,
  akNotOnNU = 1u << 16,
  akSavedNU = 1u << 17,
  akFastSave = 1u << 18,
  akSetpointChannel = 1u << 19,
  akCommandChannel = 1u << 20,
  akDirectiveValueChannel = 1u << 21,
  akStatusChannel = 1u << 22,
  akAlarmChannel = 1u << 23,
};

extern const char* const kAccessKindNames[kAccessKindCount];
extern const uint32_t kAccessKindFlags[kAccessKindCount];
extern const char* const kAccessBitTexts[24];
extern const uint8_t kAccessKindOnSU[kAccessKindCount];

// Execution-place texts by place code (flag bit 0 + 2 × flag bit 3).
extern const char* const kExecPlaceOrdinary[4];
extern const char* const kExecPlaceComplex[4];
extern const char* const kExecPlaceBoards[4];
extern const char* const kExecPlaceDevices[4];
extern const char* const kExecPlaceDeviceControl[4];

// Flag word of a kind; 0 for a kind out of range.
uint32_t AccessKindFlags(int kind);
bool AccessKindEditable(int kind);         // bit 3 or 6
bool AccessKindSavedOrEditable(int kind);  // bit 3, 4 or 6
uint8_t DefaultUserLevel(int kind);        // 0 with bit 3, 1 with bit 6, else 4
// The field category that access kind and data type give: 11 for kinds 5, 6, 23; 2 for 7-9 and 22;
// 8 for 10, 11, 21; for kinds 14-16 by type (Boolean 4, byte to integer 6, single 1, string 7, other
// 12); 0 for the alarms 17 and 18; 10 for 19; 12 for kind 0; 7 otherwise.
uint8_t FieldCategory(int accessKind, int dataType);

// The category of a field's values (0-12), from its access kind and data type: what the data cache's
// tags and the hour archive's records are classed by.
uint8_t FieldCategory(int accessKind, int dataType);

}  // namespace kolt
