// pelmo_update_bench [MiB] [rounds]
//
// Serves one package from a separate server process on 127.0.0.1 and, alternating, runs
//   ours:     download with progress, minisign verification, installation over a bundle
//   pipeline: curl -o, minisign -V, tar -xzf, one after another
// each in a child process, and prints the median wall time and the peak resident memory of
// each, and their ratios.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <pelmo/archive/extract.h>
#include <pelmo/minisign/base64.h>
#include <pelmo/minisign/sign.h>
#include <pelmo/testhttp/server.h>
#include <pelmo/update/download.h>
#include <pelmo/update/installer.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Sample {
  double seconds;
  long peakKiB;  // largest resident set of the processes that did the work
};

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string b64(const std::string& text) {
  return pelmo::base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Runs `work` in a child and measures it; the child's own children count too.
template <typename Work>
Sample measure(int reportFd, Work work) {
  const auto start = Clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    int status = work();
    // The child's peak is the largest of itself and the processes it waited for.
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    long peak = std::max(self.ru_maxrss, children.ru_maxrss);
    const std::string text = std::to_string(peak);
    if (::write(reportFd, text.data(), text.size()) < 0) ::_exit(1);
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a measured run failed (status %d)\n", status);
    std::exit(1);
  }
  return {seconds, 0};
}

int runCommand(const std::string& command) { return std::system(command.c_str()) == 0 ? 0 : 1; }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mebibytes = argc > 1 ? std::stoul(argv[1]) : 100;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;

  char pattern[] = "/tmp/pelmo-update-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);

  // A bundle of mostly incompressible bytes, as a program's binaries roughly are.
  const fs::path source = dir / "source" / "Pelmo";
  fs::create_directories(source / "lib");
  {
    std::mt19937_64 random(42);
    std::ofstream big(source / "lib" / "data.bin", std::ios::binary);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::size_t written = 0; written < mebibytes << 20; written += block.size() * 8) {
      for (auto& word : block) word = random();
      big.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
    std::ofstream(source / "pelmo-desktop") << "#!/bin/sh\n";
    std::ofstream(source / std::string(pelmo::update::kBundleMarker));
  }
  const fs::path package = dir / "pelmo.tar.gz";
  if (auto packed = pelmo::archive::packBundle(source, package); !packed) {
    std::fprintf(stderr, "pack: %s\n", packed.error().c_str());
    return 1;
  }
  std::string packageBytes = readAll(package);
  const auto key = pelmo::minisign::generateSecretKey();
  const std::string pubText = pelmo::minisign::publicKeyFileText(key.publicKey());
  const auto sigText = pelmo::minisign::signatureFileText(
      key, std::span(reinterpret_cast<const std::uint8_t*>(packageBytes.data()), packageBytes.size()),
      {pelmo::minisign::SignatureAlgorithm::Prehashed, "bench", "bench"});
  std::ofstream(dir / "key.pub") << pubText;
  std::ofstream(dir / "pelmo.tar.gz.minisig") << *sigText;

  // The server lives in its own process so its copy of the package is not counted.
  int ready[2];
  if (::pipe(ready) != 0) return 1;
  pid_t server = ::fork();
  if (server == 0) {
    pelmo::testhttp::Server http;
    pelmo::testhttp::Response response;
    response.body = packageBytes;
    response.chunks = 1;
    http.route("/pelmo.tar.gz", response);
    const std::string url = http.baseUrl() + "/pelmo.tar.gz\n";
    if (::write(ready[1], url.data(), url.size()) < 0) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char urlBuffer[256] = {};
  ssize_t got = ::read(ready[0], urlBuffer, sizeof urlBuffer - 1);
  std::string packageUrl(urlBuffer, got > 0 ? static_cast<std::size_t>(got) - 1 : 0);
  // Measured children are forked from here: they must not inherit a copy of the package.
  const std::size_t packageSize = packageBytes.size();
  std::string().swap(packageBytes);

  pelmo::update::PendingUpdate update;
  update.packageUrl = packageUrl;
  update.signature = b64(*sigText);
  update.settings.pubkey = b64(pubText);

  std::vector<double> oursSeconds, pipelineSeconds;
  long oursPeak = 0, pipelinePeak = 0;
  for (int round = 0; round < rounds; ++round) {
    // Each measured child reports its peak through a pipe.
    for (int which = 0; which < 2; ++which) {
      int peakPipe[2];
      if (::pipe(peakPipe) != 0) return 1;
      const fs::path work = dir / ("work-" + std::to_string(round) + "-" + std::to_string(which));
      fs::create_directories(work / "Pelmo");
      std::ofstream(work / "Pelmo" / std::string(pelmo::update::kBundleMarker));
      Sample sample;
      if (which == 0) {
        sample = measure(peakPipe[1], [&] {
          auto bytes = pelmo::update::downloadAndVerify(update, {}, [](const pelmo::host::Json&) {});
          if (!bytes) {
            std::fprintf(stderr, "download: %s\n", bytes.error().c_str());
            return 1;
          }
          pelmo::update::InstallOptions options;
          options.target = &pelmo::config::kLinuxTarget;
          auto installed = pelmo::update::installBundle(*bytes, work / "Pelmo", options);
          if (!installed) std::fprintf(stderr, "install: %s\n", installed.error().c_str());
          return installed ? 0 : 1;
        });
      } else {
        sample = measure(peakPipe[1], [&] {
          const std::string w = work.string();
          return runCommand("curl -s -o " + w + "/pkg.tar.gz " + packageUrl) ||
                 runCommand("cp " + (dir / "pelmo.tar.gz.minisig").string() + " " + w + "/pkg.tar.gz.minisig") ||
                 runCommand("minisign -Vq -m " + w + "/pkg.tar.gz -p " + (dir / "key.pub").string()) ||
                 runCommand("tar -xzf " + w + "/pkg.tar.gz -C " + w + "/Pelmo");
        });
      }
      ::close(peakPipe[1]);
      char peakText[64] = {};
      if (::read(peakPipe[0], peakText, sizeof peakText - 1) < 0) peakText[0] = '\0';
      ::close(peakPipe[0]);
      sample.peakKiB = std::atol(peakText);
      fs::remove_all(work);
      if (which == 0) {
        oursSeconds.push_back(sample.seconds);
        oursPeak = std::max(oursPeak, sample.peakKiB);
      } else {
        pipelineSeconds.push_back(sample.seconds);
        pipelinePeak = std::max(pipelinePeak, sample.peakKiB);
      }
    }
  }
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  fs::remove_all(dir);

  const double packageMiB = static_cast<double>(packageSize) / (1 << 20);
  std::printf("package: %.1f MiB, %d rounds\n", packageMiB, rounds);
  std::printf("ours:     median %.3f s, peak %.1f MiB\n", median(oursSeconds), oursPeak / 1024.0);
  std::printf("pipeline: median %.3f s, peak %.1f MiB (largest single process)\n", median(pipelineSeconds),
              pipelinePeak / 1024.0);
  std::printf("wall time ratio ours/pipeline: %.3f (target <= 1.0)\n", median(oursSeconds) / median(pipelineSeconds));
  std::printf("peak memory: %.1f MiB, budget package + 64 MiB = %.1f MiB\n", oursPeak / 1024.0, packageMiB + 64);
  return 0;
}
