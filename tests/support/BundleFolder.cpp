/*
 * Builds test fixtures inside a ScratchFolder: files at relative paths, bundle folders with
 * Contents/MacOS, executables and shell scripts placed in them, and Info.plist texts in XML or
 * binary form. writeFile and makeBundle take paths relative to path(), while copyExecutable and
 * writeScript take the bundle path makeBundle answers, so a bundle is made before anything goes
 * into its MacOS folder. Errors from making folders, copying or chmod are not returned; each
 * helper answers the path it aimed at.
 */
#include "support/BundleFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/UnicodeText.h"

namespace hv::test {

std::string BundleFolder::writeFile(const std::string& relative, const std::string& contents,
                                    unsigned mode) {
  const std::filesystem::path file = std::filesystem::path(path()) / relative;
  std::error_code error;
  // The error_code form keeps an existing or uncreatable folder from throwing; a failure shows
  // only as the write below not happening.
  std::filesystem::create_directories(file.parent_path(), error);
  // The chmod after writing gives the file exactly `mode`, whether it was just created under the
  // umask or already existed with other bits.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
  ::chmod(file.c_str(), mode);
  return file.string();
}

std::string BundleFolder::makeBundle(const std::string& relative, const std::string& infoPlist) {
  const std::string bundle = path() + "/" + relative;
  std::error_code error;
  std::filesystem::create_directories(bundle + "/Contents/MacOS", error);
  if (!infoPlist.empty()) writeFile(relative + "/Contents/Info.plist", infoPlist);
  return bundle;
}

std::string BundleFolder::copyExecutable(const std::string& bundle, const std::string& name,
                                         const std::string& source) {
  const std::string target = bundle + "/Contents/MacOS/" + name;
  std::error_code error;
  // overwrite_existing lets a test replace an executable, and the 0755 that follows makes the copy
  // runnable whatever the source's mode.
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing,
                             error);
  ::chmod(target.c_str(), 0755);
  return target;
}

std::string BundleFolder::writeScript(const std::string& bundle, const std::string& name,
                                      const std::string& body) {
  const std::string target = bundle + "/Contents/MacOS/" + name;
  // No folders are made here, so makeBundle must already have created Contents/MacOS.
  std::ofstream(target, std::ios::trunc) << "#!/bin/sh\n" << body << "\n";
  ::chmod(target.c_str(), 0755);
  return target;
}

std::string BundleFolder::infoPlist(
    std::initializer_list<std::pair<std::string, std::string>> entries) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : entries)
    text += "  <key>" + key + "</key>\n  <string>" + value + "</string>\n";
  return text + "</dict>\n</plist>\n";
}

namespace {

// The marker byte of a binary object of `kind` (high nibble) holding
// `count` elements, and the count as an integer object when it is too big
// for the nibble.
void appendObjectHeader(std::string& out, unsigned kind, std::size_t count) {
  // Counts 0 to 14 fit the low nibble, so five ASCII characters get the single marker 0x55; from
  // 15 on, the nibble is 15 and the count follows, e.g. 20 becomes 0x5F, 0x11, 0x00, 0x14.
  if (count < 15) {
    out += static_cast<char>(kind << 4 | count);
    return;
  }
  out += static_cast<char>(kind << 4 | 15);
  out += '\x11';  // a two-byte integer
  out += static_cast<char>(count >> 8);
  out += static_cast<char>(count & 0xFF);
}

// A text object: ASCII as bytes, anything else as UTF-16 big-endian.
std::string textObject(const std::string& text) {
  std::string out;
  // Any byte with the high bit set means non-ASCII UTF-8 and sends the whole text down the UTF-16
  // path.
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    appendObjectHeader(out, 0x5, text.size());
    return out + text;
  }
  std::string units;
  for (std::size_t i = 0; i < text.size();) {
    const UnicodeText::Character character = UnicodeText::decode(text, i);
    i += character.length;
    char32_t codePoint = character.codePoint;
    // Beyond the basic plane a code point becomes a surrogate pair: U+1F600 minus 0x10000 is
    // 0xF600, giving bytes 0xD8 0x3D for the high unit and 0xDE00 for the low one.
    if (codePoint > 0xFFFF) {
      codePoint -= 0x10000;
      units += static_cast<char>(0xD8 | codePoint >> 18);
      units += static_cast<char>(codePoint >> 10 & 0xFF);
      codePoint = 0xDC00 | (codePoint & 0x3FF);
    }
    units += static_cast<char>(codePoint >> 8);
    units += static_cast<char>(codePoint & 0xFF);
  }
  // The count is in UTF-16 units, so a surrogate pair counts as two.
  appendObjectHeader(out, 0x6, units.size() / 2);
  return out + units;
}

void appendBigEndian(std::string& out, std::uint64_t value, unsigned width) {
  for (unsigned i = width; i-- > 0;) out += static_cast<char>(value >> (8 * i));
}

}  // namespace

std::string BundleFolder::binaryInfoPlist(const Dictionary& texts) {
  // Objects: the dictionary, then its keys, then its values; two-byte
  // references and four-byte offsets.
  std::vector<std::string> objects(1);
  appendObjectHeader(objects[0], 0xD, texts.size());
  // Key i (from 1) is object i and its value object texts.size()+i, because the two loops below
  // walk texts in the same order; one entry gives references 1 and 2.
  for (std::size_t i = 0; i < 2 * texts.size(); ++i) appendBigEndian(objects[0], i + 1, 2);
  for (const auto& entry : texts) objects.push_back(textObject(entry.first));
  for (const auto& entry : texts) objects.push_back(textObject(*entry.second.asString()));
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const std::string& object : objects) {
    // Offsets count from the file's start, so the first object, right after the eight-byte
    // "bplist00", is at 8.
    offsets.push_back(out.size());
    out += object;
  }
  const std::uint64_t tableOffset = out.size();
  for (const std::uint64_t offset : offsets) appendBigEndian(out, offset, 4);
  // The trailer: six zero bytes, the offset width 4 and reference width 2 used above, then the
  // object count, the top object 0 (the dictionary) and where the offset table starts.
  out.append(6, '\0');
  out += '\x04';
  out += '\x02';
  appendBigEndian(out, objects.size(), 8);
  appendBigEndian(out, 0, 8);
  appendBigEndian(out, tableOffset, 8);
  return out;
}

}  // namespace hv::test
