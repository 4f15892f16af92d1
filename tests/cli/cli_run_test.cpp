// End-to-end runs of the built velmo-cli: exit status, standard output and standard error.
// Nothing here reaches a credential store (those runs live in cli_keyring_run_test.cpp).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_process.h"
#include "test_names.h"
#include "test_support.h"

namespace velmo {
namespace {

using test::RunResult;

// Base fixture for the runs in this file. The suites below add a parameter type to it and share
// `run`, `ibkr_config` and `home`. GoogleTest builds a new fixture for each test, so a file that
// one test writes into its home is not there for the next.
class CliRun : public ::testing::Test {
 protected:
  // Starts velmo-cli with HOME set to the temporary folder, so the default config path leads to a
  // file only if the test wrote one there. With `with_home` false no HOME entry is passed at all,
  // which differs from the empty HOME that EmptyHomeIsNoHome passes by calling `run_process`
  // itself.
  RunResult run(const std::vector<std::string>& args, bool with_home = true) {
    std::vector<std::string> env;
    if (with_home) env.push_back("HOME=" + home.path().string());
    return test::run_process(VELMO_CLI_PATH, args, env);
  }

  /// A config the Interactive Brokers back end would use: no credentials involved.
  std::string ibkr_config() {
    // The runs that use this file expect the connection to fail, so nothing may listen on port 1
    // of the loopback address. `base_url` is the text of the "Connecting to" line, while
    // `gateway_address` shows up in the "[ibkr] connecting to" line. The file sets no client_id.
    auto path = home / "ibkr.toml";
    test::write_file(path,
                     "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"http://127.0.0.1:1\"\n"
                     "gateway_address = \"127.0.0.1:1\"\n");
    return path.string();
  }

  test::TempDir home;
};

// A flat list of pairs, a subcommand name and then its help text, in the order the help must print
// them. A new subcommand goes in at its printed position, or the ordered search below fails.
const char* const kSubcommandHelp[] = {
    "status",        "Connect and show account status",
    "positions",     "Connect and show open positions",
    "orders",        "Connect and show pending orders",
    "accounts",      "Show accounts",
    "probe-history", "Probe trade journal and trade history endpoints (dumps raw JSON)",
};

TEST_F(CliRun, NoArgumentsPrintsHelpOnStandardErrorAndFails) {
  RunResult r = run({});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Velmont Trader CLI"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("velmo-cli"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("-c,--config CONFIG"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Path to config file"), std::string::npos) << r.err;
  std::size_t last = 0;
  // Each search starts where the previous text was found, so a text that occurs only earlier in
  // the help gives npos, just like a missing one.
  for (const char* text : kSubcommandHelp) {
    std::size_t at = r.err.find(text, last);
    // This has to be an ASSERT: npos stored in `last` would make the searches that follow fail too
    // and hide which text was the first one missing.
    ASSERT_NE(at, std::string::npos) << text << " missing or out of order in\n" << r.err;
    last = at;
  }
}

// Test names show the arguments ("-c some.toml") instead of the bytes of the case.
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  // The space goes in only once `out` holds something: {"-c", "some.toml"} gives "-c some.toml"
  // with no leading space, and an empty list gives "".
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

struct InfoCase {
  // Used as the last part of the test name, so it must be unique within the suite and hold only
  // letters, digits and underscores. The same goes for `name` in the other case structs.
  const char* name;
  std::vector<std::string> args;
  std::string out_contains;
  // GoogleTest finds this friend by argument-dependent lookup when it prints the parameter, so it
  // must stay tied to the type.
  friend void PrintTo(const InfoCase& c, std::ostream* os) { *os << joined(c.args); }
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test beside the one CliRun already has.
class CliInfo : public CliRun, public ::testing::WithParamInterface<InfoCase> {};

// No configuration file exists in these runs, so success also shows that help and version need
// none.
TEST_P(CliInfo, PrintsOnStandardOutputAndSucceeds) {
  RunResult r = run(GetParam().args);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(GetParam().out_contains), std::string::npos) << r.out;
}

// The version rows hold the version text literally, with the newline right after it, and have to
// change together with the program's version.
INSTANTIATE_TEST_SUITE_P(
    Flags, CliInfo,
    ::testing::Values(InfoCase{"ShortHelp", {"-h"}, "Connect and show pending orders"},
                      InfoCase{"LongHelp", {"--help"}, "Velmont Trader CLI"},
                      InfoCase{"ShortVersion", {"-V"}, "0.9.119 (a5539283)\n"},
                      InfoCase{"LongVersion", {"--version"}, "0.9.119 (a5539283)\n"},
                      InfoCase{"SubcommandHelp", {"orders", "--help"}, "orders"}),
    [](const auto& info) { return std::string(info.param.name); });

// A command line that must be refused while it is parsed. An empty `err_contains` is found at
// position 0 of whatever was printed, so the TwoSubcommands row checks the status, the empty
// output and the missing "Connecting" but no wording.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  std::string err_contains;
  friend void PrintTo(const UsageCase& c, std::ostream* os) { *os << joined(c.args); }
};

class CliUsage : public CliRun, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CliUsage, IsAUsageError) {
  RunResult r = run(GetParam().args);
  // Status 2 marks a usage error and 1 a run that failed later. NoSubcommand depends on the
  // difference: it names a config file, yet must end with 2 because the command line is judged
  // before the file is loaded.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(GetParam().err_contains), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Connecting"), std::string::npos) << r.err;
}

// ClientIdOutOfRange passes 2147483648, which is 2^31 and one more than a signed 32-bit integer
// can hold. The option stands before the subcommand in some rows and after it in others, since
// both places must give the same error.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CliUsage,
    ::testing::Values(
        UsageCase{"NoSubcommand", {"-c", "some.toml"}, "subcommand is required"},
        UsageCase{"UnknownSubcommand", {"frobnicate"}, "frobnicate"},
        UsageCase{"UnknownOption", {"--bogus", "status"}, "--bogus"},
        UsageCase{"TwoSubcommands", {"status", "accounts"}, ""},
        UsageCase{"ExtraArgument", {"status", "extra"}, "extra"},
        UsageCase{"ConfigWithoutPath", {"-c"}, "--config"},
        UsageCase{"ConfigAfterSubcommandWithoutPath", {"status", "-c"}, "--config"},
        UsageCase{"OutputNotWide", {"-o", "tall", "orders"}, "tall"},
        UsageCase{"OutputAfterSubcommandNotWide", {"positions", "-o", "json"}, "json"},
        UsageCase{"OutputWithoutFormat", {"orders", "--output"}, "--output"},
        UsageCase{"ClientIdNotANumber", {"status", "--client-id", "x"}, "--client-id"},
        UsageCase{"ClientIdOutOfRange", {"--client-id", "2147483648", "status"}, "--client-id"},
        UsageCase{"AccountWithoutId", {"accounts", "--account"}, "--account"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliRun, MissingConfigFileIsAConfigError) {
  // The file is never created; only its path is needed, and the message must repeat it twice.
  const std::string path = (home / "absent.toml").string();
  // The option reads the same before and after the subcommand.
  for (const auto& args : {std::vector<std::string>{"-c", path, "status"},
                           std::vector<std::string>{"status", "-c", path},
                           std::vector<std::string>{"watch", "orders", "--config", path}}) {
    SCOPED_TRACE(joined(args));
    RunResult r = run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // Compares the whole of standard error, so an extra warning or a "Connecting" line would fail
    // the test as well.
    EXPECT_EQ(r.err, "Error loading config: config error: Config file not found: " + path +
                         ". Copy config.example.toml to " + path + "\n");
  }
}

// Every subcommand's help lists the options that may follow it.
TEST_F(CliRun, SubcommandHelpListsTheGlobalOptions) {
  // "watch" is checked here although kSubcommandHelp does not list it.
  for (const char* sub : {"status", "positions", "orders", "accounts", "probe-history", "watch"}) {
    SCOPED_TRACE(sub);
    RunResult r = run({sub, "--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    for (const char* option : {"-c,--config CONFIG", "Path to config file", "--json",
                               "--account ID", "--client-id N", "-o,--output FORMAT"}) {
      EXPECT_NE(r.out.find(option), std::string::npos) << option << " missing in\n" << r.out;
    }
  }
}

// --client-id takes the place of the file's [broker] client_id for the run, before or after
// the subcommand; the file's value otherwise.
TEST_F(CliRun, ClientIdOptionOverridesTheFile) {
  const std::string config = ibkr_config();
  struct Case {
    std::vector<std::string> args;
    const char* client_id;
  };
  // "-3" checks that a value with a leading dash is read as the number and not as another option.
  // The last case passes no option and the file from `ibkr_config` has no client_id, so 2001 is
  // the value the program uses when neither gives one.
  for (const Case& c : {Case{{"-c", config, "--client-id", "7", "status"}, "7"},
                        Case{{"-c", config, "orders", "--client-id", "-3"}, "-3"},
                        Case{{"-c", config, "positions"}, "2001"}}) {
    SCOPED_TRACE(joined(c.args));
    RunResult r = run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    // The newline after the id makes the match exact: without it, "client_id=7" would also be
    // found in "client_id=70".
    EXPECT_NE(r.err.find(std::string("[ibkr] connecting to 127.0.0.1:1 with client_id=") +
                         c.client_id + "\n"),
              std::string::npos)
        << r.err;
  }
}

TEST_F(CliRun, WithoutHomeTheDefaultPathIsUnknown) {
  RunResult r = run({"accounts"}, /*with_home=*/false);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error loading config: config error: Cannot determine home directory\n");
}

TEST_F(CliRun, EmptyHomeIsNoHome) {
  // With HOME="" the default path would be .config/velmo/config.toml under the current folder.
  RunResult r = test::run_process(VELMO_CLI_PATH, {"accounts"}, {"HOME="});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error loading config: config error: Cannot determine home directory\n");
}

TEST_F(CliRun, BadConfigIsAParseErrorBeforeAnyConnection) {
  auto path = home / "bad.toml";
  // The value differs from the accepted "ibkr" only in case, so this also pins that broker_type is
  // matched case-sensitively.
  test::write_file(path, "[broker]\nbroker_type = \"IBKR\"\nbase_url = \"u\"\n");
  RunResult r = run({"--config", path.string(), "status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // Only the start is fixed, up to the path and colon. The parser's own wording after it may
  // change as long as it still names the rejected value.
  EXPECT_TRUE(r.err.starts_with("Error loading config: config error: Failed to parse " +
                                path.string() + ": "))
      << r.err;
  EXPECT_NE(r.err.find("IBKR"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Connecting"), std::string::npos) << r.err;
}

// Hostile or mistyped configurations end the run before any connection, as every config error
// does: exit status 1, one "Error loading config: " line, nothing on standard output.
/// ".a" `parts` times.
std::string dotted_key(int parts) {
  std::string out;
  // `dotted_key(2)` gives ".a.a". The table header below puts "a" in front of 1000 parts, which
  // makes a key of 1001 parts, far past the limit of 64.
  for (int i = 0; i < parts; ++i) out += ".a";
  return out;
}

struct ConfigFaultCase {
  const char* name;
  std::string text;
  /// Follows "Error loading config: config error: " and the file's path.
  std::string error;
};

const ConfigFaultCase kConfigFaults[] = {
    {"NestedArrays", "x = " + std::string(200000, '[') + "\n",
     ": tables and arrays nest more than 64 levels deep at line 1"},
    {"NestedTableHeader",
     "[broker]\nbase_url = \"https://dx.example\"\n[a" + dotted_key(1000) + "]\n",
     ": tables and arrays nest more than 64 levels deep at line 3"},
    {"AboveOneMiB", "[broker]\nbase_url = \"https://dx.example\"\n#" + std::string(1 << 20, 'x'),
     ": File too large (more than 1 MiB)"},
    {"BaseUrlWithoutScheme", "[broker]\nbase_url = \"dx.example\"\n",
     ": invalid value \"dx.example\" for key `broker.base_url`: it has no scheme; write the "
     "whole address, like https://dx.example at line 2, column 12"},
};

class CliConfigFaults : public CliRun, public ::testing::WithParamInterface<ConfigFaultCase> {};

TEST_P(CliConfigFaults, EndTheRunBeforeConnecting) {
  auto path = home / "config.toml";
  test::write_file(path, GetParam().text);
  RunResult r = run({"-c", path.string(), "positions"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // Stops before the verb, so a file that cannot be read and one that cannot be parsed may word it
  // differently. The text between this prefix and the path is not checked.
  const std::string prefix = "Error loading config: config error: Failed to ";
  // The failure output is cut to 300 characters because an error that echoed the input could be
  // 200000 characters or longer.
  EXPECT_TRUE(r.err.starts_with(prefix)) << r.err.substr(0, 300);
  EXPECT_TRUE(r.err.ends_with(path.string() + GetParam().error + "\n")) << r.err.substr(0, 300);
  // Together with the newline required at the end, one newline in total means one line: no
  // "Connecting" line and no quoted source line beside the error.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err.substr(0, 300);
}

INSTANTIATE_TEST_SUITE_P(Files, CliConfigFaults, ::testing::ValuesIn(kConfigFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Warnings about the file go to standard error; the report on standard output is untouched.
TEST_F(CliRun, ConfigWarningsGoToStandardError) {
  auto path = home / "warned.toml";
  test::write_file(path,
                   "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"http://127.0.0.1:1\"\n"
                   "gateway_address = \"127.0.0.1:1\"\nbrokr_type = \"dxtrade\"\n");
  RunResult r = run({"-c", path.string(), "status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // The expected text spans two lines, so the warning must come first, with the connection
  // announced right after it. An unknown key does not stop the run.
  EXPECT_TRUE(r.err.starts_with("warning: unknown key brokr_type in [broker] of " + path.string() +
                                ", ignored\nConnecting to http://127.0.0.1:1...\n"))
      << r.err;
}

class CliConnect : public CliRun, public ::testing::WithParamInterface<const char*> {};

TEST_P(CliConnect, AnnouncesTheTargetThenReportsTheFailure) {
  RunResult r = run({"-c", ibkr_config(), GetParam()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Connecting to http://127.0.0.1:1...\n")) << r.err;
  const std::size_t failed = r.err.rfind("Connection failed: ");
  ASSERT_NE(failed, std::string::npos) << r.err;
  // The first newline after the message must be the last character of standard error. A message
  // broken over two lines, a line printed after it or a missing final newline each fail here.
  EXPECT_EQ(r.err.find('\n', failed), r.err.size() - 1) << "one line, last: " << r.err;
}

// The subcommand itself is the parameter. "probe-history" has a hyphen, which GoogleTest does not
// allow in a test name, so a name generator is needed.
INSTANTIATE_TEST_SUITE_P(Subcommands, CliConnect,
                         ::testing::Values("status", "positions", "orders", "accounts",
                                           "probe-history"),
                         test::CamelCaseName{});

// Standard streams closed or unusable, as a shell leaves them with `>&-`, `2>&-` or
// `2>/dev/full`. A closed descriptor must not be taken over by a file or socket the program
// opens, and a failed diagnostic write must not end the run: its own outcome sets the status.
struct StreamCase {
  const char* name;
  /// Redirections the shell applies before starting velmo-cli.
  const char* redirect;
  /// "@ibkr" stands for a configuration whose gateway refuses, "@missing" for an absent file.
  std::vector<std::string> args;
  int exit_code;
  // An empty text is a stronger demand here than in `err_contains`: standard output must then be
  // empty.
  const char* out_contains;
  const char* err_contains;
};

// Opening /dev/full succeeds and writing to it fails, whereas a closed descriptor leaves its
// number free for the next file or socket opened. Where standard error is closed or full nothing
// can be read back from it, so `err_contains` is empty and the exit status carries the result.
const StreamCase kStreamCases[] = {
    {"StderrClosedConfigError", "2>&-", {"-c", "@missing", "status"}, 1, "", ""},
    {"StderrFullConfigError", "2>/dev/full", {"-c", "@missing", "status"}, 1, "", ""},
    {"StderrClosedConnectFailure", "2>&-", {"-c", "@ibkr", "positions"}, 1, "", ""},
    {"StderrFullConnectFailure", "2>/dev/full", {"-c", "@ibkr", "orders"}, 1, "", ""},
    {"StderrFullUsageError", "2>/dev/full", {"frobnicate"}, 2, "", ""},
    {"StderrClosedHelp", "2>&-", {"--help"}, 0, "Velmont Trader CLI", ""},
    {"StdoutClosedConnectFailure", ">&-", {"-c", "@ibkr", "status"}, 1, "", "Connection failed: "},
    {"StdinClosedConnectFailure", "<&-", {"-c", "@ibkr", "accounts"}, 1, "", "Connection failed: "},
    {"AllClosedConfigError", "<&- >&- 2>&-", {"-c", "@missing", "status"}, 1, "", ""},
};

class CliStreams : public CliRun, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(CliStreams, ExitStatusIsTheRunsOwnOutcome) {
  const StreamCase& c = GetParam();
  // sh runs `exec velmo-cli ARGS REDIRECTIONS` with "$0" and "$@" standing for the program and
  // its arguments, so no argument is ever parsed by the shell.
  std::vector<std::string> args{"-c", std::string("exec \"$0\" \"$@\" ") + c.redirect,
                                VELMO_CLI_PATH};
  // The placeholders are replaced here because the table is built before a fixture exists, and the
  // paths lie in this test's own home.
  for (const std::string& arg : c.args) {
    if (arg == "@ibkr") {
      args.push_back(ibkr_config());
    } else if (arg == "@missing") {
      args.push_back((home / "absent.toml").string());
    } else {
      args.push_back(arg);
    }
  }
  // Because of `exec`, velmo-cli takes the place of the shell, so the status returned is its own.
  // `redirect` is part of the script text and is the one piece of a row that the shell interprets.
  RunResult r = test::run_process("/bin/sh", args, {"HOME=" + home.path().string()});
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  EXPECT_NE(r.out.find(c.out_contains), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(c.err_contains), std::string::npos) << r.err;
  // Searching for an empty string always succeeds, so the check above proves nothing for these
  // rows.
  if (*c.out_contains == '\0') {
    EXPECT_EQ(r.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Redirections, CliStreams, ::testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliRun, WithoutConfigOptionReadsTheFileUnderHome) {
  // The host name in `base_url` appears nowhere else, so seeing it announced proves that this file
  // was read.
  test::write_file(home / ".config/velmo/config.toml",
                   "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"https://from-home.example\"\n"
                   "gateway_address = \"127.0.0.1:1\"\n");
  RunResult r = run({"positions"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Connecting to https://from-home.example...\n")) << r.err;
}

}  // namespace
}  // namespace velmo
