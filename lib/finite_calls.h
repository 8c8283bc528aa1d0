// full() and partial() of <zq/zq.h> over many cases, watching as they go
// for values that are not finite, for a caller that refuses them (the
// Python module). The watch is a few additions in the endpoint rule's own
// loop, which every case passes through, where a scan of the values would
// be a pass of its own. It may raise a false alarm, never miss: a caller
// that is told of one scans those cases itself. Not part of the library's
// API (a shared libzq does not export them); the static library has them.
#ifndef ZQ_LIB_FINITE_CALLS_H_
#define ZQ_LIB_FINITE_CALLS_H_

#include <cstddef>

#include "zq/case.h"

namespace zq {

// zq::full(cases, count, yes), the same answers. Returns false whenever a
// case holds a NaN or an infinity, and for some wholly finite cases (where
// a distance, or the sum of all of them and the radii, overflows); true only
// when every value is finite.
bool full_finite(const Case* cases, std::size_t count, bool* yes);

// zq::partial(cases, count, answers), returning as full_finite does.
bool partial_finite(const Case* cases, std::size_t count, signed char* answers);

}  // namespace zq

#endif  // ZQ_LIB_FINITE_CALLS_H_
