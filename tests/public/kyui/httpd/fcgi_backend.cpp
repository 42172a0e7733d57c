// A small FastCGI application for the gateway tests and benchmark:
//   fcgi_backend unix PATH NAME [RECORD_FILE [reset=N]] | tcp PORT NAME [RECORD_FILE [reset=N]]
// One request per connection; with reset=N the N-th connection is reset at once, before
// anything of it is read. The query picks the answer; the default lists the
// parameters and the body size. RECORD_FILE receives the raw bytes of the last request;
// with it, RECORD_FILE.params is written once the parameters have come, and the query
// "hold" then waits for RECORD_FILE.go before the body is read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <string>

namespace {

// Speaks the application's side of FastCGI on a listening socket, one connection at a time. main
// accepts and hands each connection to serve, which gathers bytes until the empty stdin record,
// decodes the parameters through read_len and builds the answer as framed records in one string. A
// peer therefore gets no answer bytes before its request has ended. The content length of a record
// has 16 bits, sent high byte first, so 40000 bytes are announced as 0x9c 0x40.
std::string record(int type, const std::string& content) {
  std::string r;
  r.push_back(1);
  r.push_back(static_cast<char>(type));
  r.push_back(0);
  r.push_back(1);
  r.push_back(static_cast<char>((content.size() >> 8) & 0xff));
  r.push_back(static_cast<char>(content.size() & 0xff));
  r.push_back(0);
  r.push_back(0);
  return r + content;
}

bool write_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t w = write(fd, s.data() + off, s.size() - off);
    if (w <= 0) return false;
    off += static_cast<size_t>(w);
  }
  return true;
}

// Decodes one FastCGI name or value length at *p and moves *p past it. Below 128 it is a single
// byte; otherwise four bytes, high byte first, with the top bit only marking the long form: 0x80
// 0x00 0x01 0x2c gives 300.
size_t read_len(const std::string& s, size_t* p) {
  unsigned char c = static_cast<unsigned char>(s[*p]);
  if (c < 128) {
    ++*p;
    return c;
  }
  size_t v = ((c & 0x7fu) << 24) | (static_cast<unsigned char>(s[*p + 1]) << 16) |
             (static_cast<unsigned char>(s[*p + 2]) << 8) | static_cast<unsigned char>(s[*p + 3]);
  *p += 4;
  return v;
}

// The data goes to a temporary name first and is then renamed, so whoever polls for the path finds
// either no new file or the complete one.
void write_file(const std::string& path, const std::string& data) {
  const std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return;
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  rename(tmp.c_str(), path.c_str());
}

void serve(int fd, const std::string& name, const char* record_file) {
  std::string in, params, body;
  bool params_done = false, stdin_done = false;
  std::map<std::string, std::string> env;
  std::string listing;
  // Taken records stay in the buffer and only this offset moves, because the whole input is
  // written to the record file at the end.
  size_t off = 0;  // records before this are taken
  char buf[65536];
  while (!stdin_done) {
    ssize_t r = read(fd, buf, sizeof buf);
    // A peer that closes before its empty stdin record gets no answer, and the record file is not
    // written.
    if (r <= 0) return;
    in.append(buf, static_cast<size_t>(r));
    const bool had_params = params_done;
    while (in.size() - off >= 8) {
      const unsigned char* h = reinterpret_cast<const unsigned char*>(in.data() + off);
      size_t len = (static_cast<size_t>(h[4]) << 8) | h[5];
      size_t pad = h[6];
      // A record that has only partly arrived stays where it is until a later read completes it.
      if (in.size() - off < 8 + len + pad) break;
      // Type 4 carries parameters and type 5 the request body; an empty record ends its stream.
      if (h[1] == 4) {
        if (len == 0) params_done = true;
        params.append(in, off + 8, len);
      } else if (h[1] == 5) {
        if (len == 0) stdin_done = true;
        body.append(in, off + 8, len);
      }
      off += 8 + len + pad;
    }
    // Decoding waits for the end of the stream, since a pair may be split over several records;
    // the earlier flag makes this run only once.
    if (params_done && !had_params) {
      for (size_t p = 0; p < params.size();) {
        // Both lengths stand before the name and the value, so they are read first and in this
        // order.
        size_t nl = read_len(params, &p), vl = read_len(params, &p);
        std::string n = params.substr(p, nl), v = params.substr(p + nl, vl);
        p += nl + vl;
        env[n] = v;
        listing += n + "=" + v + "\n";
      }
      if (record_file) {
        write_file(std::string(record_file) + ".params", params);
        struct stat st;
        const std::string go = std::string(record_file) + ".go";
        // Gives up after 3000 waits of 10 ms, about 30 seconds, and carries on without the file.
        for (int i = 0; env["QUERY_STRING"] == "hold" && i < 3000 && stat(go.c_str(), &st) != 0; ++i) usleep(10000);
      }
    }
  }
  // Written before the answer goes out, so a client that has its answer can already read the file.
  if (record_file) write_file(record_file, in);
  const std::string q = env["QUERY_STRING"];
  std::string out;
  auto stdout_rec = [&](const std::string& s) { out += record(6, s); };
  if (q == "status404") {
    stdout_rec("Status: 404\r\n\r\nnot here");
  } else if (q == "location") {
    stdout_rec("Location: /x\r\n\r\n");
  } else if (q == "status42") {
    stdout_rec("Status: 42\r\n\r\n");
  } else if (q == "status42len") {
    stdout_rec("Content-Length: 4\r\nStatus: 42\r\n\r\nbody");
  } else if (q == "split") {
    // The cuts fall inside a header name and inside the blank line, so the reader has to join
    // records before it parses the header.
    stdout_rec("Content-Type: text/plain\r\nX-Par");
    stdout_rec("t: two\r\n\r");
    stdout_rec("\nwhole");
  } else if (q == "stderr") {
    out += record(7, "first line\nsecond line\rthird \x1b[1mline\n");
    out += record(11, "odd");
    stdout_rec("Content-Type: text/plain\r\n\r\nafter");
  } else if (q.compare(0, 9, "sendfile=") == 0) {
    stdout_rec("X-Sendfile: " + q.substr(9) + "\r\n\r\nignored");
  } else if (q.compare(0, 12, "sendfile404=") == 0) {
    stdout_rec("Status: 404\r\nX-Sendfile: " + q.substr(12) + "\r\n\r\nignored");
  } else if (q.compare(0, 10, "sendfile2=") == 0) {
    std::string v = q.substr(10);
    // Blanks of the header value come as plus signs in the query.
    for (char& c : v) if (c == '+') c = ' ';
    stdout_rec("X-Sendfile2: " + v + "\r\n\r\nignored");
  } else if (q == "status502") {
    stdout_rec("Status: 502\r\nContent-Type: text/plain\r\n\r\nthe application's own 502");
  } else if (q == "header40k") {
    stdout_rec("X-H: " + std::string(40000, 'h'));  // no end within 32 KiB
    stdout_rec("\r\n\r\nbody");
  } else if (q == "hugeheader") {
    stdout_rec("X-H: " + std::string(40000, 'h'));
    stdout_rec(std::string(40000, 'h'));
  } else if (q == "biglen") {
    stdout_rec("Content-Length: 99999999999999999999\r\n\r\nx");
  } else if (q == "auth-ok") {
    stdout_rec("Status: 200\r\nX-Auth: secret\r\n\r\nauthbody");
  } else if (q == "auth-no") {
    stdout_rec("Status: 403\r\nX-Auth: secret\r\n\r\nrefused");
  } else if (q == "die") {
    // Sent directly, because the collected output would be lost with the process. The exit takes
    // the listening socket along, and no end record follows.
    write_all(fd, record(6, "Content-Type: text/plain\r\n\r\npartial"));
    _exit(3);
  } else if (q == "hangup") {
    return;
  } else if (q == "hello") {
    stdout_rec("Content-Type: text/plain\r\n\r\nhello");
  } else {
    // Only delays the default listing; meanwhile other connections wait in the backlog.
    if (q == "sleep") sleep(1);
    stdout_rec("Content-Type: text/plain\r\n\r\nbackend=" + name + "\nstdin-bytes=" + std::to_string(body.size()) +
               "\n" + listing);
  }
  // Type 3 ends the request; its zero bytes mean application status 0 and a completed request.
  out += record(3, std::string(8, '\0'));
  write_all(fd, out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  // A write to a peer that has gone then fails in write_all instead of killing the program.
  signal(SIGPIPE, SIG_IGN);
  const std::string kind = argv[1];
  int ls;
  if (kind == "unix") {
    ls = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", argv[2]);
    // A socket file left by an earlier run would make bind fail.
    unlink(argv[2]);
    if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 1;
  } else {
    ls = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(atoi(argv[2])));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 1;
  }
  if (listen(ls, 1024) != 0) return 1;
  // An empty argument counts as no record file, so that reset=N can be given without one.
  const char* record_file = argc > 4 && argv[4][0] ? argv[4] : nullptr;
  // 0 matches no connection, as the count is already 1 at the first comparison.
  const int reset_at = argc > 5 && strncmp(argv[5], "reset=", 6) == 0 ? atoi(argv[5] + 6) : 0;
  for (int accepted = 0;;) {
    int fd = accept(ls, nullptr, nullptr);
    if (fd < 0) continue;
    if (++accepted == reset_at) {
      // Lingering with a timeout of zero makes close reset a TCP connection instead of ending it
      // in order.
      const linger now = {1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
      close(fd);
      continue;
    }
    serve(fd, argv[3], record_file);
    close(fd);
  }
}
