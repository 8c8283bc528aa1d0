// zq::answer_file on files the caller has opened, for the Python module,
// which opens them as Python does: the case file as a FILE*, read from
// where its descriptor stands (through stdio where it has none, such as a
// FILE of fopencookie's), and the answer file as a descriptor, written from
// its offset. Both stay the caller's; a plain regular case file's
// descriptor is left just after the last counted case. What they do, return and
// fail with is what the calls of <zq/zq.h> on paths do once their files are
// open; the case file's reads heed FileOptions::stop from the first (a wait for
// the count too). The first also gives every failure, in the order the program
// prints them, in *failures when it is not null (a write that failed after a
// fault in the case file is the second).
#ifndef ZQ_LIB_ANSWER_STREAM_H_
#define ZQ_LIB_ANSWER_STREAM_H_

#include <cstdio>
#include <string>
#include <vector>

#include "zq/zq.h"

namespace zq {

bool answer_stream(Program program, std::FILE* cases,
                   const std::string& cases_name, int answers,
                   const std::string& answers_name, FileFailure* failure,
                   std::string* reply, const FileOptions& options,
                   std::vector<std::string>* failures = nullptr);

bool answer_stream(Program program, std::FILE* cases,
                   const std::string& cases_name,
                   std::vector<signed char>* answers, FileFailure* failure,
                   const FileOptions& options);

}  // namespace zq

#endif  // ZQ_LIB_ANSWER_STREAM_H_
