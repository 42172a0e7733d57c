/*
 * Compresses a static file for a client that accepts it, either into memory or into a cache file
 * that then takes the place of the physical path. compress_subrequest_start picks the encoding and
 * answers conditional requests, and compress_file looks for a cached copy or sets up a
 * compress_job. The job goes through job_start, then job_step until the input is used up, then
 * job_finish. A file of one slice does this in one call; a larger one is parked in the
 * connection's plugin slot and advanced by compress_subrequest. A job that ends early is released
 * by job_free, which also removes its temporary file.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <string>

#include "public/kyui/httpd/chunk.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/response.h"
#include "public/kyui/httpd/stat_cache.h"
#include "public/kyui/httpd/staticfile.h"

// Static files of configured content types sent as gzip or raw deflate when the client
// accepts it: made in memory for one response, or kept in a cache directory (named after
// the file, the encoding and its entity tag) and served from there. Files up to 1 MiB are
// compressed at once; larger ones a slice at a time between looks at the sockets. The
// cache is kept under "compress.cache-max-size" (oldest copies go first); a new copy
// removes the copies of the file's older versions.
namespace httpd {

namespace {

const char kSrc[] = "public/kyui/httpd/mod_compress";

// Bits for a mask: compress_subrequest_start collects those the client names and keeps the ones
// the configuration allows. With the default mask 2|32|4 = 38, a client sending "gzip, identity"
// gives 2|1 = 3, and 3 & 38 leaves 2, ENC_GZIP. Bits that compress_set_defaults never puts in the
// mask always drop out here.
enum {
  ENC_IDENTITY = 1, ENC_GZIP = 2, ENC_DEFLATE = 4, ENC_COMPRESS = 8, ENC_BZIP2 = 16, ENC_X_GZIP = 32,
  ENC_X_BZIP2 = 64
};

// Larger files are sent unchanged. The limit also keeps the size within the 32-bit length field
// that job_step writes at the end of a gzip stream.
constexpr off_t kMaxFile = 128 * 1024 * 1024;
constexpr off_t kSlice = 1024 * 1024;  // input bytes compressed per turn of the loop

struct compress_options {
  buffer* cache_dir;
  array* filetypes;
  unsigned short max_filesize;  // KiB, 0: no limit
  unsigned int cache_max_kb;
  // Mask of ENC_ bits; 0 means nothing is compressed for the block.
  int allowed;
};

struct compress_data {
  size_t id;
  std::vector<compress_options> blocks;
  // Refilled for each request by options_select. Its pointers belong to entries of blocks, so
  // compress_free must not free them a second time.
  compress_options conf;
};

// One file being compressed over several turns.
struct compress_job {
  server* srv = nullptr;  // for the log line of a removal that fails
  z_stream z{};
  int src = -1;
  int out = -1;           // the cache copy's temporary, or -1 when made in memory
  buffer* body = buf_new();  // in memory
  buffer* cache_name = buf_new();
  buffer* temp_name = buf_new();
  buffer* etag = buf_new();  // the cache copy's entity tag part
  // size is fixed from the stat entry when the job is made. done counts the input bytes already
  // compressed and is the file offset of the next read.
  off_t size = 0, done = 0;
  uLong crc = 0;
  bool gzip = false;
  // Set only after deflateInit2 succeeded, so that the destructor never ends a stream that was not
  // started.
  bool z_ready = false;
  const char* encoding = "";
  size_t cache_max_kb = 0;
  std::string cache_dir;
  ~compress_job() {
    if (z_ready) deflateEnd(&z);
    if (src >= 0) close(src);
    // Both job_free and job_finish set out to -1 before the job is deleted, so this branch acts
    // only for a job deleted in some other way. The unlink has to come before temp_name is
    // released below.
    if (out >= 0) {  // job_free removes it with a log line; a destructor must not log
      close(out);
      unlink(temp_name->ptr);
    }
    buf_delete(body);
    buf_delete(cache_name);
    buf_delete(temp_name);
    buf_delete(etag);
  }
  void remove_incomplete() {
    if (unlink(temp_name->ptr) != 0 && srv) {
      errorlog_write(srv, kSrc, __LINE__, "sbss", "unlinking incomplete cachefile", temp_name,
                     "failed:", strerror(errno));
    }
  }
};

// Ends a job; an incomplete cache copy is removed (a failing removal logged).
void job_free(compress_job* j) {
  // Marking out as -1 right after the close stops the destructor from closing the same number
  // again, when it could already belong to another file. Null is accepted, because compress_reset
  // passes on whatever the connection's slot holds.
  if (j && j->out >= 0) {
    close(j->out);
    j->out = -1;
    j->remove_incomplete();
  }
  delete j;
}

void* compress_init() { return new compress_data(); }

int compress_free(server*, void* d) {
  compress_data* p = static_cast<compress_data*>(d);
  for (compress_options& o : p->blocks) {
    buf_delete(o.cache_dir);
    arr_free(o.filetypes);
  }
  delete p;
  return HANDLER_GO_ON;
}

// Makes every missing directory of path (mode 0700); the last component too when whole.
bool make_dirs(const std::string& path, bool whole) {
  std::string dir;
  // The search starts at 1 to step over a leading slash. For "/var/cache/a.css" with whole false,
  // "/var" and then "/var/cache" are made, and the last component is left alone. With whole true,
  // "/var/cache/a.css" would be made as a directory too. A component that already exists counts as
  // success.
  size_t pos = 1;
  while (true) {
    const size_t slash = path.find('/', pos);
    if (slash == std::string::npos && !whole) return true;
    dir = path.substr(0, slash);
    if (!dir.empty() && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
    pos = slash + 1;
  }
}

int compress_set_defaults(server* srv, void* d) {
  compress_data* p = static_cast<compress_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    // The cache cap starts at 256 * 1024 KiB, which is 256 MiB. The size limit starts at 0, for
    // none, and the encoding mask is filled in below.
    p->blocks.push_back({buf_new(), arr_new(), 0, 256 * 1024, 0});
    compress_options& o = p->blocks.back();
    array* encodings = arr_new();
    const config_values_t table[] = {
        {"compress.cache-dir", o.cache_dir, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"compress.filetype", o.filetypes, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
        {"compress.max-filesize", &o.max_filesize, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
        {"compress.allowed-encodings", encodings, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
        {"compress.cache-max-size", &o.cache_max_kb, T_CONFIG_INT, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, 0, 0}};
    // The result is kept rather than returned at once, because the temporary encodings array has
    // to be freed on both paths.
    const int rc = conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION);
    for (size_t j = 0; j < encodings->used; ++j) {
      const buffer* e = list_value(encodings, j);
      if (strstr(e->ptr, "gzip")) o.allowed |= ENC_GZIP | ENC_X_GZIP;
      if (strstr(e->ptr, "x-gzip")) o.allowed |= ENC_X_GZIP;
      if (strstr(e->ptr, "deflate")) o.allowed |= ENC_DEFLATE;
    }
    // An absent or empty list allows gzip, x-gzip and deflate. A list holding only other names
    // leaves the mask at 0, which turns compression off for the block.
    if (encodings->used == 0) o.allowed = ENC_GZIP | ENC_X_GZIP | ENC_DEFLATE;
    arr_free(encodings);
    if (rc != 0) return HANDLER_ERROR;
    if (!buf_is_empty(o.cache_dir)) {
      // Trailing slashes are cut, so "/var/cache//" becomes "/var/cache", while a lone "/" stays.
      // compress_file trims the same way before it builds names. Making the directory at startup
      // turns an unusable path into a configuration error instead of a failure on each request.
      std::string dir(o.cache_dir->ptr, buf_length(o.cache_dir));
      while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      struct stat st;
      if (!make_dirs(dir, true) || stat(dir.c_str(), &st) != 0) {
        errorlog_write(srv, kSrc, __LINE__, "sbs", "can't stat compress.cache-dir", o.cache_dir, strerror(errno));
        return HANDLER_ERROR;
      }
    }
  }
  return HANDLER_GO_ON;
}

}  // namespace

/// Whether a comma-separated header value lists the token (no quality values read).
bool compress_token_listed(const char* value, const char* token) {
  // The comparison ignores case, starts only at the beginning of a list element and must end at a
  // delimiter. So "gzip" is found in "deflate, GZIP;q=0.5", but not in "x-gzip", where the element
  // begins with another letter, nor in "gzipped", where the next character is no delimiter.
  const size_t tl = strlen(token);
  const char* s = value;
  while (*s) {
    while (*s == ' ' || *s == '\t' || *s == ',') ++s;
    if (strncasecmp(s, token, tl) == 0) {
      const char c = s[tl];
      if (c == '\0' || c == ' ' || c == '\t' || c == ',' || c == ';') return true;
    }
    const char* comma = strchr(s, ',');
    if (!comma) break;
    s = comma + 1;
  }
  return false;
}

namespace {

// Starts a raw deflate stream; gzip framing is written around it.
bool job_start(compress_job* j, time_t mtime) {
  // Negative window bits make zlib leave out its own header and checksum, so the same stream
  // serves both for deflate and as the inside of a gzip file.
  if (deflateInit2(&j->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  j->z_ready = true;
  j->crc = crc32(0L, Z_NULL, 0);
  // The header goes into body ahead of any compressed data, and job_step adds the matching trailer
  // after the last slice. The file time is stored low byte first: 0x01020304 becomes 04 03 02 01.
  if (j->gzip) {
    const uint32_t t = static_cast<uint32_t>(mtime);
    const char head[10] = {'\x1f', '\x8b', 8, 0, static_cast<char>(t & 0xff), static_cast<char>((t >> 8) & 0xff),
                           static_cast<char>((t >> 16) & 0xff), static_cast<char>((t >> 24) & 0xff), 0, 3};
    buf_append(j->body, head, 10);
  }
  return true;
}

// Shifting instead of copying the integer's memory gives the same byte order on every host, which
// the gzip trailer needs.
void append_le32(buffer* b, uint32_t v) {
  const char le[4] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                      static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
  buf_append(b, le, 4);
}

bool write_all(int fd, const char* p, size_t n) {
  // A write may take only part of the data, so the loop moves on by what was accepted. An
  // interrupted call is repeated; a result of 0 counts as failure, since repeating it could loop
  // forever.
  while (n) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Compresses the next slice. @return 1 when finished, 0 to go on, -1 on failure (logged).
int job_step(server* srv, compress_job* j, const buffer* path) {
  // A file of 2.5 MiB takes three calls, reading 1 MiB, 1 MiB and 0.5 MiB.
  std::string in(static_cast<size_t>(std::min<off_t>(kSlice, j->size - j->done)), '\0');
  size_t got = 0;
  while (got < in.size()) {
    // The offset is given explicitly, so the job's position lives only in done. A read of 0 means
    // the file became shorter than the size recorded at the start, and the job fails instead of
    // ending with a wrong length. Bytes added to the file after the start are not read.
    const ssize_t r = pread(j->src, &in[got], in.size() - got, j->done + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      errorlog_write(srv, kSrc, __LINE__, "sbss", "reading", path, "failed", r < 0 ? strerror(errno) : "short file");
      return -1;
    }
    got += static_cast<size_t>(r);
  }
  j->done += static_cast<off_t>(got);
  const bool last = j->done >= j->size;
  // The checksum runs over the uncompressed input and is carried from slice to slice.
  j->crc = crc32(j->crc, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(got));
  j->z.next_in = reinterpret_cast<Bytef*>(&in[0]);
  j->z.avail_in = static_cast<uInt>(got);
  int zr;
  // Before the last slice the loop ends once the input is consumed; zlib may hold data back, so a
  // turn can add little or nothing to body. On the last slice Z_FINISH has to be repeated until
  // Z_STREAM_END, or the end of the stream could be missing.
  do {
    const size_t room = deflateBound(&j->z, j->z.avail_in) + 64;
    char* out = buf_prepare_append(j->body, room);
    j->z.next_out = reinterpret_cast<Bytef*>(out);
    j->z.avail_out = static_cast<uInt>(room);
    zr = deflate(&j->z, last ? Z_FINISH : Z_NO_FLUSH);
    if (zr == Z_STREAM_ERROR) return -1;
    // Only the bytes deflate produced are kept: the space offered minus the space left over.
    buf_commit(j->body, room - j->z.avail_out);
  } while (j->z.avail_in > 0 || (last && zr != Z_STREAM_END));
  // The gzip trailer is the checksum followed by the uncompressed length, in that order.
  if (last && j->gzip) {
    append_le32(j->body, static_cast<uint32_t>(j->crc));
    append_le32(j->body, static_cast<uint32_t>(j->size));
  }
  // A cache copy is written out after every slice, so body stays small; the first write also
  // carries the gzip header. A memory copy keeps growing in body until job_finish queues it.
  if (j->out >= 0) {
    if (!write_all(j->out, j->body->ptr, buf_length(j->body))) {
      errorlog_write(srv, kSrc, __LINE__, "sbss", "writing cachefile", j->temp_name, "failed:", strerror(errno));
      return -1;
    }
    buf_clear(j->body);
  }
  return last ? 1 : 0;
}

struct cache_file {
  std::string path;
  struct timespec mtime;
  off_t size;
};

// Every regular file below dir (links are not followed).
void list_cache(const std::string& dir, std::vector<cache_file>* out, int depth) {
  // Bounds the recursion. Deeper directories, and those that cannot be opened, are left out of the
  // total.
  if (depth > 64) return;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    const std::string p = dir + "/" + e->d_name;
    struct stat st;
    // lstat describes a link itself, so a link is neither walked into nor counted.
    if (lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) list_cache(p, out, depth + 1);
    else if (S_ISREG(st.st_mode)) out->push_back({p, st.st_mtim, st.st_size});
  }
  closedir(d);
}

// Removes the copies of older versions of the same file, then the oldest copies while the
// cache is over its cap; the copy just made stays.
void cache_tidy(const compress_job* j) {
  const std::string name(j->cache_name->ptr, buf_length(j->cache_name));
  const size_t slash = name.rfind('/');
  const std::string dir = name.substr(0, slash), base = name.substr(slash + 1);
  // Undoes the name built by compress_file, so the two must agree on the suffix. With etag
  // "12-34", the base "a.css-gzip-12-34" has 16 characters; taking off 5 for the tag and 6 for
  // "-gzip-" leaves "a.css".
  const std::string stem = base.substr(0, base.size() - buf_length(j->etag) - strlen(j->gzip ? "-gzip-" : "-deflate-"));
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      // Both encodings are searched, so a changed file loses its old gzip and deflate copies
      // together, while a copy of either kind with the current tag stays.
      for (const char* enc : {"-gzip-", "-deflate-"}) {
        const std::string prefix = stem + enc;
        if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string tag = n.substr(prefix.size());
        // Only digits and hyphens pass as a tag. This spares another file whose name merely starts
        // alike, such as "a.css-gzip-x.js-gzip-12", and a temporary such as
        // "a.css-gzip-12-34.part-70-9".
        const bool tag_like = tag.find_first_not_of("0123456789-") == std::string::npos;
        if (tag_like && tag != std::string(j->etag->ptr, buf_length(j->etag))) unlink((dir + "/" + n).c_str());
      }
    }
    closedir(d);
  }
  std::vector<cache_file> files;
  // The total takes in every regular file below the cache directory, whatever its name, and the
  // removal below picks from that same list.
  list_cache(j->cache_dir, &files, 0);
  off_t total = 0;
  for (const cache_file& f : files) total += f.size;
  const off_t cap = static_cast<off_t>(j->cache_max_kb) * 1024;
  // Oldest modification first, with nanoseconds deciding within the same second.
  std::sort(files.begin(), files.end(), [](const cache_file& a, const cache_file& b) {
    return a.mtime.tv_sec != b.mtime.tv_sec ? a.mtime.tv_sec < b.mtime.tv_sec : a.mtime.tv_nsec < b.mtime.tv_nsec;
  });
  for (const cache_file& f : files) {
    if (total <= cap) break;
    // The new copy still counts in the total but is passed over, so the cache can stay above its
    // cap when nothing else can be removed.
    if (f.path == name) continue;
    // Space counts as gained only when the removal worked; otherwise the loop goes on to the next
    // file.
    if (unlink(f.path.c_str()) == 0) total -= f.size;
  }
}

// The type and time come from the source file's entry, because con->phys_path may by now name a
// cache copy whose ending says nothing about the content. The ETag is whatever the caller left in
// con->phys_etag, so that has to be set first.
void set_encoding_headers(server* srv, connection* con, const stat_cache_entry* sce, const char* encoding,
                          bool tags) {
  resp_header_set(con, "Content-Encoding", 16, encoding, strlen(encoding));
  const buffer* lm = mtime_text_cached(srv, sce->st.st_mtime);
  resp_header_set(con, "Last-Modified", 13, lm->ptr, buf_length(lm));
  if (tags) resp_header_set(con, "ETag", 4, con->phys_etag->ptr, buf_length(con->phys_etag));
  resp_header_set(con, "Content-Type", 12, sce->content_type->ptr, buf_length(sce->content_type));
}

// The finished copy: the cache file goes to the static-file code, a memory copy is the body.
int job_finish(server* srv, connection* con, compress_job* j) {
  if (j->out >= 0) {
    const int fd = j->out;
    // Cleared before the close, so that job_free neither closes the descriptor again nor removes
    // the temporary by name.
    j->out = -1;
    // The close is checked before the rename, so an error reported only at that point keeps the
    // copy from being published. The rename puts the complete file in place in one step, and other
    // requests find either no copy or a whole one.
    if (close(fd) != 0 || rename(j->temp_name->ptr, j->cache_name->ptr) != 0) {
      errorlog_write(srv, kSrc, __LINE__, "sbss", "writing cachefile", j->cache_name, "failed:", strerror(errno));
      j->remove_incomplete();
      return -1;
    }
    cache_tidy(j);
    // The path changes only after everything succeeded. On the -1 return above it still names the
    // source, which the caller can then send unchanged.
    buf_assign_buffer(con->phys_path, j->cache_name);
    return HANDLER_GO_ON;
  }
  cq_reset(con->write_queue);
  cq_append_buffer(con->write_queue, j->body);
  buf_clear(con->phys_path);
  con->http_status = 200;
  con->response_started = 1;
  con->response_complete = 1;
  return HANDLER_FINISHED;
}

// Starts the copy: a cache hit, at once for small files, or a job over several turns.
// @return HANDLER_GO_ON (served by what follows), HANDLER_FINISHED, HANDLER_WAIT_FOR_EVENT
//   (a job), or -1 to send the file unchanged.
int compress_file(server* srv, connection* con, compress_data* p, const stat_cache_entry* sce, bool gzip,
                  const char* encoding, bool tags) {
  // From here on each return has to release the job, except the one for large files, where the
  // connection's slot takes it over.
  if (sce->st.st_size > kMaxFile) return -1;
  compress_job* j = new compress_job();
  j->srv = srv;
  j->gzip = gzip;
  j->encoding = encoding;
  j->size = sce->st.st_size;
  const compress_options& o = p->conf;
  // Caching needs an entity tag, because the tag in the name is what tells versions of a file
  // apart. The size test allows for data that hardly shrinks: with a cap of 1024 KiB = 1048576
  // bytes, a file of 1047000 needs 1047000 + 1047 + 64 = 1048111 and is cached, while one of
  // 1048000 needs 1049112 and is made in memory.
  const off_t cap = static_cast<off_t>(o.cache_max_kb) * 1024;
  // a copy that could not fit under the cap is made in memory
  const bool cached = tags && !buf_is_empty(o.cache_dir) && j->size + j->size / 1000 + 64 <= cap;
  if (cached) {
    std::string dir(o.cache_dir->ptr, buf_length(o.cache_dir));
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    j->cache_dir = dir;
    j->cache_max_kb = o.cache_max_kb;
    buf_assign_cstr(j->cache_name, dir.c_str());
    buf_append(j->cache_name, "/", 1);
    // The name mirrors the path below the document root: with root "/srv/www", the file
    // "/srv/www/css/a.css" gives "css/a.css" under the cache directory. A file outside the root is
    // named by its URI path without the leading slash.
    const size_t rl = buf_length(con->phys_doc_root);
    const buffer* phys = con->phys_path;
    if (rl && buf_length(phys) >= rl && memcmp(phys->ptr, con->phys_doc_root->ptr, rl) == 0) {
      const char* rest = phys->ptr + rl;
      while (*rest == '/') ++rest;
      buf_append_cstr(j->cache_name, rest);
    } else {
      buf_append(j->cache_name, con->uri_path->ptr + 1, buf_length(con->uri_path) - 1);
    }
    // The flag decides, not the encoding's name, so gzip and x-gzip share one copy. The tag added
    // here is the plain one from the stat entry, without the encoding suffix that the response's
    // ETag carries.
    buf_append_cstr(j->cache_name, gzip ? "-gzip-" : "-deflate-");
    buf_assign_buffer(j->etag, sce->etag);
    buf_append_buffer(j->cache_name, sce->etag);
    const std::string name(j->cache_name->ptr, buf_length(j->cache_name));
    if (name.back() == '/' || !make_dirs(name, false)) {
      errorlog_write(srv, kSrc, __LINE__, "sb", "couldn't create directory for file", j->cache_name);
      job_free(j);
      return -1;
    }
    struct stat st;
    // The name contains the tag, so its existence alone makes a hit. A hit leaves the copy's
    // modification time alone, which means cache_tidy removes by age since creation, not by last
    // use.
    if (lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      buf_assign_buffer(con->phys_path, j->cache_name);  // a hit
      job_free(j);
      return HANDLER_GO_ON;
    }
    // The temporary sits beside its target, so the rename stays within one directory. Process id
    // and connection descriptor keep two connections compressing the same file apart, as in
    // "a.css-gzip-12-34.part-70-9".
    buf_assign_buffer(j->temp_name, j->cache_name);
    buf_append_cstr(j->temp_name, ".part-");
    buf_append_int(j->temp_name, getpid());
    buf_append(j->temp_name, "-", 1);
    buf_append_int(j->temp_name, con->fd);
    // O_EXCL refuses a name that already exists. out then stays -1, so job_free does not remove
    // that other file.
    j->out = open(j->temp_name->ptr, O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_CLOEXEC, 0600);
    if (j->out < 0) {
      errorlog_write(srv, kSrc, __LINE__, "sbss", "creating cachefile", j->temp_name, "failed", strerror(errno));
      job_free(j);
      return -1;
    }
  }
  j->src = open(con->phys_path->ptr, O_RDONLY | O_CLOEXEC);
  if (j->src < 0) {
    errorlog_write(srv, kSrc, __LINE__, "sbss", "opening plain-file", con->phys_path, "failed", strerror(errno));
    job_free(j);
    return -1;
  }
  if (!job_start(j, sce->st.st_mtime)) {
    job_free(j);
    return -1;
  }
  // The slot now owns the job, and the mode sends the next turns to compress_subrequest. Queueing
  // the connection is what brings the next turn about, as no socket event is being waited for. A
  // file of exactly 1 MiB is still done below.
  if (j->size > kSlice) {
    con->plugin_ctx[p->id] = j;
    con->mode = static_cast<int>(p->id);
    joblist_append(srv, con);
    return HANDLER_WAIT_FOR_EVENT;
  }
  // The file fits in one slice, so this step either finishes or fails and never returns 0.
  int r = job_step(srv, j, con->phys_path);
  if (r == 1) r = job_finish(srv, con, j);
  job_free(j);
  return r;
}

int compress_subrequest_start(server* srv, connection* con, void* d) {
  compress_data* p = static_cast<compress_data*>(d);
  if (con->mode != DIRECT || con->http_status != 0) return HANDLER_GO_ON;
  if (con->request_method != HTTP_METHOD_GET && con->request_method != HTTP_METHOD_POST) return HANDLER_GO_ON;
  if (buf_is_empty(con->phys_path)) return HANDLER_GO_ON;
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const compress_options& o) {
    if (block_sets(s, "compress.cache-dir")) p->conf.cache_dir = o.cache_dir;
    if (block_sets(s, "compress.filetype")) p->conf.filetypes = o.filetypes;
    if (block_sets(s, "compress.max-filesize")) p->conf.max_filesize = o.max_filesize;
    if (block_sets(s, "compress.allowed-encodings")) p->conf.allowed = o.allowed;
    if (block_sets(s, "compress.cache-max-size")) p->conf.cache_max_kb = o.cache_max_kb;
  });
  if (con->conf.log_request_handling) errorlog_write(srv, kSrc, __LINE__, "s", "-- handling file as static file");
  stat_cache_entry* sce = nullptr;
  if (stat_cache_get_entry(srv, con, con->phys_path, &sce) != HANDLER_GO_ON) {
    con->http_status = 403;
    errorlog_write(srv, kSrc, __LINE__, "sbsb", "not a regular file:", con->uri_path, "->", con->phys_path);
    return HANDLER_FINISHED;
  }
  if (sce->is_symlink && !con->conf.follow_symlink) return HANDLER_GO_ON;
  if (!S_ISREG(sce->st.st_mode)) return HANDLER_GO_ON;
  // The size is compared in whole KiB. With a limit of 100, a file of 103423 bytes gives 100 and
  // passes; one of 103424 gives 101 and is left alone.
  if (p->conf.max_filesize && (sce->st.st_size >> 10) > static_cast<off_t>(p->conf.max_filesize)) return HANDLER_GO_ON;
  if (sce->st.st_size < 128) return HANDLER_GO_ON;
  const std::string type(sce->content_type->ptr ? sce->content_type->ptr : "", buf_length(sce->content_type));
  // A configured type may match with or without parameters: "text/css; charset=utf-8" is tried in
  // full and as "text/css".
  const std::string bare = type.substr(0, type.find(';'));
  for (size_t i = 0; i < p->conf.filetypes->used; ++i) {
    const buffer* ft = list_value(p->conf.filetypes, i);
    if (!buf_equal_bytes(ft, type.data(), type.size()) && !buf_equal_bytes(ft, bare.data(), bare.size())) continue;
    // Added before the client's header is examined, so an answer sent uncompressed also tells
    // shared caches that the encoding depends on the request.
    resp_header_add(con, "Vary", 4, "Accept-Encoding", 15);
    const data_string* ae = static_cast<const data_string*>(arr_get(con->request_headers, "Accept-Encoding"));
    if (!ae) continue;
    int accepted = 0;
    const struct {
      const char* name;
      int bit;
    } kTokens[] = {{"gzip", ENC_GZIP}, {"x-gzip", ENC_X_GZIP}, {"deflate", ENC_DEFLATE},
                   {"compress", ENC_COMPRESS}, {"identity", ENC_IDENTITY}};
    for (const auto& t : kTokens) {
      if (compress_token_listed(ae->value->ptr, t.name)) accepted |= t.bit;
    }
    accepted &= p->conf.allowed;
    if (!accepted) continue;
    const bool tags = !buf_is_empty(sce->etag);
    const buffer* lm = mtime_text_cached(srv, sce->st.st_mtime);
    buffer* mtime = buf_new_copy(lm);
    // The first check uses the plain tag, for a client that holds the uncompressed file, and so
    // its answer carries no Content-Encoding.
    if (tags) {
      etag_quote_hash(con->phys_etag, sce->etag);
      if (response_check_conditional(srv, con, mtime) == HANDLER_FINISHED) {
        resp_header_set(con, "Content-Type", 12, sce->content_type->ptr, buf_length(sce->content_type));
        resp_header_set(con, "Last-Modified", 13, mtime->ptr, buf_length(mtime));
        resp_header_set(con, "ETag", 4, con->phys_etag->ptr, buf_length(con->phys_etag));
        buf_delete(mtime);
        return HANDLER_FINISHED;
      }
    }
    // gzip is preferred, then x-gzip, then deflate. The name the client listed is the one sent
    // back, although gzip and x-gzip give the same bytes.
    const char* encoding = (accepted & ENC_GZIP) ? "gzip" : (accepted & ENC_X_GZIP) ? "x-gzip" : "deflate";
    const bool gzip = (accepted & (ENC_GZIP | ENC_X_GZIP)) != 0;
    // The second check uses the tag of the compressed form, for example "12-34-gzip" from "12-34",
    // so the two forms never share an entity tag. If it does not end the request, con->phys_etag
    // keeps this value for set_encoding_headers.
    if (tags) {
      buffer* tag = buf_new_copy(sce->etag);
      buf_append(tag, "-", 1);
      buf_append_cstr(tag, encoding);
      etag_quote_hash(con->phys_etag, tag);
      buf_delete(tag);
      if (response_check_conditional(srv, con, mtime) == HANDLER_FINISHED) {
        buf_delete(mtime);
        set_encoding_headers(srv, con, sce, encoding, tags);
        return HANDLER_FINISHED;
      }
    }
    buf_delete(mtime);
    const int r = compress_file(srv, con, p, sce, gzip, encoding, tags);
    if (r == -1) return HANDLER_GO_ON;
    // Also reached when a job was only started, so the headers are in place before its outcome is
    // known; compress_subrequest takes some back if the job fails.
    set_encoding_headers(srv, con, sce, encoding, tags);
    return r;
  }
  return HANDLER_GO_ON;
}

// A large file's next slice.
int compress_subrequest(server* srv, connection* con, void* d) {
  compress_data* p = static_cast<compress_data*>(d);
  if (con->mode != static_cast<int>(p->id)) return HANDLER_GO_ON;
  compress_job* j = static_cast<compress_job*>(con->plugin_ctx[p->id]);
  if (!j) return HANDLER_GO_ON;
  int r = job_step(srv, j, con->phys_path);
  // One slice per call, then back into the queue, so other connections get their turn in between.
  if (r == 0) {
    joblist_append(srv, con);
    return HANDLER_WAIT_FOR_EVENT;
  }
  if (r == 1) r = job_finish(srv, con, j);
  // The slot is emptied before the job is freed, so a later compress_reset finds null and does not
  // free it again.
  con->plugin_ctx[p->id] = nullptr;
  job_free(j);
  con->mode = DIRECT;
  if (r == HANDLER_FINISHED) return r;
  if (r == -1) {
    // the file goes out unchanged
    for (const char* h : {"Content-Encoding", "ETag"}) {
      if (data_value* dv = arr_extract(con->response_headers, h)) dv->fn->free(dv);
    }
  }
  // After success con->phys_path names the cache copy, after a failure still the source, so the
  // same call serves both.
  response_send_file(srv, con, con->phys_path);
  return HANDLER_FINISHED;
}

// Ends a job whose connection goes away halfway, together with its temporary file. Clearing the
// slot makes a second call harmless, which matters because the function is installed for both
// reset and close.
int compress_reset(server*, connection* con, void* d) {
  compress_data* p = static_cast<compress_data*>(d);
  job_free(static_cast<compress_job*>(con->plugin_ctx[p->id]));
  con->plugin_ctx[p->id] = nullptr;
  return HANDLER_GO_ON;
}

}  // namespace

int mod_compress_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("compress");
  p->init = compress_init;
  p->set_defaults = compress_set_defaults;
  p->cleanup = compress_free;
  p->subrequest_start = compress_subrequest_start;
  p->subrequest = compress_subrequest;
  p->connection_reset = compress_reset;
  p->connection_close = compress_reset;
  return 0;
}

}  // namespace httpd
