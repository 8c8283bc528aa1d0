// zq::answer_file on files the caller has opened, for the Python module,
// which opens them as Python does: the case file as a FILE*, read from
// where its descriptor stands (through stdio where it has none, such as a
// FILE of fopencookie's), and the answer file as a descriptor, written from
// its offset. Both stay the caller's; a plain regular case file's
// descriptor is left just after the last counted case. What they do, return and
// fail with is what the calls of <zq/zq.h> on paths do once their files are
// open; the case file's reads heed FileOptions::stop from the first (a wait for
// the count too). Both give every failure, in the order the program prints
// them, in *failures when it is not null (a write that failed after a fault in
// the case file is the second).
#ifndef ZQ_LIB_ANSWER_STREAM_H_
#define ZQ_LIB_ANSWER_STREAM_H_

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decompress/case_source.h"
#include "read/failure.h"
#include "zq/zq.h"

namespace zq {

// Sets *out to `failure`, the first failure of a run in which a file failed
// (`of_a_file`) or not.
void set_file_failure(const Failure& failure, bool of_a_file, FileFailure* out);

// The bytes of the caller's case file `cases` as the calls below read them,
// plain or decompressed by the format its first bytes show, whether it has
// a descriptor or not (a FILE of fopencookie's); its first bytes are read
// here. Null, with *error set, when they cannot be read or are of a format
// this build does not read. `stop` as FileOptions::stop; `threads` as
// open_case_source's.
std::unique_ptr<CaseSource> caller_case_source(
    std::FILE* cases, const std::string& cases_name,
    const std::function<bool()>& stop, Failure* error, int threads = 1);

bool answer_stream(Program program, std::FILE* cases,
                   const std::string& cases_name, int answers,
                   const std::string& answers_name, FileFailure* failure,
                   std::string* reply, const FileOptions& options,
                   std::vector<Failure>* failures = nullptr);

bool answer_stream(Program program, std::FILE* cases,
                   const std::string& cases_name, std::vector<Answer>* answers,
                   FileFailure* failure, const FileOptions& options,
                   std::vector<Failure>* failures = nullptr);

}  // namespace zq

#endif  // ZQ_LIB_ANSWER_STREAM_H_
