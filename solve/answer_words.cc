/*
 * Defines the answer words' single shared array.
 */
#include "solve/answer_words.h"

namespace zq {

// External linkage comes from the header's extern; const alone is internal.
const std::string_view OUT[2] = {"NO", "YES"};

}  // namespace zq
