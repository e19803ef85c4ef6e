#include "support/BundleFolder.h"

#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace hv::test {

BundleFolder::BundleFolder() {
  const char* temporary = std::getenv("TMPDIR");
  std::string pattern =
      std::string(temporary && *temporary ? temporary : "/tmp") + "/hvbundles.XXXXXX";
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

BundleFolder::~BundleFolder() {
  std::error_code error;
  if (!path_.empty()) std::filesystem::remove_all(path_, error);
}

std::string BundleFolder::writeFile(const std::string& relative, const std::string& contents,
                                    unsigned mode) {
  const std::filesystem::path file = std::filesystem::path(path_) / relative;
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
  ::chmod(file.c_str(), mode);
  return file.string();
}

std::string BundleFolder::makeBundle(const std::string& relative, const std::string& infoPlist) {
  const std::string bundle = path_ + "/" + relative;
  std::error_code error;
  std::filesystem::create_directories(bundle + "/Contents/MacOS", error);
  if (!infoPlist.empty()) writeFile(relative + "/Contents/Info.plist", infoPlist);
  return bundle;
}

std::string BundleFolder::copyExecutable(const std::string& bundle, const std::string& name,
                                         const std::string& source) {
  const std::string target = bundle + "/Contents/MacOS/" + name;
  std::error_code error;
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing,
                             error);
  ::chmod(target.c_str(), 0755);
  return target;
}

std::string BundleFolder::writeScript(const std::string& bundle, const std::string& name,
                                      const std::string& body) {
  const std::string target = bundle + "/Contents/MacOS/" + name;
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

std::string BundleFolder::binaryInfoPlist(const Dictionary& texts) {
  plist_t dictionary = plist_new_dict();
  for (const auto& [key, value] : texts)
    plist_dict_set_item(dictionary, key.c_str(), plist_new_string(value.asString()->c_str()));
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(dictionary, &bytes, &length);
  std::string data(bytes, length);
  plist_to_bin_free(bytes);
  plist_free(dictionary);
  return data;
}

}  // namespace hv::test
