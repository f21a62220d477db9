// The signer and verifier against the real minisign tool, both ways.
#include <pelmo/minisign/base64.h>
#include <pelmo/minisign/sign.h>
#include <pelmo/minisign/verify.h>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "test_files.h"

namespace {

namespace fs = std::filesystem;
namespace ms = pelmo::minisign;
using pelmo::test::readBytes;
using pelmo::test::readText;
using pelmo::test::writeText;

// An absolute path, so PATH has no say in which tool runs; the fixture skips its tests when
// nothing is there.
constexpr const char* kMinisign = "/usr/bin/minisign";

// A status of -1 stands for a command that could not be started or did not exit normally.
struct Outcome {
  int status = -1;
  std::string output;
};

// Runs a shell command with no input, collecting standard output and error together.
Outcome run(const std::string& command) {
  Outcome outcome;
  // With /dev/null as input, a tool that asks a question meets end of file instead of waiting for
  // an answer.
  FILE* pipe = popen((command + " </dev/null 2>&1").c_str(), "r");
  if (pipe == nullptr) return outcome;
  char buffer[4096];
  // Reads until fread returns 0, so the child has finished its output before pclose closes the
  // pipe; closing earlier could end a child that is still writing.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) outcome.output.append(buffer, n);
  int status = pclose(pipe);
  // A child ended by a signal has no exit code, so 0 here means a normal exit with code 0.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// The verifier takes whole key and signature files as base64 strings, so the base64 lines inside
// them end up encoded twice.
std::string b64(const std::string& text) {
  return pelmo::base64::encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Gives each test its own directory with the payload written to disk and also held in memory, so
// that the tool and the library work on the same bytes.
class MinisignTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns before dir is set, and TearDown still runs, which is why it tests for an
    // empty dir before deleting.
    if (!fs::exists(kMinisign)) GTEST_SKIP() << "minisign is not installed";
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/pelmo-minisign-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    payload.resize(300 * 1024);
    // A fixed pattern that starts 7, 138, 13 (269 less 256) and repeats every 256 bytes.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 131 + 7);
    writeText(dir / "payload.bin", std::string(payload.begin(), payload.end()));
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }
  std::string path(const char* name) const { return (dir / name).string(); }

  fs::path dir;
  std::vector<std::uint8_t> payload;
};

TEST_F(MinisignTool, ToolSignaturesVerify) {
  // -W makes a key without a password: the tool has no input to read one from, and parseSecretKey
  // below refuses encrypted keys.
  auto made = run(std::string(kMinisign) + " -G -W -p " + path("k.pub") + " -s " + path("k.sec"));
  ASSERT_EQ(made.status, 0) << made.output;
  std::string key = b64(readText(dir / "k.pub"));

  const std::pair<const char*, const char*> modes[] = {{"", "prehashed"}, {" -l", "legacy"}};
  for (const auto& [flag, name] : modes) {
    SCOPED_TRACE(name);
    std::string sig = path(name) + std::string(".minisig");
    auto signedOut = run(std::string(kMinisign) + " -S" + flag + " -s " + path("k.sec") + " -m " +
                         path("payload.bin") + " -x " + sig + " -t 'release 1.2.3'");
    ASSERT_EQ(signedOut.status, 0) << signedOut.output;
    std::string signature = b64(readText(sig));
    auto result = ms::verify(key, signature, payload);
    EXPECT_TRUE(result.ok()) << result.error();
    auto parsed = ms::decodeSignature(signature);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->trustedComment, "release 1.2.3");
    // The empty flag starts with its terminating zero and so means Prehashed; " -l" starts with a
    // blank and means Legacy.
    EXPECT_EQ(parsed->algorithm, flag[0] ? ms::SignatureAlgorithm::Legacy : ms::SignatureAlgorithm::Prehashed);

    auto changed = payload;
    // Flips the top bit of the last byte, 0x84 to 0x04, so a verifier that stops short of the end
    // would wrongly accept it.
    changed.back() ^= 0x80;
    EXPECT_EQ(ms::verify(key, signature, changed).error(), ms::kVerificationFailed);
  }

  // The tool's secret key file reads as ours and signs what the tool then accepts.
  auto secret = ms::parseSecretKey(readText(dir / "k.sec"));
  ASSERT_TRUE(secret.ok()) << secret.error();
  // The whole files are compared, so the comment line must be worded just as the tool words it.
  EXPECT_EQ(ms::publicKeyFileText(secret->publicKey()), readText(dir / "k.pub"));
  auto text = ms::signatureFileText(*secret, payload, {ms::SignatureAlgorithm::Prehashed, "ours"});
  ASSERT_TRUE(text.ok());
  writeText(dir / "ours.minisig", *text);
  auto checked = run(std::string(kMinisign) + " -V -H -p " + path("k.pub") + " -m " +
                     path("payload.bin") + " -x " + path("ours.minisig"));
  EXPECT_EQ(checked.status, 0) << checked.output;
  // The exit status covers the signature; this also shows that the tool read back the comment
  // given above.
  EXPECT_NE(checked.output.find("Trusted comment: ours"), std::string::npos) << checked.output;
}

TEST_F(MinisignTool, OurSignaturesVerifyWithTheTool) {
  auto secret = ms::generateSecretKey();
  writeText(dir / "ours.pub", ms::publicKeyFileText(secret.publicKey()));
  writeText(dir / "ours.sec", ms::secretKeyFileText(secret));

  struct Mode {
    ms::SignatureAlgorithm algorithm;
    const char* name;
    const char* extraFlags;  // -H insists on a pre-hashed signature
  };
  for (const Mode& mode : {Mode{ms::SignatureAlgorithm::Prehashed, "prehashed", " -H"},
                           Mode{ms::SignatureAlgorithm::Legacy, "legacy", ""}}) {
    SCOPED_TRACE(mode.name);
    // The tab must reach the file unchanged, since the trusted comment is signed and is looked for
    // in the tool's output below.
    auto text = ms::signatureFileText(secret, payload, {mode.algorithm, "timestamp:1797602305\tfile:payload.bin"});
    ASSERT_TRUE(text.ok());
    std::string sig = path(mode.name) + std::string(".minisig");
    writeText(sig, *text);
    auto checked = run(std::string(kMinisign) + " -V" + mode.extraFlags + " -p " + path("ours.pub") +
                       " -m " + path("payload.bin") + " -x " + sig);
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_NE(checked.output.find("Signature and comment signature verified"), std::string::npos)
        << checked.output;
    EXPECT_NE(checked.output.find("Trusted comment: timestamp:1797602305\tfile:payload.bin"),
              std::string::npos)
        << checked.output;
  }

  // The tool also signs with the secret key file we wrote.
  auto signedOut = run(std::string(kMinisign) + " -S -s " + path("ours.sec") + " -m " +
                       path("payload.bin") + " -x " + path("tool.minisig") + " -t tool");
  // Stops here if signing failed, because readText would turn a missing signature file into an
  // empty string and the error below would mislead.
  ASSERT_EQ(signedOut.status, 0) << signedOut.output;
  auto result = ms::verify(b64(readText(dir / "ours.pub")), b64(readText(dir / "tool.minisig")), payload);
  EXPECT_TRUE(result.ok()) << result.error();
}

TEST_F(MinisignTool, ToolRefusesTamperedSignaturesToo) {
  auto secret = ms::generateSecretKey();
  writeText(dir / "ours.pub", ms::publicKeyFileText(secret.publicKey()));
  auto text = *ms::signatureFileText(secret, payload, {ms::SignatureAlgorithm::Prehashed, "good"});
  std::string tampered = text;
  // Both words have four letters, so the layout stays valid and the payload's own signature still
  // holds; only the signature over the trusted comment can expose the change.
  tampered.replace(tampered.find("good"), 4, "evil");
  writeText(dir / "tampered.minisig", tampered);
  auto checked = run(std::string(kMinisign) + " -V -p " + path("ours.pub") + " -m " +
                     path("payload.bin") + " -x " + path("tampered.minisig"));
  EXPECT_NE(checked.status, 0) << checked.output;
  EXPECT_EQ(ms::verify(b64(readText(dir / "ours.pub")), b64(tampered), payload).error(),
            ms::kVerificationFailed);
}

}  // namespace
