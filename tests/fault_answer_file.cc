// zq::answer_file as a program: `fault_answer_file JOBS IN OUT` answers the
// case file IN into OUT on JOBS threads and exits 0; a failure returned is
// printed ("failure: MESSAGE", with "(of a file)" where it is one) and the
// status is 1; std::bad_alloc thrown prints "bad_alloc", status 3. What
// the fault tests run under the preloaded fault library.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "zq/zq.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  try {
    zq::FileOptions options;
    options.threads = static_cast<int>(std::strtol(argv[1], nullptr, 10));
    zq::FileFailure failure;
    if (zq::answer_file(zq::Program::kFull, argv[2], argv[3], &failure, nullptr,
                        options)) {
      return 0;
    }
    std::fprintf(stderr, "failure: %s%s\n", failure.message.c_str(),
                 failure.of_a_file ? " (of a file)" : "");
    return 1;
  } catch (const std::bad_alloc&) {
    std::fputs("bad_alloc\n", stderr);
    return 3;
  }
}
