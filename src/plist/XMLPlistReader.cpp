#include "plist/XMLPlistReader.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>

#include "base/CObject.h"
#include "base/UnicodeText.h"
#include "plist/PropertyList.h"
#include "plist/XMLPlistScalars.h"

namespace hv {

namespace {

// Frees the parser and the document it may have begun for a DOCTYPE.
void freeParser(xmlParserCtxt* parser) {
  if (parser->myDoc != nullptr) xmlFreeDoc(parser->myDoc);
  xmlFreeParserCtxt(parser);
}
using ParserPtr = CObject<xmlParserCtxt, freeParser>;

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

Expected<Value> XMLPlistReader::read(std::string_view xml) {
  const auto refused = [] {
    return Failure{"not a well-formed XML property list, or one beyond the limits"};
  };
  if (xml.size() > static_cast<std::size_t>(INT_MAX)) return refused();
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  // The parser takes the text in pieces as it goes (a window of a few
  // kilobytes, converted to UTF-8 when the document is in another
  // encoding), not a copy of the whole.
  std::string_view unread = xml;
  const ParserPtr parser(
      xmlCreateIOParserCtxt(nullptr, nullptr, readPiece, nullptr, &unread, XML_CHAR_ENCODING_NONE));
  if (!parser || parser->sax == nullptr) return refused();

  xmlSAXHandler handler{};
  handler.initialized = XML_SAX2_MAGIC;
  handler.startElementNs = startElement;
  handler.endElementNs = endElement;
  handler.characters = characters;
  handler.cdataBlock = characters;
  handler.ignorableWhitespace = characters;
  handler.processingInstruction = markupInText;
  handler.comment = comment;
  handler.reference = refuse;
  handler.getEntity = entity;
  handler.entityDecl = refuseEntity;
  handler.unparsedEntityDecl = refuseUnparsedEntity;
  handler.serror = error;
  *parser->sax = handler;
  XMLPlistReader reader(parser.get());
  parser->userData = &reader;
  // No entity substitution, no DTD loading, nothing from the network. The
  // parser's own limits (nesting 256, one text 10 MB) are lifted: open()
  // bounds nesting at plist::kMaxDepth and deliver() what the values take.
  // Recovery only so that error() can take control characters in texts:
  // every other error fails the read. The old SAX rule only so that even
  // the predefined entities go through entity().
  xmlCtxtUseOptions(parser.get(), XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_RECOVER |
                                      XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_OLDSAX);
  // Encoding and input errors come without the parser: they go to the
  // reader too, on this thread, for the parse only.
  const xmlStructuredErrorFunc previousHandler = xmlStructuredError;
  void* const previousContext = xmlStructuredErrorContext;
  xmlSetStructuredErrorFunc(&reader, error);
  xmlParseDocument(parser.get());
  xmlSetStructuredErrorFunc(previousContext, previousHandler);
  if (reader.failed_ || !reader.result_) return refused();
  return std::move(*reader.result_);
}

void XMLPlistReader::startElement(void* context, const unsigned char* name,
                                  const unsigned char* prefix, const unsigned char*, int,
                                  const unsigned char**, int, int, const unsigned char**) {
  auto* reader = static_cast<XMLPlistReader*>(context);
  if (!reader->enter()) return;
  if (prefix != nullptr) return reader->fail();
  reader->open(reinterpret_cast<const char*>(name));
}

void XMLPlistReader::endElement(void* context, const unsigned char*, const unsigned char*,
                                const unsigned char*) {
  auto* reader = static_cast<XMLPlistReader*>(context);
  if (reader->enter()) reader->close();
}

void XMLPlistReader::characters(void* context, const unsigned char* text, int length) {
  auto* reader = static_cast<XMLPlistReader*>(context);
  if (!reader->enter() || reader->open_.empty()) return;
  if (reader->inScalar()) {
    reader->open_.back().text.append(reinterpret_cast<const char*>(text),
                                     static_cast<std::size_t>(length));
  } else if (!std::all_of(text, text + length, isBlank)) {
    reader->fail();
  }
}

void XMLPlistReader::markupInText(void* context, const unsigned char*, const unsigned char*) {
  auto* reader = static_cast<XMLPlistReader*>(context);
  if (!reader->enter() || reader->open_.empty()) return;
  const Element element = reader->open_.back().element;
  if (element == Element::Integer || element == Element::Real || element == Element::Date)
    reader->fail();
}

void XMLPlistReader::comment(void* context, const unsigned char*) {
  markupInText(context, nullptr, nullptr);
}

int XMLPlistReader::readPiece(void* context, char* buffer, int length) {
  auto* unread = static_cast<std::string_view*>(context);
  const std::size_t size = std::min(unread->size(), static_cast<std::size_t>(length));
  std::copy_n(unread->data(), size, buffer);
  unread->remove_prefix(size);
  return static_cast<int>(size);
}

// The parser reports a control character in text (a literal one or a
// character reference) as an error and drops it; it is put back into the
// open <string> or <key>. Any other error fails the read; warnings do not.
// The parser calls this on the reader's thread.
void XMLPlistReader::error(void* context, xmlError* error) {
  auto* reader = static_cast<XMLPlistReader*>(context);
  if (error == nullptr || error->level == XML_ERR_WARNING || reader->failed_) return;
  const std::string_view message = error->message != nullptr ? error->message : "";
  const bool reference = message.starts_with("xmlParseCharRef: invalid xmlChar value");
  const bool literal = message.starts_with("PCDATA invalid Char value");
  const bool controlInText = error->code == XML_ERR_INVALID_CHAR && (reference || literal) &&
                             error->int1 > 0 && error->int1 < 0x20;
  const bool inText = !reader->open_.empty() && (reader->open_.back().element == Element::String ||
                                                 reader->open_.back().element == Element::Key);
  // The parser is not stopped from here: it may be in the middle of
  // reading its input, which stopping frees. The callbacks stop it.
  if (!controlInText || !inText) {
    reader->failed_ = true;
    return;
  }
  reader->open_.back().text += static_cast<char>(error->int1);
  reader->tookControl_ = true;
}

// The parser now counts the document as ill-formed, and so would drop an
// entity reference that follows at once; it asks here first, so the mark
// is cleared and the entity read. Character references are read whatever
// came before, so one rule holds for them wherever they stand. Any entity
// but the five predefined ones is unknown, which fails the read.
xmlEntity* XMLPlistReader::entity(void* context, const unsigned char* name) {
  auto* reader = static_cast<XMLPlistReader*>(context);
  xmlEntity* predefined = xmlGetPredefinedEntity(name);
  if (predefined != nullptr && reader->enter()) return predefined;
  return nullptr;
}

bool XMLPlistReader::enter() {
  if (failed_) {
    fail();
    return false;
  }
  if (tookControl_) {
    tookControl_ = false;
    static_cast<xmlParserCtxt*>(parser_)->wellFormed = 1;
  }
  return true;
}

void XMLPlistReader::refuse(void* context, const unsigned char*) {
  auto* reader = static_cast<XMLPlistReader*>(context);
  if (reader->enter()) reader->fail();
}

void XMLPlistReader::refuseEntity(void* context, const unsigned char*, int, const unsigned char*,
                                  const unsigned char*, unsigned char*) {
  refuse(context, nullptr);
}

void XMLPlistReader::refuseUnparsedEntity(void* context, const unsigned char*, const unsigned char*,
                                          const unsigned char*, const unsigned char*) {
  refuse(context, nullptr);
}

void XMLPlistReader::open(std::string_view name) {
  static constexpr std::pair<std::string_view, Element> kElements[] = {
      {"plist", Element::Plist}, {"dict", Element::Dictionary}, {"array", Element::Array},
      {"key", Element::Key},     {"string", Element::String},   {"integer", Element::Integer},
      {"real", Element::Real},   {"date", Element::Date},       {"data", Element::Data},
      {"true", Element::True},   {"false", Element::False},
  };
  if (failed_) return;
  const auto* known = std::find_if(std::begin(kElements), std::end(kElements),
                                   [name](const auto& entry) { return entry.first == name; });
  if (known == std::end(kElements) || !mayHold(known->second)) return fail();
  Frame frame{known->second, Value(), {}, std::nullopt};
  if (frame.element == Element::Dictionary || frame.element == Element::Array) {
    if (containerDepth_ >= plist::kMaxDepth) return fail();
    ++containerDepth_;
    frame.value = frame.element == Element::Array ? Value(Array{}) : Value(Dictionary{});
  }
  open_.push_back(std::move(frame));
}

void XMLPlistReader::close() {
  if (failed_ || open_.empty()) return;
  Frame frame = std::move(open_.back());
  open_.pop_back();
  std::optional<Value> value;
  switch (frame.element) {
    case Element::Plist:
      if (!frame.value.isNull()) value = std::move(frame.value);
      break;
    case Element::Dictionary:
    case Element::Array:
      --containerDepth_;
      // No spare slots, as the binary reader builds containers.
      if (Array* array = frame.value.asArray()) array->shrink_to_fit();
      if (Dictionary* dictionary = frame.value.asDictionary()) dictionary->shrinkToFit();
      if (!frame.key) value = std::move(frame.value);
      break;
    case Element::Key:
    case Element::String:
      if (UnicodeText::isValidUTF8(frame.text)) value = Value(std::move(frame.text));
      break;
    case Element::Integer:
      value = XMLPlistScalars::integer(frame.text);
      break;
    case Element::Real:
      value = XMLPlistScalars::real(frame.text);
      break;
    case Element::Date:
      value = XMLPlistScalars::date(frame.text);
      break;
    case Element::Data:
      value = XMLPlistScalars::data(frame.text);
      break;
    case Element::True:
    case Element::False:
      if (std::all_of(frame.text.begin(), frame.text.end(),
                      [](char c) { return isBlank(static_cast<unsigned char>(c)); }))
        value = Value(frame.element == Element::True);
      break;
  }
  if (!value) return fail();
  deliver(frame.element, std::move(*value));
}

void XMLPlistReader::deliver(Element element, Value value) {
  // A key is charged with its dictionary, and <plist> hands on a value
  // charged already.
  const bool charged = element == Element::Key || element == Element::Plist;
  if (!charged && !budget_.charge(value)) return fail();
  if (open_.empty()) {
    result_ = std::move(value);
    return;
  }
  Frame& parent = open_.back();
  switch (parent.element) {
    case Element::Plist:
      parent.value = std::move(value);
      return;
    case Element::Array:
      parent.value.asArray()->push_back(std::move(value));
      return;
    case Element::Dictionary:
      if (element == Element::Key) {
        parent.key = *value.asString();
      } else {
        parent.value.asDictionary()->set(std::move(*parent.key), std::move(value));
        parent.key.reset();
      }
      return;
    default:
      return fail();
  }
}

bool XMLPlistReader::mayHold(Element element) const {
  const bool isValue = element != Element::Plist && element != Element::Key;
  if (open_.empty()) return element != Element::Key;
  const Frame& parent = open_.back();
  switch (parent.element) {
    case Element::Plist:
      return isValue && parent.value.isNull();
    case Element::Array:
      return isValue;
    case Element::Dictionary:
      return parent.key ? isValue : element == Element::Key;
    default:
      return false;
  }
}

bool XMLPlistReader::inScalar() const {
  return !open_.empty() && open_.back().element != Element::Plist &&
         open_.back().element != Element::Dictionary && open_.back().element != Element::Array;
}

void XMLPlistReader::fail() {
  failed_ = true;
  xmlStopParser(static_cast<xmlParserCtxt*>(parser_));
}

}  // namespace hv
