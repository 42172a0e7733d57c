#pragma once

// The embedded HTTP server's entry points.
//
// Threads: httpd_start runs the server on the calling thread until it stops; httpd_stop may
// be called from any thread. One embedded server runs at a time; after it returns another
// may be started in the same process. Embedded mode changes nothing process-wide: no signal
// handlers, standard streams, locale or C random generator.
namespace httpd {

struct httpd_cgi_request;

/// Runs the server with the configuration file (arguments ".", "-D", "-f", path).
/// Returns when httpd_stop was called, start-up failed or an internal fault ended the run
/// (its descriptors closed; the program goes on).
void httpd_start(const char* config_path);
/// @param graceful finish the open connections first (a second graceful stop ends at once).
void httpd_stop(bool graceful);
/// The result of the last embedded run (0, -1, or -9999 for a port in use).
int httpd_last_result();
void httpd_set_cgi_hook(void (*hook)(httpd_cgi_request*));

/// The server's whole life with command-line arguments. @return 0, -1 or -9999.
int server_run(int argc, char** argv);

/// Passes of the main loop and the seconds it has begun (its once-a-second work), counted
/// over the process's server runs; read from any thread. For tests.
struct httpd_loop_counts {
  unsigned long long passes;
  unsigned long long seconds;
};
httpd_loop_counts TEST_httpd_loop_counts();

}  // namespace httpd
