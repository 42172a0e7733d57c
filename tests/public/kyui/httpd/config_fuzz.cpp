// libFuzzer target: arbitrary text read as a configuration file and, when it reads, its
// defaults completed and its block tree printed. include_shell runs nothing in this build.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "public/kyui/httpd/configfile.h"
#include "public/kyui/httpd/server.h"

using namespace httpd;

namespace {
std::string g_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char name[] = "/tmp/httpd-conf-fuzz-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) abort();
  close(fd);
  g_path = name;
  // Messages and the "-p" output go nowhere.
  if (!freopen("/dev/null", "w", stdout)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fopen(g_path.c_str(), "wb");
  if (!f) abort();
  if (size) fwrite(data, 1, size, f);
  fclose(f);
  server* srv = server_init();
  srv->errorlog_mode = ERRORLOG_FILE;
  srv->errorlog_fd = -1;
  if (conf_load_main(srv, g_path.c_str()) == 0) {
    conf_complete_defaults(srv);
    config_print(srv);
  }
  server_free(srv);
  return 0;
}
