/*
 * Turns a URL that carries a valid MAC and a recent time stamp into a file path under a separate
 * document root. Start-up stores the settings of each configuration block in its own
 * secdl_options. On a request the physical hook merges them into the shared p->conf, then checks
 * the prefix, the shape of the URL, the time stamp and the MAC in that order. On success it fills
 * in the connection's physical paths and lets later handlers go on with them. A URL of another
 * shape is passed on untouched, a stale one gets 410 and a wrong MAC gets 403.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "public/kyui/httpd/base64.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/md5.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"

// Files of a separate directory served only through time-limited URLs carrying a MAC:
// prefix, MAC, "/", eight hexadecimal digits of seconds since the epoch, the path.
//   md5:          32 lower-case hexadecimal digits of MD5(secret, path, time stamp);
//   hmac-sha1:    27 URL-alphabet base64 characters (no padding) of HMAC-SHA1(secret, "/" time stamp path);
//   hmac-sha256:  43 such characters of HMAC-SHA256 over the same text.
namespace httpd {

namespace {

const char kSrc[] = "public/kyui/httpd/mod_secdownload";

enum { ALGO_UNSET = 0, ALGO_MD5 = 1, ALGO_HMAC_SHA1 = 2, ALGO_HMAC_SHA256 = 3 };
// Indexed by the ALGO_ values, so the two must change together. The base64 lengths are the
// digest's bits divided by six and rounded up: 20 bytes are 160 bits and give 27 characters, 32
// bytes are 256 bits and give 43.
const size_t kMacLength[] = {0, 32, 27, 43};

struct secdl_options {
  buffer* secret;
  buffer* doc_root;
  buffer* uri_prefix;
  unsigned int timeout;
  unsigned short algorithm;
};

struct secdl_data {
  size_t id;
  std::vector<secdl_options> blocks;
  // Borrows the buffers owned by blocks and is rewritten per request, so secdl_free releases them
  // through blocks alone.
  secdl_options conf;
};

void* secdl_init() { return new secdl_data(); }

int secdl_free(server*, void* d) {
  secdl_data* p = static_cast<secdl_data*>(d);
  for (secdl_options& o : p->blocks) {
    buf_delete(o.secret);
    buf_delete(o.doc_root);
    buf_delete(o.uri_prefix);
  }
  delete p;
  return HANDLER_GO_ON;
}

int secdl_set_defaults(server* srv, void* d) {
  secdl_data* p = static_cast<secdl_data*>(d);
  buffer* algorithm = buf_new();
  int rc = HANDLER_GO_ON;
  // Errors leave the loop through rc, not through a return, so that the temporary algorithm buffer
  // is still released below.
  for (size_t i = 0; i < srv->config_context->used && rc == HANDLER_GO_ON; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    p->blocks.push_back({buf_new(), buf_new(), buf_new(), 60, ALGO_UNSET});
    // The table needs the address of the stored element's timeout, not that of a copy. The
    // reference holds only until the next push_back, which may move the elements.
    secdl_options& o = p->blocks.back();
    const config_values_t table[] = {
        {"secdownload.secret", o.secret, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"secdownload.document-root", o.doc_root, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"secdownload.uri-prefix", o.uri_prefix, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"secdownload.timeout", &o.timeout, T_CONFIG_INT, T_CONFIG_SCOPE_CONNECTION},
        {"secdownload.algorithm", algorithm, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, 0, 0}};
    buf_clear(algorithm);
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) {
      rc = HANDLER_ERROR;
    } else if (block_sets(dc->value, "secdownload.algorithm")) {
      // A block that does not name an algorithm skips this check and keeps ALGO_UNSET, so an
      // unknown name stops the start-up but a missing one does not.
      if (buf_equal_bytes(algorithm, "md5", 3)) o.algorithm = ALGO_MD5;
      else if (buf_equal_bytes(algorithm, "hmac-sha1", 9)) o.algorithm = ALGO_HMAC_SHA1;
      else if (buf_equal_bytes(algorithm, "hmac-sha256", 11)) o.algorithm = ALGO_HMAC_SHA256;
      else {
        errorlog_write(srv, kSrc, __LINE__, "sb", "invalid secdownload.algorithm:", algorithm);
        rc = HANDLER_ERROR;
      }
    }
  }
  buf_delete(algorithm);
  return rc;
}

bool mac_char(unsigned char c) { return is_alnum(c) || c == '-' || c == '_'; }

// The MAC expected for the text after the prefix's MAC ("/" time stamp path).
std::string expected_mac(const secdl_options& o, const char* protected_part, size_t len) {
  // Needs len to be at least 10, which secdl_physical has checked. In "/0000003c/a.txt", 15 bytes
  // long, the eight digits start at offset 1 and the 6-byte path "/a.txt" at offset 9.
  if (o.algorithm == ALGO_MD5) {
    // MD5 over the secret, the path (after the time stamp) and the time stamp.
    md5_context ctx;
    md5_init(&ctx);
    md5_update(&ctx, o.secret->ptr, static_cast<uint32_t>(buf_length(o.secret)));
    md5_update(&ctx, protected_part + 9, static_cast<uint32_t>(len - 9));
    md5_update(&ctx, protected_part + 1, 8);
    unsigned char digest[16];
    md5_final(digest, &ctx);
    char hex[33];
    bytes_to_hex(hex, sizeof hex, reinterpret_cast<const char*>(digest), 16);
    return std::string(hex, 32);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int dlen = 0;
  HMAC(o.algorithm == ALGO_HMAC_SHA1 ? EVP_sha1() : EVP_sha256(), o.secret->ptr,
       static_cast<int>(buf_length(o.secret)), reinterpret_cast<const unsigned char*>(protected_part), len, digest,
       &dlen);
  char mac[64];
  return std::string(mac, base64_encode_raw(mac, sizeof mac, digest, dlen, BASE64_URL));
}

int secdl_physical(server* srv, connection* con, void* d) {
  secdl_data* p = static_cast<secdl_data*>(d);
  if (con->mode != DIRECT || buf_is_empty(con->uri_path)) return HANDLER_GO_ON;
  // A setting is copied only where the block names it; copying whole blocks would overwrite
  // inherited values with defaults such as the timeout of 60.
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const secdl_options& o) {
    if (block_sets(s, "secdownload.secret")) p->conf.secret = o.secret;
    if (block_sets(s, "secdownload.document-root")) p->conf.doc_root = o.doc_root;
    if (block_sets(s, "secdownload.uri-prefix")) p->conf.uri_prefix = o.uri_prefix;
    if (block_sets(s, "secdownload.timeout")) p->conf.timeout = o.timeout;
    if (block_sets(s, "secdownload.algorithm")) p->conf.algorithm = o.algorithm;
  });
  const secdl_options& o = p->conf;
  if (buf_is_empty(o.uri_prefix)) return HANDLER_GO_ON;
  const char* missing = buf_is_empty(o.secret)     ? "secdownload.secret has to be set"
                        : buf_is_empty(o.doc_root) ? "secdownload.document-root has to be set"
                        : o.algorithm == ALGO_UNSET ? "secdownload.algorithm has to be set"
                                                    : nullptr;
  // This comes before the prefix is compared, so with a prefix configured and another setting
  // missing, requests outside the prefix get the 500 as well.
  if (missing) {
    errorlog_write(srv, kSrc, __LINE__, "s", missing);
    con->http_status = 500;
    return HANDLER_FINISHED;
  }
  const size_t plen = buf_length(o.uri_prefix), ulen = buf_length(con->uri_path);
  if (ulen < plen || memcmp(con->uri_path->ptr, o.uri_prefix->ptr, plen) != 0) return HANDLER_GO_ON;
  const size_t maclen = kMacLength[o.algorithm];
  const char* mac = con->uri_path->ptr + plen;
  const size_t rest = ulen - plen;
  // MAC, "/", 8 hexadecimal digits, then a path beginning with "/"
  if (rest < maclen + 10) return HANDLER_GO_ON;
  // A character outside the MAC alphabet means that this is not such a link at all, so the request
  // goes on instead of being refused.
  for (size_t i = 0; i < maclen; ++i) {
    if (!mac_char(static_cast<unsigned char>(mac[i]))) return HANDLER_GO_ON;
  }
  // The length test above guarantees that prot[0] to prot[9] exist.
  const char* prot = mac + maclen;
  if (prot[0] != '/' || prot[9] != '/') return HANDLER_GO_ON;
  long long ts = 0;
  for (int i = 1; i <= 8; ++i) {
    const int v = hex_value(static_cast<unsigned char>(prot[i]));
    if (v < 0) return HANDLER_GO_ON;
    ts = ts * 16 + v;
  }
  // Signed 64-bit arithmetic, because the time stamp may lie ahead of the clock. With a timeout of
  // 60 and a stamp of 1000, clock values from 940 to 1060 pass, while 939 and 1061 give 410.
  const long long diff = static_cast<long long>(srv->loop_time) - ts;
  if (diff > static_cast<long long>(o.timeout) || -diff > static_cast<long long>(o.timeout)) {
    con->http_status = 410;
    return HANDLER_FINISHED;
  }
  const size_t prot_len = rest - maclen;
  // The size test in the next condition must come first: the comparison reads maclen bytes from
  // both sides.
  const std::string want = expected_mac(o, prot, prot_len);
  // every character compared, whatever differs first
  if (want.size() != maclen || CRYPTO_memcmp(want.data(), mac, maclen) != 0) {
    con->http_status = 403;
    if (con->conf.log_request_handling) errorlog_write(srv, kSrc, __LINE__, "sb", "mac invalid:", con->uri_path);
    return HANDLER_FINISHED;
  }
  buf_assign_buffer(con->phys_doc_root, o.doc_root);
  buf_assign_buffer(con->phys_basedir, o.doc_root);
  // The relative path keeps its leading slash, so a root of "/srv/dl" and "/a.txt" join to
  // "/srv/dl/a.txt" without a separator being added.
  buf_assign(con->phys_rel_path, prot + 9, prot_len - 9);
  buf_assign_buffer(con->phys_path, o.doc_root);
  buf_append_buffer(con->phys_path, con->phys_rel_path);
  return HANDLER_GO_ON;
}

}  // namespace

int mod_secdownload_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("secdownload");
  p->init = secdl_init;
  p->set_defaults = secdl_set_defaults;
  p->cleanup = secdl_free;
  p->physical = secdl_physical;
  return 0;
}

}  // namespace httpd
