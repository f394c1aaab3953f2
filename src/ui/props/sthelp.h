// What the calculator procedure help windows show: a procedure's signature in the calculator's own
// notation, the sorted list of every procedure calculator text may call, and the rows of one
// procedure's description.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kolt {
struct TSTProcDesc;
}

namespace props {

// By reference kind 0-15: the calculator type names of signatures.
extern const char* const kSTTypeNames[16];
// By passing kind 0-4: the signature prefixes and the grid's texts.
extern const char* const kSTPassPrefixes[5];
extern const char* const kSTPassTexts[5];

// "Function F(In X: Float): Boolean;" or "Procedure P();". A type kind above 15 or a passing kind
// above 4 is a range error; a descriptor without its own element is an assertion failure.
std::string STProcSignature(const kolt::TSTProcDesc& desc);

// Every line of the procedure registry ("name TAB comment", with its descriptor), sorted by text
// without case.
using STHelpLine = std::pair<std::string, const kolt::TSTProcDesc*>;
std::vector<STHelpLine> STHelpLines();
// How long the hint of a text stays: 1000 ms and 40 ms per character.
int STHintTimeoutMs(const std::string& text);

// One procedure as its description window shows it.
struct STParamRow {
  int type = 0;  // reference kind 0-15
  int pass = 0;  // passing kind 0-4
  std::string name, comment;
};
struct STProcDescription {
  std::string caption;    // "name - comment"
  std::string signature;  // STProcSignature
  std::vector<STParamRow> params;
  std::string modules;  // the targets' text; empty hides the modules
};
STProcDescription DescribeSTProc(const kolt::TSTProcDesc& desc);

}  // namespace props
