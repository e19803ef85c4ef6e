// OutgoingQueue: the replies waiting to be written to one connection, in
// order, within a bound on the bytes held.
//
// A text is held whole from push() until its last byte has been written;
// consume() then zeroes and frees it at once, so a connection never holds
// more than the bound, whatever its peer does. Nothing is copied on the way
// out: the writer writes straight from front().
//
// Not thread-safe: its owner guards it. The view that front() answers stays
// valid across push() (texts live in a deque, which never moves them) until
// consume() or clear(); so a writer may write from it outside the owner's
// lock as long as only that writer consumes and clears.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace hv {

class OutgoingQueue {
 public:
  // `maxHeldBytes`: the most bytes of texts held at once.
  explicit OutgoingQueue(std::size_t maxHeldBytes) : maxHeldBytes_(maxHeldBytes) {}
  ~OutgoingQueue() { clear(); }
  OutgoingQueue(const OutgoingQueue&) = delete;
  OutgoingQueue& operator=(const OutgoingQueue&) = delete;

  // Appends `text` behind the texts held (an empty text holds nothing and
  // is taken as written). NO, leaving the queue as it was, when holding it
  // too would pass the bound. Does not block.
  bool push(std::string text);

  // The bytes of the first text not yet written; empty when nothing waits.
  std::string_view front() const;

  // Marks the first `count` bytes of front() as written (at most its size);
  // a text written whole is zeroed and dropped. Answers YES when that
  // happened. Does not block.
  bool consume(std::size_t count);

  // Zeroes and drops every text held. Does not block.
  void clear();

  bool empty() const { return texts_.empty(); }
  // The texts not yet written whole.
  std::size_t textCount() const { return texts_.size(); }
  // The bytes held: the whole size of every text not yet written whole.
  std::size_t heldBytes() const { return heldBytes_; }

 private:
  void dropFront();

  const std::size_t maxHeldBytes_;
  std::deque<std::string> texts_;
  // Bytes of texts_.front() already written.
  std::size_t written_ = 0;
  std::size_t heldBytes_ = 0;
};

}  // namespace hv
