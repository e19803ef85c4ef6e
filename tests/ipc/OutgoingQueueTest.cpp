/*
 * Tests OutgoingQueue, a FIFO of texts waiting to be written and bounded by total bytes. push
 * refuses a text that would take the held bytes past the bound. consume moves through the front
 * text and frees it only after its last byte. The storage behind front() must not move while more
 * texts are pushed.
 */
#include <gtest/gtest.h>

#include <string>

#include "ipc/OutgoingQueue.h"

namespace hv {
namespace {

TEST(OutgoingQueueTest, HoldsTextsInOrderUpToTheBoundAndFreesEachOnceWritten) {
  OutgoingQueue queue(10);
  EXPECT_TRUE(queue.empty());
  // An empty queue answers an empty view instead of failing.
  EXPECT_EQ(queue.front(), "");
  EXPECT_TRUE(queue.push("abcd"));
  EXPECT_TRUE(queue.push("efgh"));
  EXPECT_FALSE(queue.push("ijk")) << "12 bytes would pass the bound of 10";
  EXPECT_TRUE(queue.push("ij"));
  // 4 + 4 + 2 bytes equal the bound exactly, which push still allows.
  EXPECT_EQ(queue.heldBytes(), 10u);
  EXPECT_FALSE(queue.push("k"));

  // A text written in part stays held whole until its last byte is written.
  queue.consume(3);
  EXPECT_EQ(queue.front(), "d");
  // Three bytes of "abcd" are written, but all 4 stay counted until its last byte goes.
  EXPECT_EQ(queue.heldBytes(), 10u);
  queue.consume(1);
  EXPECT_EQ(queue.front(), "efgh");
  EXPECT_EQ(queue.heldBytes(), 6u);
  // "efgh" and "ij" hold 6 bytes, so 4 more reach the bound of 10 exactly.
  EXPECT_TRUE(queue.push("klmn"));

  // A count beyond the front text ends only that text.
  queue.consume(100);
  EXPECT_EQ(queue.front(), "ij");
  queue.consume(2);
  EXPECT_EQ(queue.front(), "klmn");
  queue.clear();
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.heldBytes(), 0u);
  // After clear() the whole bound of 10 is free again.
  EXPECT_TRUE(queue.push("0123456789"));
}

TEST(OutgoingQueueTest, TheFrontStaysInPlaceWhileTextsAreAdded) {
  OutgoingQueue queue(1 << 20);
  ASSERT_TRUE(queue.push(std::string(1000, 'a')));
  const std::string_view front = queue.front();
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(queue.push(std::string(100, 'b')));
  // After 1000 further pushes of 100 bytes each, the front still points at the same bytes, so a
  // view handed to a writer stays valid.
  EXPECT_EQ(queue.front().data(), front.data());
  EXPECT_EQ(front, std::string(1000, 'a'));
}

TEST(OutgoingQueueTest, AnEmptyTextHoldsNothing) {
  OutgoingQueue queue(4);
  // An empty push succeeds without adding an entry, so the queue stays empty and consume(4) below
  // ends "abcd" alone.
  EXPECT_TRUE(queue.push(""));
  EXPECT_TRUE(queue.empty());
  EXPECT_TRUE(queue.push("abcd"));
  EXPECT_TRUE(queue.push(""));
  queue.consume(4);
  EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace hv
