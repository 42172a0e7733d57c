/*
 * Prints the missing service's name to stderr, then aborts the process.
 */
#include "engine/base/Service.h"

#include <cstdio>
#include <cstdlib>

namespace ge {

void abortMissingService(const char* what) {
  std::fprintf(stderr, "engine service not connected: %s\n", what);
  std::abort();
}

}  // namespace ge
