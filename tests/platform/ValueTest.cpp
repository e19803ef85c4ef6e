/*
 * Checks the Value and Dictionary types: a null Value against an absent optional, a dictionary's
 * insertion order with in-place replacement, the equality rules, and lookup across erase and copy
 * in a dictionary of 40 keys.
 */
#include "platform/Value.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

TEST(ValueTest, NullIsDistinctFromAbsentAndFromOtherValues) {
  std::optional<Value> absent;
  Value null;
  EXPECT_FALSE(absent.has_value());
  EXPECT_TRUE(null.isNull());
  EXPECT_FALSE(Value(false) == null);
  EXPECT_FALSE(Value("") == null);
}

TEST(ValueTest, DictionaryKeepsInsertionOrderAndReplacesInPlace) {
  Dictionary d{{"b", 1}, {"a", 2}};
  d.set("c", 3);
  // Setting an existing key replaces its value but keeps its position, so "b" stays first.
  d.set("b", "two");
  std::vector<std::string> keys;
  for (const auto& [key, value] : d) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(*d.find("b"), Value("two"));
  EXPECT_TRUE(d.erase("a"));
  EXPECT_EQ(d.find("a"), nullptr);
}

TEST(ValueTest, EqualityIgnoresDictionaryOrderAndIntegerSignedness) {
  EXPECT_EQ(Value(Dictionary{{"x", 1}, {"y", 2}}), Value(Dictionary{{"y", 2}, {"x", 1}}));
  EXPECT_EQ(Value(5), Value(5ull));
  // The same bits read as signed -1 and as the largest unsigned value compare unequal, so signed
  // and unsigned values are equal only when they hold the same number.
  EXPECT_FALSE(Value(-1) == Value(static_cast<unsigned long long>(-1)));
  // An integer never equals a floating value, even one with the same number.
  EXPECT_FALSE(Value(1) == Value(1.0));
}

TEST(ValueTest, LargeDictionariesKeepOrderAndFindEveryKeyAcrossErase) {
  Dictionary d;
  for (int i = 0; i < 40; ++i) d.set("k" + std::to_string(i), i);
  d.set("k3", "three");
  EXPECT_TRUE(d.erase("k0"));
  EXPECT_FALSE(d.erase("k0"));
  // A key that was erased and then set again goes to the end, which is why the order now starts at
  // k1 and ends at k0.
  d.set("k0", 100);
  ASSERT_EQ(d.size(), 40u);
  EXPECT_EQ(d.begin()->first, "k1");
  EXPECT_EQ((d.end() - 1)->first, "k0");
  for (int i = 1; i < 40; ++i)
    ASSERT_NE(d.find("k" + std::to_string(i)), nullptr) << i;
  EXPECT_EQ(*d.find("k3"), Value("three"));
  EXPECT_EQ(*d.find("k0"), Value(100));
  Dictionary copy = d;
  EXPECT_EQ(*copy.find("k39"), Value(39));
  for (int i = 1; i < 30; ++i) copy.erase("k" + std::to_string(i));
  // Erasing k1 through k29 takes 29 of the 40 keys, which leaves 11.
  EXPECT_EQ(copy.size(), 11u);
  EXPECT_EQ(*copy.find("k35"), Value(35));
}

}  // namespace
}  // namespace hv
