// Capturing a short-lived tool's output (the Windows listener table runs
// netstat and tasklist through it).

#include <gtest/gtest.h>

#include "platform/process.h"

namespace lark::platform {
namespace {

TEST(RunForOutput, GivesEverythingTheToolWroteAndNothingWhenItCannotStart) {
  LaunchSpec printf_spec;
  printf_spec.program = "printf";
  printf_spec.args = {"%s|%s", "PID eq 42", "x"};
  EXPECT_EQ(run_for_output(printf_spec), "PID eq 42|x");

  // More than one pipe's buffer: the reader must not stop early or block the tool.
  LaunchSpec big;
  big.program = "head";
  big.args = {"-c", "200000", "/dev/zero"};
  auto out = run_for_output(big);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 200000u);

  LaunchSpec missing;
  missing.program = "lark-no-such-tool";
  EXPECT_FALSE(run_for_output(missing));
}

}  // namespace
}  // namespace lark::platform
