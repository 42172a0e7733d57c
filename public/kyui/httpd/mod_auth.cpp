/*
 * Guards URL prefixes with a login. Set-up turns each config block into options plus a list of
 * rules, and the request hook takes the first rule whose prefix fits the path. That rule either
 * accepts a user name already in the environment or sends the Authorization header to the Basic or
 * Digest check, which looks up the stored password or hash, compares, and then applies the rule's
 * list of users. Success passes the name through shared plugin data into the environment, while
 * failure answers 401, or 400 for some Digest errors. Digest nonces carry their own time under a
 * keyed seal, so just those already used are remembered.
 */
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "public/kyui/httpd/auth.h"
#include "public/kyui/httpd/base64.h"
#include "public/kyui/httpd/keyvalue.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/md5.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/response.h"

// HTTP Basic and Digest authentication of URL prefixes against password files.
namespace httpd {

namespace {

// Log entries from configuration and the request hook carry this source name; those from the
// credential checks carry kCheckSrc.
const char kSrc[] = "public/kyui/httpd/mod_auth";
const char kCheckSrc[] = "public/kyui/httpd/http_auth";

// The order matters: auth_lookup_password accepts the range from BACKEND_PLAIN to
// BACKEND_HTDIGEST, and set-up uses -1 for a name it does not know.
enum auth_backend { BACKEND_NONE = 0, BACKEND_PLAIN = 1, BACKEND_LDAP = 2, BACKEND_HTPASSWD = 3, BACKEND_HTDIGEST = 4 };

// One rule of "auth.require". The flags record that a field was given at all, so an empty realm
// still counts as present; read_require stores an entry only once all three are true.
struct require_entry {
  std::string prefix, method, realm, require;
  bool has_method, has_realm, has_require;
};

// Settings of one block. Copies of this struct share the same buffers and the same rule list, so a
// copy must not free them.
struct auth_options {
  buffer* backend_name;
  buffer* plain_userfile;
  buffer* plain_groupfile;
  buffer* htpasswd_userfile;
  buffer* htdigest_userfile;
  unsigned short debug;
  int backend;
  const std::vector<require_entry>* require;  // null when the block has none
};

// Owns the buffers behind options and the rules that options.require points to, so it has to
// outlive every copy of those options.
struct auth_block {
  auth_options options;
  std::vector<require_entry> require;
  bool has_require;
};

struct auth_data {
  size_t id;  // plugin_data_base
  std::vector<auth_block> blocks;
  // Copies of the options in blocks, in the same order, in the form options_select takes. They own
  // nothing.
  std::vector<auth_options> block_options;
  // Settings gathered for the current request; overwritten by the next one.
  auth_options conf;
  buffer* challenge;
  // Hands the name from a check to auth_uri_clean, which reads it at once when the result is 1.
  // After any other result it may still hold an earlier user.
  std::string user;  // of the last successful check
  // The highest "nc" admitted per nonce (a nonce without qop counts once), and its time.
  struct nonce_use {
    long long stamp;
    unsigned long long nc;
  };
  std::unordered_map<std::string, nonce_use> used_nonces;
};

void* auth_init() {
  auth_data* p = new auth_data();
  p->challenge = buf_new();
  return p;
}

int auth_free(server*, void* d) {
  auth_data* p = static_cast<auth_data*>(d);
  // The buffers are released through blocks alone: block_options and conf hold the same pointers,
  // and freeing those too would be a double free.
  for (auth_block& b : p->blocks) {
    for (buffer* x : {b.options.backend_name, b.options.plain_userfile, b.options.plain_groupfile,
                      b.options.htpasswd_userfile, b.options.htdigest_userfile})
      buf_delete(x);
  }
  buf_delete(p->challenge);
  delete p;
  return HANDLER_GO_ON;
}

// Takes the length from the buffer and not from a terminator; a null buffer or null data gives an
// empty string.
std::string text_of(const buffer* b) { return b && b->ptr ? std::string(b->ptr, buf_length(b)) : std::string(); }

// The result is false in every case, so a caller can log and fail in a single return statement.
bool require_error(server* srv, const char* text, const char* example) {
  errorlog_write(srv, kSrc, __LINE__, "ss", text, example);
  return false;
}

// Reads "auth.require" = ( "prefix" => ( "method" => ..., "realm" => ..., "require" => ... ), ... ).
bool read_require(server* srv, const data_value* value, std::vector<require_entry>* out) {
  const array* list = static_cast<const data_array*>(value)->value;
  for (size_t i = 0; i < list->used; ++i) {
    const data_value* e = list->data[i];
    if (e->type != TYPE_ARRAY)
      return require_error(srv, "auth.require should contain an array as in:",
                           "auth.require = ( \"...\" => ( ..., ...) )");
    require_entry r{text_of(e->key), "", "", "", false, false, false};
    const array* fields = static_cast<const data_array*>(e)->value;
    for (size_t j = 0; j < fields->used; ++j) {
      const data_value* f = fields->data[j];
      const std::string name = text_of(f->key);
      if (f->type != TYPE_STRING) {
        errorlog_write(srv, kSrc, __LINE__, "ssss", "a string was expected for:",
                       "auth.require = ( \"...\" => ( ..., -> \"", name.c_str(), "\" <- => \"...\" ) )");
        return false;
      }
      const std::string v = text_of(static_cast<const data_string*>(f)->value);
      if (name == "method") {
        r.method = v;
        r.has_method = true;
      } else if (name == "realm") {
        r.realm = v;
        r.has_realm = true;
      } else if (name == "require") {
        r.require = v;
        r.has_require = true;
      } else {
        errorlog_write(srv, kSrc, __LINE__, "ssss", "the field is unknown in:",
                       "auth.require = ( \"...\" => ( ..., -> \"", name.c_str(), "\" <- => \"...\" ) )");
        return false;
      }
    }
    if (!r.has_method)
      return require_error(srv, "the method field is missing in:",
                           "auth.require = ( \"...\" => ( ..., \"method\" => \"...\" ) )");
    if (r.method != "basic" && r.method != "digest" && r.method != "extern")
      return require_error(srv, "method has to be either \"basic\", \"digest\" or \"extern\" in",
                           "auth.require = ( \"...\" => ( ..., \"method\" => \"...\") )");
    if (!r.has_realm)
      return require_error(srv, "the realm field is missing in:",
                           "auth.require = ( \"...\" => ( ..., \"realm\" => \"...\" ) )");
    if (!r.has_require)
      return require_error(srv, "the require field is missing in:",
                           "auth.require = ( \"...\" => ( ..., \"require\" => \"...\" ) )");
    // Entries keep the order of the array, which decides the winner when several prefixes fit a
    // path.
    out->push_back(r);
  }
  return true;
}

int auth_set_defaults(server* srv, void* d) {
  auth_data* p = static_cast<auth_data*>(d);
  // Sized once before the loop, because pointers to the rule lists inside the blocks are taken
  // further down and a later resize could leave them dangling.
  p->blocks.resize(srv->config_context->used);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    auth_block& b = p->blocks[i];
    auth_options& o = b.options;
    o = {buf_new(), buf_new(), buf_new(), buf_new(), buf_new(), 0, BACKEND_NONE, nullptr};
    // The ldap settings are accepted as known keys, but their values go into these throwaway
    // variables.
    buffer* ignored_text = buf_new();
    unsigned short ignored_flag = 0;
    const config_values_t table[] = {
        {"auth.backend", o.backend_name, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"auth.backend.plain.groupfile", o.plain_groupfile, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"auth.backend.plain.userfile", o.plain_userfile, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"auth.require", nullptr, T_CONFIG_LOCAL, T_CONFIG_SCOPE_CONNECTION},
        {"auth.backend.ldap.hostname", ignored_text, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"auth.backend.ldap.base-dn", ignored_text, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"auth.backend.ldap.filter", ignored_text, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"auth.backend.ldap.ca-file", ignored_text, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"auth.backend.ldap.starttls", &ignored_flag, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {"auth.backend.ldap.bind-dn", ignored_text, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"auth.backend.ldap.bind-pw", ignored_text, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"auth.backend.ldap.allow-empty-pw", &ignored_flag, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {"auth.backend.htdigest.userfile", o.htdigest_userfile, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"auth.backend.htpasswd.userfile", o.htpasswd_userfile, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"auth.debug", &o.debug, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, 0, 0}};
    // The result is kept until the throwaway buffer is gone, so the error path does not leak it.
    const int stored = conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION);
    buf_delete(ignored_text);
    if (stored != 0) return HANDLER_ERROR;
    if (!buf_is_empty(o.backend_name)) {
      const std::string name = text_of(o.backend_name);
      o.backend = name == "plain" ? BACKEND_PLAIN : name == "ldap" ? BACKEND_LDAP
                  : name == "htpasswd" ? BACKEND_HTPASSWD : name == "htdigest" ? BACKEND_HTDIGEST : -1;
      if (o.backend < 0) {
        errorlog_write(srv, kSrc, __LINE__, "sb", "auth.backend not supported:", o.backend_name);
        return HANDLER_ERROR;
      }
    }
    // The table entry for this key has no destination; its nested arrays are read here by
    // read_require instead.
    const data_value* require = arr_get(dc->value, "auth.require");
    if (require && require->type == TYPE_ARRAY) {
      if (!read_require(srv, require, &b.require)) return HANDLER_ERROR;
      b.has_require = true;
      // Only a block that names ldap and has rules of its own is refused here. A request that
      // combines ldap from one block with rules from another gets past set-up, and the Basic and
      // Digest checks then turn it down.
      if (o.backend == BACKEND_LDAP) {
        errorlog_write(srv, kSrc, __LINE__, "s", "no ldap support available");
        return HANDLER_ERROR;
      }
    }
  }
  // A null pointer means that the block sets no rules, and auth_uri_clean then lets the request
  // pass. The pointers must be in place before the next loop copies the options.
  for (auth_block& b : p->blocks) b.options.require = b.has_require ? &b.require : nullptr;
  for (auth_block& b : p->blocks) p->block_options.push_back(b.options);
  return HANDLER_GO_ON;
}

// --- checks --------------------------------------------------------------------------------

std::string md5_hex(const std::string& text) {
  md5_context ctx;
  md5_init(&ctx);
  md5_update(&ctx, text.data(), static_cast<uint32_t>(text.size()));
  unsigned char digest[16];
  md5_final(digest, &ctx);
  char hex[33];
  bytes_to_hex(hex, sizeof hex, reinterpret_cast<const char*>(digest), sizeof digest);
  return std::string(hex, 32);
}

// Gives the 16 digest bytes themselves. They may include zero bytes, so the result must be handled
// by its size and not as a C string.
std::string md5_raw(const std::string& text) {
  md5_context ctx;
  md5_init(&ctx);
  md5_update(&ctx, text.data(), static_cast<uint32_t>(text.size()));
  unsigned char digest[16];
  md5_final(digest, &ctx);
  return std::string(reinterpret_cast<const char*>(digest), 16);
}

}  // namespace

// Computes the salted, iterated MD5 password hash and returns it in its stored form: magic, salt,
// "$" and 22 characters. Since the output repeats magic and salt, a caller can compare it with a
// whole password file entry. Salt beyond 8 characters is dropped.
std::string auth_md5_crypt(const std::string& password, const std::string& salt_text, const std::string& magic) {
  const std::string salt = salt_text.substr(0, 8);
  std::string ctx = password + magic + salt;
  std::string final_ = md5_raw(password + salt + password);
  // Adds as many digest bytes as the password is long, repeating the digest as needed: 20
  // characters add 16 bytes and then 4.
  for (int left = static_cast<int>(password.size()); left > 0; left -= 16)
    ctx += final_.substr(0, left > 16 ? 16 : static_cast<size_t>(left));
  // Walks the bits of the length from the lowest up, adding a zero byte for a 1 and the first
  // password character for a 0. Length 5 is binary 101 and adds zero, first character, zero.
  for (size_t i = password.size(); i; i >>= 1) ctx += (i & 1) ? std::string(1, '\0') : password.substr(0, 1);
  final_ = md5_raw(ctx);
  // Each round hashes the previous digest again, with a mix that depends on the round number.
  // Round 0 is digest and password; round 1 is password, salt, password, digest. Changing any step
  // makes existing hashes stop matching.
  for (int i = 0; i < 1000; ++i) {
    std::string round = (i & 1) ? password : final_;
    if (i % 3) round += salt;
    if (i % 7) round += password;
    round += (i & 1) ? final_ : password;
    final_ = md5_raw(round);
  }
  static const char kItoa64[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const auto* f = reinterpret_cast<const unsigned char*>(final_.data());
  std::string out = magic + salt + "$";
  // Writes n characters of 6 bits each, lowest bits first, so the value 1 with n = 2 gives "/.".
  auto to64 = [&out](unsigned long v, int n) {
    while (n-- > 0) {
      out += kItoa64[v & 0x3f];
      v >>= 6;
    }
  };
  // The format stores the digest bytes in this shuffled order. Five groups of 3 bytes give 20
  // characters, and byte 11, the one left over, gives the last 2.
  const int groups[5][3] = {{0, 6, 12}, {1, 7, 13}, {2, 8, 14}, {3, 9, 15}, {4, 10, 5}};
  for (const auto& g : groups) to64((f[g[0]] << 16) | (f[g[1]] << 8) | f[g[2]], 4);
  to64(f[11], 2);
  return out;
}

namespace {

// Returns 0 when the user satisfies the rule and -1 otherwise, including for a rule that cannot be
// parsed. Alternatives are separated by "|" and read from left to right until one matches.
int auth_match_require(server* srv, const require_entry& entry, const std::string& user) {
  if (!entry.has_require) return -1;
  const std::string& rule = entry.require;
  if (rule == "valid-user") return 0;
  size_t start = 0;
  for (;;) {
    const size_t bar = rule.find('|', start);
    const size_t end = bar == std::string::npos ? rule.size() : bar;
    const std::string token = rule.substr(start, end - start);
    if (token == "valid-user") {
      errorlog_write(srv, kCheckSrc, __LINE__, "ss",
                     "parsing the 'require' section in 'auth.require' failed: valid-user cannot be combined with other require rules",
                     rule.c_str());
      return -1;
    }
    const size_t eq = rule.find('=', start);
    if (eq == std::string::npos) {
      errorlog_write(srv, kCheckSrc, __LINE__, "ss", "parsing the 'require' section in 'auth.require' failed: a = is missing",
                     rule.c_str());
      return -1;
    }
    // The search for "=" runs past the current alternative. In "user|user=ann" the bar is at 4 and
    // the first "=" at 9, so the first alternative has none of its own.
    if (eq > end) {
      errorlog_write(srv, kCheckSrc, __LINE__, "ss", "parsing the 'require' section in 'auth.require' failed: = out of range",
                     rule.c_str());
      return -1;
    }
    // In "user=ann|user=bob" the first pass has start 0, eq 4 and end 8, which gives "user" and
    // "ann"; the next pass starts at 9.
    const std::string key = rule.substr(start, eq - start), value = rule.substr(eq + 1, end - eq - 1);
    if (key.size() == 4) {
      if (key == "user") {
        if (value == user) return 0;
      } else if (key == "host") {
        // A host or group alternative admits nobody by itself: it is logged and the loop goes on
        // to the next one.
        errorlog_write(srv, kCheckSrc, __LINE__, "s", "host ... (not implemented)");
      } else {
        errorlog_write(srv, kCheckSrc, __LINE__, "ss", "unknown key", key.c_str());
        return -1;
      }
    } else if (key.size() == 5) {
      if (key == "group") {
        errorlog_write(srv, kCheckSrc, __LINE__, "s", "group ... (not implemented)");
      } else {
        errorlog_write(srv, kCheckSrc, __LINE__, "ss", "unknown key", rule.c_str() + start);
        return -1;
      }
    } else {
      errorlog_write(srv, kCheckSrc, __LINE__, "ss", "unknown  key", key.c_str());
      return -1;
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  errorlog_write(srv, kCheckSrc, __LINE__, "s", "nothing matched");
  return -1;
}

// The stored password or hash of the user (and realm, for htdigest); false when none.
bool auth_lookup_password(server* srv, const auth_options& o, const std::string& user, const std::string& realm,
                          std::string* out) {
  if (user.empty() || realm.empty() || o.backend < BACKEND_PLAIN || o.backend > BACKEND_HTDIGEST) return false;
  // Reports success with an empty password. auth_check_basic has no comparison for this backend,
  // so its match stays false, and auth_check_digest refuses the backend before any lookup.
  if (o.backend == BACKEND_LDAP) {
    out->clear();
    return true;
  }
  const bool digest = o.backend == BACKEND_HTDIGEST;
  const buffer* file = digest ? o.htdigest_userfile : o.backend == BACKEND_PLAIN ? o.plain_userfile : o.htpasswd_userfile;
  if (buf_is_empty(file)) return false;
  FILE* in = fopen(file->ptr, "r");
  if (!in) {
    errorlog_write(srv, kCheckSrc, __LINE__, "sbss", digest ? "opening digest-userfile" : "opening plain-userfile",
                   file, "failed:", strerror(errno));
    return false;
  }
  char line[1024];
  bool found = false;
  while (!found && fgets(line, sizeof line, in)) {
    // Comment lines and empty lines are skipped without a log entry; other lines lacking the
    // expected colons are logged and skipped.
    if (line[0] == '#' || line[0] == '\n' || line[0] == '\0') continue;
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const size_t first = text.find(':');
    if (digest) {
      const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
      if (second == std::string::npos) {
        errorlog_write(srv, kCheckSrc, __LINE__, "sbs", "parsed error in", file,
                       "expected 'username:realm:hashed password'");
        continue;
      }
      // Both lengths are compared as well, so a name that merely begins like the user does not
      // match. For "ann:staff:..." first is 3 and second is 9, leaving 9 - 3 - 1 = 5 characters
      // for the realm.
      if (text.compare(0, first, user) == 0 && first == user.size() &&
          text.compare(first + 1, second - first - 1, realm) == 0 && second - first - 1 == realm.size()) {
        *out = text.substr(second + 1);
        found = true;
      }
    } else {
      if (first == std::string::npos) {
        errorlog_write(srv, kCheckSrc, __LINE__, "sbs", "parsed error in", file, "expected 'username:hashed password'");
        continue;
      }
      // Splitting at the first colon lets the password contain more of them. The first line for a
      // user wins, because found ends the loop.
      if (first == user.size() && text.compare(0, first, user) == 0) {
        *out = text.substr(first + 1);
        found = true;
      }
    }
  }
  fclose(in);
  return found;
}

// Accepts entries of the form "$apr1$salt$hash" with a salt of at most 8 characters; an entry in
// another format matches no password. The password is hashed with the stored salt and the complete
// strings are compared.
bool htpasswd_matches(const std::string& stored, const std::string& password) {
  if (stored.compare(0, 6, "$apr1$") != 0) return false;
  const size_t end = stored.find('$', 6);
  if (end == std::string::npos || end - 6 > 8) return false;
  return auth_equal(auth_md5_crypt(password, stored.substr(6, end - 6), "$apr1$"), stored);
}

// Returns 1 when the user is admitted and 0 for every kind of refusal, so that the caller answers
// with a fresh challenge. The realm comes from the rule, as Basic credentials do not carry one.
int auth_check_basic(server* srv, connection* con, auth_data* p, const require_entry& entry, const char* credentials) {
  const auth_options& o = p->conf;
  if (!entry.has_realm) return 0;
  std::string user, password;
  // The credentials hold the password: they are not logged.
  switch (auth_parse_basic(credentials, &user, &password)) {
    case -1:
      errorlog_write(srv, kCheckSrc, __LINE__, "s", "decodeing base64-string failed");
      return 0;
    case -2:
      errorlog_write(srv, kCheckSrc, __LINE__, "s", ": is missing in");
      return 0;
  }
  std::string stored;
  if (!auth_lookup_password(srv, o, user, entry.realm, &stored)) {
    if (o.backend != BACKEND_NONE)
      errorlog_write(srv, kCheckSrc, __LINE__, "sb", "get_password failed, IP:", con->dst_addr_buf);
    else
      errorlog_write(srv, kCheckSrc, __LINE__, "s", "auth.backend is not set");
    return 0;
  }
  bool match = false;
  if (o.backend == BACKEND_PLAIN) match = auth_equal(stored, password);
  else if (o.backend == BACKEND_HTPASSWD) match = htpasswd_matches(stored, password);
  else if (o.backend == BACKEND_HTDIGEST) match = auth_equal(stored, md5_hex(user + ":" + entry.realm + ":" + password));
  if (!match) {
    errorlog_write(srv, kCheckSrc, __LINE__, "sbsssb", "password doesn't match for", con->uri_path, "username:",
                   user.c_str(), ", IP:", con->dst_addr_buf);
    return 0;
  }
  if (auth_match_require(srv, entry, user) != 0) {
    errorlog_write(srv, kCheckSrc, __LINE__, "s", "rules didn't match");
    return 0;
  }
  p->user = user;
  return 1;
}

// Decodes an MD5 written as exactly 32 hex digits. Returns -1 for another length or a character
// that is no hex digit, in which case out may be partly filled.
int hex_to_bytes(const std::string& hex, std::string* out) {
  if (hex.size() != 32) return -1;
  out->clear();
  for (size_t i = 0; i < 32; i += 2) {
    const int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return -1;
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return 0;
}

std::string to_hex(const std::string& bytes) {
  // One byte more than the digits need is reserved for the terminator that bytes_to_hex writes,
  // and it is dropped afterwards.
  std::string hex(bytes.size() * 2 + 1, '\0');
  bytes_to_hex(&hex[0], hex.size(), bytes.data(), bytes.size());
  hex.pop_back();
  return hex;
}

// Returns 1 when admitted, 0 when refused, -1 for a request the caller answers with 400, and -2
// when the response is right but the nonce is no longer accepted, which leads to a challenge
// marked stale.
int auth_check_digest(server* srv, connection* con, auth_data* p, const require_entry& entry, const char* credentials) {
  const auth_options& o = p->conf;
  if (o.backend != BACKEND_PLAIN && o.backend != BACKEND_HTDIGEST) {
    errorlog_write(srv, kCheckSrc, __LINE__, "s", "digest: unsupported backend (only htdigest or plain)");
    return -1;
  }
  static const char* const kKeys[] = {"username", "realm", "nonce", "uri", "algorithm", "qop", "cnonce", "nc", "response"};
  digest_credentials parsed;
  auth_parse_digest(credentials, &parsed);
  const std::string* values = parsed.value;
  const bool* present = parsed.present;
  if (o.debug > 1)  // the response is a password equivalent: never logged
    for (int k = 0; k < DIGEST_RESPONSE; ++k) errorlog_write(srv, kCheckSrc, __LINE__, "ss", kKeys[k], values[k].c_str());
  // The indexes follow the key order in auth_parse_digest, so a new field must be placed alike in
  // both lists.
  const std::string &user = values[0], &realm = values[1], &nonce = values[2], &uri = values[3], &algorithm = values[4],
                    &qop = values[5], &cnonce = values[6], &nc = values[7], &response = values[8];
  // The first four fields and the response are required. A qop needs nc and cnonce too, because
  // both go into the hash below.
  if (!present[0] || !present[1] || !present[2] || !present[3] || !present[8] ||
      (present[5] && (!present[7] || !present[6]))) {
    errorlog_write(srv, kCheckSrc, __LINE__, "s", "digest: missing field");
    return -1;
  }
  if (caseless_compare(algorithm.data(), algorithm.size(), "md5-sess", 8) == 0 && !present[6]) {
    errorlog_write(srv, kCheckSrc, __LINE__, "s", "digest: (md5-sess: missing field");
    return -1;
  }
  if (caseless_compare(qop.data(), qop.size(), "auth-int", 8) == 0) {
    errorlog_write(srv, kCheckSrc, __LINE__, "s", "digest: qop=auth-int not supported");
    return -1;
  }
  // Must come before the lookup: the realm sent by the client has to be the one of this rule, or
  // an htdigest entry for another realm could be used.
  if (realm != entry.realm) return 0;
  std::string stored;
  if (!auth_lookup_password(srv, o, user, realm, &stored)) return 0;
  std::string ha1;
  if (o.backend == BACKEND_HTDIGEST) {
    if (hex_to_bytes(stored, &ha1) != 0) return 0;  // a short or broken hash admits nobody
  } else {
    // A plain file holds the password itself, so the hash that an htdigest file would store is
    // computed here.
    ha1 = md5_raw(user + ":" + realm + ":" + stored);
  }
  const std::string request_uri = text_of(con->request_uri);
  // The uri field is part of the hash, so it has to belong to this request. It may equal the
  // request URI or extend it with a query: "/a?x=1" is accepted for "/a", but "/ab" is not.
  if (uri != request_uri && !(uri.size() > request_uri.size() && uri.compare(0, request_uri.size(), request_uri) == 0 &&
                              uri[request_uri.size()] == '?')) {
    errorlog_write(srv, kCheckSrc, __LINE__, "sssssb", "digest: auth failed: uri mismatch (", request_uri.c_str(), "!=",
                   uri.c_str(), "), IP:", con->dst_addr_buf);
    return -1;
  }
  // The session variant hashes the first value once more together with both nonces, using its hex
  // form and not the raw bytes.
  if (caseless_compare(algorithm.data(), algorithm.size(), "md5-sess", 8) == 0)
    ha1 = md5_raw(to_hex(ha1) + ":" + nonce + ":" + cnonce);
  const char* method = http_method_name(con->request_method);
  const std::string ha2 = md5_hex(std::string(method ? method : "") + ":" + uri);
  std::string text = to_hex(ha1) + ":" + nonce + ":";
  // With qop the hashed text is ha1:nonce:nc:cnonce:qop:ha2; without it, ha1:nonce:ha2. An empty
  // qop is treated as absent.
  if (!qop.empty()) text += nc + ":" + cnonce + ":" + qop + ":";
  const std::string expected = md5_hex(text + ha2);
  if (!auth_equal(expected, response)) {
    if (o.debug) errorlog_write(srv, kCheckSrc, __LINE__, "s", "digest: digest mismatch");
    errorlog_write(srv, kCheckSrc, __LINE__, "sssb", "digest: auth failed for ", user.c_str(), ": wrong password, IP:",
                   con->dst_addr_buf);
    return 0;
  }
  if (auth_match_require(srv, entry, user) != 0) return 0;
  // A nonce this process made, not in the future, under 601 s old.
  const long long stamp = auth_nonce_time(nonce);
  // This comes after the response check, so stale=true is told only to a client that knew the
  // password. An age of 600 s passes and 601 s does not. A nonce from before a restart fails its
  // seal, gives -1 and is also reported as stale.
  if (stamp < 0 || stamp > srv->loop_time || srv->loop_time - stamp >= 601) return -2;
  // Each request counter of a nonce is admitted once and only upwards.
  unsigned long long count = 0;
  if (!qop.empty()) {
    // Sixteen hex digits are 64 bits, the most that count can hold. "0000000a" gives 10.
    if (nc.empty() || nc.size() > 16) return 0;
    for (char c : nc) {
      const int v = hex_value(c);
      if (v < 0) return 0;
      count = count * 16 + static_cast<unsigned>(v);
    }
    // With a qop the count has to start at 1, since 0 is the value stored for a nonce used without
    // one.
    if (count == 0) return 0;
  }
  // Dropping old entries keeps the map from growing without end. It reopens nothing, because the
  // age check above already refuses nonces of that age.
  for (auto it = p->used_nonces.begin(); it != p->used_nonces.end();)
    it = srv->loop_time - it->second.stamp >= 601 ? p->used_nonces.erase(it) : std::next(it);
  auto seen = p->used_nonces.find(nonce);
  // After count 4 was admitted, 5 passes while 3 or a second 4 is refused. Without qop there is no
  // counter, so a nonce seen before is refused outright.
  if (seen != p->used_nonces.end() && (qop.empty() || count <= seen->second.nc)) {
    errorlog_write(srv, kCheckSrc, __LINE__, "ssb", "digest: replayed nonce count for ", user.c_str(), con->dst_addr_buf);
    return 0;
  }
  // Recorded only after all other checks have passed, so a failed attempt does not use up a
  // counter of the real user.
  p->used_nonces[nonce] = {stamp, count};
  p->user = user;
  if (o.debug) errorlog_write(srv, kCheckSrc, __LINE__, "s", "digest: auth ok");
  return 1;
}

// Stores the value by its length under a key in the request environment, the same array that
// "extern" rules read REMOTE_USER from.
void set_env(connection* con, const char* key, const std::string& value) {
  data_string* ds = data_string_init();
  buf_assign_cstr(ds->key, key);
  buf_assign(ds->value, value.data(), value.size());
  arr_replace(con->environment, ds);
}

// Request hook: returns HANDLER_GO_ON when no rule applies or the user is admitted, and otherwise
// sets the status and returns HANDLER_FINISHED.
int auth_uri_clean(server* srv, connection* con, void* d) {
  auth_data* p = static_cast<auth_data*>(d);
  // Settings are taken over one by one, so a block that sets only the backend leaves the rules and
  // files chosen by other blocks in force.
  options_select(srv, con, p->block_options, &p->conf, [&](const array* s, const auth_options& o) {
    if (block_sets(s, "auth.backend")) p->conf.backend = o.backend;
    if (block_sets(s, "auth.backend.plain.userfile")) p->conf.plain_userfile = o.plain_userfile;
    if (block_sets(s, "auth.backend.plain.groupfile")) p->conf.plain_groupfile = o.plain_groupfile;
    if (block_sets(s, "auth.backend.htpasswd.userfile")) p->conf.htpasswd_userfile = o.htpasswd_userfile;
    if (block_sets(s, "auth.backend.htdigest.userfile")) p->conf.htdigest_userfile = o.htdigest_userfile;
    if (block_sets(s, "auth.require")) p->conf.require = o.require;
    if (block_sets(s, "auth.debug")) p->conf.debug = o.debug;
  });
  if (!p->conf.require) return HANDLER_GO_ON;
  const buffer* path = con->uri_path;
  const require_entry* entry = nullptr;
  // The first fitting rule decides, even if a later prefix is longer, so narrower prefixes belong
  // first. Just the leading characters count: "/a" also covers "/ab". An empty prefix is skipped.
  for (const require_entry& r : *p->conf.require) {
    if (r.prefix.empty() || buf_length(path) < r.prefix.size()) continue;
    const bool match = con->conf.force_lowercase_filenames
                           ? caseless_compare(path->ptr, r.prefix.size(), r.prefix.data(), r.prefix.size()) == 0
                           : memcmp(path->ptr, r.prefix.data(), r.prefix.size()) == 0;
    if (match) {
      entry = &r;
      break;
    }
  }
  if (!entry) return HANDLER_GO_ON;

  // The user name must already be in the environment when this hook runs. A missing name or a
  // failed rule gives 401 without a challenge header.
  if (entry->method == "extern") {
    const data_value* dv = arr_get(con->environment, "REMOTE_USER");
    if (dv) {
      if (auth_match_require(srv, *entry, text_of(static_cast<const data_string*>(dv)->value)) == 0) return HANDLER_GO_ON;
      errorlog_write(srv, kSrc, __LINE__, "s", "rules didn't match");
    }
    con->http_status = 401;
    con->mode = DIRECT;
    return HANDLER_FINISHED;
  }

  // Stays 0 when the header is missing, has no space, or uses a scheme other than the rule's
  // method, so these cases end in the 401 with a challenge.
  int result = 0;
  const char* scheme_type = nullptr;
  const data_value* header = arr_get(con->request_headers, "Authorization");
  const buffer* value = header ? static_cast<const data_string*>(header)->value : nullptr;
  const char* space = value && !buf_is_empty(value) ? strchr(value->ptr, ' ') : nullptr;
  if (space) {
    const size_t scheme = static_cast<size_t>(space - value->ptr);
    if (scheme == 6 && caseless_compare(value->ptr, 6, "Digest", 6) == 0) {
      if (entry->method == "digest") {
        result = auth_check_digest(srv, con, p, *entry, space + 1);
        scheme_type = "Digest";
        // Answered before the challenge code, so a 400 carries no WWW-Authenticate header.
        if (result == -1) {
          con->http_status = 400;
          con->mode = DIRECT;
          return HANDLER_FINISHED;
        }
      }
    } else if (scheme == 5 && caseless_compare(value->ptr, 5, "Basic", 5) == 0) {
      if (entry->method == "basic") {
        result = auth_check_basic(srv, con, p, *entry, space + 1);
        scheme_type = "Basic";
      }
    } else {
      // the scheme only: what follows it may be a token
      const std::string name(value->ptr, scheme);
      errorlog_write(srv, kSrc, __LINE__, "ss", "unknown authentication type:", name.c_str());
    }
  }
  // Here scheme_type cannot be null, because each check that may return 1 is followed by setting
  // it.
  if (result == 1) {
    set_env(con, "REMOTE_USER", p->user);
    set_env(con, "AUTH_TYPE", scheme_type);
    return HANDLER_GO_ON;
  }
  con->http_status = 401;
  con->mode = DIRECT;
  if (entry->has_method && entry->has_realm) {
    // The buffer is shared by all requests and still holds the previous challenge.
    buf_clear(p->challenge);
    if (entry->method == "basic") {
      buf_append_cstr(p->challenge, "Basic realm=\"");
      buf_append(p->challenge, entry->realm.data(), entry->realm.size());
      buf_append_cstr(p->challenge, "\", charset=\"UTF-8\"");
    } else if (entry->method == "digest") {
      buf_append_cstr(p->challenge, "Digest realm=\"");
      buf_append(p->challenge, entry->realm.data(), entry->realm.size());
      buf_append_cstr(p->challenge, "\", charset=\"UTF-8\", nonce=\"");
      buf_append_cstr(p->challenge, auth_nonce_at(srv->loop_time).c_str());
      buf_append_cstr(p->challenge, "\", qop=\"auth\"");
      // Tells the client that only the nonce was too old, so it can retry with the new one without
      // asking the user again.
      if (result == -2) buf_append_cstr(p->challenge, ", stale=true");
    }
    if (!buf_is_empty(p->challenge))
      resp_header_add(con, "WWW-Authenticate", 16, p->challenge->ptr, buf_length(p->challenge));
  }
  return HANDLER_FINISHED;
}

}  // namespace

// Splits the Digest credentials into values indexed like kKeys. A repeated key overwrites the
// earlier value, and fields not found stay empty with present false.
void auth_parse_digest(const char* credentials, digest_credentials* out) {
  static const char* const kKeys[] = {"username=", "realm=", "nonce=", "uri=", "algorithm=", "qop=", "cnonce=", "nc=", "response="};
  *out = digest_credentials();
  const char* s = credentials;
  while (*s) {
    while (*s == ' ' || *s == '\t') ++s;
    if (!*s) break;
    bool matched = false;
    // A match consumes its whole value and is tested from the current position, so "cnonce=" is
    // not mistaken for "nonce=".
    for (int k = 0; k < DIGEST_FIELDS && !matched; ++k) {
      const size_t len = strlen(kKeys[k]);
      if (strncmp(s, kKeys[k], len) != 0) continue;
      const char* v = s + len;
      const char* end;
      if (*v == '"') {
        ++v;
        end = strchr(v, '"');
        // A missing closing quote makes the value run to the end of the text; s then stops at the
        // terminator and does not step past it.
        if (!end) end = v + strlen(v);
        out->value[k].assign(v, static_cast<size_t>(end - v));
        s = *end ? end + 1 : end;
      } else {
        // Unquoted values end at a comma: "qop=auth,nc=00000001" gives "auth" and "00000001".
        end = strchr(v, ',');
        if (!end) end = v + strlen(v);
        out->value[k].assign(v, static_cast<size_t>(end - v));
        s = end;
      }
      out->present[k] = true;
      matched = true;
    }
    // Moves on by one character, which is also how the commas between fields are passed.
    if (!matched) ++s;
  }
}

// Returns 0 on success, -1 when the base64 cannot be decoded and -2 when there is no colon. The
// outputs are written only on success.
int auth_parse_basic(const char* credentials, std::string* user, std::string* password) {
  buffer* decoded = buf_new();
  const bool ok = base64_decode_append(decoded, credentials, strlen(credentials), BASE64_STANDARD) != nullptr;
  const std::string text = ok ? text_of(decoded) : std::string();
  buf_delete(decoded);
  if (!ok) return -1;
  // The first colon separates the two, so "ann:a:b" gives user "ann" and password "a:b".
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return -2;
  *user = text.substr(0, colon);
  *password = text.substr(colon + 1);
  return 0;
}

// For equal sizes the time taken does not depend on where the strings differ, so it does not
// reveal how much of a guess was right. A difference in size returns at once.
bool auth_equal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {

// The process's nonce secret: 32 random bytes, made at first use.
const unsigned char* nonce_secret() {
  static unsigned char secret[32];
  static std::once_flag once;
  // call_once lets one thread fill the secret while others wait, so no nonce is sealed with a
  // half-filled key.
  std::call_once(once, [] {
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues until all 32 are there.
    while (got < sizeof secret) {
      const ssize_t n = getrandom(secret + got, sizeof secret - got, 0);
      if (n > 0) got += static_cast<size_t>(n);
      else if (errno != EINTR)  // no nonce can be trusted without a secret
        server_fatal(kSrc, __LINE__, "no random bytes for the nonce secret");
    }
  });
  return secret;
}

// HMAC-SHA256 over the text, as 64 hex digits. Without the secret the time inside a nonce cannot
// be altered unnoticed.
std::string nonce_seal(const std::string& text) {
  unsigned char mac[32];
  unsigned int length = sizeof mac;
  HMAC(EVP_sha256(), nonce_secret(), 32, reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &length);
  return to_hex(std::string(reinterpret_cast<const char*>(mac), length));
}

}  // namespace

// Builds time, random part and seal, joined by colons. Time 1000 gives "000003e8:", then 16 random
// digits, and the seal covers these 25 characters.
std::string auth_nonce_at(time_t when) {
  // Keeps nonces made in the same second apart. Otherwise clients would share one entry in
  // used_nonces and block each other's counters.
  unsigned char random[8] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    for (unsigned char& c : random) c = static_cast<unsigned char>(::random());
  char head[32];
  snprintf(head, sizeof head, "%08lx:", static_cast<unsigned long>(when));
  const std::string text = head + to_hex(std::string(reinterpret_cast<const char*>(random), sizeof random));
  return text + ":" + nonce_seal(text);
}

// Returns the time stored in a nonce, or -1 when the layout or the seal is wrong. The caller
// judges the age.
long long auth_nonce_time(const std::string& nonce) {
  // "tttttttt:" 16 random digits ":" 64 digits of the seal
  if (nonce.size() != 9 + 16 + 1 + 64 || nonce[8] != ':' || nonce[25] != ':') return -1;
  // The seal is checked before the time is read, so only digits this process wrote are parsed.
  if (!auth_equal(nonce_seal(nonce.substr(0, 25)), nonce.substr(26))) return -1;
  long long stamp = 0;
  for (int i = 0; i < 8; ++i) {
    const int v = hex_value(nonce[static_cast<size_t>(i)]);
    if (v < 0) return -1;
    stamp = stamp * 16 + v;
  }
  return stamp;
}

// Fills in the hooks: init creates the data, set_defaults reads the configuration into it,
// uri_clean uses it for requests, and cleanup frees it.
int mod_auth_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("auth");
  p->init = auth_init;
  p->set_defaults = auth_set_defaults;
  p->cleanup = auth_free;
  p->uri_clean = auth_uri_clean;
  return 0;
}

}  // namespace httpd
