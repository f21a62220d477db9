// The open rule, the programs "open" starts on both targets, and the shell service starting
// stub programs from the search path.

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <pelmo/config/target.h>
#include <pelmo/shell/open_plan.h>
#include <pelmo/shell/open_policy.h>
#include <pelmo/shell/shell_service.h>
#include <pelmo/tasks/worker_pool.h>
#include <pelmo/testing/inert_app.h>

#include "test_files.h"

namespace pelmo::shell {
namespace {

using pelmo::testing::ScopedEnv;
using pelmo::testing::TempDir;

// Follows an "open" request through three layers. A policy's regular expression decides whether a
// text may be opened, planOpen turns an allowed text and an optional program name into a command
// line for Linux or macOS, and the shell service runs that command and answers the page. The first
// two layers are tested as plain functions on tables of cases. The service runs for real, but
// against stub scripts placed first on the search path, which record the arguments they get.
OpenPathPolicy defaultPolicy() { return OpenPathPolicy::defaultRule().value(); }

TEST(OpenRule, TheDefaultRuleMatchesFromTheStartOnly) {
  const auto policy = defaultPolicy();
  struct Case {
    const char* text;
    bool allowed;
  };
  const Case cases[] = {
      {"https://pelmo.app/ventas/42", true},
      {"https://ab", true},   // a word character after the prefix and one more character
      {"https://a", false},
      {"https://", false},
      {"http://pelmo.app", true},
      {"HTTPS://pelmo.app", false},  // case-sensitive
      {"mailto:ab", true},
      {"mailto:a", false},
      {"mailto:?subject=x", false},
      {"tel:+5491112345678", false},  // "+" is not a word character
      {"tel:5491112345678", true},
      {"file:///etc/passwd", false},
      {"ftp://pelmo.app/x", false},
      {"javascript:alert(1)//https://x", false},
      {"https://ñandú.example/", true},     // a non-Latin letter is a word character
      {"https://\u0301a", true},            // so is a combining mark
      {"https://_x", true},                 // and connector punctuation
      {"https://\u2014x", false},           // a dash is not
      {"https://a\nb", false},              // "." is anything but a line feed
      {"https://ab\n", true},               // the match may stop before the rest
      {"https://a\rb", true},               // Unix lines: a carriage return is any character
      {" https://pelmo.app", false},
  };
  for (const auto& c : cases) EXPECT_EQ(policy.allows(c.text), c.allowed) << c.text;
  // The refusal quotes the rule itself, so changing the default rule changes this message and the
  // copy of it in the service test below.
  EXPECT_EQ(policy.refusalText(),
            R"(Scoped command argument at position 0 was found, but failed regex validation ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
}

// Unlike the default rule, a custom one must cover the text from first to last character.
TEST(OpenRule, ACustomRuleMatchesTheWholeTextAlternationsIncluded) {
  auto policy = OpenPathPolicy::custom(R"(https://pelmo\.example/.*|mailto:.*)");
  ASSERT_TRUE(policy.ok()) << policy.error();
  // The group makes both anchors apply to each alternative. Without it, "^" would bind to the
  // first alternative alone and "$" to the last alone.
  EXPECT_EQ(policy->rule(), R"(^(?:https://pelmo\.example/.*|mailto:.*)$)");
  struct Case {
    const char* text;
    bool allowed;
  };
  const Case cases[] = {
      {"https://pelmo.example/a", true},
      {"mailto:x", true},
      {"javascript:alert(1)//mailto:x", false},  // "^a|b$" would have let this through
      {"https://pelmo.example/a\n", false},      // a final line feed does not satisfy "$"
      {"https://pelmo.example/a\nb", false},
      {"xhttps://pelmo.example/a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(policy->allows(c.text), c.allowed) << c.text;
}

// An absent setting and true both give the default rule, false refuses everything, a string
// becomes a custom rule, and another type such as a number is an error.
TEST(OpenRule, TheFourSettingForms) {
  // Named variables are needed because fromSetting takes a pointer, with nullptr standing for a
  // setting that is absent.
  host::Json yes = true, no = false, rule = "tel:\\d+", number = 3;
  EXPECT_EQ(OpenPathPolicy::fromSetting(nullptr)->rule(), kDefaultOpenRule);
  EXPECT_EQ(OpenPathPolicy::fromSetting(&yes)->rule(), kDefaultOpenRule);
  auto refused = OpenPathPolicy::fromSetting(&no);
  ASSERT_TRUE(refused.ok());
  EXPECT_TRUE(refused->refusesAll());
  EXPECT_FALSE(refused->allows("https://pelmo.app"));
  // "(?!)" is a negative lookahead on nothing, an expression that cannot match, and it fills the
  // rule's place in the message.
  EXPECT_EQ(refused->refusalText(), "Scoped command argument at position 0 was found, but failed regex validation (?!)");
  auto custom = OpenPathPolicy::fromSetting(&rule);
  ASSERT_TRUE(custom.ok());
  EXPECT_TRUE(custom->allows("tel:123"));
  // \d+ stops at the "a", and the wrapped rule then demands the end of the text.
  EXPECT_FALSE(custom->allows("tel:12a"));
  auto wrong = OpenPathPolicy::fromSetting(&number);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "open: invalid type: number, expected a boolean or a regular expression string");
}

// The error shows the rule after wrapping. In "^(?:a(b)$" the parenthesis added by the wrapper
// closes the inner group, which leaves the outer one open.
TEST(OpenRule, AnInvalidRuleNamesTheRuleAsCompiled) {
  auto policy = OpenPathPolicy::custom("a(b");
  ASSERT_FALSE(policy.ok());
  // rfind with position 0 can only match at the start, so this is a prefix test that leaves the
  // rest of the regex library's message free.
  EXPECT_EQ(policy.error().rfind("invalid regex ^(?:a(b)$: U_REGEX_MISMATCHED_PAREN", 0), 0u) << policy.error();
}

// Stub programs on PATH, as the lookup of the real launcher finds them.
std::string lookupIn(const std::vector<std::string>& present, const std::string& name) {
  for (const auto& program : present) {
    if (program == name) return "/stub/" + name;
  }
  // An empty path means not found. planOpen then tries the program's next name, or fails when
  // there is none left.
  return {};
}

// Every row is planned twice, once per target, from the same text and the same set of installed
// programs.
TEST(OpenPlan, BothTargetsColumns) {
  struct Case {
    const char* with;  // nullptr: none
    // What the lookup pretends is installed.
    std::vector<std::string> onPath;
    std::vector<std::string> linux;  // program then arguments; empty: the failure below
    bool linuxWaited;
    const char* linuxFailure;
    // Has no failure column beside it, since the macOS plan is expected to succeed in every row.
    std::vector<std::string> macos;
  };
  const std::string text = "https://pelmo.app/x";
  // Names match regardless of case and may have aliases, so "START" is looked up as xdg-open on
  // Linux and passed on as "start" on macOS. Where a program has several candidates their order
  // counts: "Google Chrome" picks google-chrome-stable although google-chrome is present too. gio
  // needs its "open" verb before the text. wslview is refused on Linux even when it is on the
  // path. With no program named, the system opener's full path is used without a lookup, hence the
  // empty list in the first row.
  const Case cases[] = {
      {nullptr, {}, {"/usr/bin/xdg-open", text}, false, nullptr, {"/usr/bin/open", text}},
      {"open", {"xdg-open"}, {"/stub/xdg-open", text}, true, nullptr, {"/usr/bin/open", text, "-a", "open"}},
      {"START", {"xdg-open"}, {"/stub/xdg-open", text}, true, nullptr, {"/usr/bin/open", text, "-a", "start"}},
      {"xdg-open", {"xdg-open"}, {"/stub/xdg-open", text}, true, nullptr, {"/usr/bin/open", text, "-a", "xdg-open"}},
      {"gio", {"gio"}, {"/stub/gio", "open", text}, true, nullptr, {"/usr/bin/open", text, "-a", "gio"}},
      {"gnome-open", {"gnome-open"}, {"/stub/gnome-open", text}, true, nullptr, {"/usr/bin/open", text, "-a", "gnome-open"}},
      {"kde-open", {}, {}, false, "Launcher kde-open not found on the search path", {"/usr/bin/open", text, "-a", "kde-open"}},
      {"Firefox", {"firefox-esr"}, {"/stub/firefox-esr", text}, false, nullptr, {"/usr/bin/open", text, "-a", "Firefox"}},
      {"firefox", {"firefox", "firefox-esr"}, {"/stub/firefox", text}, false, nullptr, {"/usr/bin/open", text, "-a", "Firefox"}},
      {"firefox", {}, {}, false, "Launcher firefox or firefox-esr not found on the search path", {"/usr/bin/open", text, "-a", "Firefox"}},
      {"chrome", {"google-chrome"}, {"/stub/google-chrome", text}, false, nullptr, {"/usr/bin/open", text, "-a", "Google Chrome"}},
      {"Google Chrome", {"google-chrome-stable", "google-chrome"}, {"/stub/google-chrome-stable", text}, false, nullptr,
       {"/usr/bin/open", text, "-a", "Google Chrome"}},
      {"chromium", {"chromium"}, {"/stub/chromium", text}, false, nullptr, {"/usr/bin/open", text, "-a", "Chromium"}},
      {"wslview", {"wslview"}, {}, false, "Launcher wslview is not available on Linux", {"/usr/bin/open", text, "-a", "wslview"}},
      {"SAFARI", {}, {}, false, "Launcher safari is not available on Linux", {"/usr/bin/open", text, "-a", "Safari"}},
  };
  for (const auto& c : cases) {
    const config::OpenWithProgram* program = nullptr;
    if (c.with) {
      // A null result would mean an unknown name. It has to be caught here, because planOpen takes
      // a null program to mean that none was asked for.
      program = findOpenWithProgram(c.with);
      ASSERT_NE(program, nullptr) << c.with;
    }
    // Passing the lookup in keeps the plan independent of what the test machine has installed.
    auto lookup = [&](const std::string& name) { return lookupIn(c.onPath, name); };
    const char* label = c.with ? c.with : "(none)";

    auto linux = planOpen(text, program, config::kLinuxTarget, lookup);
    if (c.linuxFailure) {
      ASSERT_FALSE(linux.ok()) << label;
      EXPECT_EQ(linux.error(), c.linuxFailure) << label;
    } else {
      ASSERT_TRUE(linux.ok()) << label << ": " << linux.error();
      // Program and arguments are joined into one vector, so a single comparison covers both
      // contents and order.
      std::vector<std::string> argv{linux->program};
      argv.insert(argv.end(), linux->arguments.begin(), linux->arguments.end());
      EXPECT_EQ(argv, c.linux) << label;
      // On Linux, waiting depends on the kind of program: openers such as gio are waited for,
      // browsers such as firefox are not.
      EXPECT_EQ(linux->waited, c.linuxWaited) << label;
    }

    // The lookup plays no part in these expectations: /usr/bin/open is the program even in rows
    // where nothing is on the path.
    auto macos = planOpen(text, program, config::kMacosTarget, lookup);
    ASSERT_TRUE(macos.ok()) << label;
    std::vector<std::string> argv{macos->program};
    argv.insert(argv.end(), macos->arguments.begin(), macos->arguments.end());
    EXPECT_EQ(argv, c.macos) << label;
    // On macOS it depends merely on whether a program was named, so firefox is waited for here but
    // not on Linux.
    EXPECT_EQ(macos->waited, c.with != nullptr) << label;
  }
  EXPECT_EQ(findOpenWithProgram("edge"), nullptr);
  EXPECT_EQ(findOpenWithProgram("googlechrome"), nullptr);
}

// An app whose spawn runs on a real pool.
class PoolApp final : public pelmo::testing::InertApp {
 public:
  // The tests block in call() until the answer arrives, so the work has to run on another thread.
  bool spawn(std::function<void()> work) override { return pool_.submit(std::move(work)); }

 private:
  tasks::WorkerPool pool_{2};
};

// A reply reduced to its success flag and JSON body, so that it can be handed from the answering
// thread to the test.
struct Answer {
  bool ok = false;
  host::Json value;
};

class ShellServiceRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each stub writes its arguments, one a line, to <name>.args, after running its body.
    for (const char* name : {"xdg-open", "gio", "firefox-esr", "chromium"}) stub(name, "");
    // Exits with 3 after recording its arguments, which supplies the non-zero status that
    // RefusalsAndFailures looks for.
    stub("gnome-open", "exit 3");
    target_ = config::kLinuxTarget;
    systemOpener_ = (bin_.path() / "xdg-open").string();
    target_.systemOpener = systemOpener_;
    ShellServiceOptions options;
    // The service receives a pointer, not a copy. target_ must therefore outlive service_, and
    // later changes to it can reach a service that is already initialised.
    options.target = &target_;
    service_ = std::make_unique<ShellService>(std::move(options));
    ASSERT_TRUE(service_->initialise(app_, nullptr).ok());
  }

  // The arguments go to a ".part" file that is then renamed, so a reader waiting for the final
  // name finds it complete. The body comes last, so a stub that exits with an error still leaves
  // its record. The record path is quoted for the shell before it goes into the script.
  void stub(const std::string& name, const std::string& body) {
    const std::string record = pelmo::testing::shellQuote(records_.file(name + ".args"));
    pelmo::testing::writeScript(bin_.path() / name, "printf '%s\\n' \"$@\" > " + record + ".part && /bin/mv " + record +
                                                       ".part " + record + "\n" + body);
  }

  // Waits because a detached program may still be running when the reply arrives. Nothing here
  // clears an earlier record, so a second call to the same stub within one test could be answered
  // with the first call's text.
  std::optional<std::string> recorded(const std::string& name) {
    return pelmo::testing::waitForFile(records_.path() / (name + ".args"));
  }

  // Sends one "open" request and blocks until it is answered, turning the asynchronous responder
  // into a return value. The promise is shared with the responder so that it stays alive for
  // whichever thread answers.
  Answer call(host::Json payload) {
    auto promise = std::make_shared<std::promise<Answer>>();
    host::Invocation invocation;
    invocation.identifier = "plugin:shell|open";
    invocation.command = "open";
    invocation.payload = std::move(payload);
    invocation.app = &app_;
    invocation.responder = host::Responder([promise](host::Reply reply) {
      // std::get requires the reply to carry JSON, and a second answer to the same request would
      // make set_value throw.
      promise->set_value({reply.ok, std::get<host::Json>(reply.body)});
    });
    auto future = promise->get_future();
    // The return value says that the service took the command, not that it succeeded; the outcome
    // arrives through the responder.
    EXPECT_TRUE(service_->handle(invocation));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
  }

  // The order of these members matters. path_ is built from bin_, so bin_ must come first.
  // Destruction runs backwards: service_ goes before app_ with its pool and before target_, and
  // the directories go last.
  TempDir bin_, records_;
  // The stub directory leads, so its xdg-open is found before an installed one. The system
  // directories stay on the path for the tools that scripts need.
  ScopedEnv path_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};
  config::TargetConstants target_;
  std::string systemOpener_;
  PoolApp app_;
  std::unique_ptr<ShellService> service_;
};

TEST_F(ShellServiceRun, OpensWithTheSystemOpenerOrANamedProgram) {
  // The space, semicolon and $(...) would be split or expanded by a shell. The record having this
  // text as a single line shows that it arrived as one untouched argument.
  const std::string text = "https://pelmo.app/a b;$(rm -rf /)";
  auto opened = call({{"path", text}});
  EXPECT_TRUE(opened.ok) << opened.value.dump();
  EXPECT_EQ(opened.value, nullptr);
  EXPECT_EQ(recorded("xdg-open"), text + "\n") << "one argument, never through a shell";

  // Openers are waited for, browsers detached; both get the text as their last argument.
  EXPECT_TRUE(call({{"path", "mailto:caja@pelmo.app"}, {"with", "GIO"}}).ok);
  // Two lines mean two arguments, the verb and then the text. "GIO" also shows that the service
  // matches names without regard to case.
  EXPECT_EQ(recorded("gio"), "open\nmailto:caja@pelmo.app\n");
  EXPECT_TRUE(call({{"path", "https://pelmo.app/f"}, {"with", "firefox"}}).ok);
  // "firefox" arrives at the firefox-esr stub, the second name tried, since bin_ contains no
  // firefox.
  EXPECT_EQ(recorded("firefox-esr"), "https://pelmo.app/f\n");
  // The unknown member "extra" does not make the request fail.
  EXPECT_TRUE(call({{"path", "https://pelmo.app/c"}, {"with", "chromium"}, {"extra", 1}}).ok);
  EXPECT_EQ(recorded("chromium"), "https://pelmo.app/c\n");
  // A null "with" counts as no program, so the system opener runs. Its record is not compared,
  // because xdg-open already left one in this test.
  EXPECT_TRUE(call({{"path", "https://pelmo.app/n"}, {"with", nullptr}}).ok);
}

TEST_F(ShellServiceRun, RefusalsAndFailures) {
  struct Case {
    host::Json payload;
    std::string error;
  };
  const std::string regex = R"(Scoped command argument at position 0 was found, but failed regex validation ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
  // Shows where in the sequence a request can fail. A path the rule refuses is rejected even with
  // a known program, as with "mailto:?x" and firefox. An unknown program or a bad path member is
  // an argument error, while trouble with finding or running a launcher is an IO error. The exit
  // status 3 can be reported because gnome-open is an opener and is waited for.
  const Case cases[] = {
      {{{"path", "file:///etc/passwd"}}, regex},
      {{{"path", "mailto:?x"}, {"with", "firefox"}}, regex},
      {{{"path", "https://pelmo.app"}, {"with", "edge"}}, "invalid args `with` for command `open`: unknown program edge"},
      {{{"with", "firefox"}}, "invalid args `path` for command `open`: command open missing required key path"},
      {{{"path", 3}}, "invalid args `path` for command `open`: type must be string, but is number"},
      {{{"path", "https://pelmo.app"}, {"with", "gnome-open"}}, "Scoped shell IO error: Launcher gnome-open exited with status 3"},
      {{{"path", "https://pelmo.app"}, {"with", "kde-open"}},
       "Scoped shell IO error: Launcher kde-open not found on the search path"},
      {{{"path", "https://pelmo.app"}, {"with", "safari"}}, "Scoped shell IO error: Launcher safari is not available on Linux"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.payload);
    EXPECT_FALSE(answer.ok) << c.payload.dump();
    EXPECT_EQ(answer.value, c.error) << c.payload.dump();
  }
}

// Changes the target after SetUp has already initialised the service, and so relies on the service
// reading the opener through its pointer at call time.
TEST_F(ShellServiceRun, ASystemOpenerThatCannotStartIsAnIoError) {
  systemOpener_ = (bin_.path() / "missing-opener").string();
  // Set again along with the string, so that the target does not go on naming the previous opener.
  target_.systemOpener = systemOpener_;
  auto answer = call({{"path", "https://pelmo.app"}});
  EXPECT_FALSE(answer.ok);
  // Error 2 is ENOENT, the result of starting a file that does not exist.
  EXPECT_EQ(answer.value, "Scoped shell IO error: No such file or directory (os error 2)");
}

// Uses the inert app rather than the pool, because these answers need no work on another thread.
TEST(ShellService, ProgramCommandsAreRefusedAndTheScriptIsItsOwn) {
  ShellService service;
  pelmo::testing::InertApp app;
  ASSERT_TRUE(service.initialise(app, nullptr).ok());
  for (const char* name : {"execute", "spawn", "stdin_write", "kill"}) {
    // Filled through a reference and read right after handle(), so the refusal has to be delivered
    // before handle() returns.
    std::optional<host::Reply> reply;
    host::Invocation invocation;
    invocation.command = name;
    invocation.app = &app;
    invocation.responder = host::Responder([&](host::Reply r) { reply = std::move(r); });
    // A refused command still counts as handled: the service claims it and answers with a failure.
    EXPECT_TRUE(service.handle(invocation));
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok) << name;
  }
  // Fatal on a wrong count, so the index on the next line is valid.
  ASSERT_EQ(service.pageScripts().size(), 1u);
  EXPECT_NE(service.pageScripts()[0].find("plugin:shell|open"), std::string::npos);
  host::Json section = {{"open", "a(b"}};
  // Initialising again with a broken rule returns an error instead of falling back to the default
  // rule, and the "plugins.shell: " prefix says which part of the configuration is at fault.
  auto refused = service.initialise(app, &section);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("plugins.shell: invalid regex ^(?:a(b)$", 0), 0u) << refused.error();
}

}  // namespace
}  // namespace pelmo::shell
