// hvOLUtils: text trimming, splitting and shortening, and saving one text to
// a file, on top of everything hStringUtils offers. Class operations only;
// no state; every operation may be called from any thread, concurrently.
//
// Texts are UTF-8; lengths count UTF-16 code units, as the platform string
// does (a character above U+FFFF counts 2). A byte that is not valid UTF-8
// is kept as it is and counts as one unit. Character classes:
//   whitespace:  Unicode space separators (Zs) and TAB (U+0009);
//   newline:     U+000A to U+000D, U+0085, U+2028, U+2029.
//
// There is no view tree and no lookup of classes by name in this program, so
// the subview search and the class-membership test by class name have no
// counterpart here; no flow needs them.
//
// Nothing in the agent or its tools calls the operations of this class
// today; they are kept for their callers' interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/hStringUtils.h"

namespace hv {

class hvOLUtils : public hStringUtils {
 public:
  // The largest saved-text file readStrFromFile() reads.
  static constexpr std::uint64_t kMaxSavedFileBytes = 64u * 1024 * 1024;

  // NO for an absent object and for the null value (whose class is NSNull);
  // YES for every other value. Does not block.
  static bool isValidInstance(const Value* object);

  // The text with the whitespace class removed at both ends, then every
  // U+0020 SPACE removed, and within each run of whitespace and newlines the
  // part from the run's first space on (a run at the start goes entirely).
  // Tabs and newlines before a run's first space stay. None for an absent
  // text. Does not block.
  static std::optional<std::string> trimAllSpace(const std::optional<std::string>& text);

  // The text with the whitespace class removed at both ends (newlines stay);
  // none for an absent text. Does not block.
  static std::optional<std::string> trimRLSpace(const std::optional<std::string>& text);

  // The text with whitespace and newlines removed at both ends; none for an
  // absent text. Does not block.
  static std::optional<std::string> trimAllSpaceAndNewLine(const std::optional<std::string>& text);

  // Saves an XML property list holding an array with `text` as its one
  // element to `filePath`, atomically, replacing what is there: the list
  // goes to a new file of its own beside `filePath` (created exclusively,
  // under a random name, never through a link), which is then renamed over
  // it, so that concurrent saves each leave a whole text. Does nothing for
  // an absent text or path or an empty path; a failed write is silent and
  // leaves no file behind. Blocks on the file write.
  static void saveStrToFile(const std::optional<std::string>& text,
                            const std::optional<std::string>& filePath);

  // The last element of the array that the property-list file at `filePath`
  // holds, as stored; the empty text when the path is empty, nothing is
  // there, or the file is not a regular file of at most kMaxSavedFileBytes
  // holding a property list with a non-empty array as its root (a FIFO or a
  // device is not waited on); none for an absent path. Blocks only on the
  // read of a regular file.
  static std::optional<Value> readStrFromFile(const std::optional<std::string>& filePath);

  // The pieces of the text between characters of the newline class, in
  // order; each newline separates on its own, so CR LF leaves an empty piece
  // between them. A text without newlines is one piece. None for an absent
  // text. Does not block.
  static std::optional<std::vector<std::string>> getLines(const std::optional<std::string>& text);

  // The text unchanged when it is not longer than `length` UTF-16 units (and
  // so always for a negative length); otherwise its first length − 3 units
  // followed by "...", exactly `length` units long. When the cut would fall
  // inside a surrogate pair the whole pair goes, and the answer is one unit
  // shorter. For a length of 0, 1 or 2 the answer is that many full stops.
  // None for an absent text. Does not block.
  static std::optional<std::string> formatByEllipsis(const std::optional<std::string>& text,
                                                     std::int32_t length);
};

}  // namespace hv
