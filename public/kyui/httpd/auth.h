#pragma once
#include <ctime>
#include <string>

// The authentication module's parsers and nonces, for the module itself, its tests and the
// fuzz target. Any thread; the nonce secret is made once per process.
namespace httpd {

enum digest_field {
  DIGEST_USERNAME, DIGEST_REALM, DIGEST_NONCE, DIGEST_URI, DIGEST_ALGORITHM,
  DIGEST_QOP, DIGEST_CNONCE, DIGEST_NC, DIGEST_RESPONSE, DIGEST_FIELDS
};

struct digest_credentials {
  std::string value[DIGEST_FIELDS];
  bool present[DIGEST_FIELDS] = {};
};

/// The fields of a Digest "Authorization" value (the text after "Digest ").
void auth_parse_digest(const char* credentials, digest_credentials* out);
/// The user and password of a Basic "Authorization" value: 0, or -1 when it is not base64,
/// -2 when the decoded text has no ':'.
int auth_parse_basic(const char* credentials, std::string* user, std::string* password);

/// A nonce issued at the time: 8 hexadecimal digits of the time, ':', 16 random hexadecimal
/// digits, ':', and the HMAC-SHA256 (hexadecimal) of the text before it under the
/// process's secret.
std::string auth_nonce_at(time_t when);
/// The time stamp of a nonce made by auth_nonce_at in this process, or -1 for any other text.
long long auth_nonce_time(const std::string& nonce);

/// Equality that takes the same time for every pair of texts of one length.
bool auth_equal(const std::string& a, const std::string& b);

}  // namespace httpd
