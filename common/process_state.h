// What a program sets right before it opens anything, so that neither the
// way it was started nor the way it was built changes what a run does.
#ifndef ZQ_COMMON_PROCESS_STATE_H_
#define ZQ_COMMON_PROCESS_STATE_H_

namespace zq {

// Makes sure descriptors 0, 1 and 2 are open: a closed one is opened on
// /dev/null in the mode that makes its use fail (standard input for writing,
// standard output and error for reading), so that no file opened later
// takes its number, and a reply or message to a closed stream is a write
// error instead of landing in that file.
void open_standard_descriptors();

// The default floating-point environment: round to nearest, no flushing of
// subnormals to zero and no reading of them as zero, whatever start-up code
// the build linked in (-Ofast and -ffast-math link code that sets both).
void use_default_floating_point();

// A file grown past the size limit (ulimit -f) gives a write error that the
// run reports, instead of a signal that kills it mid-line.
void ignore_file_size_signal();

}  // namespace zq

#endif  // ZQ_COMMON_PROCESS_STATE_H_
