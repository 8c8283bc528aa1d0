// The whitespace that separates the tokens of a case file: space, tab, LF,
// VT, FF and CR. A line ends at LF, at CR LF (once) and at a CR alone.
#ifndef ZQ_READ_WHITESPACE_H_
#define ZQ_READ_WHITESPACE_H_

namespace zq {

inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace zq

#endif  // ZQ_READ_WHITESPACE_H_
