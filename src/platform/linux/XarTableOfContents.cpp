/*
 * Parses a xar table of contents with libxml2 into its checksum's style and heap range and, when
 * present, its first signature. readDocument turns the text into a tree and refuses any document
 * type declaration. parse then walks to the root <xar>, its first <toc>, that toc's first
 * <checksum> and first <signature>, and the helpers read the offset and size children as strict
 * decimals. Any required piece that is missing or malformed makes the whole answer nullopt.
 */
#include "platform/linux/XarTableOfContents.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

namespace hv {

namespace {

struct DocumentDeleter {
  void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
struct ContextDeleter {
  void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};
using Document = std::unique_ptr<xmlDoc, DocumentDeleter>;

// Only element nodes match, so text and comment siblings between elements are skipped.
bool isNamed(const xmlNode* node, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

const xmlNode* firstChildNamed(const xmlNode* parent, const char* name) {
  if (parent == nullptr) return nullptr;
  for (const xmlNode* child = parent->children; child != nullptr; child = child->next)
    if (isNamed(child, name)) return child;
  return nullptr;
}

// xmlNodeGetContent returns a copy that must be released with xmlFree; a null result reads as
// empty text, which decimal() then refuses.
std::string textOf(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  if (content == nullptr) return {};
  std::string text(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return text;
}

std::optional<std::string> attribute(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A decimal number between optional blanks; nullopt for anything else or a
// value beyond 64 bits.
std::optional<std::uint64_t> decimal(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  if (begin == end) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
    // Checks before multiplying that value * 10 + digit fits in 64 bits: with value
    // 1844674407370955161, digit 5 passes because the limit (max - 5) / 10 is 1844674407370955161,
    // while digit 6 fails because its limit is 1844674407370955160.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<XarTableOfContents::HeapRange> heapRange(const xmlNode* element) {
  const xmlNode* offset = firstChildNamed(element, "offset");
  const xmlNode* size = firstChildNamed(element, "size");
  if (offset == nullptr || size == nullptr) return std::nullopt;
  const auto offsetValue = decimal(textOf(offset));
  const auto sizeValue = decimal(textOf(size));
  if (!offsetValue || !sizeValue) return std::nullopt;
  return XarTableOfContents::HeapRange{*offsetValue, *sizeValue};
}

std::vector<std::string> certificateTexts(const xmlNode* signature) {
  std::vector<std::string> texts;
  // firstChildNamed answers nullptr for a null parent, so a missing KeyInfo gives the same empty
  // list as a missing X509Data.
  const xmlNode* data = firstChildNamed(firstChildNamed(signature, "KeyInfo"), "X509Data");
  if (data == nullptr) return texts;
  for (const xmlNode* child = data->children; child != nullptr; child = child->next)
    if (isNamed(child, "X509Certificate")) texts.push_back(textOf(child));
  return texts;
}

std::optional<XarTableOfContents::Signature> signatureOf(const xmlNode* element) {
  const auto value = heapRange(element);
  if (!value) return std::nullopt;
  XarTableOfContents::Signature signature;
  // A missing style becomes an empty string rather than refusing the signature.
  signature.style = attribute(element, "style").value_or("");
  signature.value = *value;
  signature.certificates = certificateTexts(element);
  return signature;
}

Document readDocument(const std::string& xml) {
  // xmlInitParser runs once per process, before any parser context is made.
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  // xmlCtxtReadMemory takes the size as an int, so longer text is refused rather than cut short.
  if (xml.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
  std::unique_ptr<xmlParserCtxt, ContextDeleter> context(xmlNewParserCtxt());
  if (!context) return nullptr;
  // NONET keeps the parser off the network; NOERROR and NOWARNING silence libxml2's reports, so a
  // failure shows only as a null document.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  Document document(xmlCtxtReadMemory(context.get(), xml.data(), static_cast<int>(xml.size()),
                                      nullptr, nullptr, options));
  // A document with an internal or external subset is dropped whole, so no entity it declares can
  // reach the text read from the tree.
  if (document && (document->intSubset != nullptr || document->extSubset != nullptr))
    return nullptr;
  return document;
}

}  // namespace

std::optional<XarTableOfContents> XarTableOfContents::parse(const std::string& xml) {
  const Document document = readDocument(xml);
  if (!document) return std::nullopt;
  const xmlNode* root = xmlDocGetRootElement(document.get());
  if (!isNamed(root, "xar")) return std::nullopt;
  const xmlNode* toc = firstChildNamed(root, "toc");
  const xmlNode* checksum = firstChildNamed(toc, "checksum");
  if (checksum == nullptr) return std::nullopt;

  XarTableOfContents contents;
  const auto style = attribute(checksum, "style");
  const auto range = heapRange(checksum);
  if (!style || !range) return std::nullopt;
  contents.checksumStyle = *style;
  contents.checksum = *range;
  // A signature element is optional, but one that is present yet malformed refuses the whole table
  // of contents rather than reading as unsigned.
  if (const xmlNode* signature = firstChildNamed(toc, "signature")) {
    contents.signature = signatureOf(signature);
    if (!contents.signature) return std::nullopt;
  }
  return contents;
}

}  // namespace hv
