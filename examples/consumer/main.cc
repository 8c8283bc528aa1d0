// Answers the cases of a case file with the zq library, a chunk at a time,
// and prints one line a case, YES or NO, as zq_full writes them:
//
//   zq_answers FILE
#include <zq/zq.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zq_answers FILE\n");
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "r");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  zq::Reader reader(file, argv[1]);
  constexpr std::size_t kChunk = 1000;
  static zq::Case cases[kChunk];
  static zq::Answer answers[kChunk];
  std::string error;
  std::size_t got = kChunk;
  while (got == kChunk) {
    got = reader.read_cases(cases, kChunk, &error);
    zq::full(cases, got, answers);
    for (std::size_t i = 0; i < got; ++i) {
      std::puts(answers[i] == zq::Answer::kYes ? "YES" : "NO");
    }
  }
  std::fclose(file);
  if (!error.empty()) {
    std::fprintf(stderr, "zq_answers: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
