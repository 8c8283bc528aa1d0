// zq_partial: answers the cases of "zq.in" that have an end strictly inside
// the circle, into "zq.out", by the ends alone. A count of exactly 3 gets a
// fixed reply on standard output instead. A case with no end inside stops
// the run: zq_full answers those.
#include "run/partial_run.h"

int main() { return zq::run_partial(); }
