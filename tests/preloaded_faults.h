// The fault library (tests/read_fault.cc, at ZQ_READ_FAULT_PATH, which the
// test's target defines) preloaded into the programs that a test starts.
#ifndef ZQ_TESTS_PRELOADED_FAULTS_H_
#define ZQ_TESTS_PRELOADED_FAULTS_H_

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

namespace zq::testing {

// The environment of the runs started while it lives: `vars` set, with the
// fault library preloaded; a sanitizer's runtime that must come first lets
// the library come before it.
class Preloaded {
 public:
  explicit Preloaded(std::vector<std::pair<std::string, std::string>> vars)
      : vars_(std::move(vars)) {
    vars_.emplace_back("LD_PRELOAD", ZQ_READ_FAULT_PATH);
    for (const auto& [name, value] : vars_) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    const char* asan = getenv("ASAN_OPTIONS");
    if (asan != nullptr) asan_options_ = asan;
    setenv("ASAN_OPTIONS",
           (asan_options_ + ":verify_asan_link_order=0").c_str(), 1);
  }
  ~Preloaded() {
    for (const auto& var : vars_) unsetenv(var.first.c_str());
    if (asan_options_.empty()) {
      unsetenv("ASAN_OPTIONS");
    } else {
      setenv("ASAN_OPTIONS", asan_options_.c_str(), 1);
    }
  }
  Preloaded(const Preloaded&) = delete;
  Preloaded& operator=(const Preloaded&) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
  std::string asan_options_;
};

}  // namespace zq::testing

#endif  // ZQ_TESTS_PRELOADED_FAULTS_H_
