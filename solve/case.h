// One case of the case file: a circle and a segment, as the seven numbers
// appear in the file. The type is the library's public one.
#ifndef ZQ_SOLVE_CASE_H_
#define ZQ_SOLVE_CASE_H_

#include "zq/case.h"

#endif  // ZQ_SOLVE_CASE_H_
