// The library's archive as another build takes it: its members can be
// merged into another archive, and it defines no symbol that could meet
// one of the calling program's own (such as its own fast_float's).
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_files.h"

namespace {

using zq::testing::output_lines;

TEST(ArchiveTest, MembersHaveDistinctNames) {
  const std::vector<std::string> members =
      output_lines(std::string(ZQ_AR) + " t " + ZQ_ARCHIVE);
  ASSERT_FALSE(members.empty());
  std::set<std::string> seen;
  for (const std::string& member : members) {
    EXPECT_TRUE(seen.insert(member).second) << "two members named " << member;
  }
}

TEST(ArchiveTest, DefinesOnlyTheLibrarysOwnSymbols) {
  // "VALUE TYPE NAME", demangled, for each global symbol the archive defines
  // (and a line naming each member, which has no type).
  const std::vector<std::string> lines =
      output_lines(std::string(ZQ_NM) + " -C -g --defined-only " + ZQ_ARCHIVE);
  int own = 0;
  for (const std::string& line : lines) {
    std::istringstream fields(line);
    std::string value, type, name;
    if (!(fields >> value >> type) || !std::getline(fields >> std::ws, name)) {
      continue;
    }
    // What the compiler makes of a class or a static: its class's or its
    // variable's name decides.
    bool made_for = false;
    for (const char* made :
         {"typeinfo for ", "typeinfo name for ", "vtable for ", "VTT for ",
          "guard variable for "}) {
      if (name.rfind(made, 0) == 0) {
        name.erase(0, std::string(made).size());
        made_for = true;
      }
    }
    // A function's name may follow its return type (templates, unoptimised).
    const std::size_t zq = name.find("zq::");
    if (zq == 0 || (type == "W" && zq != std::string::npos &&
                    zq < name.find('(') && name.find(' ') < zq)) {
      ++own;
      continue;
    }
    // Else (not fast_float's, say) only the standard library's templates,
    // instantiated here as weak symbols that any copy may stand for, and the
    // compiler's own.
    // The compiler's own include the type information of function types,
    // which the undefined-behaviour sanitizer's checks of calls make.
    const bool weak = type == "W" || type == "V" || type == "u";
    const bool standard =
        name.rfind("std::", 0) == 0 || name.find(" std::") < name.find('(') ||
        name.rfind("__gnu_cxx::", 0) == 0 ||
        name.find(" __gnu_cxx::") < name.find('(') ||
        name.rfind("DW.ref.", 0) == 0 || name == "__clang_call_terminate" ||
        (made_for && name.find(" (") != std::string::npos);
    EXPECT_TRUE(weak && standard) << line;
  }
  EXPECT_GT(own, 10);
}

}  // namespace
