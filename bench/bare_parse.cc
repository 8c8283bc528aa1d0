// The floor for any solver that reads the case file: read "zq.in" in blocks
// and convert every token with fast_float, nothing else. Exits with
// status 0; prints the sum of the numbers, so that no work is left out.
#include <fast_float/fast_float.h>

#include <cstdio>
#include <vector>

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int main() {
  std::FILE* in = std::fopen("zq.in", "r");
  if (in == nullptr) return 1;
  std::setvbuf(in, nullptr, _IONBF, 0);
  std::vector<char> block(1 << 18);
  std::size_t kept = 0;  // an unfinished token carried to the next block
  double sum = 0;
  for (;;) {
    const std::size_t got =
        std::fread(block.data() + kept, 1, block.size() - kept, in);
    const std::size_t end = kept + got;
    const bool last = got == 0;
    std::size_t pos = 0;
    for (;;) {
      while (pos < end && is_space(block[pos])) ++pos;
      std::size_t stop = pos;
      while (stop < end && !is_space(block[stop])) ++stop;
      if (stop == end && !last) {
        if (pos == 0 && end == block.size()) block.resize(2 * block.size());
        break;
      }
      if (pos == stop) break;
      double v = 0;
      fast_float::from_chars(block.data() + pos, block.data() + stop, v);
      sum += v;
      pos = stop;
    }
    if (last) break;
    kept = end - pos;
    for (std::size_t i = 0; i < kept; ++i) block[i] = block[pos + i];
  }
  std::fclose(in);
  std::printf("%g\n", sum);
  return 0;
}
