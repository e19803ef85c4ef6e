// XMLPlistScalars: the values that the texts of the XML property-list
// scalar elements (<integer>, <real>, <date>, <data>) spell.
//
// The exact rules for each are listed in XMLPlistReader.h. Blanks are the
// XML ones: space, tab, line feed and carriage return.
#pragma once

#include <optional>
#include <string_view>

#include "base/Value.h"

namespace hv {

class XMLPlistScalars {
 public:
  // Each answers the value `text` spells, or none when it spells none. Pure;
  // any thread.
  static std::optional<Value> integer(std::string_view text);
  static std::optional<Value> real(std::string_view text);
  static std::optional<Value> date(std::string_view text);
  static std::optional<Value> data(std::string_view text);
};

}  // namespace hv
