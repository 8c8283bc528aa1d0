// What a program sets right before it opens anything, so that neither the
// way it was started nor the way it was built changes what a run does; and
// the floating-point part of it for a library call, which the caller gets
// back.
#ifndef ZQ_RUN_PROCESS_STATE_H_
#define ZQ_RUN_PROCESS_STATE_H_

#include <cfenv>

namespace zq {

// Makes sure descriptors 0, 1 and 2 are open: a closed one is opened on
// /dev/null in the mode that makes its use fail (standard input for writing,
// standard output and error for reading), so that no file opened later
// takes its number, and a reply or message to a closed stream is a write
// error instead of landing in that file.
void open_standard_descriptors();

// Whether descriptor `fd` (0, 1 or 2) was closed when
// open_standard_descriptors() opened it, so that a message can say so.
bool standard_descriptor_was_closed(int fd);

// The default floating-point environment: round to nearest, no flushing of
// subnormals to zero and no reading of them as zero, whatever start-up code
// the build linked in (-Ofast and -ffast-math link code that sets both).
void use_default_floating_point();

// For the span of a call into the library: the default floating-point
// environment, as use_default_floating_point() sets it, and the caller's
// own back when it ends.
class DefaultFloatingPoint {
 public:
  DefaultFloatingPoint() {
    std::fegetenv(&saved_);
    use_default_floating_point();
  }
  ~DefaultFloatingPoint() { std::fesetenv(&saved_); }
  DefaultFloatingPoint(const DefaultFloatingPoint&) = delete;
  DefaultFloatingPoint& operator=(const DefaultFloatingPoint&) = delete;

 private:
  std::fenv_t saved_;
};

// A file grown past the size limit (ulimit -f) gives a write error that the
// run reports, instead of a signal that kills it mid-line.
void ignore_file_size_signal();

}  // namespace zq

#endif  // ZQ_RUN_PROCESS_STATE_H_
