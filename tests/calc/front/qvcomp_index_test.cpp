// The front end's index over an expression text: what it answers about spans, against the per-span
// questions it stands in for.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "calc/front/qvcomp_parser.h"

namespace calc {
namespace {

// The starts answered for spans ending at each offset are exactly those whose integer span holds a name
// marked as no integer operand: from just past the last "!", ":" or "?" to the last such name's start.
TEST(CompilerIndex, NotIntegerStartsAreTheSpansHoldingSuchAName) {
  for (const std::string text : {"f*i+x:f*i+i", "i+f?x:i+ff+i-f", "x!y+f*i-f", "i+i+i", "f+f", "ff+i"}) {
    parse::PlainIndex index;
    const std::string_view t(text);
    index.Build(t);
    index.MarkNotInteger("f");
    for (size_t end = 0; end <= t.size(); ++end) {
      size_t lo = 0, hi = 0;
      const bool any = index.NotIntegerStarts(end, lo, hi);
      for (size_t start = 0; start <= end; ++start)
        EXPECT_EQ(any && lo <= start && start <= hi, index.HoldsNotInteger(t.substr(start, end - start)))
            << text << " from " << start << " to " << end;
    }
  }
}

}  // namespace
}  // namespace calc
