/*
 * Tests the bridge call log. reply_shape reduces a reply to its ok flag, its JSON type and, for
 * objects, its key names. withhold_secrets replaces credential-bearing argument values with
 * "(withheld)". BridgeLog::wrap wraps a reply callback so that each answer appends one JSON line
 * to the log file, and the full reply still reaches the callback.
 */
#include "shell/bridge_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lark::shell {
namespace {

TEST(BridgeLog, RepliesAreKeptAsShapesOnly) {
  struct Case {
    BridgeReply reply;
    Json shape;
  } cases[] = {
      {BridgeReply::value(Json{{"port", 4100}, {"token", "abc"}}),
       {{"ok", true}, {"type", "object"}, {"keys", {"port", "token"}}}},
      {BridgeReply::value(Json::array({"lark://x"})), {{"ok", true}, {"type", "array"}}},
      {BridgeReply::value(Json("0.4.6")), {{"ok", true}, {"type", "string"}}},
      {BridgeReply::value(Json(3)), {{"ok", true}, {"type", "number"}}},
      {BridgeReply::value(Json(false)), {{"ok", true}, {"type", "boolean"}}},
      {BridgeReply::null(), {{"ok", true}, {"type", "null"}}},
      {BridgeReply{true, "{not json"}, {{"ok", true}, {"type", "unreadable"}}},
      {BridgeReply::failure("secret text"), {{"ok", false}}},
  };
  // A failed reply keeps only ok false and drops its text. An ok body that does not parse is typed
  // "unreadable".
  for (const auto& c : cases) EXPECT_EQ(reply_shape(c.reply), c.shape) << c.reply.body;
}

TEST(BridgeLog, CredentialsInArgumentsAreWithheld) {
  const Json w = "(withheld)";
  struct Case {
    Json args;
    Json logged;
  } cases[] = {
      {{{"environmentId", "env-1"}, {"secret", "s3"}}, {{"environmentId", "env-1"}, {"secret", w}}},
      {{{"method", "POST"},
        {"url", "http://127.0.0.1:4100/v1/pair"},
        {"headers", Json::array({Json::array({"Authorization", "Bearer t"}), Json::array({"Content-Type", "application/json"}),
                                 Json::array({"X-Admin-Token", "t"})})},
        {"body", "{\"code\":\"123\"}"}},
       {{"method", "POST"},
        {"url", "http://127.0.0.1:4100/v1/pair"},
        {"headers", Json::array({Json::array({"Authorization", w}), Json::array({"Content-Type", "application/json"}),
                                 Json::array({"X-Admin-Token", w})})},
        {"body", w}}},
      {{{"method", "GET"}, {"body", nullptr}}, {{"method", "GET"}, {"body", nullptr}}},
      // The local host's admin credential.
      {{{"headers", Json::array({Json::array({"x-lark-admin", "t"}), Json::array({"X-Harp-Device-ID", "dev_1"})})}},
       {{"headers", Json::array({Json::array({"x-lark-admin", w}), Json::array({"X-Harp-Device-ID", "dev_1"})})}}},
      {{{"id", 2}, {"data", "frame"}}, {{"id", 2}, {"data", w}}},
      {{{"enabled", true}, {"adminToken", {{"nested", 1}}}}, {{"enabled", true}, {"adminToken", w}}},
      {Json::object(), Json::object()},
      {nullptr, nullptr},
  };
  // The values of secret, body, data and adminToken are withheld whatever their type, as are
  // Authorization, X-Admin-Token and x-lark-admin headers. A null body stays null. Other keys and
  // headers, such as Content-Type and the device ID, pass through.
  for (const auto& c : cases) EXPECT_EQ(withhold_secrets(c.args), c.logged) << c.args.dump();
}

TEST(BridgeLog, AppendsOneLinePerAnswerInRequestOrder) {
  // The seed varies the file name between runs. Removing any leftover file first makes the line
  // count start from zero.
  const auto path = std::filesystem::temp_directory_path() / ("bridge-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".jsonl");
  std::filesystem::remove(path);
  BridgeLog log(path.string());
  ASSERT_TRUE(log.enabled());
  std::vector<std::string> delivered;
  ReplyFn first = log.wrap("app:version", Json::object(), [&](BridgeReply r) { delivered.push_back(r.body); });
  ReplyFn second = log.wrap("credential_set", {{"environmentId", "e"}, {"secret", "s"}},
                            [&](BridgeReply r) { delivered.push_back(r.body); });
  // Answering second before first shows that lines are written in answer order. seq records the
  // order in which wrap was called, starting at 0, so the first line carries seq 1.
  second(BridgeReply::null());
  first(BridgeReply::value(Json("0.4.6")));
  // The document still gets the whole reply.
  EXPECT_EQ(delivered, (std::vector<std::string>{"null", "\"0.4.6\""}));

  std::ifstream in(path);
  std::vector<Json> lines;
  // Each line is parsed on its own, so every answer must be one complete JSON object on one line.
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  std::filesystem::remove(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (Json{{"seq", 1},
                            {"name", "credential_set"},
                            {"args", {{"environmentId", "e"}, {"secret", "(withheld)"}}},
                            {"ok", true},
                            {"type", "null"}}));
  EXPECT_EQ(lines[1], (Json{{"seq", 0}, {"name", "app:version"}, {"args", Json::object()}, {"ok", true}, {"type", "string"}}));
  // An empty path gives a disabled log.
  EXPECT_FALSE(BridgeLog("").enabled());
}

}  // namespace
}  // namespace lark::shell
