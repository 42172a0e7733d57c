#include "public/kyui/KyZipRoutines.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <zlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "public/kyui/KyZipCrypto.h"
#include "public/kyui/KyZipInternal.h"

namespace {

constexpr size_t kBlock = 8192;
constexpr int kNoArchive = 1;
constexpr int kEntryMissing = 2;
constexpr int kNextFailed = -109;
constexpr int kInfoFailed = -1000;
constexpr int kNoBuffer = -1001;
constexpr int kCreateFailed = -1002;
constexpr int kWriteFailed = -1003;
constexpr int kUnsafeName = -1004;
constexpr int kLongerThanDeclared = kUnzipLongerThanDeclared;
constexpr int kOverlapping = kUnzipOverlapping;
constexpr int kTooExpanded = kUnzipTooExpanded;
// What all entries together may write: this many times their compressed bytes, and a
// little more for small archives of very regular data.
constexpr ZPOS64_T kMaxRatio = 100;
constexpr ZPOS64_T kRatioAllowance = 16ull << 20;

struct UnzipOptions {
  bool junkPaths = false;
  bool missingDestination = false;
  const char* destination = nullptr;
  const char* password = nullptr;
  const char* archive = nullptr;
  const char* entry = nullptr;
};

UnzipOptions parseOptions(int argc, const char* const argv[]) {
  UnzipOptions o;
  bool destinationSeen = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] == '-') {
      for (const char* p = arg + 1; *p != '\0'; ++p) {
        const char c = *p;
        if (c == 'e' || c == 'E') o.junkPaths = true;
        if (c == 'd' || c == 'D') {
          destinationSeen = true;
          // Not consumed: the folder is met again below as a plain argument.
          if (i + 1 < argc)
            o.destination = argv[i + 1];
          else
            o.missingDestination = true;
        }
        if ((c == 'p' || c == 'P') && i + 1 < argc) o.password = argv[++i];
      }
    } else if (o.archive == nullptr) {
      o.archive = arg;
    } else if (o.entry == nullptr && !destinationSeen) {
      o.entry = arg;
    }
  }
  return o;
}

void setModificationTime(int fd, const tm_unz& d) {
  struct tm t {};
  t.tm_sec = static_cast<int>(d.tm_sec);
  t.tm_min = static_cast<int>(d.tm_min);
  t.tm_hour = static_cast<int>(d.tm_hour);
  t.tm_mday = static_cast<int>(d.tm_mday);
  t.tm_mon = static_cast<int>(d.tm_mon);
  t.tm_year = static_cast<int>(d.tm_year) >= 1900 ? static_cast<int>(d.tm_year) - 1900
                                                  : static_cast<int>(d.tm_year);
  t.tm_isdst = -1;
  const time_t when = mktime(&t);
  if (when == static_cast<time_t>(-1)) return;
  struct timespec times[2];
  times[0].tv_sec = when;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  futimens(fd, times);
}

// Reads an encrypted entry opened raw: decrypts, checks the header's check byte, then
// inflates (or passes stored bytes through). read() answers like unzReadCurrentFile.
class DecryptingReader {
 public:
  /// raw: kBlock bytes for the encrypted input.
  DecryptingReader(unzFile uf, const char* password, int method, unsigned char check,
                   unsigned char* raw)
      : uf_(uf), crypto_(password), method_(method), check_(check), raw_(raw) {
    std::memset(&z_, 0, sizeof z_);
  }
  ~DecryptingReader() {
    if (inflating_) inflateEnd(&z_);
  }
  DecryptingReader(const DecryptingReader&) = delete;
  DecryptingReader& operator=(const DecryptingReader&) = delete;

  int read(char* out, unsigned size) {
    if (!started_) {
      started_ = true;
      unsigned char header[KyUI::zipInternal::kCryptHeaderSize];
      if (unzReadCurrentFile(uf_, header, sizeof header) != static_cast<int>(sizeof header))
        return UNZ_BADZIPFILE;
      crypto_.decrypt(header, sizeof header);
      if (header[sizeof header - 1] != check_) return UNZ_CRCERROR;  // a wrong password
      if (method_ == Z_DEFLATED) {
        if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) return UNZ_INTERNALERROR;
        inflating_ = true;
      } else if (method_ != 0) {
        return UNZ_BADZIPFILE;
      }
    }
    if (method_ != Z_DEFLATED) {
      const int n = unzReadCurrentFile(uf_, out, size);
      if (n > 0) crypto_.decrypt(reinterpret_cast<unsigned char*>(out), static_cast<size_t>(n));
      return produced(out, n);
    }
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = size;
    while (z_.avail_out == size && !ended_) {
      if (z_.avail_in == 0) {
        const int n = unzReadCurrentFile(uf_, raw_, static_cast<unsigned>(kBlock));
        if (n < 0) return n;
        if (n == 0) return UNZ_BADZIPFILE;  // the stream ends early
        crypto_.decrypt(raw_, static_cast<size_t>(n));
        z_.next_in = raw_;
        z_.avail_in = static_cast<uInt>(n);
      }
      const int r = inflate(&z_, Z_NO_FLUSH);
      if (r == Z_STREAM_END) ended_ = true;
      else if (r != Z_OK) return UNZ_BADZIPFILE;
    }
    return produced(out, static_cast<int>(size - z_.avail_out));
  }

  /// CRC-32 of everything read so far.
  uLong crc() const { return crc_; }

 private:
  int produced(const char* out, int n) {
    if (n > 0) crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(out), static_cast<uInt>(n));
    return n;
  }

  unzFile uf_;
  KyUI::zipInternal::ZipCrypto crypto_;
  int method_;
  unsigned char check_;
  unsigned char* raw_;
  z_stream z_;
  bool started_ = false;
  bool inflating_ = false;
  bool ended_ = false;
  uLong crc_ = crc32(0L, Z_NULL, 0);
};

class Extractor {
 public:
  /// Outputs go to the open folder destinationFd (-1: none, every output fails), each
  /// named prefix + entry name.
  Extractor(unzFile uf, int destinationFd, std::string prefix, const UnzipOptions& opt)
      : uf_(uf), destFd_(destinationFd), prefix_(std::move(prefix)), opt_(opt) {}

  int extractCurrent() {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(uf_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
      return kInfoFailed;
    std::vector<char> nameBytes(static_cast<size_t>(info.size_filename) + 1, '\0');
    if (unzGetCurrentFileInfo64(uf_, &info, nameBytes.data(), nameBytes.size(), nullptr, 0,
                                nullptr, 0) != UNZ_OK)
      return kInfoFailed;
    // The data buffer, and behind it the encrypted input.
    const std::unique_ptr<unsigned char[]> block = KyUI::zipInternal::allocateBuffer(2 * kBlock);
    if (block == nullptr) return kNoBuffer;
    char* const buffer = reinterpret_cast<char*>(block.get());
    const char* name = nameBytes.data();
    const size_t length = static_cast<size_t>(info.size_filename);
    if (length > 0 && (name[length - 1] == '/' || name[length - 1] == '\\')) return 0;  // a folder
    if (!KyUI::zipInternal::isSafeEntryName(name, length)) return kUnsafeName;

    // The destination text followed by the entry's name (-e: its last component).
    std::string path = name;
    if (opt_.junkPaths && path.rfind('/') != std::string::npos)
      path = path.substr(path.rfind('/') + 1);
    path = prefix_ + path;
    if (!KyUI::zipInternal::isSafeEntryName(path.c_str(), path.size())) return kUnsafeName;
    std::string folder;
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
      folder = path.substr(0, slash);
      path = path.substr(slash + 1);
    }
    // Encrypted entries are read raw and decrypted here (see KyZipCrypto.h).
    const bool encrypted = (info.flag & 1u) != 0;
    int method = 0;
    int level = 0;
    int err = encrypted ? unzOpenCurrentFile3(uf_, &method, &level, 1, nullptr)
                        : unzOpenCurrentFile(uf_);
    if (err != UNZ_OK) return err;
    // With a data descriptor the check byte is the high byte of the time, else of the CRC.
    const unsigned char check = (info.flag & 8u) != 0 ? static_cast<unsigned char>(info.dosDate >> 8)
                                                      : static_cast<unsigned char>(info.crc >> 24);
    DecryptingReader decrypting(uf_, opt_.password, method, check, block.get() + kBlock);

    int out = -1;
    const int folderFd = KyUI::zipInternal::openFolderBelow(destFd_, folder, false);
    if (folderFd >= 0) {
      out = openat(folderFd, path.c_str(),
                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    if (out < 0) {
      if (folderFd >= 0) close(folderFd);
      unzCloseCurrentFile(uf_);
      return kCreateFailed;
    }
    compressed_ += info.compressed_size;
    err = encrypted ? copy(out, info.uncompressed_size, buffer, [&](char* b, unsigned n) { return decrypting.read(b, n); })
                    : copy(out, info.uncompressed_size, buffer,
                           [this](char* b, unsigned n) { return unzReadCurrentFile(uf_, b, n); });
    if (err == 0 && encrypted && decrypting.crc() != info.crc) err = UNZ_CRCERROR;
    if (err == 0) setModificationTime(out, info.tmu_date);
    if (close(out) != 0 && err == 0) err = kWriteFailed;
    const int closed = unzCloseCurrentFile(uf_);
    if (err == 0) err = closed;
    // An entry that failed (damage, CRC, wrong password, a bound) leaves what it wrote.
    close(folderFd);
    return err;
  }

 private:
  template <class Read>
  int copy(int out, ZPOS64_T declared, char* buffer, Read read) {
    ZPOS64_T total = 0;
    for (;;) {
      const int n = read(buffer, static_cast<unsigned>(kBlock));
      if (n < 0) return n;
      if (n == 0) return 0;
      total += static_cast<ZPOS64_T>(n);
      if (total > declared) return kLongerThanDeclared;
      written_ += static_cast<ZPOS64_T>(n);
      if (written_ > kRatioAllowance + kMaxRatio * compressed_) return kTooExpanded;
      const char* p = buffer;
      size_t left = static_cast<size_t>(n);
      while (left > 0) {
        const ssize_t w = write(out, p, left);
        if (w <= 0) return kWriteFailed;
        p += w;
        left -= static_cast<size_t>(w);
      }
    }
  }

  unzFile uf_;
  int destFd_;
  const std::string prefix_;
  const UnzipOptions& opt_;
  ZPOS64_T compressed_ = 0;  // of the entries begun so far
  ZPOS64_T written_ = 0;     // by them
};

unzFile openArchive(const std::string& path, ZPOS64_T* size) {
  struct stat st {};
  unzFile uf = unzOpen64(path.c_str());
  if (uf != nullptr) {
    *size = stat(path.c_str(), &st) == 0 ? static_cast<ZPOS64_T>(st.st_size) : 0;
    return uf;
  }
  std::string withSuffix = path.substr(0, 255) + ".zip";
  uf = unzOpen64(withSuffix.c_str());
  *size = uf != nullptr && stat(withSuffix.c_str(), &st) == 0 ? static_cast<ZPOS64_T>(st.st_size) : 0;
  return uf;
}

// The compressed data of every entry must lie inside the archive and apart from the
// others': entries that share their bytes make a small archive write without end.
// Leaves the first entry current. @return 0, kOverlapping or a minizip code.
int checkEntriesApart(unzFile uf, ZPOS64_T archiveSize) {
  std::vector<std::pair<ZPOS64_T, ZPOS64_T>> spans;  // [start, end) in the archive
  int err = unzGoToFirstFile(uf);
  while (err == UNZ_OK) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return kInfoFailed;
    int method = 0, level = 0;
    err = unzOpenCurrentFile2(uf, &method, &level, 1);  // raw: nothing is decoded
    if (err != UNZ_OK) return err;
    const ZPOS64_T start = unzGetCurrentFileZStreamPos64(uf);
    unzCloseCurrentFile(uf);
    if (start > archiveSize || info.compressed_size > archiveSize - start) return kOverlapping;
    if (info.compressed_size > 0) spans.emplace_back(start, start + info.compressed_size);
    err = unzGoToNextFile(uf);
  }
  if (err != UNZ_END_OF_LIST_OF_FILE) return kNextFailed;
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) return kOverlapping;
  return unzGoToFirstFile(uf);
}

}  // namespace

int unzipMain(int argc, const char* const argv[], ZipProgress, ge::Ref*) {
  if (argc == 1) return 0;
  if (argc < 1 || argv == nullptr) return kNoArchive;
  const UnzipOptions opt = parseOptions(argc, argv);
  if (opt.archive == nullptr) return kNoArchive;
  if (opt.missingDestination) return kCreateFailed;
  ZPOS64_T archiveSize = 0;
  unzFile uf = openArchive(opt.archive, &archiveSize);
  if (uf == nullptr) return kNoArchive;

  // Output paths are the destination text followed by entry names: its part up to the
  // last "/" is the folder they start in, the rest begins every name.
  const std::string destination = opt.destination != nullptr ? opt.destination : "";
  const size_t cut = destination.rfind('/');
  const std::string folder = cut == std::string::npos ? "."
                             : cut == 0               ? "/"
                                                      : destination.substr(0, cut);
  const std::string prefix = cut == std::string::npos ? destination : destination.substr(cut + 1);
  // A folder that cannot be opened fails only the first file to be written in it
  // (kCreateFailed): a missing entry, or an archive of folder entries alone, says so first.
  const int destFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Extractor extractor(uf, destFd, prefix, opt);
  int err = 0;
  if (opt.entry != nullptr) {
    err = unzLocateFile(uf, opt.entry, 0) != UNZ_OK ? kEntryMissing : extractor.extractCurrent();
  } else {
    unz_global_info64 global;
    if (unzGetGlobalInfo64(uf, &global) != UNZ_OK) {
      err = kInfoFailed;
    } else if (global.number_entry > 0 && (err = checkEntriesApart(uf, archiveSize)) != 0) {
      // refused before anything is written
    } else {
      for (ZPOS64_T i = 0; i < global.number_entry && err == 0; ++i) {
        err = extractor.extractCurrent();
        if (err == 0 && i + 1 < global.number_entry && unzGoToNextFile(uf) != UNZ_OK)
          err = kNextFailed;
      }
    }
  }
  if (destFd >= 0) close(destFd);
  unzClose(uf);
  return err;
}
