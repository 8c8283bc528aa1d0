#include "programs/zq/options.h"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decompress/format.h"
#include "run/solver_run.h"

namespace zq {
namespace {

constexpr char kUsage[] =
    "Usage: zq full|partial [-j N] [-o FILE] [--progress|--no-progress] "
    "[FILE]...\n";

// The help; the compressed formats this build reads go at the %s.
constexpr char kHelp[] =
    "Answers a case file: for each case, whether the segment stays clear of\n"
    "the circle's circumference (YES) or crosses it (NO), one line a case.\n"
    "\n"
    "  zq full     answers every case, as zq_full does\n"
    "  zq partial  answers by the ends alone, as zq_partial does: a count of\n"
    "              3 gets its fixed reply, and a case with no end strictly\n"
    "              inside the circle stops the run\n"
    "\n"
    "Each FILE is a case file, answered in turn, each with its own count, the\n"
    "answers one after another; without one, or as -, standard input. The\n"
    "answers go to standard output, or to -o FILE, created or emptied only\n"
    "once the first case file's count is read. A failure stops the run, the\n"
    "answers before it kept; the files after it are not answered.\n"
    "\n"
    "Compressed case files read (told by their first bytes): %s.\n"
    "\n"
    "  -j, --jobs=N      answer on N threads (default, and 0: the CPUs this\n"
    "                    process may run on)\n"
    "  -o, --output=FILE write the answers to FILE, which is no case file\n"
    "      --progress    show a progress line on standard error (the\n"
    "                    default when it is a terminal that neither a case\n"
    "                    file nor the answers are; plain lines when it is\n"
    "                    no terminal)\n"
    "      --no-progress show none\n"
    "  -h, --help        show this help and exit\n"
    "  -V, --version     show the version and exit\n"
    "\n"
    "Exit status: 0 when every counted case is answered (or the reply given),\n"
    "1 when a failure stopped the run (the answers before it are kept), 2 for\n"
    "a usage error.\n";

std::string help_text() {
  std::string text = kHelp;
  text.replace(text.find("%s"), 2, readable_formats());
  return text;
}

int usage_error(std::FILE* err, const std::string& message) {
  std::fprintf(err, "zq: %s\n%sTry 'zq --help' for more information.\n",
               message.c_str(), kUsage);
  return 2;
}

// The value of -j: a whole number, 0 for every CPU the process may use.
bool parse_jobs(const char* text, int* jobs) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value > INT_MAX) return false;
  *jobs = static_cast<int>(value);
  return true;
}

// Prints `text` on `out`; returns the exit status: 0, or 1 with a message
// when it cannot be written.
int print(std::FILE* out, std::FILE* err, const std::string& text) {
  if (std::fputs(text.c_str(), out) >= 0 && std::fflush(out) == 0) return 0;
  // Standard output as a stream: no file name.
  return report_failures(err, "zq",
                         {Failure::of_file(FailureKind::kWrite, "", errno)});
}

}  // namespace

int parse_options(int argc, char** argv, Options* options, std::FILE* out,
                  std::FILE* err) {
  enum { kProgress = 256, kNoProgress };
  static const option kLong[] = {
      {"jobs", required_argument, nullptr, 'j'},
      {"output", required_argument, nullptr, 'o'},
      {"progress", no_argument, nullptr, kProgress},
      {"no-progress", no_argument, nullptr, kNoProgress},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0}};
  // Options may come before, between and after the words (the command and
  // the files); "--" ends them. getopt_long stops at each word ("+"), which
  // is taken here before it goes on; it reports nothing itself (opterr),
  // and tells a missing value (":") from an unknown option. optind 0 starts
  // it afresh.
  std::vector<std::string> words;
  const char* output = nullptr;  // -o's
  opterr = 0;
  optind = 0;
  for (;;) {
    const int got = getopt_long(argc, argv, "+:j:o:hV", kLong, nullptr);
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
      case 'o':
        if (output != nullptr) {
          return usage_error(err, "more than one output file: '" +
                                      std::string(output) + "' and '" + optarg +
                                      "'");
        }
        output = optarg;
        break;
      case kProgress:
        options->progress = Options::Progress::kShown;
        break;
      case kNoProgress:
        options->progress = Options::Progress::kHidden;
        break;
      case 'h':
        return print(out, err, std::string(kUsage) + help_text());
      case 'V':
        return print(out, err, std::string("zq ") + ZQ_VERSION + "\n");
      case ':':
        // An option that takes a value (or a short form of it), the last
        // argument.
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
  options->partial = words[0] == "partial";
  if (words.size() > 1) options->inputs.assign(words.begin() + 1, words.end());
  if (output != nullptr) options->output = output;
  return -1;
}

}  // namespace zq
