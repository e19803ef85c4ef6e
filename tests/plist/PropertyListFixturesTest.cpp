// Property lists made by other tools: every file answers a value or none,
// and a few known ones answer what they hold.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <set>

#include "platform/PropertyListFile.h"

namespace hv {
namespace {

// Every test below reads from this folder, joining it to a file name in read().
const std::string kFixtures = std::string(HV_FIXTURES_DIR) + "/plist";

class PropertyListFixturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing folder skips each test instead of failing it, so the suite still runs where the
    // fixtures are absent.
    if (!std::filesystem::is_directory(kFixtures))
      GTEST_SKIP() << "no property-list fixtures at " << kFixtures;
  }
  static std::optional<Value> read(const std::string& name) {
    return plist::readFile(kFixtures + "/" + name);
  }
};

TEST_F(PropertyListFixturesTest, EveryFileAnswersAValueOrNone) {
  // The files that are not property lists (or not ones read faithfully).
  const std::set<std::string> refused = {
      "amp.plist",              // "&amp" without its semicolon
      "invalid_tag.plist",      // markup inside a key
      "malformed_dict.bplist",  // a dictionary as a key
      "recursion.bplist",       // a cycle of references
  };
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kFixtures)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    // A file must read exactly when it is not in the refused set. A new fixture that fails to read
    // breaks this test until it is listed there, and so does a refused file that starts to read.
    EXPECT_EQ(read(name).has_value(), !refused.contains(name));
    ++files;
  }
  // Without this count, an empty folder would pass the loop without a single check.
  EXPECT_GT(files, 0);
}

TEST_F(PropertyListFixturesTest, DatesBeyondThe32BitSpanRead) {
  const std::optional<Value> dates = read("7.plist");
  ASSERT_TRUE(dates);
  // Both values lie outside the signed 32-bit range of seconds: -3187007008 is below -2147483648,
  // and 7246545011 is above 2147483647.
  EXPECT_EQ(*dates->find("Time3"), Value(Date{-3187007008}));  // 1869-01-03T08:16:32Z
  EXPECT_EQ(*dates->find("Time4"), Value(Date{7246545011}));   // 2199-08-20T01:10:11Z
}

TEST_F(PropertyListFixturesTest, OpenStepFilesHoldTextsArraysAndDictionaries) {
  const std::optional<Value> o1 = read("o1.ostep");
  ASSERT_TRUE(o1);
  EXPECT_EQ(*o1->find("test"), Value(Array{"1", "1"}));
  // The first element of "foo" is itself an array, so this checks one level of nesting inside an
  // array.
  EXPECT_EQ(o1->find("foo")->asArray()->front(), Value(Array{"-1337"}));
  const Value& more = *o1->find("more");
  EXPECT_EQ(*more.find("a"), Value("yo"));
  // OpenStep text has no number type, so "0.25" is expected as a text, not a real.
  EXPECT_EQ(*more.find("b")->asArray()->front().find("c"), Value("0.25"));

  const std::optional<Value> o2 = read("o2.ostep");
  ASSERT_TRUE(o2);
  EXPECT_EQ(*o2->find("Keys & \"entities\""), Value("hello world & others <nodes> are fun!?'"));
  EXPECT_EQ(*o2->find("Some String with Unicode entity"), Value("Yeah check this: \u1234 !!!"));
  EXPECT_EQ(o2->find("Some UTF8 strings")->asArray()->size(), 9u);

  const std::optional<Value> o3 = read("o3.ostep");
  ASSERT_TRUE(o3);
  ASSERT_EQ(o3->asArray()->size(), 2u);  // the commented-out dictionary is gone
  EXPECT_EQ(*o3->asArray()->at(1).find("CSecondKey"), Value("C Second Corrected Value"));
}

TEST_F(PropertyListFixturesTest, StringsFileIsADictionaryWithoutBraces) {
  const std::optional<Value> strings = read("test.strings");
  ASSERT_TRUE(strings && strings->isDictionary());
  // The count catches entries that were dropped or merged, beyond the three looked up below.
  EXPECT_EQ(strings->asDictionary()->size(), 12u);
  EXPECT_EQ(*strings->find("FOO"), Value("BAR"));
  EXPECT_EQ(*strings->find("BAR"), Value("Foo"));
  EXPECT_EQ(*strings->find("ENTRY1"), Value("日本語"));
}

TEST_F(PropertyListFixturesTest, IntegersKeepTheirSignInBothFormats) {
  // ULLONG_MAX and -1 share the same 64 bits, so the arrays compare equal only if each keeps its
  // sign. LLONG_MAX + 1 is 9223372036854775808, the first value that fits only as unsigned.
  const Value expected(Array{Value(-1), Value(ULLONG_MAX), Value(LLONG_MAX), Value(LLONG_MIN),
                             Value(static_cast<unsigned long long>(LLONG_MAX) + 1)});
  for (const char* name : {"signedunsigned.plist", "signedunsigned.bplist"}) {
    SCOPED_TRACE(name);
    const std::optional<Value> value = read(name);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, expected);
    // Checks that ULLONG_MAX is held as an unsigned integer, not just that it compares equal to
    // one.
    EXPECT_TRUE(value->asArray()->at(1).asUnsignedInteger());
  }
  EXPECT_EQ(read("signed.bplist"), Value(-1));
  EXPECT_EQ(read("unsigned.bplist"), Value(ULLONG_MAX));
  EXPECT_EQ(read("hex.plist"), Value(0x73709551615LL));
}

TEST_F(PropertyListFixturesTest, EveryOffsetAndReferenceSizeReadsTheSameDictionary) {
  const Value expected(Dictionary{{"A", "B"}});
  for (int size = 1; size <= 8; ++size) {
    for (const char* kind : {"off", "dictref"}) {
      // For size 1 this builds "off1byte.bplist" and "dictref1byte.bplist". From 2 on the suffix
      // is "bytes", as in "off2bytes.bplist".
      const std::string name =
          std::string(kind) + std::to_string(size) + (size == 1 ? "byte" : "bytes") + ".bplist";
      SCOPED_TRACE(name);
      // Each of the sixteen files must give the same one-entry dictionary, whatever widths its
      // trailer declares.
      EXPECT_EQ(read(name), expected);
    }
  }
}

TEST_F(PropertyListFixturesTest, DictionariesKeepDocumentOrderAndUIDsReadAsReferences) {
  for (const char* name : {"order.plist", "order.bplist"}) {
    SCOPED_TRACE(name);
    const std::optional<Value> order = read(name);
    ASSERT_TRUE(order && order->isDictionary());
    std::vector<std::string> keys;
    // Keys are collected in iteration order. "test" before "foo" is not sorted order, so a reader
    // that sorted its keys would fail here.
    for (const auto& entry : *order->asDictionary()) keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"test", "foo"})) << describe(*order);
  }
  // A UID is expected as a dictionary with the single key "CF$UID" holding its number.
  EXPECT_EQ(read("uid.bplist"), Value(Dictionary{{"CF$UID", 7}}));
}

}  // namespace
}  // namespace hv
