/*
 * Remembers what stat() said about a path, together with its content type, ETag and link check, in
 * a splay tree keyed by a hash of name and link setting. A lookup either returns an entry made at
 * the same loop_time or stats the path again and refreshes or replaces the entry. The cache owns
 * its entries, so a pointer handed out is good only until the entry is replaced, expired or
 * deleted with the cache. The ETag functions build a tag from the stat data, hash it into quoted
 * form and compare it with a header value.
 */
#include "public/kyui/httpd/stat_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "public/kyui/httpd/array.h"
#include "public/kyui/httpd/buffer.h"
#include "public/kyui/httpd/connections.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/splaytree.h"

namespace httpd {

#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/stat_cache", x, #x)

namespace {

const char kSrc[] = "public/kyui/httpd/stat_cache";

stat_cache_entry* entry_new() {
  stat_cache_entry* sce = static_cast<stat_cache_entry*>(calloc(1, sizeof(stat_cache_entry)));
  force_assert(NULL != sce);
  sce->name = buf_new();
  sce->etag = buf_new();
  sce->content_type = buf_new();
  return sce;
}

void entry_free(stat_cache_entry* sce) {
  if (!sce) return;
  buf_delete(sce->name);
  buf_delete(sce->etag);
  buf_delete(sce->content_type);
  free(sce);
}

// The key of a name and the link setting: the hash of the name followed by "1" or "0".
int hash_key(const buffer* name, bool follow_symlink) {
  uint32_t h = 5381;
  const size_t len = buf_length(name);
  for (size_t i = 0; i < len; ++i) {
    // Widening through signed char makes bytes above 127 count as negative on every platform,
    // whatever the sign of plain char.
    h = h * 33 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(name->ptr[i])));
  }
  h = h * 33 + static_cast<uint32_t>(follow_symlink ? '1' : '0');
  // Clearing the top bit keeps the key non-negative. The two link settings of one name differ by 1
  // before this, so they never share a key.
  return static_cast<int>(h & 0x7fffffff);
}

bool is_link(server* srv, const char* path) {
  struct stat lst;
  if (lstat(path, &lst) != 0) {
    errorlog_write(srv, kSrc, __LINE__, "sss", "lstat failed for:", path, strerror(errno));
    return false;
  }
  return S_ISLNK(lst.st_mode);
}

// Length of the served root (the mapping's base folder, the request's or the configured
// document root, the longest that holds the path) without its final '/'; 0 when none
// does. Links in and above that folder are the configuration's, not the request's.
size_t served_root_length(const connection* con, const buffer* name) {
  const buffer* roots[] = {con->phys_basedir, con->phys_doc_root, con->conf.document_root};
  const size_t nlen = buf_length(name);
  size_t best = 0;
  for (const buffer* root : roots) {
    size_t len = buf_length(root);
    while (len > 1 && root->ptr[len - 1] == '/') --len;
    // A root of "/" or an empty one is passed over, which leaves 0 and so has every folder of the
    // path checked. For "/srv/www/a/b.html" the root "/srv/www/" gives 8.
    if (len <= 1 || len > nlen || memcmp(root->ptr, name->ptr, len) != 0) continue;
    if (len < nlen && name->ptr[len] != '/') continue;  // "/a/www" does not hold "/a/www2"
    if (len > best) best = len;
  }
  return best;
}

}  // namespace

stat_cache* stat_cache_new() {
  stat_cache* sc = static_cast<stat_cache*>(calloc(1, sizeof(stat_cache)));
  force_assert(NULL != sc);
  sc->dir_name = buf_new();
  return sc;
}

void stat_cache_delete(stat_cache* sc) {
  if (!sc) return;
  while (sc->files) {
    int osize = splaytree_size(sc->files);
    // The tree does not free data, so the entry has to go while its node still exists.
    entry_free(static_cast<stat_cache_entry*>(sc->files->data));
    sc->files = splaytree_delete(sc->files, sc->files->key);
    force_assert(osize - 1 == splaytree_size(sc->files));
  }
  buf_delete(sc->dir_name);
  free(sc);
}

int stat_cache_get_entry(server* srv, connection* con, const buffer* name, stat_cache_entry** out) {
  stat_cache* sc = srv->stat_cache;
  const int key = hash_key(name, con->conf.follow_symlink != 0);
  sc->files = splaytree_splay(sc->files, key);
  stat_cache_entry* sce = nullptr;
  if (sc->files && sc->files->key == key) {
    stat_cache_entry* cached = static_cast<stat_cache_entry*>(sc->files->data);
    // Different names can hash to the same key, so the key alone does not prove a hit.
    if (buf_equal(cached->name, name)) {
      // With links disallowed the shortcut is not taken, and the link check below runs on each
      // lookup.
      if (srv->server_options.stat_cache_engine == 1 && cached->stat_ts == srv->loop_time && con->conf.follow_symlink) {
        *out = cached;
        return HANDLER_GO_ON;
      }
      sce = cached;
    }
  }
  struct stat st;
  if (stat(name->ptr ? name->ptr : "", &st) != 0) return HANDLER_ERROR;
  if (S_ISREG(st.st_mode)) {
    size_t len = buf_length(name);
    if (len && name->ptr[len - 1] == '/') {
      errno = ENOTDIR;
      return HANDLER_ERROR;
    }
    // Opening the file tests that it can be read; the descriptor itself is not kept. On failure
    // errno is left for the caller.
    int fd = open(name->ptr, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return HANDLER_ERROR;
    close(fd);
  }
  if (!sce) {
    sce = entry_new();
    buf_assign_buffer(sce->name, name);
    // The key is held by another name. The entry is swapped inside the node because
    // splaytree_insert would not store data for a present key.
    if (sc->files && sc->files->key == key) {
      entry_free(static_cast<stat_cache_entry*>(sc->files->data));
      sc->files->data = sce;
    } else {
      int osize = splaytree_size(sc->files);
      sc->files = splaytree_insert(sc->files, key, sce);
      force_assert(osize + 1 == splaytree_size(sc->files));
    }
  }
  sce->st = st;
  sce->stat_ts = srv->loop_time;
  sce->is_symlink = 0;
  if (!con->conf.follow_symlink) {
    const size_t root = served_root_length(con, name);
    // The last component is checked first, then each parent folder down to the served root, which
    // is itself exempt.
    if (root < buf_length(name) && is_link(srv, name->ptr)) {
      sce->is_symlink = 1;
    } else if (buf_length(name) > 1) {
      buffer* dir = sc->dir_name;
      buf_assign_buffer(dir, name);
      while (true) {
        char* slash = strrchr(dir->ptr, '/');
        // With root 8, "/srv/www/a/b.html" is cut at offset 10 and "/srv/www/a" is checked; the
        // next slash, at offset 8, ends the walk. A trailing slash in the name is cut first, so
        // the folder is then checked without it.
        if (!slash || slash == dir->ptr || static_cast<size_t>(slash - dir->ptr) <= root) break;
        buf_set_length(dir, static_cast<size_t>(slash - dir->ptr));
        if (is_link(srv, dir->ptr)) {
          sce->is_symlink = 1;
          break;
        }
      }
    }
  }
  if (S_ISDIR(st.st_mode)) {
    etag_compose(sce->etag, &st, con->etag_flags);
  } else if (S_ISREG(st.st_mode)) {
    // A refreshed entry may still hold the type from before, and no match below must leave it
    // empty.
    buf_clear(sce->content_type);
    const array* types = con->conf.mimetypes;
    size_t nlen = buf_length(name);
    for (size_t i = 0; types && i < types->used; ++i) {
      const data_string* ds = static_cast<const data_string*>(types->data[i]);
      size_t klen = buf_length(ds->key);
      if (klen == 0 || klen > nlen) continue;
      // Suffixes are compared without regard to case and the first match wins, so ".tar.gz" has to
      // stand before ".gz" in the list to take effect.
      if (strncasecmp(name->ptr + nlen - klen, ds->key->ptr, klen) == 0) {
        buf_assign_buffer(sce->content_type, ds->value);
        break;
      }
    }
    etag_compose(sce->etag, &st, con->etag_flags);
  }
  *out = sce;
  return HANDLER_GO_ON;
}

int stat_cache_open_file(server*, connection* con, const buffer* name, struct stat* st) {
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // With this flag open() fails if the last component is a link.
  if (!con->conf.follow_symlink) flags |= O_NOFOLLOW;
  int fd = open(name->ptr ? name->ptr : "", flags);
  if (fd < 0) return -1;
  // Asking the descriptor rather than the name makes st describe the very file that was opened. On
  // success the caller has to close it.
  if (fstat(fd, st) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void stat_cache_expire(server* srv) {
  stat_cache* sc = srv->stat_cache;
  if (!sc || !sc->files) return;
  // Keys are gathered before anything is removed, because splaying and deleting reshape the tree
  // under the walk. The explicit stack avoids recursion, as a splay tree can be as deep as it has
  // nodes.
  std::vector<int> old;
  std::vector<splaytree_node*> stack{sc->files};
  while (!stack.empty()) {
    splaytree_node* n = stack.back();
    stack.pop_back();
    if (n->left) stack.push_back(n->left);
    if (n->right) stack.push_back(n->right);
    // At loop_time 100 an entry stamped 97 goes and one stamped 98 stays.
    if (static_cast<stat_cache_entry*>(n->data)->stat_ts < srv->loop_time - 2) old.push_back(n->key);
  }
  for (int key : old) {
    sc->files = splaytree_splay(sc->files, key);
    if (!sc->files || sc->files->key != key) continue;
    entry_free(static_cast<stat_cache_entry*>(sc->files->data));
    sc->files = splaytree_delete(sc->files, key);
  }
}

// With all three flags, inode 12, size 340 and mtime 1700 give "12-340-1700". Flags of 0 leave the
// buffer as it was.
void etag_compose(buffer* etag, const struct stat* st, int flags) {
  if (flags == 0) return;
  buf_clear(etag);
  if (flags & ETAG_USE_INODE) {
    buf_append_int(etag, static_cast<int64_t>(st->st_ino));
    buf_append(etag, "-", 1);
  }
  if (flags & ETAG_USE_SIZE) {
    buf_append_int(etag, static_cast<int64_t>(st->st_size));
    buf_append(etag, "-", 1);
  }
  if (flags & ETAG_USE_MTIME) buf_append_int(etag, static_cast<int64_t>(st->st_mtime));
}

void etag_quote_hash(buffer* out, const buffer* etag) {
  uint32_t h = 0;
  for (size_t i = 0; i < buf_length(etag); ++i) {
    // Rotates left by 5 bits, then mixes in the byte: "ab" goes from 97 to 3104 ^ 98 = 3138. The
    // hash is complete before out is written, so out may be the same buffer as etag.
    h = (h << 5) | (h >> 27);
    h ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(etag->ptr[i])));
  }
  buf_assign(out, "\"", 1);
  buf_append_int(out, static_cast<int64_t>(h));
  buf_append(out, "\"", 1);
}

// Walks the comma-separated list in value and compares each item with the tag from behind its
// opening quote. For the tag "ab" in quotes, the list "x", W/"ab" skips the first item and matches
// the second only if weak_ok is set. A lone * matches even an empty tag.
bool etag_matches(const buffer* tag, const char* value, bool weak_ok) {
  if (!value) return false;
  if (strcmp(value, "*") == 0) return true;
  if (buf_length(tag) == 0) return false;
  const char* t = tag->ptr;
  if (t[0] == 'W' && t[1] == '/') {
    if (!weak_ok) return false;
    t += 2;
  }
  if (*t != '"') return false;
  ++t;
  const char* v = value;
  while (true) {
    while (*v == ' ' || *v == '\t' || *v == '\r' || *v == '\n' || *v == ',') ++v;
    if (!*v) return false;
    bool compare = true;
    if (*v == '"') {
      ++v;
    } else if (v[0] == 'W' && v[1] == '/' && v[2] == '"') {
      v += 3;
      // A weak item that may not match is still read through, so that the items after it get their
      // turn.
      compare = weak_ok;
    } else {
      return false;
    }
    const char* p = t;
    bool ok = compare;
    while (*v && *v != '"') {
      // A backslash and the character after it are taken as a pair, so an escaped quote does not
      // end the item.
      if (*v == '\\' && v[1]) {
        if (ok && p[0] == v[0] && p[1] == v[1]) p += 2; else ok = false;
        v += 2;
        continue;
      }
      if (ok && *p == *v) ++p; else ok = false;
      ++v;
    }
    // An item without its closing quote makes the whole value fail, even if its text agreed so
    // far.
    if (!*v) return false;
    ++v;  // closing quote
    if (ok) return *p == '"';  // with characters of the tag left the whole value fails
    while (*v == ' ' || *v == '\t' || *v == '\r' || *v == '\n') ++v;
    if (*v && *v != ',') return false;
  }
}

}  // namespace httpd
