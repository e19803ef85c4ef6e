/*
 * Parses the table of contents' XML in one streaming pass with libxml2's text reader. StreamState
 * keeps a stack of roles for the open elements. When an element of interest opens, it points
 * capture_ at the string where that element's text belongs, and text nodes append there until the
 * element closes. Everything gathered stays raw text in Gathered. parse then turns offsets and
 * sizes into numbers, requires the checksum, builds the optional signature and makes one
 * StoredData per <data> or <ea>.
 */
#include "packages/XarTableOfContents.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "base/CObject.h"

namespace hv {

namespace {

// libxml2's xmlFree is a variable, so it cannot name the free itself.
void freeXmlText(xmlChar* text) { xmlFree(text); }

// What an open element is to the table of contents.
enum class Role { Other, Xar, Toc, Checksum, Signature, KeyInfo, X509Data, File, StoredData };

// The texts and attributes gathered while the document streams by, before
// they are checked.
struct Gathered {
  bool tocSeen = false;
  bool checksumSeen = false;
  std::optional<std::string> checksumStyle, checksumOffset, checksumSize;
  bool signatureSeen = false, keyInfoSeen = false, x509DataSeen = false;
  std::string signatureStyle;
  std::optional<std::string> signatureOffset, signatureSize;
  // Holds one string per <X509Certificate> inside the first <X509Data> of the first <KeyInfo>, in
  // document order.
  std::vector<std::string> certificates;
  struct Stored {
    std::optional<std::string> offset, length, checksumStyle, checksum;
    // Set when an entry has a second <offset>, <length> or <archived-checksum>. storedDataOf then
    // gives that entry nothing, and the payload check refuses it.
    bool repeated = false;
  };
  std::vector<Stored> stored;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A decimal number between optional blanks; nullopt for anything else or a
// value beyond 64 bits.
std::optional<std::uint64_t> decimal(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::size_t begin = 0, end = text->size();
  while (begin < end && isBlank((*text)[begin])) ++begin;
  while (end > begin && isBlank((*text)[end - 1])) --end;
  // An empty or all-blank text is no number, not zero.
  if (begin == end) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const char c = (*text)[i];
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // This keeps value * 10 + digit within 64 bits. Example: with value 1844674407370955161, digit
    // 5 still gives the maximum, while digit 6 fails.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<XarTableOfContents::HeapRange> heapRange(const std::optional<std::string>& offset,
                                                       const std::optional<std::string>& size) {
  const auto offsetValue = decimal(offset);
  const auto sizeValue = decimal(size);
  if (!offsetValue || !sizeValue) return std::nullopt;
  return XarTableOfContents::HeapRange{*offsetValue, *sizeValue};
}

// Walks the document's nodes in order, keeping a stack of the open elements'
// roles and sending the text inside the elements of interest to where it
// belongs.
class StreamState {
 public:
  explicit StreamState(xmlTextReader* reader) : reader_(reader) {}

  // Reads the whole document; false when it is malformed, declares a
  // document type, has too many elements or a root other than <xar>.
  bool readAll() {
    int status = 0;
    // xmlTextReaderRead answers 1 for a node, 0 at the end and -1 on an error, so only a clean end
    // counts. sawRoot_ refuses a document that has no element at all.
    while ((status = xmlTextReaderRead(reader_)) == 1)
      if (!take(xmlTextReaderNodeType(reader_))) return false;
    return status == 0 && sawRoot_;
  }

  Gathered gathered;

 private:
  bool take(int type) {
    switch (type) {
      case XML_READER_TYPE_DOCUMENT_TYPE:
        return false;
      case XML_READER_TYPE_ELEMENT:
        return startElement();
      case XML_READER_TYPE_END_ELEMENT:
        endElement();
        return true;
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        appendText();
        return true;
      default:
        return true;
    }
  }

  bool startElement() {
    // Every element counts, ignored ones too, so the limit bounds the whole document and not only
    // the gathered parts.
    if (++elements_ > XarTableOfContents::kMaxElements) return false;
    const char* name = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader_));
    if (name == nullptr) return false;
    if (roles_.empty()) {
      // roles_ empties again only after the root closes, so sawRoot_ refuses any element that
      // comes after the root.
      if (sawRoot_ || std::strcmp(name, "xar") != 0) return false;
      sawRoot_ = true;
      roles_.push_back(Role::Xar);
    } else {
      roles_.push_back(roleOf(roles_.back(), name));
    }
    // The reader gives no end-element node for an empty element such as <offset/>, so it is closed
    // here at once. A capture begun for it ends with it and leaves its target empty, and decimal
    // then refuses that empty text.
    if (xmlTextReaderIsEmptyElement(reader_) == 1) endElement();
    return true;
  }

  void endElement() {
    // The capture ends when the element that started it closes, that is, while the stack still
    // holds that element. Text of elements nested inside it is appended until then.
    if (capture_ != nullptr && roles_.size() == captureDepth_) capture_ = nullptr;
    if (!roles_.empty()) roles_.pop_back();
  }

  void appendText() {
    if (capture_ == nullptr) return;
    if (const xmlChar* text = xmlTextReaderConstValue(reader_))
      capture_->append(reinterpret_cast<const char*>(text));
  }

  // Sends the text of the element being opened (at depth roles_.size() + 1)
  // to `target`, unless it already holds a text.
  bool captureFirst(std::optional<std::string>& target) {
    // A second element of the same kind is not captured. Answering false lets storedDataChild mark
    // the entry as repeated, while under <checksum> and <signature> the first one simply wins.
    if (target) return false;
    target.emplace();
    captureInto(*target);
    return true;
  }

  void captureInto(std::string& target) {
    capture_ = &target;
    // The element being opened is not pushed yet when this runs, so its depth is one more than the
    // stack's size.
    captureDepth_ = roles_.size() + 1;
  }

  std::optional<std::string> attribute(const char* name) {
    const CObject<xmlChar, freeXmlText> value(
        xmlTextReaderGetAttribute(reader_, reinterpret_cast<const xmlChar*>(name)));
    if (!value) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(value.get()));
  }

  Role roleOf(Role parent, const std::string& name) {
    switch (parent) {
      case Role::Xar:
        // Only the first <toc> under <xar> counts; later ones and everything inside them are
        // ignored.
        return name == "toc" ? once(gathered.tocSeen, Role::Toc) : Role::Other;
      case Role::Toc:
        return tocChild(name);
      case Role::Checksum:
        if (name == "offset") captureFirst(gathered.checksumOffset);
        if (name == "size") captureFirst(gathered.checksumSize);
        return Role::Other;
      case Role::Signature:
        if (name == "offset") captureFirst(gathered.signatureOffset);
        if (name == "size") captureFirst(gathered.signatureSize);
        return name == "KeyInfo" ? once(gathered.keyInfoSeen, Role::KeyInfo) : Role::Other;
      case Role::KeyInfo:
        return name == "X509Data" ? once(gathered.x509DataSeen, Role::X509Data) : Role::Other;
      case Role::X509Data:
        // Each <X509Certificate> adds a string and captures into it, so an empty element adds an
        // empty string.
        if (name == "X509Certificate") captureInto(gathered.certificates.emplace_back());
        return Role::Other;
      case Role::File:
        return fileChild(name);
      case Role::StoredData:
        storedDataChild(name);
        return Role::Other;
      case Role::Other:
        break;
    }
    return Role::Other;
  }

  // `role` for the first element of its kind (marked in `seen`); the others
  // are ignored.
  static Role once(bool& seen, Role role) {
    if (seen) return Role::Other;
    seen = true;
    return role;
  }

  Role tocChild(const std::string& name) {
    // A later <checksum> fails the once() test and falls through to Other. The style attribute is
    // read here while the reader is still on the start tag.
    if (name == "checksum" && once(gathered.checksumSeen, Role::Checksum) == Role::Checksum) {
      gathered.checksumStyle = attribute("style");
      return Role::Checksum;
    }
    if (name == "signature" && once(gathered.signatureSeen, Role::Signature) == Role::Signature) {
      gathered.signatureStyle = attribute("style").value_or("");
      return Role::Signature;
    }
    return name == "file" ? Role::File : Role::Other;
  }

  Role fileChild(const std::string& name) {
    if (name == "file") return Role::File;
    if (name != "data" && name != "ea") return Role::Other;
    // Each <data> or <ea> opens a new entry, and its children then fill gathered.stored.back(),
    // which is the entry made here.
    gathered.stored.emplace_back();
    return Role::StoredData;
  }

  void storedDataChild(const std::string& name) {
    Gathered::Stored& stored = gathered.stored.back();
    bool first = true;
    if (name == "offset") first = captureFirst(stored.offset);
    if (name == "length") first = captureFirst(stored.length);
    if (name == "archived-checksum") {
      first = captureFirst(stored.checksum);
      if (first) stored.checksumStyle = attribute("style");
    }
    // first stays true for any other child, so only a repeated offset, length or archived checksum
    // marks the entry.
    if (!first) stored.repeated = true;
  }

  xmlTextReader* reader_;
  std::vector<Role> roles_;
  std::size_t elements_ = 0;
  bool sawRoot_ = false;
  std::string* capture_ = nullptr;
  std::size_t captureDepth_ = 0;
};

void ignoreError(void*, xmlErrorPtr) {}
void ignoreGenericError(void*, const char*, ...) {}

// While it lives, libxml2's messages that reach no parser's handler (such as
// an encoding failure) go nowhere instead of to standard error. libxml2 keeps
// that handler per thread, so other threads are not affected.
class QuietGenericErrors {
 public:
  QuietGenericErrors() : handler_(xmlGenericError), context_(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
  }
  ~QuietGenericErrors() { xmlSetGenericErrorFunc(context_, handler_); }
  QuietGenericErrors(const QuietGenericErrors&) = delete;
  QuietGenericErrors& operator=(const QuietGenericErrors&) = delete;

 private:
  xmlGenericErrorFunc handler_;
  void* context_;
};

Expected<Gathered> gather(const std::string& xml) {
  static std::once_flag initialised;
  // xmlInitParser runs once per process, from whichever thread reaches this line first.
  std::call_once(initialised, [] { xmlInitParser(); });
  // xmlReaderForMemory takes an int length, so larger texts are refused. Every attribute needs an
  // '=', so counting '=' characters bounds the attributes before parsing begins.
  if (xml.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      static_cast<std::size_t>(std::count(xml.begin(), xml.end(), '=')) >
          XarTableOfContents::kMaxAttributes)
    return Failure{"the table of contents is too large"};
  const QuietGenericErrors quiet;
  // XML_PARSE_NONET keeps the reader from fetching anything over the network. NOERROR and
  // NOWARNING, together with the handlers below, keep reports out of standard error.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  const CObject<xmlTextReader, xmlFreeTextReader> reader(
      xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, options));
  if (!reader) return Failure{"out of memory"};
  xmlTextReaderSetStructuredErrorHandler(reader.get(), ignoreError, nullptr);
  StreamState state(reader.get());
  if (!state.readAll())
    return Failure{"the table of contents is not well-formed XML under <xar><toc>, or too large"};
  return std::move(state.gathered);
}

XarTableOfContents::StoredData storedDataOf(const Gathered::Stored& stored) {
  XarTableOfContents::StoredData data;
  // A repeated entry comes back with no range, so xarPayloadMatches refuses it.
  if (stored.repeated) return data;
  data.range = heapRange(stored.offset, stored.length);
  data.checksumStyle = stored.checksumStyle;
  data.checksum = stored.checksum;
  return data;
}

}  // namespace

Expected<XarTableOfContents> XarTableOfContents::parse(const std::string& xml) {
  Expected<Gathered> gathered = gather(xml);
  if (!gathered) return Failure{gathered.reason()};
  const auto checksum = heapRange(gathered->checksumOffset, gathered->checksumSize);
  if (!gathered->checksumStyle || !checksum)
    return Failure{"the table of contents has no checksum with a style, an offset and a size"};

  XarTableOfContents contents;
  contents.checksumStyle = *gathered->checksumStyle;
  contents.checksum = *checksum;
  // A <signature> element whose offset or size is not decimal fails the whole table of contents.
  // With no <signature> at all, contents.signature stays unset.
  if (gathered->signatureSeen) {
    const auto value = heapRange(gathered->signatureOffset, gathered->signatureSize);
    if (!value) return Failure{"the signature has no offset and size in decimal"};
    contents.signature =
        Signature{gathered->signatureStyle, *value, std::move(gathered->certificates)};
  }
  // The entries keep their document order, repeated ones included.
  for (const Gathered::Stored& stored : gathered->stored)
    contents.storedData.push_back(storedDataOf(stored));
  return contents;
}

}  // namespace hv
