// The router as the web view meets it: one guard around every entry, one
// wording of argument failures for commands and facilities alike.

#include "platform/bridge.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "platform/bridge_args.h"

namespace lark {
namespace {

// `fn()` captures `this`, so the `Replies` object must outlive every reply it is handed.
struct Replies {
  std::vector<BridgeReply> got;
  ReplyFn fn() {
    return [this](BridgeReply r) { got.push_back(std::move(r)); };
  }
};

// Three routes, three replies. The thrown message is appended to the fixed wording. Reading "text"
// as an int throws inside the handler and also becomes one failure reply. A good call's body is
// the JSON text of its value.
TEST(RouteGuarded, AThrowingHandlerStillRepliesOnce) {
  BridgeRouter router;
  router.add("boom", [](const Json&, ReplyFn) { throw std::runtime_error("disk on fire"); });
  router.add("typed", [](const Json& args, ReplyFn reply) {
    reply(BridgeReply::value(Json(args.at("n").get<int>() + 1)));
  });
  Replies r;
  router.route("boom", Json::object(), r.fn());
  router.route("typed", Json{{"n", "text"}}, r.fn());
  router.route("typed", Json{{"n", 1}}, r.fn());
  ASSERT_EQ(r.got.size(), 3u);
  EXPECT_FALSE(r.got[0].ok);
  EXPECT_EQ(r.got[0].body, "Lark ran into an unexpected problem: disk on fire");
  EXPECT_FALSE(r.got[1].ok);
  EXPECT_TRUE(r.got[2].ok);
  EXPECT_EQ(r.got[2].body, "2");
}

TEST(RouteGuarded, AThrowingWorkerTaskRepliesThroughTheSameGuard) {
  Replies r;
  // A thrown value that is not a `std::exception` gets the fixed wording with no detail.
  guarded(r.fn(), [] { throw 42; });
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ(r.got[0].body, "Lark ran into an unexpected problem.");
}

// The failure of reading `key` as `kind`, or "" when the read succeeds.
std::string read_failure(const std::string& kind, const Json& args, const char* key) {
  // Turns each reader's result into "" on success or its error text.
  auto error = [](const auto& r) { return r ? std::string() : r.error(); };
  if (kind == "text") return error(text_arg(args, "op", key));
  if (kind == "secret") return error(secret_arg(args, "op", key));
  if (kind == "bool") return error(bool_arg(args, "op", key));
  if (kind == "integer") return error(integer_arg(args, "op", key));
  if (kind == "optional text") return error(optional_text_arg(args, "op", key));
  // Any kind not listed above falls through to the pair-list reader, which the table names
  // "pairs".
  return error(pair_list_arg(args, "op", key));
}

TEST(BridgeArgs, OneWordingForEveryKindOfValue) {
  // One value of each JSON type, so every reader meets both a match and a mismatch.
  const Json args = {{"text", "t"}, {"flag", true}, {"count", 7}, {"ratio", 1.5}, {"nothing", nullptr},
                     {"pairs", Json::array({Json::array({"a", "b"})})}};
  // Missing keys are accepted only by the optional-text and pair-list readers. Null is accepted
  // only by optional text. A secret reports its expected type as text. 1.5 is reported as "a
  // number", not as an integer.
  const struct {
    const char* kind;
    const char* key;
    const char* failure;  // "" when the read succeeds
  } cases[] = {
      {"text", "text", ""},
      {"text", "count", "invalid args `count` for command `op`: expected text, got a number"},
      {"secret", "flag", "invalid args `flag` for command `op`: expected text, got a boolean"},
      {"bool", "text", "invalid args `text` for command `op`: expected a boolean, got text"},
      {"integer", "count", ""},
      {"integer", "ratio", "invalid args `ratio` for command `op`: expected an integer, got a number"},
      {"text", "missing", "invalid args `missing` for command `op`: missing required key missing"},
      {"text", "nothing", "invalid args `nothing` for command `op`: expected text, got null"},
      {"optional text", "nothing", ""},
      {"optional text", "missing", ""},
      {"optional text", "pairs", "invalid args `pairs` for command `op`: expected text, got an array"},
      {"pairs", "pairs", ""},
      {"pairs", "missing", ""},
      {"pairs", "count", "invalid args `count` for command `op`: expected a list of [name, value] pairs"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_failure(c.kind, args, c.key), c.failure) << c.kind << " " << c.key;
  // When the arguments are not an object, any key fails with the same "expected an argument
  // object" wording.
  EXPECT_EQ(read_failure("text", Json("x"), "url"),
            "invalid args `url` for command `op`: expected an argument object, got text");
}

}  // namespace
}  // namespace lark
