/*
 * Exercises the server's chunk queues and what feeds and drains them: body appends, temporary
 * files, the stat cache with its entity tags, and the network writers. Core supplies a configured
 * server and connection, tests fill a queue through the body or queue calls, and contents() reads
 * it back as one string to compare. Cache age follows the server's loop_time, which Core sets once
 * and tests move by hand. Network tests place their own socket in the connection and call
 * network_write_queue, which yields 1 while bytes remain, 0 when done and a negative number on
 * failure.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "public/kyui/httpd/array.h"
#include "public/kyui/httpd/buffer.h"
#include "public/kyui/httpd/chunk.h"
#include "public/kyui/httpd/configfile.h"
#include "public/kyui/httpd/connections.h"
#include "public/kyui/httpd/network.h"
#include "public/kyui/httpd/server.h"
#include "public/kyui/httpd/splaytree.h"
#include "public/kyui/httpd/stat_cache.h"
#include "tests/support/TempDir.h"

using namespace httpd;

namespace {

// A configured server record with a stat cache and one connection, no sockets.
struct Core {
  // Declared first, so it is built before the constructor needs a path in it and is removed only
  // after the destructor body has released the server objects.
  zxtest::TempDir dir;
  server* srv = server_init();
  connection* con = nullptr;
  // The extra text follows the document-root line in the same file, so it must consist of whole
  // configuration lines. A descriptor of -1 means no log file is open; a test that wants to read
  // the log puts its own descriptor there.
  explicit Core(const std::string& conf = "") {
    srv->errorlog_mode = ERRORLOG_FILE;
    srv->errorlog_fd = -1;
    std::string path = dir.file("httpd.conf");
    EXPECT_TRUE(zxtest::writeFile(path, "server.document-root = \"" + dir.path() + "\"\n" + conf));
    EXPECT_EQ(0, conf_load_main(srv, path.c_str()));
    srv->stat_cache = stat_cache_new();
    // The clock stands still from here on. Two lookups count as the same second until a test adds
    // to loop_time, however long the test really takes.
    srv->loop_time = time(nullptr);
    con = connection_init(srv);
    // Global settings are applied before the conditional ones, so that a matching condition has
    // the last word.
    conf_apply_global(srv, con);
    conf_apply_matching(srv, con);
  }
  // Releases in reverse order of creation. The server goes last because its stat_cache field is
  // still read for the call before.
  ~Core() {
    connection_free(con);
    stat_cache_delete(srv->stat_cache);
    server_free(srv);
  }
  std::string file(const std::string& name, const std::string& bytes) {
    std::string p = dir.file(name);
    EXPECT_TRUE(zxtest::writeFile(p, bytes));
    return p;
  }
};

// The bytes a queue holds, read through its chunks.
std::string contents(const chunk_queue* cq) {
  // A chunk's offset counts the bytes already taken from its front, so both branches leave those
  // out. The result is what is still to be sent, and reading it does not change the queue.
  std::string out;
  for (const chunk* c = cq->first; c; c = c->next) {
    if (c->type == MEM_CHUNK) {
      out.append(c->mem->ptr + c->offset, buf_length(c->mem) - static_cast<size_t>(c->offset));
    } else {
      std::string name(c->file.name->ptr);
      int fd = open(name.c_str(), O_RDONLY);
      // The unread part of a file chunk is length minus offset bytes, beginning at start plus
      // offset in the file. A range with start 3, length 4 and offset 0 reads bytes 3 to 6. The
      // file is opened by name, so it must still exist at this point.
      std::string part(static_cast<size_t>(c->file.length - c->offset), '\0');
      EXPECT_EQ(static_cast<ssize_t>(part.size()), pread(fd, &part[0], part.size(), c->file.start + c->offset));
      close(fd);
      out += part;
    }
  }
  return out;
}

// Owns one buffer for the length of a scope. It must not be copied, since both objects would then
// delete the same pointer.
struct Buf {
  buffer* b;
  explicit Buf(const std::string& s) : b(buf_new()) { buf_assign(b, s.data(), s.size()); }
  ~Buf() { buf_delete(b); }
};

}  // namespace

TEST(HttpdChunk, ChunkedFramingOfBodyPieces) {
  Core core;
  core.con->transfer_encoding = HTTP_TRANSFER_ENCODING_CHUNKED;
  ASSERT_EQ(0, body_append_mem(core.srv, core.con, "0123456789", 10));
  // The size line is hexadecimal with at least two digits here: 10 bytes give "0a", and 4096 bytes
  // give "1000" further down.
  EXPECT_EQ("0a\r\n0123456789\r\n", contents(core.con->write_queue));
  cq_reset(core.con->write_queue);
  std::string big(4096, 'x');
  ASSERT_EQ(0, body_append_mem(core.srv, core.con, big.data(), big.size()));
  EXPECT_EQ("1000\r\n" + big + "\r\n", contents(core.con->write_queue));
  body_close(core.srv, core.con);
  // Skips the piece already checked: 4096 bytes of data plus 8 of framing, which are four digits
  // and two line ends of two bytes each. What remains is the closing zero-size chunk.
  EXPECT_EQ("0\r\n\r\n", contents(core.con->write_queue).substr(4096 + 8));
}

TEST(HttpdChunk, EmptyAppendsLeaveTheQueueAlone) {
  Core core;
  Buf empty("");
  std::string zero = core.file("zero", "");
  Buf zname(zero);
  // An empty buffer, an empty memory block and an existing file of zero bytes all succeed without
  // queueing anything. With chunked encoding, an empty piece would otherwise look like the end of
  // the body.
  EXPECT_EQ(0, body_append_buffer(core.srv, core.con, empty.b));
  EXPECT_EQ(0, body_append_mem(core.srv, core.con, "", 0));
  EXPECT_EQ(0, body_append_file(core.srv, core.con, zname.b));
  EXPECT_TRUE(cq_is_empty(core.con->write_queue));
  EXPECT_EQ(0, core.con->write_queue->bytes_in);
}

TEST(HttpdChunk, FileRanges) {
  Core core;
  Buf name(core.file("f", "abcdefghij"));
  // A length of -1 means up to the end of the file. Offset 10 in a file of 10 bytes is still valid
  // and leaves nothing to queue, while offset 11 on the next call is an error.
  EXPECT_EQ(0, body_append_file_range(core.srv, core.con, name.b, 10, -1));  // at the end
  EXPECT_TRUE(cq_is_empty(core.con->write_queue));
  EXPECT_EQ(-1, body_append_file_range(core.srv, core.con, name.b, 11, -1));
  // The range must end inside the file: 5 + 6 = 11 is past its 10 bytes. The range 3 + 4 = 7 below
  // fits and selects "defg".
  EXPECT_EQ(-1, body_append_file_range(core.srv, core.con, name.b, 5, 6));
  EXPECT_EQ(0, body_append_file_range(core.srv, core.con, name.b, 3, 4));
  EXPECT_EQ("defg", contents(core.con->write_queue));
  Buf missing(core.dir.file("missing"));
  EXPECT_EQ(-1, body_append_file(core.srv, core.con, missing.b));
}

TEST(HttpdChunk, MovePartOfAMemoryChunk) {
  chunk_queue* src = cq_new();
  chunk_queue* dst = cq_new();
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back(static_cast<char>('A' + i % 26));
  cq_append_mem(src, hundred.data(), hundred.size());
  // Moving fewer bytes than the chunk holds splits it. The first 10 go to dst, while src keeps its
  // chunk with the offset advanced to 10, has 90 bytes left and counts the 10 as sent out.
  cq_move(dst, src, 10);
  EXPECT_EQ(hundred.substr(0, 10), contents(dst));
  ASSERT_NE(nullptr, src->first);
  EXPECT_EQ(10, src->first->offset);
  EXPECT_EQ(90, cq_length(src));
  EXPECT_EQ(10, src->bytes_out);
  cq_consume(src, 90);
  EXPECT_TRUE(cq_is_empty(src));
  cq_free(src);
  cq_free(dst);
}

// Read space without sizes given: at least 1 KiB, 4 KiB offered; consuming more than the
// queue holds, or a negative length, stops the server.
TEST(HttpdChunk, ReadSpaceDefaultsAndConsumingTooMuch) {
  chunk_queue* cq = cq_new();
  char* mem = nullptr;
  size_t len = 0;
  cq_get_space(cq, &mem, &len, 0, 0);
  EXPECT_GE(len, 4096u);
  memcpy(mem, "hello", 5);
  // The space handed out is not part of the queue until it is committed, and the commit names the
  // bytes really written: 5 here, not the length offered.
  cq_commit_space(cq, 5);
  EXPECT_EQ(5, cq_length(cq));
  // Five bytes are queued and six asked for, so one is left over when the chunks run out and the
  // assertion on written fails. The death check runs the call in a child process, so this process
  // still has its queue intact for the next check and for cq_free.
  EXPECT_DEATH(cq_consume(cq, 6), "public/kyui/httpd/chunk\\.[0-9]+: assertion failed: 0 == written");
  EXPECT_DEATH(cq_consume(cq, -1), "assertion failed: len >= 0");
  cq_free(cq);
}

TEST(HttpdChunk, LargeBodySpillsToPrivateTemporaryFileRemovedAfterwards) {
  zxtest::TempDir uploads;
  Core core("server.upload-dirs = ( \"" + uploads.path() + "\" )\n");
  ASSERT_EQ(0, conf_complete_defaults(core.srv));
  // This call takes no server, so the setting outlives this test's Core. It has to come after the
  // configuration is completed and be undone at the end, or later tests would inherit directories
  // that are gone.
  cq_set_temp_defaults(core.srv->server_options.upload_tempdirs, 0);
  chunk_queue* cq = cq_new();
  std::string body(70000, 'b');
  ASSERT_EQ(0, cq_append_to_tempfile(core.srv, cq, body.data(), body.size()));
  ASSERT_NE(nullptr, cq->first);
  ASSERT_EQ(FILE_CHUNK, cq->first->type);
  // Copied out of the chunk because the name is needed once more after cq_reset has dropped the
  // chunk.
  std::string name = cq->first->file.name->ptr;
  EXPECT_EQ(0u, name.find(uploads.path() + "/httpd-upload-")) << name;
  struct stat st;
  ASSERT_EQ(0, stat(name.c_str(), &st));
  // Only the owner may read or write the file, whatever the directory allows.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(body, contents(cq));
  cq_reset(cq);
  // Resetting the queue removes the temporary file too, so stat must now fail.
  EXPECT_NE(0, stat(name.c_str(), &st));
  cq_free(cq);
  cq_set_temp_defaults(nullptr, 0);
}

// A response body waits in memory up to 64 KiB (128 KiB with the minimum-buffer streaming
// option); the byte past that, and everything after it, goes to a temporary file.
TEST(HttpdChunk, ResponseBodySpillsPastItsMemoryLimit) {
  // Each piece is one append, and an append is not split at the limit. A single piece of 65537
  // bytes leaves nothing in memory, while 65536 followed by 1 keeps the first piece there and
  // sends just the last byte to a file. In the fourth case 40000 + 25536 reaches exactly 65536, so
  // both stay in memory. Option 1 keeps the lower limit; option 2 doubles it.
  const struct {
    const char* option;
    std::vector<size_t> pieces;
    size_t in_memory;  // leading bytes that stay in memory chunks
  } cases[] = {
      {"", {65536}, 65536},
      {"", {65537}, 0},
      {"", {65536, 1}, 65536},
      {"", {40000, 25536, 1, 7}, 65536},
      {"server.stream-response-body = 1\n", {65536, 1}, 65536},
      {"server.stream-response-body = 2\n", {131072}, 131072},
      {"server.stream-response-body = 2\n", {131072, 1}, 131072},
      {"server.stream-response-body = 2\n", {131073}, 0},
  };
  for (const auto& c : cases) {
    // Declared before core, so the upload directory still exists while the connection and its
    // queue are being freed.
    zxtest::TempDir uploads;
    Core core(std::string(c.option) + "server.upload-dirs = ( \"" + uploads.path() + "\" )\n");
    ASSERT_EQ(0, conf_complete_defaults(core.srv));
    cq_set_temp_defaults(core.srv->server_options.upload_tempdirs, 0);
    std::string want;
    for (size_t n : c.pieces) {
      // The letter depends on the bytes appended so far, so neighbouring pieces differ and a
      // swapped order would show. After 65536 bytes the remainder by 26 is 16, which gives 'q'
      // after a run of 'a'.
      const std::string piece(n, static_cast<char>('a' + want.size() % 26));
      ASSERT_EQ(0, body_append_mem(core.srv, core.con, piece.data(), piece.size())) << c.option << n;
      want += piece;
    }
    size_t memory = 0;
    bool spilled = false;
    for (const chunk* ch = core.con->write_queue->first; ch; ch = ch->next) {
      if (ch->type == MEM_CHUNK) {
        // Once a body has spilled, later pieces must join the file even if they are small, or
        // memory chunks would follow file chunks.
        EXPECT_FALSE(spilled) << c.option << ": memory after the file";
        memory += buf_length(ch->mem) - static_cast<size_t>(ch->offset);
      } else {
        spilled = true;
        EXPECT_TRUE(ch->file.is_temp) << c.option;
      }
    }
    EXPECT_EQ(c.in_memory, memory) << c.option << c.pieces.size() << " " << c.pieces[0];
    EXPECT_EQ(c.in_memory < want.size(), spilled) << c.option << c.pieces[0];
    EXPECT_EQ(want, contents(core.con->write_queue)) << c.option;
    cq_reset(core.con->write_queue);
    cq_set_temp_defaults(nullptr, 0);
  }
}

TEST(HttpdChunk, UnusableFirstUploadDirectoryFallsToTheNext) {
  zxtest::TempDir second;
  // The first directory does not exist, so creating the temporary file there fails and the second
  // one has to be used without the append reporting an error.
  Core core("server.upload-dirs = ( \"/nonexistent-upload-dir\", \"" + second.path() + "\" )\n");
  ASSERT_EQ(0, conf_complete_defaults(core.srv));
  cq_set_temp_defaults(core.srv->server_options.upload_tempdirs, 0);
  chunk_queue* cq = cq_new();
  ASSERT_EQ(0, cq_append_to_tempfile(core.srv, cq, "abc", 3));
  EXPECT_EQ(0u, std::string(cq->first->file.name->ptr).find(second.path() + "/httpd-upload-"));
  cq_free(cq);
  cq_set_temp_defaults(nullptr, 0);
}

TEST(HttpdStatCache, EntityTags) {
  struct stat st = {};
  st.st_ino = 12;
  st.st_size = 345;
  st.st_mtime = 678;
  buffer* tag = buf_new();
  etag_compose(tag, &st, ETAG_USE_INODE | ETAG_USE_SIZE | ETAG_USE_MTIME);
  EXPECT_STREQ("12-345-678", tag->ptr);
  etag_compose(tag, &st, ETAG_USE_SIZE | ETAG_USE_MTIME);
  EXPECT_STREQ("345-678", tag->ptr);
  etag_compose(tag, &st, 0);
  EXPECT_STREQ("345-678", tag->ptr);

  // rotate-left-5 and xor over "ab": ((0 ^ 'a') << 5) ^ 'b'
  buffer* quoted = buf_new();
  buf_assign_cstr(tag, "ab");
  etag_quote_hash(quoted, tag);
  // 'a' is 97 and 97 << 5 is 3104; xor with 98 gives 3138, so the tag is "3138" with its quotes.
  // Two characters are too few to push bits out at the top, which is why a plain shift stands in
  // for the rotation.
  EXPECT_EQ("\"" + std::to_string((97u << 5) ^ 98u) + "\"", std::string(quoted->ptr));

  buf_assign_cstr(quoted, "\"123\"");
  // The weak flag says whether a candidate marked W/ may match. Candidates are compared whole, so
  // neither a longer nor a shorter value passes, and text other than a comma after a candidate
  // ends the search.
  struct { const char* value; bool weak; bool want; } cases[] = {
      {"*", false, true},
      {"\"123\"", false, true},
      {"W/\"123\"", false, false},
      {"W/\"123\"", true, true},
      {"\"9\", \"123\"", false, true},
      {"\"1234\"", false, false},
      {"\"12\"", false, false},
      {"\"1\", \"123\"", false, false},  // a candidate that is a prefix of the tag ends the look
      {"\"19\", \"123\"", false, true},  // one that differs does not
      {"\"12\", \"9\"", false, false},
      {"\"9\" x, \"123\"", false, false},
      {"123", false, false},
      {"", false, false},
  };
  for (auto& c : cases) EXPECT_EQ(c.want, etag_matches(quoted, c.value, c.weak)) << c.value;
  // An empty tag matches nothing, not even an empty quoted candidate.
  buf_clear(quoted);
  EXPECT_FALSE(etag_matches(quoted, "\"\"", false));
  buf_delete(tag);
  buf_delete(quoted);
}

TEST(HttpdStatCache, LookupsTypesAndExpiry) {
  // Both keys are suffixes of page.HTML when case is ignored, so the result shows that order in
  // the configuration decides, not the length of the key.
  Core core("mimetype.assign = ( \".html\" => \"text/html\", \"l\" => \"text/l\" )\n");
  Buf page(core.file("page.HTML", "<p>"));
  stat_cache_entry* sce = nullptr;
  ASSERT_EQ(HANDLER_GO_ON, stat_cache_get_entry(core.srv, core.con, page.b, &sce));
  EXPECT_STREQ("text/html", sce->content_type->ptr);  // earlier key wins, case-insensitive
  EXPECT_FALSE(buf_is_empty(sce->etag));

  // Same second: served from the cache even though the file is gone.
  unlink(page.b->ptr);
  ASSERT_EQ(HANDLER_GO_ON, stat_cache_get_entry(core.srv, core.con, page.b, &sce));
  core.srv->loop_time += 1;
  EXPECT_EQ(HANDLER_ERROR, stat_cache_get_entry(core.srv, core.con, page.b, &sce));
  EXPECT_EQ(ENOENT, errno);

  // A file replaced by a directory is a directory at the next second.
  Buf name(core.file("x", "1"));
  ASSERT_EQ(HANDLER_GO_ON, stat_cache_get_entry(core.srv, core.con, name.b, &sce));
  unlink(name.b->ptr);
  mkdir(name.b->ptr, 0755);
  core.srv->loop_time += 1;
  ASSERT_EQ(HANDLER_GO_ON, stat_cache_get_entry(core.srv, core.con, name.b, &sce));
  EXPECT_TRUE(S_ISDIR(sce->st.st_mode));

  // A trailing slash asks for a directory, so a regular file named this way fails with ENOTDIR
  // instead of being found.
  Buf slash(core.file("y", "1") + "/");
  EXPECT_EQ(HANDLER_ERROR, stat_cache_get_entry(core.srv, core.con, slash.b, &sce));
  EXPECT_EQ(ENOTDIR, errno);
  // Root may open files whatever their permission bits say, so this error can be provoked only as
  // another user.
  if (geteuid() != 0) {
    Buf locked(core.file("locked", "1"));
    chmod(locked.b->ptr, 0);
    EXPECT_EQ(HANDLER_ERROR, stat_cache_get_entry(core.srv, core.con, locked.b, &sce));
    EXPECT_EQ(EACCES, errno);
  }

  // Makes sure there is something to expire; otherwise the zero below would prove nothing.
  EXPECT_GT(splaytree_size(core.srv->stat_cache->files), 0);
  core.srv->loop_time += 3;
  stat_cache_expire(core.srv);
  EXPECT_EQ(0, splaytree_size(core.srv->stat_cache->files));
}

TEST(HttpdStatCache, SymlinksRefusedWhenNotFollowed) {
  Core core("server.follow-symlink = \"disable\"\n");
  core.file("real", "1");
  mkdir(core.dir.file("d").c_str(), 0755);
  core.file("d/f", "2");
  ASSERT_EQ(0, symlink(core.dir.file("real").c_str(), core.dir.file("link").c_str()));
  ASSERT_EQ(0, symlink(core.dir.file("d").c_str(), core.dir.file("dl").c_str()));
  // The mark also covers directories on the way: f itself is a regular file, but reaching it
  // through dl counts as a link. The lookup succeeds in every case and just records the fact; it
  // is the open further down that refuses.
  struct { const char* name; int link; } cases[] = {{"real", 0}, {"link", 1}, {"dl/f", 1}, {"d/f", 0}};
  for (auto& c : cases) {
    Buf p(core.dir.file(c.name));
    stat_cache_entry* sce = nullptr;
    ASSERT_EQ(HANDLER_GO_ON, stat_cache_get_entry(core.srv, core.con, p.b, &sce)) << c.name;
    EXPECT_EQ(c.link, sce->is_symlink) << c.name;
  }
  Buf link(core.dir.file("link"));
  struct stat st;
  EXPECT_EQ(-1, stat_cache_open_file(core.srv, core.con, link.b, &st));
}

namespace {

// Reads everything from fd until the writer closes it.
std::string drain(int fd) {
  std::string out;
  char buf[65536];
  ssize_t r;
  while ((r = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(r));
  return out;
}

}  // namespace

TEST(HttpdNetwork, WritersSendMemoryAndFileChunksInOrder) {
  const network_writer writers[] = {network_backend_write, network_backend_writev, network_backend_sendfile};
  for (network_writer writer : writers) {
    Core core;
    std::string file_bytes(300000, '\0');
    // Seven is odd, so the bytes run through all 256 values before repeating. A range sent from a
    // slightly wrong place would therefore not compare equal.
    for (size_t i = 0; i < file_bytes.size(); ++i) file_bytes[i] = static_cast<char>(i * 7);
    Buf name(core.file("data", file_bytes));
    chunk_queue* cq = cq_new();
    std::string want;
    for (int i = 0; i < 40; ++i) {  // more pieces than one gathering write takes
      std::string piece = "piece" + std::to_string(i) + ";";
      cq_append_mem(cq, piece.data(), piece.size());
      want += piece;
    }
    // Starts after the beginning and stops before the end of the 300000 bytes, so a writer that
    // ignored either bound would send the wrong data.
    cq_append_file(cq, name.b, 1000, 250000);
    want += file_bytes.substr(1000, 250000);
    cq_append_mem(cq, "end", 3);
    want += "end";

    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    std::string got;
    // The socket is blocking and the data may be more than it can hold, so something must read at
    // the other end while the writer runs, or the write could wait forever.
    std::thread reader([&] { got = drain(sv[1]); });
    core.srv->writer = writer;
    core.con->fd = sv[0];
    int rc = 1;
    // A result of 1 means bytes are left and the call must be repeated. The guard ends the loop if
    // a writer stops making progress.
    for (int guard = 0; rc == 1 && guard < 100000; ++guard) {
      rc = network_write_queue(core.srv, core.con, cq, 262144);
      ASSERT_GE(rc, 0);
    }
    EXPECT_EQ(0, rc);
    EXPECT_EQ(static_cast<off_t>(want.size()), core.con->bytes_written);
    // The reader stops at end of stream, so this end has to be closed before join. The text in got
    // may be compared only after join, because the thread writes to it.
    close(sv[0]);
    reader.join();
    close(sv[1]);
    EXPECT_TRUE(got == want) << "writer " << (writer == network_backend_write ? "write" : "writev/sendfile");
    cq_free(cq);
  }
}

TEST(HttpdNetwork, ShrunkFileAndClosedPeer) {
  Core core;
  Buf name(core.file("data", std::string(5000, 'z')));
  chunk_queue* cq = cq_new();
  cq_append_file(cq, name.b, 0, 5000);
  // The queued chunk still promises 5000 bytes while the file now has 100. Moving the clock past
  // the cached status makes the send look at the real size and fail.
  ASSERT_EQ(0, truncate(name.b->ptr, 100));
  core.srv->loop_time += 5;  // past the cached status
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  core.srv->writer = network_backend_sendfile;
  core.con->fd = sv[0];
  EXPECT_EQ(-1, network_write_queue(core.srv, core.con, cq, 262144));
  cq_reset(cq);
  cq_append_mem(cq, "x", 1);
  close(sv[1]);
  // By default, writing to a closed peer would kill the test process. With the signal ignored the
  // write fails instead, and -2 tells a peer that went away apart from the -1 of other errors.
  signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(-2, network_write_queue(core.srv, core.con, cq, 262144));
  signal(SIGPIPE, SIG_DFL);
  close(sv[0]);
  cq_free(cq);
}

// A file that shrinks while it is sent fails the next step at once, whenever it shrank.
TEST(HttpdNetwork, FileShrunkMidSendFailsTheNextStep) {
  const network_writer writers[] = {network_backend_writev, network_backend_sendfile};
  for (network_writer writer : writers) {
    Core core;
    Buf name(core.file("data", std::string(4 << 20, 'z')));
    chunk_queue* cq = cq_new();
    cq_append_file(cq, name.b, 0, 4 << 20);
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    // Without a reader, a blocking send of 4 MiB would never return. A non-blocking one takes what
    // fits and reports 1.
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    core.srv->writer = writer;
    core.con->fd = sv[0];
    ASSERT_EQ(1, network_write_queue(core.srv, core.con, cq, 262144));  // the socket takes part of it
    const off_t sent = core.con->bytes_written;
    ASSERT_GT(sent, 0);
    char buf[65536];
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    // Empties the socket so that the next send has room. Its failure can then come only from the
    // file, not from a full socket.
    while (read(sv[1], buf, sizeof buf) > 0) {
    }
    // The file keeps 1000 unsent bytes, yet none of them may go out, because the promised length
    // can no longer be met. The clock is not moved, so the shrink has to be noticed without an
    // expired cache entry.
    ASSERT_EQ(0, truncate(name.b->ptr, sent + 1000));  // in the same second of the server's clock
    EXPECT_EQ(-1, network_write_queue(core.srv, core.con, cq, 262144));
    EXPECT_EQ(sent, core.con->bytes_written);  // nothing more went
    close(sv[0]);
    close(sv[1]);
    cq_free(cq);
  }
}

// A peer that reset its connection: the file-to-socket send logs the error and fails.
TEST(HttpdNetwork, SendfileToAResetPeerIsAnError) {
  Core core;
  const std::string log = core.dir.file("error.log");
  core.srv->errorlog_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  Buf name(core.file("data", std::string(5000, 'r')));
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, listen(ls, 1));
  socklen_t len = sizeof a;
  // The address was bound with port 0, which lets the system choose a free one. It has to be read
  // back before the client can connect.
  getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a));
  int served = accept(ls, nullptr, nullptr);
  ASSERT_GE(served, 0);
  // Lingering switched on with a time of zero makes close send a reset instead of an orderly end.
  const linger now = {1, 0};
  setsockopt(client, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  close(client);  // a reset
  pollfd reset = {served, POLLIN, 0};
  // Waits until the reset has arrived. Sending earlier could succeed into the socket's buffer and
  // the error would be missed.
  ASSERT_EQ(1, poll(&reset, 1, 5000));
  chunk_queue* cq = cq_new();
  cq_append_file(cq, name.b, 0, 5000);
  core.srv->writer = network_backend_sendfile;
  core.con->fd = served;
  EXPECT_EQ(-1, network_write_queue(core.srv, core.con, cq, 262144));
  close(core.srv->errorlog_fd);
  // The descriptor is closed, so the field must not name it any more when core is destroyed.
  core.srv->errorlog_fd = -1;
  std::string text;
  zxtest::readFile(log, &text);
  EXPECT_NE(std::string::npos, text.find("sendfile:")) << text;
  close(served);
  close(ls);
  cq_free(cq);
}
