// The shared library libzq.so as a program or a package takes it: its
// SONAME, its exported symbols (the API of <zq/zq.h>, nothing else), and a
// program linked with it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/test_files.h"

namespace {

using zq::testing::output_lines;

// `text` with each of the standard library's long spellings shortened.
std::string shortened(std::string text) {
  // The demangler writes a string parameter out in full, so the text must match that spelling to
  // the character, including the space in "> >".
  const std::string spelled =
      "std::__cxx11::basic_string<char, std::char_traits<char>, "
      "std::allocator<char> >";
  // Each pass replaces the first occurrence left. The loop ends because the short form does not
  // contain the long one.
  for (std::size_t at; (at = text.find(spelled)) != std::string::npos;) {
    text.replace(at, spelled.size(), "std::string");
  }
  const std::string vector =
      "std::vector<zq::Answer, std::allocator<zq::Answer> >";
  for (std::size_t at; (at = text.find(vector)) != std::string::npos;) {
    text.replace(at, vector.size(), "std::vector<zq::Answer>");
  }
  return text;
}

TEST(SharedLibraryTest, ExportsTheHeadersApiAlone) {
  // "VALUE TYPE NAME" for each dynamic symbol the library defines.
  std::set<std::string> functions, others;
  for (const std::string& line : output_lines(
           std::string(ZQ_NM) + " -D -C --defined-only " + ZQ_SHARED)) {
    const std::size_t type = line.find(' ');
    ASSERT_NE(type, std::string::npos) << line;
    // The first space ends the value, the type letter follows it, and the name starts after one
    // more space. In "0000000000001139 T zq::version()" the space is at 16, the letter at 17 and
    // the name at 19. Constructor and destructor variants that demangle alike become one entry in
    // the set.
    const std::string name = shortened(line.substr(type + 3));
    (line[type + 1] == 'T' ? functions : others).insert(name);
  }
  // These are demangled spellings, not the header's: std::size_t appears as unsigned long and FILE
  // as _IO_FILE. A change to a public signature has to be repeated here in that form.
  const std::set<std::string> api = {
      "zq::version()",
      "zq::full(zq::Case const&)",
      "zq::full(zq::Case const*, unsigned long, zq::Answer*)",
      "zq::partial(zq::Case const&)",
      "zq::partial(zq::Case const*, unsigned long, zq::Answer*)",
      "zq::search_end(zq::Case const&, double*, double*)",
      "zq::nearest_point(zq::Case const&, double*, double*)",
      "zq::Reader::Reader(_IO_FILE*, std::string const&)",
      std::string("zq::Reader::Reader(_IO_FILE*, std::string const&, ") +
          "std::function<bool ()>)",
      "zq::Reader::Reader(void const*, unsigned long, std::string const&)",
      "zq::Reader::Reader(zq::Reader&&)",
      "zq::Reader::~Reader()",
      "zq::Reader::operator=(zq::Reader&&)",
      "zq::Reader::read_count(int*, std::string*)",
      "zq::Reader::read_cases(zq::Case*, unsigned long, std::string*)",
      "zq::Reader::read_error() const",
      std::string("zq::answer_file(zq::Program, std::string const&, ") +
          "std::string const&, zq::FileFailure*, std::string*, "
          "zq::FileOptions const&)",
      std::string("zq::answer_file(zq::Program, std::string const&, ") +
          "std::vector<zq::Answer>*, zq::FileFailure*, "
          "zq::FileOptions const&)",
  };
  // Comparing whole sets fails both for a function that is no longer exported and for one newly
  // exported.
  EXPECT_EQ(functions, api);
  // Anything not of type T lands here, weak symbols and data included. The message is evaluated
  // only on failure, so begin() is not dereferenced when the set is empty.
  EXPECT_TRUE(others.empty()) << *others.begin();
}

TEST(SharedLibraryTest, SonameIsTheMajorVersion) {
  const std::vector<std::string> soname = output_lines(
      std::string(ZQ_OBJDUMP) + " -p " + ZQ_SHARED + " | grep -w SONAME");
  // Stops the test here if there is no such line, since soname[0] is read next.
  ASSERT_EQ(soname.size(), 1u);
  // The name is what follows the last space of the line, so the column padding does not matter.
  EXPECT_EQ(soname[0].substr(soname[0].find_last_of(' ') + 1),
            std::string("libzq.so.") + ZQ_VERSION_MAJOR_TEXT);
}

TEST(SharedLibraryTest, ConsumerRunsOnTheSharedLibrary) {
  // Linked with libzq.so.0 itself, not a copy of the objects.
  const std::vector<std::string> needed = output_lines(
      std::string(ZQ_OBJDUMP) + " -p " + ZQ_CONSUMER + " | grep -w NEEDED");
  bool shared = false;
  for (const std::string& line : needed) {
    // The leading space makes the file name start with libzq, and the final dot requires a
    // versioned name.
    shared = shared || line.find(" libzq.so.") != std::string::npos;
  }
  EXPECT_TRUE(shared);
  // The first line comes from the library's version(), the second from the header's macros
  // compiled into the consumer, so a mismatch between them shows. The last is YES for a segment
  // whose nearest point is about 14.1 from the centre, beyond the radius 5, and NO for one through
  // the centre.
  EXPECT_EQ(output_lines(ZQ_CONSUMER),
            (std::vector<std::string>{ZQ_PROJECT_VERSION,
                                      std::string(ZQ_PROJECT_VERSION) + " (" +
                                          ZQ_PROJECT_VERSION_NUMBERS + ")",
                                      "YES NO"}));
}

}  // namespace
