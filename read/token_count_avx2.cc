// The token counts built with AVX2's flags, for the processors that have it.
#define ZQ_TOKEN_COUNT_AVX2
#include "read/token_count.cc"  // NOLINT(bugprone-suspicious-include)
