// The bytes of a caller's FILE for zq::Reader, from where the caller's own
// reading of it stands: first what the FILE's stdio buffer already holds,
// then the descriptor with read(2), each call taking what is there, so that
// a pipe is never waited on for bytes not needed. Once the reader is done,
// put_back() sets a seekable FILE just after the bytes it used, for the
// caller to read on from there. A FILE without a descriptor (fmemopen) is
// read with fread, and set back with fseek.
#ifndef ZQ_LIB_CALLER_FILE_H_
#define ZQ_LIB_CALLER_FILE_H_

#include <cstddef>
#include <cstdio>
#include <functional>
#include <vector>

#include "read/byte_source.h"

namespace zq {

class CallerFileSource : public ByteSource {
 public:
  // `stop`, when set, is asked a few times a second while a read waits for
  // bytes, and when a signal interrupts one: true ends the reading with
  // EINTR. Without it, a read waits, and an interrupted one is tried again.
  CallerFileSource(std::FILE* file, std::size_t block_size,
                   std::function<bool()> stop);
  int next(const char** data, std::size_t* size) override;
  // The descriptor, once the FILE's buffer holds nothing more to give: a
  // reader that takes over from here may read it directly.
  int descriptor() const override { return buffered() == 0 ? fd_ : -1; }

  // Sets a seekable FILE's position just before the last `unread` bytes
  // that next() gave; a pipe is left as it is.
  void put_back(std::size_t unread);

 private:
  // How many bytes the FILE's buffer holds that its caller has not read.
  std::size_t buffered() const;
  // One read(2) of the descriptor, waiting as `stop` allows.
  int read_descriptor(std::size_t* size);

  std::FILE* file_;
  int fd_;
  std::function<bool()> stop_;
  std::vector<char> block_;
};

}  // namespace zq

#endif  // ZQ_LIB_CALLER_FILE_H_
