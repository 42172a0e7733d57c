#pragma once

// Request-side helpers shared with the configuration reader.
namespace httpd {

struct buffer;

/// Rewrites a host value ("name", "name:port", "[v6]:port", IPv4 in any form the system's
/// parser takes) in canonical form. @return 0, or -1 for an invalid value (b unchanged).
int host_normalize(buffer* b);

}  // namespace httpd
