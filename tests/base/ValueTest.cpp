/*
 * Checks the Value type and its Dictionary and Array containers: null as a value of its own,
 * equality across kinds and signedness, insertion-ordered dictionaries under set and erase,
 * independent copies and moves out of a Value's own elements, and the ownedBytes size estimate.
 * Each test builds its values locally, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include "base/Value.h"

namespace hv {
namespace {

TEST(ValueTest, NullIsDistinctFromAbsentAndFromOtherValues) {
  std::optional<Value> absent;
  Value null;
  EXPECT_FALSE(absent.has_value());
  EXPECT_TRUE(null.isNull());
  // Null is its own kind of value: it equals neither false nor the empty string.
  EXPECT_FALSE(Value(false) == null);
  EXPECT_FALSE(Value("") == null);
}

TEST(ValueTest, DictionaryKeepsInsertionOrderAndReplacesInPlace) {
  // set on a new key appends it; on an existing key it replaces the value in place, so "b" stays
  // first after becoming "two".
  Dictionary d{{"b", 1}, {"a", 2}};
  d.set("c", 3);
  d.set("b", "two");
  std::vector<std::string> keys;
  for (const auto& [key, value] : d) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(*d.find("b"), Value("two"));
  // erase reports whether the key was present; afterwards find answers nullptr.
  EXPECT_TRUE(d.erase("a"));
  EXPECT_EQ(d.find("a"), nullptr);
}

TEST(ValueTest, EqualityIgnoresDictionaryOrderAndIntegerSignedness) {
  EXPECT_EQ(Value(Dictionary{{"x", 1}, {"y", 2}}), Value(Dictionary{{"y", 2}, {"x", 1}}));
  // Integers compare by value across signedness, so 5 equals 5ull, but -1 does not equal the
  // unsigned value with the same bits, and an integer never equals a double.
  EXPECT_EQ(Value(5), Value(5ull));
  EXPECT_FALSE(Value(-1) == Value(static_cast<unsigned long long>(-1)));
  EXPECT_FALSE(Value(1) == Value(1.0));
}

// Forty keys check that order and lookup still hold at a larger size across erase and re-insert.
TEST(ValueTest, LargeDictionariesKeepOrderAndFindEveryKeyAcrossErase) {
  Dictionary d;
  for (int i = 0; i < 40; ++i) d.set("k" + std::to_string(i), i);
  d.set("k3", "three");
  EXPECT_TRUE(d.erase("k0"));
  EXPECT_FALSE(d.erase("k0"));
  // Re-adding an erased key appends it, so k0 moves from first to last and k1 becomes first.
  d.set("k0", 100);
  ASSERT_EQ(d.size(), 40u);
  EXPECT_EQ(d.begin()->first, "k1");
  EXPECT_EQ((d.end() - 1)->first, "k0");
  for (int i = 1; i < 40; ++i) ASSERT_NE(d.find("k" + std::to_string(i)), nullptr) << i;
  EXPECT_EQ(*d.find("k3"), Value("three"));
  EXPECT_EQ(*d.find("k0"), Value(100));
  Dictionary copy = d;
  EXPECT_EQ(*copy.find("k39"), Value(39));
  // Erasing k1 to k29 removes 29 of the copy's 40 keys and leaves 11; k35 must still be found
  // after so many erases.
  for (int i = 1; i < 30; ++i) copy.erase("k" + std::to_string(i));
  EXPECT_EQ(copy.size(), 11u);
  EXPECT_EQ(*copy.find("k35"), Value(35));
}

TEST(ValueTest, CopiesAreIndependentAndAValueTakesItsOwnElement) {
  Value original = Dictionary{{"list", Array{"a", Data{1, 2}}}, {"n", 1}};
  Value copy = original;
  // Changing the copy's dictionary and its nested array must leave the original's n at 1 and its
  // list at 2 elements.
  copy.asDictionary()->set("n", 2);
  copy.asDictionary()->find("list")->asArray()->push_back("b");
  EXPECT_EQ(*original.find("n"), Value(1));
  EXPECT_EQ(original.find("list")->asArray()->size(), 2u);
  // A text and data are shared by copies: the copy reads the same bytes.
  EXPECT_EQ(copy.find("list")->asArray()->at(0).asString(),
            original.find("list")->asArray()->at(0).asString());

  // The inner array spelt as a Value: clang reads Array{Array{...}} as a
  // copy of the inner one.
  Value nested = Array{Value(Array{"inner"})};
  // Assigning a Value from one of its own elements must take the element before replacing itself,
  // or it would read freed storage.
  nested = nested.asArray()->at(0);
  EXPECT_EQ(nested, Value(Array{"inner"}));
  nested = std::move(nested.asArray()->at(0));
  EXPECT_EQ(nested, Value("inner"));
  Value moved = std::move(nested);
  // A moved-from Value is left null, not holding a copy.
  EXPECT_TRUE(nested.isNull());
  EXPECT_EQ(moved, Value("inner"));
}

TEST(ValueTest, OwnedBytesCountWhatEachValueHoldsOutsideItself) {
  EXPECT_EQ(Value(7).ownedBytes(), 0u);
  EXPECT_EQ(Value(Date{1}).ownedBytes(), 0u);
  const std::size_t shortText = Value("short").ownedBytes();
  EXPECT_GT(shortText, 0u);
  // A long text counts at least its 1000 bytes more than a short one, and data counts its bytes
  // too.
  EXPECT_GE(Value(std::string(1000, 'x')).ownedBytes(), shortText + 1000);
  EXPECT_GE(Value(Data(1000, 0)).ownedBytes(), 1000u);
  // A container counts its slots and its keys' text, not its elements' own.
  Array texts(100, Value(std::string(1000, 'x')));
  EXPECT_LT(Value(texts).ownedBytes(), 100 * 1000u);
  EXPECT_GE(Value(texts).ownedBytes(), 100 * sizeof(Value));
  Dictionary longKey;
  longKey.set(std::string(1000, 'k'), 1);
  EXPECT_GE(Value(longKey).ownedBytes(), 1000u);
}

}  // namespace
}  // namespace hv
