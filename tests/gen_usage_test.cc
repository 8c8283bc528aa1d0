// zq_gen's command line: its usage names every kind of case it writes.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/program_run.h"

namespace zq::testing {
namespace {

TEST(GenUsageTest, NamesEveryKindItWrites) {
  int status = -1;
  const std::vector<std::string> usage =
      shell_lines(std::string(ZQ_GEN_PATH) + " 2>&1", &status);
  EXPECT_EQ(status, 2);
  ASSERT_EQ(usage.size(), 1u);
  // "usage: zq_gen KIND|KIND|... N ...": the kinds it names.
  const std::string prefix = "usage: zq_gen ";
  ASSERT_EQ(usage[0].rfind(prefix, 0), 0u) << usage[0];
  std::set<std::string> named;
  std::istringstream kinds(usage[0].substr(
      prefix.size(), usage[0].find(' ', prefix.size()) - prefix.size()));
  for (std::string kind; std::getline(kinds, kind, '|');) named.insert(kind);
  for (const char* kind : {"searched", "endpoint", "tangent", "mixed",
                           "adversarial", "subnormal"}) {
    shell_lines(std::string(ZQ_GEN_PATH) + " " + kind + " 1 >/dev/null",
                &status);
    EXPECT_EQ(status, 0) << kind;
    EXPECT_EQ(named.count(kind), 1u) << kind << " is not in: " << usage[0];
  }
}

}  // namespace
}  // namespace zq::testing
