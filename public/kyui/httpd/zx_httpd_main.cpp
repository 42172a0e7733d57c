// The standalone server: signals, workers and daemon mode as the command line says.
#include "public/kyui/httpd/httpd.h"

int main(int argc, char** argv) { return httpd::server_run(argc, argv) == 0 ? 0 : 1; }
