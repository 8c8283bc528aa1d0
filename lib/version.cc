// The library's version, as the build was configured with it.
#include "zq/version.h"

#include "zq/zq.h"

namespace zq {

const char* version() { return ZQ_VERSION_STRING; }

}  // namespace zq
