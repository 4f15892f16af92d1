// The audit log: where it goes, what a line holds, and how the file is made.
#include "trading/audit_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>

#include "test_support.h"

namespace velmo::cli::trading {
namespace {

// Covers the audit log in three steps: choosing the path, turning a record into one JSON line, and
// creating the file. The path test hands in a lookup function over a local map, so the real
// environment plays no part. The line test parses its output back instead of comparing whole
// strings. The file tests work in a scratch directory and look at modes and contents on disk,
// because those must hold however the log was opened.
TEST(AuditLogPath, FollowsTheConfigThenXdgThenHome) {
  std::map<std::string, std::string> env;
  const auto read = [&](const char* name) -> const char* {
    const auto it = env.find(name);
    // A missing name gives nullptr, as getenv does. The map is captured by reference, so each
    // later edit of env is seen by the next call.
    return it == env.end() ? nullptr : it->second.c_str();
  };
  env["HOME"] = "/home/trader";
  EXPECT_EQ(audit_log_path(std::nullopt, read).value_or("?"),
            "/home/trader/.local/state/velmo/audit.jsonl");
  env["XDG_STATE_HOME"] = "relative/state";  // ignored: not absolute
  EXPECT_EQ(audit_log_path(std::nullopt, read).value_or("?"),
            "/home/trader/.local/state/velmo/audit.jsonl");
  env["XDG_STATE_HOME"] = "/var/state";
  EXPECT_EQ(audit_log_path(std::nullopt, read).value_or("?"), "/var/state/velmo/audit.jsonl");
  // Both variables are still set here, so this shows the configured path winning over them.
  EXPECT_EQ(audit_log_path(TradingConfig{.audit_log = "/srv/audit.jsonl"}, read).value_or("?"),
            "/srv/audit.jsonl");
  // With no config and no variables there is nothing to build a path from, and the result is empty
  // instead of a guessed location.
  env.clear();
  EXPECT_FALSE(audit_log_path(std::nullopt, read).has_value());
}

TEST(AuditLine, HoldsTheMembersInOrderAndNullsForWhatIsAbsent) {
  AuditRecord record{.time = std::chrono::system_clock::time_point(
                         std::chrono::milliseconds(1767225600123)),  // 2026-01-01T00:00:00.123Z
                     .broker = "ibkr",
                     .account = "DU1234567",
                     .action = "buy",
                     .request = {.symbol = "AAPL",
                                 .side = "BUY",
                                 .quantity = 10,
                                 .type = "LIMIT",
                                 .limit_price = 150.25,
                                 .time_in_force = "DAY"},
                     .order_id = "17",
                     .order_ref = std::nullopt,
                     .outcome = "intent",
                     .reason = std::nullopt};
  const std::string line = audit_line(record);
  // ordered_json keeps the order of the text. Plain json sorts its keys, which would put "account"
  // first and hide the written order.
  const auto parsed = nlohmann::ordered_json::parse(line);
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "broker", "account", "action", "request",
                                            "order_id", "order_ref", "outcome", "reason"}));
  EXPECT_EQ(parsed["time"], "2026-01-01T00:00:00.123Z");
  EXPECT_EQ(parsed["request"]["limit_price"], 150.25);
  // Absent values are written as null, not dropped, so the line keeps its nine keys.
  EXPECT_TRUE(parsed["order_ref"].is_null());
  EXPECT_TRUE(parsed["reason"].is_null());

  // A reason quoting the broker stays on one line, whatever it holds.
  record.reason = "line one\nline two \x1b[2J";
  const std::string escaped = audit_line(record);
  // A raw newline would split one record into two for a reader that goes line by line.
  EXPECT_EQ(escaped.find('\n'), std::string::npos);
  EXPECT_EQ(escaped.find('\x1b'), std::string::npos);
  // Parsing gives back the exact text, so the escaping loses nothing.
  EXPECT_EQ(nlohmann::json::parse(escaped)["reason"], "line one\nline two \x1b[2J");
}

TEST(AuditLogFile, IsPrivateAppendedAndInADirectoryMadePrivate) {
  velmo::test::TempDir dir;
  const auto path = dir.path() / "state" / "velmo" / "audit.jsonl";
  {
    auto log = AuditLog::open(path);
    ASSERT_TRUE(log.has_value()) << log.error();
    ASSERT_TRUE(log->append({.broker = "ibkr", .action = "buy", .outcome = "intent"}));
  }
  {
    // The first log has gone out of scope, so this open meets a file that already holds a record.
    auto again = AuditLog::open(path);
    ASSERT_TRUE(again.has_value()) << again.error();
    ASSERT_TRUE(again->append({.broker = "ibkr", .action = "buy", .outcome = "filled"}));
  }
  EXPECT_EQ(velmo::test::file_mode(path), 0600u);
  EXPECT_EQ(velmo::test::file_mode(path.parent_path()), 0700u);
  // Neither directory existed before, so the parent made along the way must be private too.
  EXPECT_EQ(velmo::test::file_mode(path.parent_path().parent_path()), 0700u);
  const std::string text = velmo::test::read_file(path);
  // One newline for each append; an open that truncated the file would leave 1.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_NE(text.find("\"outcome\":\"intent\""), std::string::npos);
  EXPECT_LT(text.find("\"intent\""), text.find("\"filled\""));
}

TEST(AuditLogFile, ALogOthersCouldReadIsMadePrivate) {
  velmo::test::TempDir dir;
  const auto path = dir.path() / "audit.jsonl";
  velmo::test::write_file(path, "");
  // The file exists with wider permissions beforehand, so a mode given only at creation would not
  // be enough to pass.
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  auto log = AuditLog::open(path);
  ASSERT_TRUE(log.has_value()) << log.error();
  EXPECT_EQ(velmo::test::file_mode(path), 0600u);
}

TEST(AuditLogFile, APlaceThatCannotHoldItIsAnError) {
  velmo::test::TempDir dir;
  velmo::test::write_file(dir.path() / "file", "x");
  // A regular file where the directory should be.
  const auto opened = AuditLog::open(dir.path() / "file" / "audit.jsonl");
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().find("not a directory"), std::string::npos) << opened.error();
}

}  // namespace
}  // namespace velmo::cli::trading
