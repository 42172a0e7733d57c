/*
 * Writes a zip archive from an argument vector. zipMain reads the options, allocates one block for
 * all files, opens the archive and then handles the files one after another. Without a password
 * copyIntoEntry hands plain data to minizip, which compresses it; with one, fileCrc reads the file
 * first and copyEncrypted then compresses and encrypts it into a raw entry. The first error ends
 * the loop, but the archive is still closed. The cancel flag is the only state shared between
 * threads.
 */
#include "public/kyui/KyZipRoutines.h"

#include <minizip/zip.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "public/kyui/KyZipCrypto.h"
#include "public/kyui/KyZipInternal.h"

namespace {

constexpr size_t kBlock = 16384;
constexpr int kCancelled = -1000;
constexpr int kNoBuffer = -104;
constexpr int kBadFileArgument = -105;

// The data buffer, and behind it the output buffer of the encrypted entries.
struct Buffer {
  // Both parts hold size bytes. Without a password only the first is allocated, so out must then
  // not be touched.
  unsigned char* data;
  unsigned char* out;
  size_t size;
};

std::atomic<bool> s_cancel{false};

struct ZipOptions {
  bool append = false;
  int level = Z_DEFAULT_COMPRESSION;
  const char* password = nullptr;
  int archive = 0;  // index of the archive argument, 0 when none
};

// Scans the whole vector; where options contradict each other the last one wins, so "-o -a"
// appends. The first argument without a dash is taken as the archive.
ZipOptions parseOptions(int argc, const char* const argv[]) {
  ZipOptions o;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      if (o.archive == 0) o.archive = i;
      continue;
    }
    for (const char* p = arg + 1; *p != '\0'; ++p) {
      const char c = *p;
      if (c == 'o' || c == 'O') o.append = false;
      if (c == 'a' || c == 'A') o.append = true;
      if (c >= '0' && c <= '9') o.level = c - '0';
      // The password is the next argument, whatever it starts with, and the outer loop then skips
      // it. The letters after the p are still read: "-p9 key" sets the password "key" and level 9.
      // A p in the last argument is ignored.
      if ((c == 'p' || c == 'P') && i + 1 < argc) o.password = argv[++i];
    }
  }
  return o;
}

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Modification time in local time; the epoch when the file cannot be examined.
zip_fileinfo entryInfo(std::string path) {
  // The path is a copy, so the separator that marks a folder can be cut off before stat; a
  // trailing backslash would otherwise count as part of the name.
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  zip_fileinfo info;
  std::memset(&info, 0, sizeof info);
  struct stat st;
  time_t when = 0;
  if (stat(path.c_str(), &st) == 0) when = st.st_mtime;
  struct tm t {};
  localtime_r(&when, &t);
  info.tmz_date.tm_sec = t.tm_sec;
  info.tmz_date.tm_min = t.tm_min;
  info.tmz_date.tm_hour = t.tm_hour;
  info.tmz_date.tm_mday = t.tm_mday;
  info.tmz_date.tm_mon = t.tm_mon;
  // tm_year counts from 1900, so 124 becomes 2024. The month stays 0 to 11, as minizip expects it.
  info.tmz_date.tm_year = t.tm_year + 1900;
  return info;
}

// CRC-32 of the whole file, needed before an encrypted entry starts; false on a read error.
bool fileCrc(const char* path, const Buffer& buffer, uLong* crc) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  uLong c = crc32(0L, Z_NULL, 0);
  size_t n;
  while ((n = std::fread(buffer.data, 1, buffer.size, f)) > 0)
    c = crc32(c, buffer.data, static_cast<uInt>(n));
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  *crc = c;
  return ok;
}

// True from 4294967295 bytes on, where the 32-bit size fields of a zip no longer suffice. minizip
// must know this when the entry is opened, since it reserves the room for 64-bit sizes in the
// local header.
bool isFileSize64(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && static_cast<unsigned long long>(st.st_size) >= 0xffffffffULL;
}

// Copies the file into the open entry; -1 on any failure.
int copyIntoEntry(zipFile zf, const char* path, const Buffer& buffer) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return -1;
  int err = 0;
  size_t n;
  while (err == 0 && (n = std::fread(buffer.data, 1, buffer.size, f)) > 0)
    if (zipWriteInFileInZip(zf, buffer.data, static_cast<unsigned>(n)) < 0) err = -1;
  if (err == 0 && std::ferror(f) != 0) err = -1;
  std::fclose(f);
  return err;
}

// Writes the open entry's bytes through the cipher: the header, then the file deflated (or
// stored) by us, since the entry is raw. A folder entry (null path) has no data after the
// header. -1 on any failure.
int copyEncrypted(zipFile zf, const char* path, const char* password, uLong crc, int method,
                  int level, const Buffer& buffer, ZPOS64_T* size) {
  KyUI::zipInternal::ZipCrypto crypto(password);
  unsigned char header[KyUI::zipInternal::kCryptHeaderSize];
  // The header goes through the same cipher object as the data, so it has to be made and written
  // first: its twelve bytes advance the keys that the data is encrypted with.
  crypto.makeHeader(static_cast<uint32_t>(crc), header);
  if (zipWriteInFileInZip(zf, header, sizeof header) < 0) return -1;
  FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (f == nullptr && path != nullptr) return -1;
  z_stream z;
  std::memset(&z, 0, sizeof z);
  // Negative window bits give a bare deflate stream without the zlib header and trailer, which is
  // the form zip entries hold.
  if (method == Z_DEFLATED &&
      deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
    if (f != nullptr) std::fclose(f);
    return -1;
  }
  unsigned char* out = buffer.out;
  int err = 0;
  bool end = false;
  while (err == 0 && !end) {
    const size_t n = f != nullptr ? std::fread(buffer.data, 1, buffer.size, f) : 0;
    // A short read marks the last block. A file of 20000 bytes is read as 16384 and 3616; one of
    // exactly 16384 needs a second read of 0 bytes to finish. With a null path n is 0 and the loop
    // runs once.
    end = n < buffer.size;
    if (f != nullptr && std::ferror(f) != 0) err = -1;
    *size += n;
    if (method != Z_DEFLATED) {
      crypto.encrypt(buffer.data, n);
      if (n > 0 && zipWriteInFileInZip(zf, buffer.data, static_cast<unsigned>(n)) < 0) err = -1;
      continue;
    }
    z.next_in = buffer.data;
    z.avail_in = static_cast<uInt>(n);
    int r;
    // Repeats while deflate fills the output block, as more may be waiting, and after the last
    // input until it reports the end of the stream. Z_BUF_ERROR only means that there was nothing
    // left to do, so just Z_STREAM_ERROR counts as a failure.
    do {
      z.next_out = out;
      z.avail_out = static_cast<uInt>(buffer.size);
      r = deflate(&z, end ? Z_FINISH : Z_NO_FLUSH);
      const size_t produced = buffer.size - z.avail_out;
      // Encryption comes after compression and in output order, because each byte changes the keys
      // for the next.
      crypto.encrypt(out, produced);
      if (produced > 0 && zipWriteInFileInZip(zf, out, static_cast<unsigned>(produced)) < 0)
        err = -1;
    } while (err == 0 && (z.avail_out == 0 || (end && r != Z_STREAM_END)) && r != Z_STREAM_ERROR);
    if (r == Z_STREAM_ERROR) err = -1;
  }
  if (method == Z_DEFLATED) deflateEnd(&z);
  if (f != nullptr) std::fclose(f);
  return err;
}

}  // namespace

void zipCancel() { s_cancel = true; }

int zipMain(int argc, const char* const argv[], ZipProgress progress, ge::Ref* scope) {
  // A request made before this point is dropped; later ones are seen between files, not within
  // one.
  s_cancel = false;
  if (argc <= 1 || argv == nullptr) return 0;
  const ZipOptions opt = parseOptions(argc, argv);
  // Encrypted entries need a second block, since deflate cannot write over the input it is still
  // reading.
  const std::unique_ptr<unsigned char[]> block =
      KyUI::zipInternal::allocateBuffer(opt.password != nullptr ? 2 * kBlock : kBlock);
  if (block == nullptr) return kNoBuffer;
  const Buffer buffer{block.get(), block.get() + kBlock, kBlock};
  if (opt.archive == 0) return 0;
  if (opt.archive + 1 >= argc) return kBadFileArgument;  // no base folder

  std::string archive = argv[opt.archive];
  // The dot is looked for in the whole path, folders included: "out/pack" becomes "out/pack.zip",
  // while "v1.2/pack" stays as it is.
  if (archive.find('.') == std::string::npos) archive += ".zip";
  const std::string base = argv[opt.archive + 1];
  const int first = opt.archive + 2;

  // Adding needs an archive that exists, so -a with a new path creates one instead.
  zipFile zf = zipOpen64(archive.c_str(),
                         opt.append && fileExists(archive) ? APPEND_STATUS_ADDINZIP
                                                           : APPEND_STATUS_CREATE);
  int err = 0;
  if (zf != nullptr && first < argc) {
    // With four files the step is 25, and the progress calls report 0, 25, 50 and 75.
    const float step = static_cast<float>(100.0 / (argc - first));
    // The default level is -1, not 0, so entries are deflated unless level 0 was asked for.
    const int method = opt.level != 0 ? Z_DEFLATED : 0;
    for (int k = 0; first + k < argc && err == 0; ++k) {
      if (s_cancel) {
        err = kCancelled;
        break;
      }
      if (progress != nullptr) progress(static_cast<int>(static_cast<float>(k) * step), scope);
      const char* path = argv[first + k];
      const size_t length = std::strlen(path);
      // Two-character arguments such as "-9" are passed over as options, though they still count
      // in the progress step.
      if (length == 2 && (path[0] == '-' || path[0] == '/' || path[0] == '\\')) continue;
      if (length <= base.size()) {
        err = kBadFileArgument;
        break;
      }
      // Only the length of BASE is used, not its text, so each FILE must lie under BASE and BASE
      // must come without its trailing separator. With "/data/save", the file "/data/save/a/b.txt"
      // gets the name "a/b.txt".
      const char* name = path + base.size() + 1;
      const bool folder = path[length - 1] == '/' || path[length - 1] == '\\';
      const zip_fileinfo info = entryInfo(path);
      // Needed before an encrypted entry starts; a folder's is that of no data.
      uLong crc = crc32(0L, Z_NULL, 0);
      if (opt.password != nullptr && !folder && !fileCrc(path, buffer, &crc)) {
        err = -1;
        break;
      }
      // With a password every entry, a folder's too, is encrypted; those entries are raw:
      // we compress and encrypt them (flag bit 0 set here).
      const bool encrypted = opt.password != nullptr;
      if (zipOpenNewFileInZip4_64(zf, name, &info, nullptr, 0, nullptr, 0, nullptr, method,
                                  opt.level, encrypted ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                  Z_DEFAULT_STRATEGY, nullptr, 0, 0, encrypted ? 1 : 0,
                                  !folder && isFileSize64(path)) != ZIP_OK) {
        err = -1;
        break;
      }
      ZPOS64_T size = 0;
      if (encrypted)
        err = copyEncrypted(zf, folder ? nullptr : path, opt.password, crc, method, opt.level, buffer, &size);
      else if (!folder)
        err = copyIntoEntry(zf, path, buffer);
      // The entry is closed even when copying failed, and that earlier error is kept. For a raw
      // entry minizip has not seen the plain data, so its size and CRC are passed in.
      const int closed = encrypted ? zipCloseFileInZipRaw64(zf, size, crc) : zipCloseFileInZip(zf);
      if (err == 0 && closed != ZIP_OK) err = closed;
    }
  }
  // zipClose writes the central directory, so it also runs after a cancel or an error. Its own
  // failure takes precedence over err, and an archive that did not open ends up here as
  // ZIP_PARAMERROR.
  const int closed = zf != nullptr ? zipClose(zf, nullptr) : ZIP_PARAMERROR;
  return closed != 0 ? closed : err;
}
