// Whether two descriptors are one terminal, as a progress line drawn on one
// would stand among what the other reads or writes: the same device, where
// /dev/tty stands for the process's controlling terminal.
#ifndef ZQ_PROGRAMS_ZQ_TERMINAL_H_
#define ZQ_PROGRAMS_ZQ_TERMINAL_H_

namespace zq {

// True when both `a` and `b` are terminals and the same one. When one of
// them is /dev/tty and the controlling terminal cannot be told, they are
// taken for the same.
bool same_terminal(int a, int b);

}  // namespace zq

#endif  // ZQ_PROGRAMS_ZQ_TERMINAL_H_
