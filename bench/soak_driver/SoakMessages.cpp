/*
 * Builds and checks the soak's messages. Each text is a pure function of its seq, so tagOf can
 * recompute the text from the seq in a received envelope and mark the message intact only on an
 * exact match.
 */
#include "SoakMessages.h"

#include "Settings.h"
#include "ipc/ChannelNames.h"
#include "util/hStringUtils.h"

namespace hv::soak {

namespace {

std::optional<std::int64_t> integerIn(const Value& dictionary, const std::string& key) {
  const Value* value = dictionary.find(key);
  if (value == nullptr) return std::nullopt;
  const std::optional<double> number = value->numberValue();
  if (!number) return std::nullopt;
  // Numbers are read as doubles and truncated, so a seq parsed as 12.0 comes back as 12.
  return static_cast<std::int64_t>(*number);
}

}  // namespace

std::string textFor(std::int64_t seq) {
  static const char* const kPieces[] = {"a", "Z", "\"", "\\", "/",    "{", "}",  "[",    "]", ":",
                                        ",", " ", "\t", "\n", "\x01", "é", "漢", "🙂", "0", "}"};
  constexpr std::size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];
  // Every 20th seq gets the large length; the others range from 20 to 152 bytes. Seq 5, for
  // example, gives 20 + 5 * 11 = 75.
  const std::size_t length = seq % kLargeEvery == 0 ? kLargeBytes : 20 + (seq % 13) * 11;
  std::string text;
  text.reserve(length + 4);
  // Pieces are taken with a stride of 7, starting from an offset set by seq, so neighbouring seqs
  // get different mixes. Some pieces are several bytes long, so a text can run a few bytes past
  // its length; the reserve's extra room covers that.
  for (std::size_t i = 0; text.size() < length; ++i)
    text += kPieces[(static_cast<std::size_t>(seq) + i * 7) % kPieceCount];
  return text;
}

Value contentFor(const std::string& kind, std::int64_t conn, std::int64_t seq) {
  return Dictionary{{"soak", kind}, {"conn", conn}, {"seq", seq}, {"text", textFor(seq)}};
}

std::optional<Tag> tagOf(const Value& envelope) {
  const Value* content = envelope.find(kContentKey);
  if (content == nullptr || !content->isDictionary()) return std::nullopt;
  const Value* kind = content->find("soak");
  const auto conn = integerIn(*content, "conn");
  const auto seq = integerIn(*content, "seq");
  // Any missing or mistyped field means the envelope is not a soak message, and the answer is
  // none.
  if (kind == nullptr || !kind->isString() || !conn || !seq) return std::nullopt;
  const Value* text = content->find("text");
  const bool intact = text != nullptr && text->isString() && *text->asString() == textFor(*seq);
  return Tag{*kind->asString(), *conn, *seq, intact};
}

std::string envelopeText(std::int64_t conn, std::int64_t seq) {
  return *hStringUtils::toJSONString(
      Value(Dictionary{{kActionIdKey, "7"}, {kContentKey, contentFor("plugin", conn, seq)}}));
}

}  // namespace hv::soak
