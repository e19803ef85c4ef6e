// `hvhelper check-package` on the real installer packages against
// `openssl dgst -sha256` of the same file, both as whole processes: from
// the spawn to the end of the wait, and the CPU time the child used. The two
// run alternately, in turn first, so that load hits both alike; the helper
// runs with a session-bus address that leads nowhere, as the check needs no
// bus.
//
//   bench_helper_check_package [rounds] [packages folder]
//
// Prints, for each package, the median, the 10th and the 90th percentile of
// each, and the ratio of the medians (goal: at most 1.5).
#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char* const kPackages[] = {"scanline-2.3.pkg", "scanline-1.0.1.pkg", "scanline-1.0.pkg"};
const char* const kOrganisation = "Boat Launch, Inc.";
const char* const kTeam = "3M8T4B982V";

struct Sample {
  double wallMs = 0;
  double cpuMs = 0;
  int status = -1;
};

// Runs `arguments` (argv[0] the program, looked up in PATH) with standard
// output to /dev/null and `environment` as the whole environment.
Sample run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  Sample sample;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    struct rusage usage {};
    int status = 0;
    if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status))
      sample.status = WEXITSTATUS(status);
    sample.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  }
  sample.wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  return sample;
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5)];
}

// The DER certificate at `derPath` written as PEM to `pemPath`.
bool writePem(const std::string& derPath, const std::string& pemPath) {
  FILE* in = std::fopen(derPath.c_str(), "rb");
  if (in == nullptr) return false;
  X509* certificate = d2i_X509_fp(in, nullptr);
  std::fclose(in);
  FILE* out = std::fopen(pemPath.c_str(), "w");
  const bool written = certificate != nullptr && out != nullptr && PEM_write_X509(out, certificate);
  if (out != nullptr) std::fclose(out);
  X509_free(certificate);
  return written;
}

struct Figures {
  std::vector<double> wall, cpu;
  void add(const Sample& sample) {
    wall.push_back(sample.wallMs);
    cpu.push_back(sample.cpuMs);
  }
};

void print(const char* name, const Figures& figures) {
  std::printf(
      "  %-22s wall %6.2f ms (p10 %6.2f, p90 %6.2f)   cpu %6.2f ms (p10 %6.2f, p90 %6.2f)\n", name,
      percentile(figures.wall, 0.5), percentile(figures.wall, 0.1), percentile(figures.wall, 0.9),
      percentile(figures.cpu, 0.5), percentile(figures.cpu, 0.1), percentile(figures.cpu, 0.9));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  const std::string folder = argc > 2 ? argv[2] : HV_FIXTURES_DIR "/packages";
  const std::string helper = std::string(HV_BINARY_DIR) + "/hvhelper";
  const std::string anchors = "/tmp/hv-bench-anchors-" + std::to_string(::getpid()) + ".pem";
  if (rounds < 1 || !writePem(folder + "/AppleIncRootCertificate.cer", anchors)) {
    std::fprintf(stderr, "usage: %s [rounds] [packages folder holding %s and the packages]\n",
                 argv[0], "AppleIncRootCertificate.cer");
    return 2;
  }
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::string(*entry).rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0 &&
        std::string(*entry).rfind("HV_TRUST_ANCHORS=", 0) != 0)
      environment.push_back(*entry);
  environment.push_back("HV_TRUST_ANCHORS=" + anchors);
  environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/hv-bench-no-bus");

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("%d rounds, load average %.1f %.1f %.1f\n", rounds, load[0], load[1], load[2]);
  int failures = 0;
  for (const char* name : kPackages) {
    const std::string package = folder + "/" + name;
    const std::vector<std::string> check = {helper, "check-package", package, kOrganisation, kTeam};
    const std::vector<std::string> digest = {"openssl", "dgst", "-sha256", package};
    Figures helperFigures, opensslFigures;
    int answer = -1;
    for (int round = 0; round < rounds; ++round) {
      const bool helperFirst = round % 2 == 0;
      if (!helperFirst) opensslFigures.add(run(digest, environment));
      const Sample checked = run(check, environment);
      helperFigures.add(checked);
      if (helperFirst) opensslFigures.add(run(digest, environment));
      if (answer == -1) answer = checked.status;
      if (checked.status != answer || (checked.status != 0 && checked.status != 1)) ++failures;
    }
    std::printf("%s (answer %s)\n", name, answer == 0 ? "YES" : answer == 1 ? "NO" : "failed");
    print("hvhelper check-package", helperFigures);
    print("openssl dgst -sha256", opensslFigures);
    std::printf("  ratio of the medians: wall %.2f, cpu %.2f (goal <= 1.5)\n",
                percentile(helperFigures.wall, 0.5) / percentile(opensslFigures.wall, 0.5),
                percentile(helperFigures.cpu, 0.5) / percentile(opensslFigures.cpu, 0.5));
  }
  ::unlink(anchors.c_str());
  if (failures > 0) std::printf("%d runs of the helper failed or answered differently\n", failures);
  return failures > 0 ? 1 : 0;
}
