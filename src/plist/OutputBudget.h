// OutputBudget: the bound on the memory that the values one document reads
// into may take, kept the same way by every reader.
//
// A reader charges each value it places in the result (as an element, a
// dictionary's value or the top value) by what Value::ownedBytes() says it
// holds: a text's or data's block, a container's block with its slots and
// its keys' text. Dictionary keys are charged with their dictionary, never
// as values of their own. A copy that shares a block already charged (the
// binary reader reads each text or data object once, however many times it
// is referred to) is not charged again; its slot is, with its container.
// So the same value costs the same whichever format it was read from, and
// shared references that expand (an expansion bomb) are charged for every
// slot and container they make.
#pragma once

#include <cstdint>

#include "base/Value.h"

namespace hv {

class OutputBudget {
 public:
  // What the values of one document may take.
  static constexpr std::uint64_t kMaxBytes = 64ull << 20;

  // Charges `value`, just placed; NO once the bound is passed. Pure
  // bookkeeping; any thread.
  bool charge(const Value& value) { return spend(value.ownedBytes()); }

  // Charges `bytes`; NO once the bound is passed.
  bool spend(std::uint64_t bytes) {
    if (bytes > kMaxBytes - spent_) return false;
    spent_ += bytes;
    return true;
  }

 private:
  std::uint64_t spent_ = 0;
};

}  // namespace hv
