// RequirementParser: reads the text of a code requirement.
//
// Grammar (`!` binds tighter than `and`, `and` tighter than `or`):
//   requirement := disjunction
//   disjunction := conjunction ("or" conjunction)*
//   conjunction := negation ("and" negation)*
//   negation    := "!" negation | primary
//   primary     := "(" requirement ")"
//                | "anchor" "apple" "generic"
//                | "certificate" "leaf" "[" field "]" "=" text
//                | "identifier" text
//   field       := "subject.OU" | "subject.CN"
//   text        := a bare word of letters, digits, ".", "_" and "-"
//                | a double-quoted text, in which a backslash takes the
//                  next character (only '"' or a backslash) literally and
//                  no control character may appear
// Words are separated by blanks (space, tab, line breaks); "(", ")", "!",
// "[", "]" and "=" need none. Keywords are lower case as shown. Anything
// else is refused, as are texts longer than kMaxRequirementBytes and
// nesting of "(" and "!" deeper than kMaxRequirementDepth.
#pragma once

#include <string_view>

#include "base/Expected.h"
#include "codesign/Requirement.h"

namespace hv::codesign {

class RequirementParser {
 public:
  // The requirement `text` states, or one line saying what is wrong and
  // where. Does not block; any thread.
  static Expected<Requirement> parse(std::string_view text);
};

}  // namespace hv::codesign
