#include "command/options.h"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/batch.h"

namespace zq {
namespace {

constexpr char kUsage[] =
    "Usage: zq full|partial [-j N] [--progress|--no-progress] "
    "[INPUT [OUTPUT]]\n";

constexpr char kHelp[] =
    "Answers a case file: for each case, whether the segment stays clear of\n"
    "the circle's circumference (YES) or crosses it (NO), one line a case.\n"
    "\n"
    "  zq full     answers every case, as zq_full does\n"
    "  zq partial  answers by the ends alone, as zq_partial does: a count of\n"
    "              3 gets its fixed reply, and a case with no end strictly\n"
    "              inside the circle stops the run\n"
    "\n"
    "INPUT is the case file (default zq.in), OUTPUT the answer file (default\n"
    "zq.out); - is standard input or standard output.\n"
    "\n"
    "  -j, --jobs=N      answer on N threads (default: the CPUs this process\n"
    "                    may run on)\n"
    "      --progress    show a progress line on standard error (the\n"
    "                    default when it is a terminal, unless the cases\n"
    "                    are read from it or the answers written to it)\n"
    "      --no-progress show none\n"
    "      --help        show this help and exit\n"
    "      --version     show the version and exit\n"
    "\n"
    "Exit status: 0 when every counted case is answered (or the reply given),\n"
    "1 when a failure stopped the run (the answers before it are kept), 2 for\n"
    "a usage error.\n";

int usage_error(std::FILE* err, const std::string& message) {
  std::fprintf(err, "zq: %s\n%sTry 'zq --help' for more information.\n",
               message.c_str(), kUsage);
  return 2;
}

// The value of -j: a whole number from 1.
bool parse_jobs(const char* text, int* jobs) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 1 || value > INT_MAX) return false;
  *jobs = static_cast<int>(value);
  return true;
}

// Prints `text` on `out`; returns the exit status: 0, or 1 with a message
// when it cannot be written.
int print(std::FILE* out, std::FILE* err, const std::string& text) {
  if (std::fputs(text.c_str(), out) >= 0 && std::fflush(out) == 0) return 0;
  return report_failures(err, "zq",
                         {"cannot write to standard output: " +
                          std::string(std::strerror(errno))});
}

}  // namespace

int parse_options(int argc, char** argv, Options* options, std::FILE* out,
                  std::FILE* err) {
  enum { kProgress = 256, kNoProgress, kHelpOption, kVersion };
  static const option kLong[] = {
      {"jobs", required_argument, nullptr, 'j'},
      {"progress", no_argument, nullptr, kProgress},
      {"no-progress", no_argument, nullptr, kNoProgress},
      {"help", no_argument, nullptr, kHelpOption},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0}};
  // Options may come before, between and after the words (the command and
  // the files); "--" ends them. getopt_long stops at each word ("+"), which
  // is taken here before it goes on; it reports nothing itself (opterr),
  // and tells a missing value (":") from an unknown option. optind 0 starts
  // it afresh.
  std::vector<std::string> words;
  opterr = 0;
  optind = 0;
  for (;;) {
    const int got = getopt_long(argc, argv, "+:j:", kLong, nullptr);
    if (got == -1) {
      const bool rest = optind > 1 && std::strcmp(argv[optind - 1], "--") == 0;
      if (optind >= argc) break;
      words.emplace_back(argv[optind++]);
      if (rest) {
        while (optind < argc) words.emplace_back(argv[optind++]);
        break;
      }
      continue;
    }
    switch (got) {
      case 'j':
        if (!parse_jobs(optarg, &options->jobs)) {
          return usage_error(
              err, std::string("invalid number of jobs: '") + optarg + "'");
        }
        break;
      case kProgress:
        options->progress = Options::Progress::kShown;
        break;
      case kNoProgress:
        options->progress = Options::Progress::kHidden;
        break;
      case kHelpOption:
        return print(out, err, std::string(kUsage) + kHelp);
      case kVersion:
        return print(out, err, std::string("zq ") + ZQ_VERSION + "\n");
      case ':':
        // -j or --jobs (or a short form of it), the last argument.
        return usage_error(err, std::string("option '") + argv[optind - 1] +
                                    "' needs a value");
      default:
        // A long option given a value it does not take: optopt is its own
        // value. A short option: optopt is its letter, which may stand
        // among others in one argument ("-xj2"). A long option unknown:
        // optopt is 0, and getopt_long has gone past its argument.
        for (const option& known : kLong) {
          if (known.name != nullptr && known.val == optopt &&
              known.has_arg == no_argument) {
            return usage_error(err, std::string("option '--") + known.name +
                                        "' takes no value");
          }
        }
        if (optopt != 0) {
          return usage_error(err, std::string("unknown option '-") +
                                      static_cast<char>(optopt) + "'");
        }
        return usage_error(
            err, std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (words.empty()) return usage_error(err, "missing command");
  if (words[0] != "full" && words[0] != "partial") {
    return usage_error(err, "unknown command '" + words[0] + "'");
  }
  if (words.size() > 3) {
    return usage_error(err, "too many files, from '" + words[3] + "'");
  }
  options->partial = words[0] == "partial";
  if (words.size() > 1) options->files.cases = words[1];
  if (words.size() > 2) options->files.answers = words[2];
  return -1;
}

}  // namespace zq
