/*
 * Receives nlohmann's SAX events and assembles a Value on an explicit stack of open containers. A
 * scalar is added to the innermost container, or becomes the result when no container is open. A
 * start event pushes a frame, and an end event pops it and adds the finished container to its
 * parent in the same way. The key event parks the name in the top frame until the member's value
 * arrives, and a parse error clears the result.
 */
#include "util/JSONValueBuilder.h"

#include <limits>

namespace hv {

bool JSONValueBuilder::null() { return add(Value::null()); }

bool JSONValueBuilder::boolean(bool value) { return add(Value(value)); }

bool JSONValueBuilder::number_integer(std::int64_t value) {
  return add(Value(static_cast<long long>(value)));
}

bool JSONValueBuilder::number_unsigned(std::uint64_t value) {
  // Only values above the signed maximum become unsigned: 5 stays a signed integer, while 2^63
  // becomes unsigned.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()))
    return add(Value(static_cast<unsigned long long>(value)));
  return add(Value(static_cast<long long>(value)));
}

bool JSONValueBuilder::number_float(double value, const std::string&) { return add(Value(value)); }

bool JSONValueBuilder::string(std::string& value) { return add(Value(std::move(value))); }

// Binary has no Value form here, so answering false stops the parse.
bool JSONValueBuilder::binary(nlohmann::json::binary_t&) { return false; }

bool JSONValueBuilder::start_object(std::size_t) { return open(Value(Dictionary{})); }

bool JSONValueBuilder::key(std::string& name) {
  open_.back().pendingKey = std::move(name);
  return true;
}

bool JSONValueBuilder::end_object() { return close(); }

bool JSONValueBuilder::start_array(std::size_t) { return open(Value(Array{})); }

bool JSONValueBuilder::end_array() { return close(); }

bool JSONValueBuilder::parse_error(std::size_t, const std::string&,
                                   const nlohmann::json::exception&) {
  result_.reset();
  return false;
}

bool JSONValueBuilder::add(Value value) {
  if (open_.empty()) {
    result_ = std::move(value);
    return true;
  }
  Frame& frame = open_.back();
  if (Array* array = frame.container.asArray()) {
    array->push_back(std::move(value));
  } else {
    frame.container.asDictionary()->set(std::move(frame.pendingKey), std::move(value));
  }
  return true;
}

bool JSONValueBuilder::open(Value container) {
  // Example with maxDepth 2: [[1]] opens two frames and parses, while [[[1]]] is refused at its
  // third start_array, which stops the parse.
  if (open_.size() >= static_cast<std::size_t>(maxDepth_)) return false;
  open_.push_back({std::move(container), {}});
  return true;
}

bool JSONValueBuilder::close() {
  // The container is moved out before pop_back so that it outlives its frame; add then puts it
  // into the new top frame, or makes it the result.
  Value container = std::move(open_.back().container);
  open_.pop_back();
  return add(std::move(container));
}

}  // namespace hv
