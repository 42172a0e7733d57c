// Upload of a 500-slice CT series (zip, encrypt, put to s3rver over TLS) against the sum of
// `zip -9 -r`, a Python salted triple-DES pass over the zip (the ".coder" text) and
// `curl -T` with curl's own version-4
// signing, all to the same s3rver in the same run (goal: ratio <= 1.2). Before it (on a
// heap that holds little yet), the growth of this process's peak memory during a 260 MB put
// against curl's whole peak for the same file (goal: ratio <= 1.5).
// Needs node, npm (s3rver is installed into the build tree), openssl, zip, curl and
// python3-cryptography.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "application/cloud/ossCloud.h"
#include "bench/public/dcmtk/app/BenchSupport.h"
#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/openssl/KyCoderFile.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
// The same three values go to s3rver, to the client's settings and to curl, so both uploads sign
// against one account and one bucket.
constexpr char kKey[] = "ZXBENCHKEY000001";
constexpr char kSecret[] = "zx-bench-secret-0123456789abcdef";
constexpr char kBucket[] = "zxbenchbucket";

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The field has to include its colon: "VmRSS:" is compared as a prefix, one separator is skipped,
// and atol passes over blanks and stops before "kB", so "VmRSS:   2048 kB" gives 2048. A field
// that is absent gives 0.
long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  const size_t n = std::strlen(field);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  return 0;
}

// Runs the program to its end; its peak resident set in bytes through *peak.
int runMeasured(const std::vector<std::string>& args, double* peak) {
  // The pointers refer into args, which outlives the fork, and execvp needs the closing null to
  // find the end of the list.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv.data());
    // _exit skips static destructors; a plain exit in the child could run ~Store, which kills the
    // parent's s3rver and deletes its folder. 127 is the shell's code for a command that was not
    // found.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, where getrusage(RUSAGE_CHILDREN) would give the
  // largest of all children so far. Linux counts ru_maxrss in KiB, hence the factor 1024 below.
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
  if (peak != nullptr) *peak = usage.ru_maxrss * 1024.0;
  // A child ended by a signal has no exit code and gives -1, so callers need only compare with 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A home, a test authority, s3rver on a loopback port and the client's settings, for the run.
struct Store {
  Store() {
    char pattern[] = "/tmp/zxbench-cloud-XXXXXX";
    root = mkdtemp(pattern);
    // HOME moves to the temporary folder before any setting is stored below, so code that looks it
    // up from here on stays out of the user's own home.
    setenv("HOME", root.c_str(), 1);
    const std::string node = std::string(ZX_BENCH_BINARY_DIR) + "/tests/node";
    fs::create_directories(node);
    const std::string marker = node + "/node_modules/s3rver/package.json";
    // flock lets one process at a time install into the shared build tree, and the marker test
    // skips npm once the package is there.
    ok = zxbench::runToEnd({"flock", node + ".lock", "sh", "-c",
                            "test -f '" + marker + "' || npm install --prefix '" + node +
                                "' --no-audit --no-fund --loglevel=error s3rver@3.7.1"}) == 0;
    const std::string ext = root + "/ext.cnf";
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // openssl reads it. The certificate must name the IP address because the endpoint is addressed
    // by IP, not by host name.
    std::ofstream(ext) << "subjectAltName=IP:127.0.0.1\n";
    ca = root + "/ca.pem";
    cert = root + "/server.pem";
    const std::string key = root + "/server.key";
    // Each step reads what the one before it wrote: the authority, then the server's key and
    // request, then the signed certificate. The && chain stops at the first failure and leaves ok
    // false.
    ok = ok &&
         zxbench::runToEnd({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", root + "/ca.key",
                            "-out", ca, "-days", "1", "-subj", "/CN=zxbench"}) == 0 &&
         zxbench::runToEnd({"openssl", "req", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
                            root + "/server.csr", "-subj", "/CN=127.0.0.1"}) == 0 &&
         zxbench::runToEnd({"openssl", "x509", "-req", "-in", root + "/server.csr", "-CA", ca,
                            "-CAkey", root + "/ca.key", "-CAcreateserial", "-out", cert, "-days",
                            "1", "-extfile", ext}) == 0;
    port = zxbench::freePort();
    // The peer script lives in the source tree but s3rver in the build tree; NODE_PATH lets node
    // find the package from there.
    zxbench::Environment env("NODE_PATH=" + node + "/node_modules");
    if (ok)
      pid = zxbench::spawn({"node", std::string(ZX_BENCH_SOURCE_DIR) +
                                        "/tests/application/cloud/s3rver_peer.js",
                            std::to_string(port), root + "/s3", cert, key, kKey, kSecret, kBucket},
                           env.get());
    ok = ok && pid > 0;
    if (ok) zxbench::waitPort(port);
    endpoint = "https://127.0.0.1:" + std::to_string(port);
    using KyUI::UILocalConfig;
    // Stored before either benchmark constructs its ossCloud, since both call store() first.
    UILocalConfig::setStringForKey("oss_endpoint", endpoint, true);
    UILocalConfig::setStringForKey("oss_region", "us-east-1", true);
    UILocalConfig::setStringForKey("oss_accesskey", kKey, true);
    UILocalConfig::setStringForKey("oss_accesskey_secret", kSecret, true);
    UILocalConfig::setStringForKey("oss_bucketname", kBucket, true);
    UILocalConfig::setStringForKey("oss_ca_file", ca, true);
  }
  ~Store() {
    // The guard matters: kill with pid -1 would signal every process this user may signal. waitpid
    // then reaps the server before its folder is removed.
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    zxbench::removeCtFolder();
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    fs::remove_all(root, error);
  }
  // UNSIGNED-PAYLOAD spares curl from hashing the body for its signature, and --fail turns an HTTP
  // error into a nonzero exit code, which is how runMeasured's callers notice a refused put.
  std::vector<std::string> curlPut(const std::string& file, const std::string& key) const {
    return {"curl", "-sS", "--fail", "-o", "/dev/null", "--cacert", ca, "-H",
            "x-amz-content-sha256: UNSIGNED-PAYLOAD", "--aws-sigv4", "aws:amz:us-east-1:s3",
            "--user", std::string(kKey) + ":" + kSecret, "-T", file,
            endpoint + "/" + kBucket + "/" + key};
  }
  std::string root, ca, cert, endpoint;
  int port = 0;
  pid_t pid = -1;
  bool ok = false;
};

// Built on the first call, outside the timed loops, then shared by both benchmarks and destroyed
// at process exit.
Store& store() {
  static Store s;
  return s;
}

// Two chained MD5 digests give 32 bytes: the first 24 are the triple-DES key, the last 8 the CBC
// start vector. The output is "Salted__", the 8-byte salt and the ciphertext, in base64 lines of
// 64 characters. The two imports cover the places where different releases of the package keep
// TripleDES.
constexpr char kSaltedText[] =
    "import base64,hashlib,os,sys\n"
    "from cryptography.hazmat.primitives import padding\n"
    "from cryptography.hazmat.primitives.ciphers import Cipher, modes\n"
    "try:\n"
    "  from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES\n"
    "except ImportError:\n"
    "  from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES\n"
    "p=b'vornak.qtz'; s=os.urandom(8)\n"
    "d1=hashlib.md5(p+s).digest(); d2=hashlib.md5(d1+p+s).digest()\n"
    "e=Cipher(TripleDES(d1+d2[:8]),modes.CBC(d2[8:])).encryptor(); pad=padding.PKCS7(64).padder()\n"
    "data=open(sys.argv[1],'rb').read()\n"
    "blob=b'Salted__'+s+e.update(pad.update(data)+pad.finalize())+e.finalize()\n"
    "t=base64.b64encode(blob)\n"
    "open(sys.argv[2],'wb').write(b''.join(t[i:i+64]+b'\\n' for i in range(0,len(t),64)))\n";

void BM_UploadPeakMemory(benchmark::State& state) {
  Store& s = store();
  if (!s.ok) {
    state.SkipWithError("s3rver, openssl or npm not available");
    return;
  }
  const std::string file = s.root + "/260MB.bin";
  {
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    // A fixed seed gives the same file in every run, and the state carries on from block to block,
    // so the blocks are not copies of one another. 260 blocks of 1 MiB make 272,629,760 bytes.
    uint32_t x = 12345;
    for (int i = 0; i < 260; ++i) {
      for (char& c : block) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  ossCloud cloud;
  double ours = 0, curl = 0;
  for (auto _ : state) {
    // Writing 5 resets VmHWM to the current resident size; without it the peak could date from
    // before the put. With 40 MB resident before and a peak of 100 MB, ours becomes 60 MB.
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = statusKiB("VmRSS:") * 1024.0;
    if (!cloud.putObjectFromFile(file, "7_peak")) {
      state.SkipWithError("our put failed");
      return;
    }
    ours = statusKiB("VmHWM:") * 1024.0 - before;
    if (runMeasured(s.curlPut(file, "7_peak_curl"), &curl) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
  }
  state.counters["ours_peak_MB"] = ours / 1e6;  // growth of this process during the put
  state.counters["curl_peak_MB"] = curl / 1e6;  // curl's whole process
  state.counters["ratio"] = ours / curl;        // goal <= 1.5
}
// One iteration, because ours and curl are overwritten rather than summed. The reported time
// covers both uploads, so the comparison is in the counters.
BENCHMARK(BM_UploadPeakMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_UploadSeries(benchmark::State& state) {
  Store& s = store();
  if (!s.ok) {
    state.SkipWithError("s3rver, openssl or npm not available");
    return;
  }
  // Fetched before the loop, so preparing the slices does not count towards either side.
  const zxbench::CtFolder& ct = zxbench::ctFolder("cloud", "1.2.826.0.1.3680043.10.511.74", 500);
  const std::string folder = ct.root + "/in";
  ossCloud cloud;
  double ours = 0, reference = 0, zipBytes = 0;
  for (auto _ : state) {
    const std::string zip = s.root + "/ours.zip", coder = s.root + "/ours.coder";
    fs::remove(zip);
    fs::remove(coder);
    auto start = Clock::now();
    // One clock spans all three steps, each feeding the next; the first failure ends the chain and
    // the benchmark.
    if (!KyUI::zipFolder(zip, folder, "", nullptr) || !coderEncodeFile(zip, coder, "bench") ||
        !cloud.putObjectFromFile(coder, "7_ours")) {
      state.SkipWithError("our upload failed");
      return;
    }
    ours = seconds(start);
    zipBytes = static_cast<double>(fs::file_size(zip));

    const std::string refZip = s.root + "/ref.zip", refEnc = s.root + "/ref.enc";
    // zip adds to an archive that already exists, so a leftover would change the work. ref.enc
    // needs no removal, as the script opens it for writing and truncates it.
    fs::remove(refZip);
    start = Clock::now();
    // The cd makes the entry names start at "in/" instead of carrying the full temporary path.
    const bool refOk =
        runMeasured({"sh", "-c", "cd '" + ct.root + "' && zip -9 -r -q '" + refZip + "' in"},
                    nullptr) == 0 &&
        runMeasured({"python3", "-c", kSaltedText, refZip, refEnc}, nullptr) == 0 &&
        runMeasured(s.curlPut(refEnc, "7_reference"), nullptr) == 0;
    reference = seconds(start);
    if (!refOk) {
      state.SkipWithError("a reference tool failed");
      return;
    }
  }
  state.counters["series_MB"] = ct.bytes / 1e6;
  state.counters["zip_MB"] = zipBytes / 1e6;
  state.counters["ours_s"] = ours;
  state.counters["reference_s"] = reference;
  state.counters["ratio"] = ours / reference;  // goal <= 1.2
}
// Wall-clock time is needed because the reference work runs in child processes, whose CPU time is
// not this process's own.
BENCHMARK(BM_UploadSeries)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
