// zq_full: answers every case of "zq.in" into "zq.out": "YES" when the
// segment stays clear of the circle's circumference, "NO" when it crosses.
#include "run/full_run.h"

int main() { return zq::run_full(); }
