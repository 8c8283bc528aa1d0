#include "run/process_state.h"

#include <gtest/gtest.h>

#include <cfenv>

#ifdef __SSE__
#include <xmmintrin.h>
#endif

namespace zq {
namespace {

// Subnormal arithmetic that flushing to zero, or reading subnormals as zero,
// would change; volatile, so that it happens at run time.
bool subnormals_work() {
  volatile double tiny = 1e-160;
  volatile double square = tiny * tiny;  // 1e-320, subnormal
  volatile double back = square * 1e300;
  return square > 0 && back > 1e-21 && back < 1e-19;
}

TEST(ProcessStateTest, DefaultFloatingPointUndoesFlushToZeroAndRounding) {
#ifdef __SSE__
  // What the start-up code of an -Ofast or -ffast-math link sets.
  _mm_setcsr(_mm_getcsr() | (1u << 15) | (1u << 6));
  EXPECT_FALSE(subnormals_work());
#endif
  std::fesetround(FE_UPWARD);
  use_default_floating_point();
  EXPECT_TRUE(subnormals_work());
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

}  // namespace
}  // namespace zq
