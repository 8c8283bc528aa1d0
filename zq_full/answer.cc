/*
 * Searches only when the endpoint rule gives no index; index 0 still counts.
 */
#include "zq_full/answer.h"

#include "common/endpoint_rule.h"
#include "zq_full/search.h"

namespace zq {

std::optional<int> full_answer(const Case& c) {
  if (const std::optional<int> index = endpoint_rule(c)) return index;
  return search_index(c);
}

}  // namespace zq
