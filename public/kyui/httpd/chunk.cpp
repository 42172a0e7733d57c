/*
 * Keeps bodies as queues of chunks, each holding either memory or a range of a file; data is
 * mostly added at the end and taken from the front. Used-up chunks return to a short spare list in
 * their queue, which saves allocations. The counters bytes_in and bytes_out move with the data, so
 * that their difference matches what is still queued. Larger bodies spill into temporary files,
 * which belong to their chunk and are removed with it. The body functions feed a connection's
 * write queue and add the HTTP chunk framing when that transfer encoding is on.
 */
#include "public/kyui/httpd/chunk.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "public/kyui/httpd/array.h"
#include "public/kyui/httpd/buffer.h"
#include "public/kyui/httpd/connections.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/stat_cache.h"

namespace httpd {

#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/chunk", x, #x)

namespace {

const char kSrc[] = "public/kyui/httpd/chunk";
constexpr size_t kMaxSpare = 5;

// Borrowed, not copied: the array must outlive the queues that cq_new hands it to.
const array* g_tempdirs = nullptr;
off_t g_temp_file_size = 1024 * 1024;

chunk* chunk_new() {
  chunk* c = static_cast<chunk*>(calloc(1, sizeof(chunk)));
  force_assert(NULL != c);
  c->mem = buf_new();
  c->file.name = buf_new();
  // calloc leaves 0 here, which is a valid descriptor that chunk_clear would close.
  c->file.fd = -1;
  return c;
}

void chunk_free(chunk* c) {
  buf_delete(c->mem);
  buf_delete(c->file.name);
  free(c);
}

void chunk_clear(chunk* c) {
  if (c->file.fd >= 0) close(c->file.fd);
  // The file is removed by name, so this must happen before the name is cleared below.
  if (c->file.is_temp && !buf_is_empty(c->file.name)) unlink(c->file.name->ptr);
  buf_clear(c->mem);
  buf_clear(c->file.name);
  c->type = MEM_CHUNK;
  c->file.start = c->file.length = 0;
  c->file.fd = -1;
  c->file.is_temp = 0;
  c->offset = 0;
  c->next = nullptr;
}

off_t chunk_len(const chunk* c) {
  force_assert(c->type == MEM_CHUNK || c->type == FILE_CHUNK);
  return c->type == MEM_CHUNK ? static_cast<off_t>(buf_length(c->mem)) : c->file.length;
}

// offset counts from the start of the chunk's own data. For a file the next byte therefore lies at
// file.start + offset.
off_t chunk_remaining(const chunk* c) {
  off_t len = chunk_len(c);
  force_assert(c->offset <= len);
  return len - c->offset;
}

chunk* get_unused(chunk_queue* cq) {
  if (!cq->unused) return chunk_new();
  chunk* c = cq->unused;
  cq->unused = c->next;
  c->next = nullptr;
  --cq->unused_chunks;
  return c;
}

// The chunk must already be out of the queue's list, because clearing it drops its next pointer.
// Clearing comes first so that a spare chunk holds no open descriptor or temporary file.
void release(chunk_queue* cq, chunk* c) {
  chunk_clear(c);
  if (cq->unused_chunks >= kMaxSpare) {
    chunk_free(c);
    return;
  }
  c->next = cq->unused;
  cq->unused = c;
  ++cq->unused_chunks;
}

void push_back(chunk_queue* cq, chunk* c) {
  c->next = nullptr;
  if (cq->last) cq->last->next = c; else cq->first = c;
  cq->last = c;
}

void push_front(chunk_queue* cq, chunk* c) {
  c->next = cq->first;
  cq->first = c;
  if (!cq->last) cq->last = c;
}

void pop_front(chunk_queue* cq) {
  chunk* c = cq->first;
  cq->first = c->next;
  if (!cq->first) cq->last = nullptr;
  release(cq, c);
}

// Opens a new temporary file chunk at the end of the queue. @return it or null (logged).
chunk* open_tempfile(server* srv, chunk_queue* cq) {
  const array* dirs = cq->tempdirs;
  int fd = -1;
  buffer* name = buf_new();
  if (dirs && dirs->used) {
    // The index stays in the queue, so a directory that failed is not tried again until cq_reset.
    for (; cq->tempdir_idx < dirs->used; ++cq->tempdir_idx) {
      const buffer* dir = static_cast<const data_string*>(dirs->data[cq->tempdir_idx])->value;
      buf_assign_buffer(name, dir);
      if (buf_length(name) == 0 || name->ptr[buf_length(name) - 1] != '/') buf_append(name, "/", 1);
      buf_append_cstr(name, "httpd-upload-XXXXXX");
      // mkostemp replaces the six X in the name itself, which is then kept for the later unlink.
      // O_CLOEXEC closes the descriptor in programs started with exec.
      fd = mkostemp(name->ptr, O_CLOEXEC);  // 0600
      if (fd >= 0) break;
    }
  } else {
    buf_assign_cstr(name, "/var/tmp/httpd-upload-XXXXXX");
    fd = mkostemp(name->ptr, O_CLOEXEC);
  }
  if (fd < 0) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "opening temp-file failed:", strerror(errno));
    buf_delete(name);
    return nullptr;
  }
  chunk* c = get_unused(cq);
  c->type = FILE_CHUNK;
  c->file.fd = fd;
  c->file.is_temp = 1;
  buf_move(c->file.name, name);
  buf_delete(name);
  push_back(cq, c);
  return c;
}

}  // namespace

// A size of 0 selects 1 MiB and larger values are cut to 128 MiB. Queues copy both settings in
// cq_new, so existing ones keep what they have.
void cq_set_temp_defaults(const array* tempdirs, unsigned int size) {
  g_tempdirs = tempdirs;
  if (size == 0) g_temp_file_size = 1024 * 1024;
  else g_temp_file_size = size > 128u * 1024 * 1024 ? 128 * 1024 * 1024 : static_cast<off_t>(size);
}

chunk_queue* cq_new() {
  chunk_queue* cq = static_cast<chunk_queue*>(calloc(1, sizeof(chunk_queue)));
  force_assert(NULL != cq);
  cq->tempdirs = g_tempdirs;
  cq->upload_temp_file_size = g_temp_file_size;
  return cq;
}

void cq_reset(chunk_queue* cq) {
  while (cq->first) pop_front(cq);
  cq->bytes_in = cq->bytes_out = 0;
  cq->tempdir_idx = 0;
}

void cq_free(chunk_queue* cq) {
  if (!cq) return;
  cq_reset(cq);
  while (cq->unused) {
    chunk* c = cq->unused;
    cq->unused = c->next;
    chunk_free(c);
  }
  free(cq);
}

void cq_append_mem(chunk_queue* cq, const char* mem, size_t len) {
  if (len == 0) return;
  chunk* c = get_unused(cq);
  buf_assign(c->mem, mem, len);
  push_back(cq, c);
  cq->bytes_in += static_cast<off_t>(len);
}

// Takes the text over without copying. The caller still owns mem, which comes back unset and
// possibly with the chunk's former block.
void cq_append_buffer(chunk_queue* cq, buffer* mem) {
  size_t len = buf_length(mem);
  if (len == 0) return;
  chunk* c = get_unused(cq);
  buf_move(c->mem, mem);
  push_back(cq, c);
  cq->bytes_in += static_cast<off_t>(len);
}

void cq_prepend_buffer(chunk_queue* cq, buffer* mem) {
  size_t len = buf_length(mem);
  if (len == 0) return;
  chunk* c = get_unused(cq);
  buf_move(c->mem, mem);
  push_front(cq, c);
  cq->bytes_in += static_cast<off_t>(len);
}

// Takes over fd in every case: it is closed here for an empty range and otherwise by chunk_clear.
// An fd of -1 leaves the chunk with the file's name alone. The file is not marked temporary, so it
// is not removed with the chunk.
void cq_append_file_fd(chunk_queue* cq, const buffer* fn, int fd, off_t offset, off_t len) {
  if (len <= 0) {
    if (fd >= 0) close(fd);
    return;
  }
  chunk* c = get_unused(cq);
  c->type = FILE_CHUNK;
  buf_assign_buffer(c->file.name, fn);
  c->file.start = offset;
  c->file.length = len;
  c->file.fd = fd;
  push_back(cq, c);
  cq->bytes_in += len;
}

void cq_append_file(chunk_queue* cq, const buffer* fn, off_t offset, off_t len) {
  cq_append_file_fd(cq, fn, -1, offset, len);
}

// Links the whole list over without copying. A partly sent first chunk keeps its offset, so cq
// gains just the remaining length, and src is counted as fully passed on.
void cq_append_queue(chunk_queue* cq, chunk_queue* src) {
  if (!src->first) return;
  cq->bytes_in += cq_length(src);
  if (cq->last) cq->last->next = src->first; else cq->first = src->first;
  cq->last = src->last;
  src->first = src->last = nullptr;
  src->bytes_out = src->bytes_in;
}

bool cq_get_room(chunk_queue* cq, char** mem, size_t* len, size_t min_size) {
  chunk* c = cq->last;
  if (c && c->type == MEM_CHUNK) {
    size_t have = c->mem->size - (c->mem->used ? c->mem->used : 1);
    // The size test matters: without a block the subtraction above wraps to a huge number.
    if (c->mem->size && have >= min_size) {
      *mem = c->mem->ptr + buf_length(c->mem);
      *len = have;
      return true;
    }
  }
  return false;
}

// Space for a caller to write into directly, to be followed by cq_commit_space. If the last chunk
// has too little room, a new empty one is queued. The default of 4096 asks for 4097 bytes with the
// terminator, a new block is rounded to 4160, and the caller is offered 4159.
void cq_get_space(chunk_queue* cq, char** mem, size_t* len, size_t min_size, size_t alloc_size) {
  if (min_size == 0) min_size = 1024;
  if (alloc_size == 0) alloc_size = 4096;
  if (alloc_size < min_size) alloc_size = min_size;
  if (cq_get_room(cq, mem, len, min_size)) return;
  chunk* c = get_unused(cq);
  buf_prepare_assign(c->mem, alloc_size);
  buf_set_length(c->mem, 0);
  push_back(cq, c);
  *mem = c->mem->ptr;
  *len = c->mem->size - 1;
}

void cq_commit_space(chunk_queue* cq, size_t len) {
  chunk* c = cq->last;
  force_assert(NULL != c && MEM_CHUNK == c->type);
  buf_commit(c->mem, len);
  cq->bytes_in += static_cast<off_t>(len);
}

off_t cq_length(const chunk_queue* cq) {
  off_t n = 0;
  for (const chunk* c = cq->first; c; c = c->next) n += chunk_remaining(c);
  return n;
}

bool cq_is_empty(const chunk_queue* cq) { return cq->first == nullptr; }

// With chunks of 10 and 20 bytes, consuming 15 releases the first and sets the second's offset to
// 5. Asking for more than is queued fails the assertion.
void cq_consume(chunk_queue* cq, off_t len) {
  force_assert(len >= 0);
  off_t written = len;  // still to be taken off the front
  while (written > 0 && cq->first) {
    chunk* c = cq->first;
    off_t rest = chunk_remaining(c);
    if (written >= rest) {
      written -= rest;
      pop_front(cq);
    } else {
      c->offset += written;
      written = 0;
    }
  }
  force_assert(0 == written);
  cq->bytes_out += len;
}

void cq_drop_finished(chunk_queue* cq) {
  while (cq->first && chunk_remaining(cq->first) == 0) pop_front(cq);
}

// Chunks that fit into len are relinked. Only the last one can be split: memory is copied, while a
// file gives dest a second range on the same name, starting where src has got to. Stops early when
// src runs out.
void cq_move(chunk_queue* dest, chunk_queue* src, off_t len) {
  while (len > 0 && src->first) {
    chunk* c = src->first;
    off_t rest = chunk_remaining(c);
    if (rest == 0) {
      pop_front(src);
      continue;
    }
    if (rest <= len) {
      // the rest of the chunk changes queues, with a temporary file's ownership
      src->first = c->next;
      if (!src->first) src->last = nullptr;
      push_back(dest, c);
      dest->bytes_in += rest;
      src->bytes_out += rest;
      len -= rest;
      continue;
    }
    off_t n = rest < len ? rest : len;
    if (c->type == MEM_CHUNK) {
      cq_append_mem(dest, c->mem->ptr + c->offset, static_cast<size_t>(n));
    } else {
      cq_append_file(dest, c->file.name, c->file.start + c->offset, n);
    }
    c->offset += n;
    src->bytes_out += n;
    len -= n;
    if (chunk_remaining(c) == 0) pop_front(src);
  }
}

// File chunks change queues as they are; memory is written to a temporary file at the end of dest.
// On failure, what was moved earlier stays in dest.
int cq_move_to_tempfiles(server* srv, chunk_queue* dest, chunk_queue* src, off_t len) {
  while (len > 0 && src->first) {
    chunk* c = src->first;
    off_t rest = chunk_remaining(c);
    off_t n = rest < len ? rest : len;
    if (c->type == FILE_CHUNK) {
      cq_move(dest, src, n);
      len -= n;
      continue;
    }
    if (cq_append_to_tempfile(srv, dest, c->mem->ptr + c->offset, static_cast<size_t>(n)) != 0) return -1;
    c->offset += n;
    src->bytes_out += n;
    len -= n;
    if (chunk_remaining(c) == 0) pop_front(src);
  }
  return 0;
}

// Extends the temporary file at the end of the queue, or opens another when there is none or it is
// full. With a limit of 1 MiB, 2.5 MiB in an empty queue makes files of 1, 1 and 0.5 MiB. A
// failure returns -1, and the part written before it stays queued and counted.
int cq_append_to_tempfile(server* srv, chunk_queue* cq, const char* mem, size_t len) {
  while (len > 0) {
    chunk* c = cq->last;
    if (c && c->type == FILE_CHUNK && c->file.is_temp && c->file.fd >= 0 && c->offset == 0) {
      if (c->file.length >= cq->upload_temp_file_size) {
        // close can report a write error that came late, so its result decides whether the
        // finished file counts as good.
        int rc = close(c->file.fd);
        c->file.fd = -1;
        if (rc != 0) {
          errorlog_write(srv, kSrc, __LINE__, "sbss", "close() temp-file", c->file.name, "failed:", strerror(errno));
          return -1;
        }
        c = nullptr;
      }
    } else {
      c = nullptr;
    }
    if (!c && !(c = open_tempfile(srv, cq))) return -1;
    size_t want = len;
    // Above 0 here, since a full file was replaced before this point, so write is asked for at
    // least one byte and a result of 0 can be treated as a full disk.
    off_t room = cq->upload_temp_file_size - c->file.length;
    if (static_cast<off_t>(want) > room) want = static_cast<size_t>(room);
    ssize_t w = write(c->file.fd, mem, want);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      int err = w < 0 ? errno : ENOSPC;
      bool next_dir = err == ENOSPC && cq->tempdirs && cq->tempdir_idx + 1 < cq->tempdirs->used;
      if (!next_dir) {
        errorlog_write(srv, kSrc, __LINE__, "sbss", "write() temp-file", c->file.name, "failed:", strerror(err));
      }
      // A file with data stays queued; setting its descriptor to -1 makes the next round open a
      // new one. An empty file is unlinked from the list, and release deletes it.
      if (c->file.length > 0) {
        close(c->file.fd);
        c->file.fd = -1;
      } else {
        // the last chunk is this empty one
        chunk* prev = nullptr;
        for (chunk* p = cq->first; p && p != c; p = p->next) prev = p;
        if (prev) prev->next = nullptr; else cq->first = nullptr;
        cq->last = prev;
        release(cq, c);
      }
      if (!next_dir) return -1;
      // Must come before the next round, because open_tempfile starts at this index.
      ++cq->tempdir_idx;
      continue;
    }
    c->file.length += w;
    cq->bytes_in += w;
    mem += w;
    len -= static_cast<size_t>(w);
  }
  return 0;
}

namespace {

void append_length_line(chunk_queue* cq, uint64_t len) {
  buffer* b = buf_new();
  buf_append_hex(b, len);
  buf_append(b, "\r\n", 2);
  cq_append_buffer(cq, b);
  buf_delete(b);
}

// The length goes into the file as well, so that it stays in order before the data it describes.
int tempfile_length_line(server* srv, chunk_queue* cq, uint64_t len) {
  buffer* b = buf_new();
  buf_append_hex(b, len);
  buf_append(b, "\r\n", 2);
  int rc = cq_append_to_tempfile(srv, cq, b->ptr, buf_length(b));
  buf_delete(b);
  return rc;
}

bool chunked(const connection* con) { return (con->transfer_encoding & HTTP_TRANSFER_ENCODING_CHUNKED) != 0; }

// Adds one piece of body, framed as an HTTP chunk if needed. It goes to a temporary file when the
// queue already ends in one, or when the total would pass the limit: 60000 queued bytes and 10000
// more exceed 65536. An empty piece is skipped, since an HTTP chunk of length 0 would end the
// body.
int body_append(server* srv, connection* con, buffer* movable, const char* mem, size_t len) {
  if (len == 0) return 0;
  chunk_queue* cq = con->write_queue;
  off_t limit = (con->conf.stream_response_body & 2) ? 131072 : 65536;
  bool to_temp = (cq->last && cq->last->type == FILE_CHUNK && cq->last->file.is_temp) ||
                 cq_length(cq) + static_cast<off_t>(len) > limit;
  if (to_temp) {
    if (chunked(con) && tempfile_length_line(srv, cq, len) != 0) return -1;
    if (cq_append_to_tempfile(srv, cq, mem, len) != 0) return -1;
    if (chunked(con) && cq_append_to_tempfile(srv, cq, "\r\n", 2) != 0) return -1;
    // Leaves the caller's buffer empty, as the move into the queue below does.
    if (movable) buf_clear(movable);
    return 0;
  }
  if (chunked(con)) append_length_line(cq, len);
  if (movable) cq_append_buffer(cq, movable); else cq_append_mem(cq, mem, len);
  if (chunked(con)) cq_append_mem(cq, "\r\n", 2);
  return 0;
}

}  // namespace

int body_append_buffer(server* srv, connection* con, buffer* mem) {
  return body_append(srv, con, mem, mem->ptr, buf_length(mem));
}

int body_append_mem(server* srv, connection* con, const char* mem, size_t len) {
  return body_append(srv, con, nullptr, mem, len);
}

// A len of -1 means up to the end of the file. Other ranges must lie inside it: with 100 bytes and
// offset 40, a len of 61 is refused. Comparing with size - offset avoids a sum that could
// overflow.
int body_append_file_range(server* srv, connection* con, const buffer* fn, off_t offset, off_t len) {
  struct stat st;
  stat_cache_entry* sce = nullptr;
  if (!con->conf.follow_symlink && stat_cache_get_entry(srv, con, fn, &sce) != HANDLER_GO_ON) return -1;
  int fd = stat_cache_open_file(srv, con, fn, &st);
  if (fd < 0) return -1;
  off_t size = st.st_size;
  if (len == -1) {
    if (offset > size) {
      close(fd);
      return -1;
    }
    len = size - offset;
  } else if (offset > size || len > size - offset) {
    close(fd);
    return -1;
  }
  if (len == 0) {
    close(fd);
    return 0;
  }
  chunk_queue* cq = con->write_queue;
  if (chunked(con)) append_length_line(cq, static_cast<uint64_t>(len));
  // The queue owns fd from here on, so it is not closed in this function.
  cq_append_file_fd(cq, fn, fd, offset, len);
  if (chunked(con)) cq_append_mem(cq, "\r\n", 2);
  return 0;
}

int body_append_file(server* srv, connection* con, const buffer* fn) {
  return body_append_file_range(srv, con, fn, 0, -1);
}

// The chunk of length 0 and the empty line tell the client that the body is complete, so this
// comes after the last piece. Without chunked encoding nothing is added.
void body_close(server*, connection* con) {
  if (chunked(con)) cq_append_mem(con->write_queue, "0\r\n\r\n", 5);
}

}  // namespace httpd
