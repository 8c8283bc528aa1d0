// The full solver written the plain way, with one formatted extraction per
// number and an answer stream: the reference the block reader is measured
// against. No failure is checked; it is for timing well-formed files only.
#include <fstream>

#include "solve/answer_words.h"
#include "solve/full_answers.h"

int main() {
  std::ifstream in("zq.in");
  std::ofstream out("zq.out");
  int n = 0;
  in >> n;
  zq::Case c{};
  for (int i = 0; i < n; ++i) {
    in >> c.cx >> c.cy >> c.r >> c.x1 >> c.y1 >> c.x2 >> c.y2;
    out << zq::OUT[zq::full_answer(c)] << "\n";
  }
  return 0;
}
