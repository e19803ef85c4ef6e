// JSONValueBuilder: builds a Value from the events of nlohmann's SAX JSON
// parser, without recursion, refusing nesting deeper than a limit.
//
// Objects become dictionaries in member order (a repeated name keeps its
// first place and its last value), integers signed or, above the signed
// range, unsigned integers, other numbers reals, null the null value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/Value.h"

namespace hv {

class JSONValueBuilder {
 public:
  explicit JSONValueBuilder(int maxDepth) : maxDepth_(maxDepth) {}

  // The parsed value once the parser has reported success; none before and
  // after a failed parse. Does not block; the parsing thread.
  std::optional<Value> result() const { return result_; }

  // The parser's events; each answers NO to stop the parse. Called by the
  // parser on the parsing thread only.
  bool null();
  bool boolean(bool value);
  bool number_integer(std::int64_t value);
  bool number_unsigned(std::uint64_t value);
  bool number_float(double value, const std::string& text);
  bool string(std::string& value);
  bool binary(nlohmann::json::binary_t& value);
  bool start_object(std::size_t elements);
  bool key(std::string& name);
  bool end_object();
  bool start_array(std::size_t elements);
  bool end_array();
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::json::exception& error);

 private:
  // An array or object being filled, and the name of its next member.
  struct Frame {
    Value container;
    std::string pendingKey;
  };

  bool add(Value value);
  bool open(Value container);
  bool close();

  const int maxDepth_;
  std::vector<Frame> open_;
  std::optional<Value> result_;
};

}  // namespace hv
