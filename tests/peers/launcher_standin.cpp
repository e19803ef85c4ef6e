// launcher_standin: the plug-in launcher for the end-to-end tests, copied to
// "PluginLauncher.app/Contents/MacOS/PluginLauncher".
//
// Appends one line to "<its own executable>.record": "checkupdate" when run
// with "-checkupdate", which then ends at once; otherwise "started <pid>",
// after which it waits until it is killed.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

int main(int argc, char* argv[]) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return 1;
  FILE* record = std::fopen((self.string() + ".record").c_str(), "a");
  if (record == nullptr) return 1;
  const bool checkUpdate = argc == 2 && std::strcmp(argv[1], "-checkupdate") == 0;
  if (checkUpdate) {
    std::fprintf(record, "checkupdate\n");
  } else {
    std::fprintf(record, "started %d\n", static_cast<int>(getpid()));
  }
  std::fclose(record);
  if (checkUpdate) return 0;
  for (;;) pause();
}
