// The Debian package that `cmake --build build --target package` makes, as
// cpack makes it from this build, looked into with dpkg-deb.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/program_run.h"

namespace zq::testing {
namespace {

// The package made in a fresh directory, once for the tests below.
class PackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int status = -1;
    shell_lines("command -v dpkg-deb && command -v dpkg-shlibdeps", &status);
    if (status != 0) return;
    dir_ = new TempDir;
    // The package target runs cpack with the build's configuration and
    // its default generator.
    shell_lines(std::string(ZQ_CPACK) + " --config " + ZQ_BUILD_DIR +
                    "/CPackConfig.cmake -B " + dir_->path() + " >/dev/null",
                &status);
    const std::vector<std::string> debs =
        shell_lines("ls " + dir_->path() + "/*.deb", &status);
    if (debs.size() == 1) deb_ = debs[0];
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (dir_ == nullptr)
      GTEST_SKIP() << "no dpkg-deb and dpkg-shlibdeps to make a package";
    ASSERT_FALSE(deb_.empty()) << "cpack made no single .deb";
  }

  // The lines that `command` (given the package as $DEB) writes.
  static std::string output(const std::string& command) {
    int status = -1;
    std::string text;
    std::string shell = "DEB=" + deb_;
    shell += "; ";
    shell += command;
    for (const std::string& line : shell_lines(shell, &status)) {
      text += line;
      text += '\n';
    }
    EXPECT_EQ(status, 0) << command;
    return text;
  }

  static TempDir* dir_;
  static std::string deb_;
};

TempDir* PackageTest::dir_ = nullptr;
std::string PackageTest::deb_;

TEST_F(PackageTest, DescriptionIsPlainText) {
  const std::string description = output("dpkg-deb -f \"$DEB\" Description");
  EXPECT_NE(description.find("circle's circumference"), std::string::npos)
      << description;
  EXPECT_NE(description.find("<zq/zq.h>"), std::string::npos) << description;
  EXPECT_EQ(description.find('&'), std::string::npos) << description;
}

TEST_F(PackageTest, SuggestsMatplotlibForDrawing) {
  EXPECT_EQ(output("dpkg-deb -f \"$DEB\" Suggests"), "python3-matplotlib\n");
}

TEST_F(PackageTest, ByteCompilesOnInstallAndCleansOnRemoval) {
  if (output("dpkg-deb -c \"$DEB\" | grep -c '/zq/__init__\\.py$' || true") ==
      "0\n") {
    GTEST_SKIP() << "the build has no Python module (it needs pybind11)";
  }
  const std::string postinst = output("dpkg-deb -I \"$DEB\" postinst");
  EXPECT_NE(postinst.find("py3compile -p zq"), std::string::npos) << postinst;
  const std::string prerm = output("dpkg-deb -I \"$DEB\" prerm");
  EXPECT_NE(prerm.find("py3clean -p zq"), std::string::npos) << prerm;
  // And holds no compiled file of its own.
  EXPECT_EQ(output("dpkg-deb -c \"$DEB\" | grep -c -e __pycache__ -e '\\.pyc$'"
                   " || true"),
            "0\n");
}

TEST_F(PackageTest, CopyrightIsMachineReadableAndMit) {
  const std::string copyright = output(
      "dpkg-deb --fsys-tarfile \"$DEB\" |"
      " tar -xOf - ./usr/share/doc/zq/copyright");
  EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/"
                            "packaging-manuals/copyright-format/1.0/\n",
                            0),
            0u)
      << copyright;
  EXPECT_NE(copyright.find("\nFiles: *\n"), std::string::npos);
  EXPECT_NE(copyright.find("\nLicense: Expat\n"), std::string::npos);
  EXPECT_NE(copyright.find("Permission is hereby granted, free of charge"),
            std::string::npos);
}

}  // namespace
}  // namespace zq::testing
