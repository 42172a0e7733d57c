/*
 * Holds requireLink's failing path, which ends in abort and never returns.
 */
#include "application/requireLink.h"

#include <cstdio>
#include <cstdlib>

void abortUnconnectedLink(const char* what) {
  std::fprintf(stderr, "application interface not connected: %s\n", what);
  std::abort();
}
