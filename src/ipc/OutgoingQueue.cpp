/*
 * Holds whole texts in a deque. It tracks written_, the bytes of the first text already written,
 * and heldBytes_, the total held, against the bound. dropFront() zeroes each text as it leaves.
 */
#include "ipc/OutgoingQueue.h"

#include <string.h>

#include <algorithm>

namespace hv {

bool OutgoingQueue::push(std::string text) {
  if (text.empty()) return true;
  // The check is a subtraction so it cannot overflow. With a bound of 10 and 7 bytes held, a
  // 4-byte text is refused.
  if (text.size() > maxHeldBytes_ - heldBytes_) return false;
  heldBytes_ += text.size();
  texts_.push_back(std::move(text));
  return true;
}

std::string_view OutgoingQueue::front() const {
  if (texts_.empty()) return {};
  return std::string_view(texts_.front()).substr(written_);
}

bool OutgoingQueue::consume(std::size_t count) {
  if (texts_.empty()) return false;
  written_ = std::min(written_ + count, texts_.front().size());
  if (written_ < texts_.front().size()) return false;
  dropFront();
  return true;
}

void OutgoingQueue::clear() {
  while (!texts_.empty()) dropFront();
}

void OutgoingQueue::dropFront() {
  std::string& text = texts_.front();
  explicit_bzero(text.data(), text.size());
  heldBytes_ -= text.size();
  texts_.pop_front();
  written_ = 0;
}

}  // namespace hv
