// Decoding and encoding of one 512 x 512 signed 16-bit CT frame, lossless, through our
// memory drivers, beside OpenJPEG's own tools on the same data in the same run:
//   *_OpjTool: the tool's own reported coding time ("decode time" / "encode time"),
//   *_OpjProcess: the tool's whole run (process start, file reading and writing),
//   *_OpenJpegOnly: the library called directly on memory, without our layer.
#include <benchmark/benchmark.h>
#include <openjpeg.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "public/dcmtk/app/kakadu/kduCompress.h"
#include "public/dcmtk/app/kakadu/kduDecompress.h"

namespace {

// Every benchmark shares one synthetic frame, built on the first call to frame() together with its
// lossless code stream and a temporary folder holding both as files. The in-memory benchmarks pass
// those bytes straight to a codec, while the tool benchmarks hand the file paths to runTool(),
// which starts the program and collects its text. Tool timing is either parsed from that text by
// reportedSeconds() or measured around the whole process. Each benchmark fetches the frame before
// its loop, so building it is never timed.
constexpr int kSize = 512;

struct Frame {
  std::vector<unsigned char> words;      // big-endian signed 16-bit samples
  std::vector<unsigned char> codestream;  // its lossless code stream
  std::string dir, rawPath, j2kPath, outPath;
};

// A CT-like phantom: air, a water body with bone and soft-tissue inserts, noise.
const Frame& frame() {
  static Frame f = [] {
    Frame fr;
    std::mt19937 rng(301);
    std::normal_distribution<double> noise(0.0, 12.0);
    fr.words.resize(2 * kSize * kSize);
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        double dx = x - 256.0, dy = y - 256.0;
        double hu = -1000.0;
        // Later shapes overwrite earlier ones: the ellipse has half-axes of 220 and 180 pixels,
        // and the two discs set below it, of radius 30 and 40, both lie inside it.
        if (dx * dx / (220.0 * 220.0) + dy * dy / (180.0 * 180.0) < 1.0) hu = 40.0;
        if ((dx - 80) * (dx - 80) + dy * dy < 900) hu = 1200.0;
        if ((dx + 90) * (dx + 90) + (dy - 40) * (dy - 40) < 1600) hu = -80.0;
        int v = static_cast<int>(std::lround(hu + noise(rng)));
        // Going through int16_t keeps the two's complement bits: -1000 becomes 0xFC18, stored as
        // the bytes FC, 18.
        uint16_t w = static_cast<uint16_t>(static_cast<int16_t>(v));
        fr.words[2 * (y * kSize + x)] = static_cast<unsigned char>(w >> 8);
        fr.words[2 * (y * kSize + x) + 1] = static_cast<unsigned char>(w & 0xFF);
      }
    }
    // Twice the raw size, 1,048,576 bytes for 524,288 of samples, leaves room should the noisy
    // frame not compress.
    std::vector<unsigned char> out(fr.words.size() * 2);
    int n = jp2kEncodeGrayToMemory(fr.words.data(), static_cast<int>(fr.words.size()), out.data(),
                                   static_cast<int>(out.size()), kSize, kSize, 0, 16, true, true);
    // A failed encode leaves an empty code stream here instead of stopping the program.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    fr.codestream = out;
    // mkdtemp fills in the X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/zxbench_j2k_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    fr.dir = tmpl;
    // The folder goes when the program ends.
    static const struct Removed {
      // An own copy of the path: the frame finishes construction after this object and is
      // therefore destroyed before it.
      std::string dir;
      ~Removed() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
      }
    } removed{fr.dir};
    fr.rawPath = fr.dir + "/ct.raw";
    fr.j2kPath = fr.dir + "/ct.j2k";
    fr.outPath = fr.dir + "/out.raw";
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before a tool opens it.
    std::ofstream(fr.rawPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(fr.words.data()), static_cast<std::streamsize>(fr.words.size()));
    std::ofstream(fr.j2kPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(fr.codestream.data()),
               static_cast<std::streamsize>(fr.codestream.size()));
    return fr;
  }();
  return f;
}

// Runs a program without a shell; returns its standard output, or "" on failure.
std::string runTool(const std::vector<std::string>& args) {
  int pipeFd[2];
  if (pipe(pipeFd) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFd[1], 1);
    // Error output joins the same pipe, so the returned text holds both streams.
    dup2(pipeFd[1], 2);
    close(pipeFd[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only if execvp fails. _exit skips the static destructors, which would otherwise
    // delete the parent's temporary folder from the child.
    _exit(127);
  }
  // While the parent holds a write end, the read loop below would never see end of file.
  close(pipeFd[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipeFd[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  close(pipeFd[0]);
  int status = 0;
  // Waiting comes after draining the pipe; a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  // A tool that succeeds but prints nothing also yields "", which callers treat as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "";
}

// The "<what> time: N ms" the tool prints, in seconds; negative when absent.
double reportedSeconds(const std::string& out, const char* what) {
  // With "decode time: 35 ms", atof skips the space, stops at " ms" and the result is 0.035.
  size_t at = out.find(what);
  if (at == std::string::npos) return -1.0;
  return std::atof(out.c_str() + at + std::strlen(what)) / 1000.0;
}

void BM_Decode_Ours(benchmark::State& state) {
  const Frame& f = frame();
  std::vector<unsigned char> out(f.words.size());
  for (auto _ : state) {
    int n = jp2kDecodeToMemory(f.codestream.data(), static_cast<int>(f.codestream.size()), out.data(),
                               static_cast<int>(out.size()), kSize, kSize);
    // Success means exactly 2 * 512 * 512 = 524,288 bytes came back.
    if (n != static_cast<int>(f.words.size())) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.words.size()));
}

void BM_Encode_Ours(benchmark::State& state) {
  const Frame& f = frame();
  std::vector<unsigned char> out(2 * f.words.size());
  // The encoder prints its one-layer note on every call; keep the bench output readable.
  std::fflush(stdout);
  // Descriptor 1 itself is redirected, so this affects the whole process until it is restored
  // after the loop.
  int savedStdout = dup(1);
  int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, 1);
  close(devNull);
  for (auto _ : state) {
    int n = jp2kEncodeGrayToMemory(f.words.data(), static_cast<int>(f.words.size()), out.data(),
                                   static_cast<int>(out.size()), kSize, kSize, 0, 16, true, true);
    if (n <= 0) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Flushed before stdout is restored, or the encoder's buffered notes would still reach the real
  // output.
  std::fflush(stdout);
  dup2(savedStdout, 1);
  close(savedStdout);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.words.size()));
  // Raw size over the code stream made in frame() with the same encoder arguments; 2.0 would mean
  // half the size.
  state.counters["ratio"] = static_cast<double>(f.words.size()) / f.codestream.size();
}

void BM_Decode_OpjTool(benchmark::State& state) {
  const Frame& f = frame();
  for (auto _ : state) {
    std::string out = runTool({"opj_decompress", "-i", f.j2kPath, "-o", f.outPath});
    double s = reportedSeconds(out, "decode time:");
    if (s < 0) {
      state.SkipWithError("opj_decompress failed");
      // Leaves before the negative value could be recorded as an iteration time.
      break;
    }
    state.SetIterationTime(s);
  }
}

void BM_Encode_OpjTool(benchmark::State& state) {
  const Frame& f = frame();
  std::string target = f.dir + "/again.j2k";
  // The raw file has no header, so "512,512,1,16,s" tells the tool width, height, components, bit
  // depth and signedness.
  std::string format = std::to_string(kSize) + "," + std::to_string(kSize) + ",1,16,s";
  for (auto _ : state) {
    std::string out = runTool({"opj_compress", "-i", f.rawPath, "-F", format, "-o", target});
    double s = reportedSeconds(out, "encode time:");
    if (s < 0) {
      state.SkipWithError("opj_compress failed");
      break;
    }
    state.SetIterationTime(s);
  }
}

void BM_Decode_OpjProcess(benchmark::State& state) {
  const Frame& f = frame();
  for (auto _ : state)
    if (runTool({"opj_decompress", "-i", f.j2kPath, "-o", f.outPath}).empty()) state.SkipWithError("failed");
}

void BM_Encode_OpjProcess(benchmark::State& state) {
  const Frame& f = frame();
  std::string target = f.dir + "/again.j2k";
  std::string format = std::to_string(kSize) + "," + std::to_string(kSize) + ",1,16,s";
  for (auto _ : state)
    if (runTool({"opj_compress", "-i", f.rawPath, "-F", format, "-o", target}).empty())
      state.SkipWithError("failed");
}

// A read cursor over borrowed bytes, which must outlive the stream using it.
struct MemSource {
  const unsigned char* data;
  size_t size, pos;
};

OPJ_SIZE_T memRead(void* buf, OPJ_SIZE_T n, void* user) {
  auto* s = static_cast<MemSource*>(user);
  // OpenJPEG expects -1, not 0, at the end. A 100,000-byte source read in 65,536-byte chunks gives
  // 65,536, then 34,464, then -1.
  if (s->pos >= s->size) return static_cast<OPJ_SIZE_T>(-1);
  size_t k = std::min(n, s->size - s->pos);
  std::memcpy(buf, s->data + s->pos, k);
  s->pos += k;
  return k;
}
OPJ_OFF_T memSkip(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<MemSource*>(user);
  // Clamped to the size, so a skip past the end makes the next read report the end.
  s->pos = static_cast<size_t>(std::min<OPJ_OFF_T>(static_cast<OPJ_OFF_T>(s->pos) + n, s->size));
  return n;
}
OPJ_BOOL memSeek(OPJ_OFF_T n, void* user) {
  static_cast<MemSource*>(user)->pos = static_cast<size_t>(n);
  return OPJ_TRUE;
}

void BM_Decode_OpenJpegOnly(benchmark::State& state) {
  const Frame& f = frame();
  for (auto _ : state) {
    // Source, codec and stream are rebuilt for each pass, so their setup and teardown count in the
    // time.
    MemSource src{f.codestream.data(), f.codestream.size(), 0};
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_dparameters_t p;
    opj_set_default_decoder_parameters(&p);
    opj_setup_decoder(codec, &p);
    opj_stream_t* stream = opj_stream_create(64 * 1024, OPJ_TRUE);
    // No free callback, because src lives on the stack.
    opj_stream_set_user_data(stream, &src, nullptr);
    opj_stream_set_user_data_length(stream, src.size);
    opj_stream_set_read_function(stream, memRead);
    opj_stream_set_skip_function(stream, memSkip);
    opj_stream_set_seek_function(stream, memSeek);
    opj_image_t* image = nullptr;
    // Decoding runs only if the header was read; image stays null until then.
    if (!opj_read_header(stream, codec, &image) || !opj_decode(codec, stream, image))
      state.SkipWithError("decode failed");
    opj_end_decompress(codec, stream);
    benchmark::DoNotOptimize(image);
    opj_image_destroy(image);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
  }
}

}  // namespace

BENCHMARK(BM_Decode_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_OpenJpegOnly)->Unit(benchmark::kMillisecond);
// Manual time takes the tool's own figure, leaving process start out.
BENCHMARK(BM_Decode_OpjTool)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
// Real time is needed because the work happens in a child process, outside the benchmark thread's
// own processor time.
BENCHMARK(BM_Decode_OpjProcess)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_OpjTool)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_OpjProcess)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);
