// zq_full as it would be with the plain 200-step search on every case the
// ends do not settle: the reference its speed is measured against.
#include "run/full_run.h"

int main() { return zq::run_full("zq_full_plain", zq::plain_answers); }
