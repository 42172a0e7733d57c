#pragma once
#include <stddef.h>
#include <sys/types.h>

// Chunk queues: lists of memory pieces and file ranges that hold bytes read from a socket,
// request bodies and responses waiting to be written; large bodies spill to temporary
// files. Server thread only; broken invariants stop the process through server_fatal.
namespace httpd {

struct array;
struct buffer;
struct server;
struct connection;

enum chunk_type { MEM_CHUNK = 0, FILE_CHUNK = 1 };

struct chunk {
  int type;
  buffer* mem;
  struct {
    buffer* name;
    off_t start;
    off_t length;
    int fd;      // -1 until opened
    int is_temp; // deleted when the chunk is released
  } file;
  off_t offset;  // bytes consumed
  chunk* next;
};

struct chunk_queue {
  chunk* first;
  chunk* last;
  chunk* unused;
  size_t unused_chunks;
  off_t bytes_in;
  off_t bytes_out;
  const array* tempdirs;  // shared, not owned
  off_t upload_temp_file_size;
  size_t tempdir_idx;
};

/// Temporary directories and file size every new queue takes (size 0: 1 MiB, capped at 128 MiB).
void cq_set_temp_defaults(const array* tempdirs, unsigned int upload_temp_file_size);

chunk_queue* cq_new();
void cq_free(chunk_queue* cq);
void cq_reset(chunk_queue* cq);
void cq_append_mem(chunk_queue* cq, const char* mem, size_t len);
void cq_append_buffer(chunk_queue* cq, buffer* mem);
void cq_prepend_buffer(chunk_queue* cq, buffer* mem);
void cq_append_file(chunk_queue* cq, const buffer* fn, off_t offset, off_t len);
void cq_append_file_fd(chunk_queue* cq, const buffer* fn, int fd, off_t offset, off_t len);
void cq_append_queue(chunk_queue* cq, chunk_queue* src);
/// The room left in the last memory chunk when it holds at least min_size bytes.
bool cq_get_room(chunk_queue* cq, char** mem, size_t* len, size_t min_size);
/// Space at the end for a read: at least min bytes (alloc_size when larger is free).
void cq_get_space(chunk_queue* cq, char** mem, size_t* len, size_t min_size, size_t alloc_size);
void cq_commit_space(chunk_queue* cq, size_t len);
void cq_move(chunk_queue* dest, chunk_queue* src, off_t len);
int cq_move_to_tempfiles(server* srv, chunk_queue* dest, chunk_queue* src, off_t len);
int cq_append_to_tempfile(server* srv, chunk_queue* cq, const char* mem, size_t len);
off_t cq_length(const chunk_queue* cq);
bool cq_is_empty(const chunk_queue* cq);
void cq_consume(chunk_queue* cq, off_t len);
void cq_drop_finished(chunk_queue* cq);

// The connection's response body, framed as chunked transfer when the response uses it.
int body_append_buffer(server* srv, connection* con, buffer* mem);
int body_append_mem(server* srv, connection* con, const char* mem, size_t len);
int body_append_file(server* srv, connection* con, const buffer* fn);
/// len -1: up to the end of the file.
int body_append_file_range(server* srv, connection* con, const buffer* fn, off_t offset, off_t len);
void body_close(server* srv, connection* con);

}  // namespace httpd
