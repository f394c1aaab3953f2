#include "common/objlist.h"

#include <string>

#include "common/flags.h"

namespace common {

// Throws the list error naming the index, for TObjList accesses outside its range.
void ObjListIndexError(int index) {
  throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace common
