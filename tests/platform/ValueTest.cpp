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
  EXPECT_FALSE(Value(-1) == Value(static_cast<unsigned long long>(-1)));
  EXPECT_FALSE(Value(1) == Value(1.0));
}

}  // namespace
}  // namespace hv
