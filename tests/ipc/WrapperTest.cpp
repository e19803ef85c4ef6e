/*
 * Feeds hIPCWrapper::convertToClientIPCMessage a table of texts and checks what the fake
 * platform's distributed center recorded. A JSON object gives one post named kPluginToClient,
 * whose user info carries only its actionId and content members. Every other input gives no post.
 * The FakePlatform must exist before the call so that the post lands in its recorder.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ipc/ChannelNames.h"
#include "ipc/hIPCWrapper.h"
#include "platform/fake/FakePlatform.h"

namespace hv::test {
namespace {

// One row: the test name, the text handed over (none for an absent message) and the user info
// expected.
struct Case {
  const char* name;
  std::optional<std::string> message;
  // The user info posted, or none when nothing may be posted.
  std::optional<Value> posted;
};

// The dictionary that the BothMembers case's content parses to; the number and string keep their
// JSON types.
const Value kContent = Dictionary{{"meeting", Dictionary{{"id", 42}, {"topic", "Weekly"}}}};

class WrapperCases : public ::testing::TestWithParam<Case> {};

TEST_P(WrapperCases, PostsTheEnvelopeToTheMeetingClient) {
  FakePlatform platform;
  hIPCWrapper::convertToClientIPCMessage(GetParam().message);

  const auto posts = platform.distributedCenter.posts();
  // Cases that expect no user info must leave the center with no post at all, not with an empty
  // one.
  if (!GetParam().posted) {
    EXPECT_TRUE(posts.empty());
    return;
  }
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].name, kPluginToClient);
  ASSERT_TRUE(posts[0].userInfo);
  // describe() prints the actual user info when the comparison fails.
  EXPECT_EQ(*posts[0].userInfo, *GetParam().posted) << describe(*posts[0].userInfo);
}

// Content is carried only beside an actionId: ContentOnlyGivesEmptyUserInfo still posts, but with
// an empty dictionary, and a null content still counts as present. Top-level arrays, numbers,
// strings, null, malformed, truncated, empty or absent text post nothing.
INSTANTIATE_TEST_SUITE_P(
    Conversion, WrapperCases,
    ::testing::Values(
        Case{"BothMembers", R"({"actionId":"7","content":{"meeting":{"id":42,"topic":"Weekly"}}})",
             Dictionary{{"actionId", "7"}, {"content", kContent}}},
        Case{"OtherMembersNotCarried", R"({"x":1,"actionId":"7","content":"c","y":[1]})",
             Dictionary{{"actionId", "7"}, {"content", "c"}}},
        Case{"PrettyPrinted", "{\n  \"content\" : true,\n  \"actionId\" : \"3\"\n}",
             Dictionary{{"actionId", "3"}, {"content", true}}},
        Case{"ContentOnlyGivesEmptyUserInfo", R"({"content":{"a":1}})", Dictionary{}},
        Case{"ActionIdWithoutContent", R"({"actionId":"5","other":"x"})",
             Dictionary{{"actionId", "5"}}},
        Case{"EmptyObject", "{}", Dictionary{}},
        Case{"TypesKept", R"({"actionId":12,"content":[1,2.5,true,null,"t",{"k":"v"}]})",
             Dictionary{
                 {"actionId", 12},
                 {"content", Array{1, 2.5, true, Value::null(), "t", Dictionary{{"k", "v"}}}}}},
        Case{"NullContentIsPresent", R"({"actionId":"1","content":null})",
             Dictionary{{"actionId", "1"}, {"content", Value::null()}}},
        Case{"Array", R"([{"actionId":"1"}])", std::nullopt}, Case{"Number", "42", std::nullopt},
        Case{"String", R"("actionId")", std::nullopt}, Case{"Null", "null", std::nullopt},
        Case{"NotJson", "actionId=1", std::nullopt},
        Case{"Truncated", R"({"actionId":"1")", std::nullopt}, Case{"Empty", "", std::nullopt},
        Case{"Absent", std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hv::test
