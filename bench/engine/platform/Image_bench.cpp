// Decoding a 2048 x 2048 PNG and JPEG: ge::Image against a bare libpng / libjpeg loop over
// the same bytes, and against ImageMagick's convert on the same file (process start
// included).
#include <benchmark/benchmark.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/platform/Image.h"

extern "C" {
#include <jpeglib.h>
}

// Compares image decoders on one generated picture, in process and through an external command.
// The first call to corpus draws the picture, saves it as PNG and JPEG in a temporary folder and
// reads both files back; later calls reuse the result. The in-process benchmarks decode from those
// memory copies, so disk reads stay out of their timing, while the convert runs open the files
// themselves. The process environment declared here is passed on to the spawned command.
extern char** environ;

namespace {

constexpr int kSize = 2048;

struct Corpus {
  std::string dir;
  std::vector<unsigned char> png, jpg;
};

// Returns an empty vector when the file cannot be opened.
std::vector<unsigned char> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
}

// A smooth picture with fixed-seed noise, like a photograph or a rendered slice.
const Corpus& corpus() {
  static Corpus* c = [] {
    Corpus* out = new Corpus();
    char tmpl[] = "/tmp/zxbench-image-XXXXXX";
    out->dir = mkdtemp(tmpl);
    // The folder goes when the program ends (the corpus itself is never destroyed).
    static const struct Removed {
      std::string dir;
      ~Removed() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
      }
    } removed{out->dir};
    std::vector<unsigned char> rgba(size_t(kSize) * kSize * 4);
    uint32_t seed = 301;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        // Unsigned arithmetic wraps at 32 bits, so every run gets the same sequence and the same
        // picture. The top four bits give 0 to 15, hence noise from -8 to 7.
        seed = seed * 1664525u + 1013904223u;
        const int noise = int(seed >> 28) - 8;
        unsigned char* p = &rgba[(size_t(y) * kSize + x) * 4];
        // The shifts stretch each gradient over 0 to 255 across 2048 pixels, and the clamp stops
        // the noise from wrapping: at x = 2047, 255 + 7 becomes 255, not 6.
        p[0] = static_cast<unsigned char>(std::min(255, std::max(0, (x >> 3) + noise)));
        p[1] = static_cast<unsigned char>(std::min(255, std::max(0, (y >> 3) + noise)));
        p[2] = static_cast<unsigned char>(std::min(255, std::max(0, ((x + y) >> 4) + noise)));
        p[3] = 255;
      }
    ge::Image* image = new ge::Image();
    image->initWithRawData(rgba.data(), ssize_t(rgba.size()), kSize, kSize, 8);
    image->saveToFile(out->dir + "/bench.png", true);
    image->saveToFile(out->dir + "/bench.jpg", true);
    image->release();
    out->png = readAll(out->dir + "/bench.png");
    out->jpg = readAll(out->dir + "/bench.jpg");
    return out;
  }();
  return *c;
}

void BM_ImagePng(benchmark::State& state) {
  const auto& bytes = corpus().png;
  for (auto _ : state) {
    ge::Image* image = new ge::Image();
    if (!image->initWithImageData(bytes.data(), ssize_t(bytes.size()))) state.SkipWithError("decode");
    benchmark::DoNotOptimize(image->getData());
    image->release();
  }
  // Counts decoded RGB bytes, 12,582,912 per iteration, not compressed input, so PNG and JPEG
  // rates can be compared.
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 3);
}

// Read position in the compressed bytes, handed to libpng's read callback through its I/O pointer.
struct PngSource {
  const unsigned char* data;
  size_t size, offset;
};

void BM_LibpngPng(benchmark::State& state) {
  const auto& bytes = corpus().png;
  std::vector<unsigned char> pixels(size_t(kSize) * kSize * 3);
  std::vector<png_bytep> rows(kSize);
  // No libpng transforms are requested below, so three bytes per pixel holds only while bench.png
  // is 8-bit RGB. A file with alpha would need wider rows.
  for (int y = 0; y < kSize; ++y) rows[y] = &pixels[size_t(y) * kSize * 3];
  for (auto _ : state) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Made anew for each decode so that the offset starts at 0 again.
    PngSource source = {bytes.data(), bytes.size(), 0};
    png_set_read_fn(png, &source, [](png_structp p, png_bytep out, png_size_t n) {
      PngSource* s = static_cast<PngSource*>(png_get_io_ptr(p));
      memcpy(out, s->data + s->offset, n);
      s->offset += n;
    });
    png_read_info(png, info);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 3);
}

void BM_ImageJpeg(benchmark::State& state) {
  const auto& bytes = corpus().jpg;
  for (auto _ : state) {
    ge::Image* image = new ge::Image();
    if (!image->initWithImageData(bytes.data(), ssize_t(bytes.size()))) state.SkipWithError("decode");
    benchmark::DoNotOptimize(image->getData());
    image->release();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 3);
}

void BM_LibjpegJpeg(benchmark::State& state) {
  const auto& bytes = corpus().jpg;
  std::vector<unsigned char> pixels(size_t(kSize) * kSize * 3);
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager goes in before the decompressor is created, because creation itself can
    // report errors through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Reading the header fills in default output settings, so this choice must come after it and
    // before decompression starts.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      // libjpeg advances output_scanline by the rows it delivers, so the target follows it:
      // scanline 2 starts at byte 12288.
      JSAMPROW row = &pixels[size_t(cinfo.output_scanline) * kSize * 3];
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 3);
}

// convert FILE rgb:/dev/null, process start included.
void runConvert(benchmark::State& state, const std::string& file) {
  for (auto _ : state) {
    // argv needs writable char pointers, so the arguments live in local strings that last until
    // the child has been waited for.
    std::string in = file, out = "rgb:/dev/null";
    char* argv[] = {const_cast<char*>("convert"), in.data(), out.data(), nullptr};
    pid_t pid;
    // Searches PATH for the command and returns an error number directly, 0 meaning success.
    if (posix_spawnp(&pid, "convert", nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("convert missing");
      return;
    }
    int status = 0;
    // Waiting inside the loop puts the child's whole run into the iteration and also reaps it, so
    // no zombies pile up.
    waitpid(pid, &status, 0);
  }
}

void BM_ConvertPng(benchmark::State& state) { runConvert(state, corpus().dir + "/bench.png"); }
void BM_ConvertJpeg(benchmark::State& state) { runConvert(state, corpus().dir + "/bench.jpg"); }

// Wall-clock time is used throughout because a child's CPU time is not part of this process's own,
// and the convert runs would otherwise look almost free.
BENCHMARK(BM_ImagePng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibpngPng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertPng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibjpegJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
