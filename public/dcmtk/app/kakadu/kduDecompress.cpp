/*
 * Decodes a JPEG 2000 code stream held in memory into a caller's buffer. The public entry points
 * differ in the number of output names and in whether colour samples are copied as whole words;
 * all of them reach decodeUnguarded() through a wrapper that turns exceptions into -1. That driver
 * reads the options, restricts and turns the code stream, checks the memory needed against a
 * budget, and then decodes each component into a buffer of its own. Only at the very end is the
 * result copied or interleaved into `out`, so a call that fails leaves that buffer as it was.
 */
#include "public/dcmtk/app/kakadu/kduDecompress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "public/dcmtk/app/kakadu/J2kArgs.h"
#include "public/dcmtk/app/kakadu/J2kCodestream.h"
#include "public/dcmtk/app/kakadu/J2kDecodeBudget.h"
#include "public/dcmtk/app/kakadu/J2kMessage.h"
#include "public/dcmtk/app/kakadu/J2kParse.h"
#include "public/dcmtk/app/kakadu/image_out.h"
#include "public/dcmtk/app/kakadu/kde_flow_control.h"
#include "public/dcmtk/app/kakadu/kdu_simple_mem.h"

namespace {

void printBriefUsage() {
  j2k::print(
      "Usage: . -i <code stream> -o <output>[,<output>...] [options]\n"
      "  -rate <bits per pixel>   -skip_components <n>   -raw_components\n"
      "  -reduce <levels>         -rotate <degrees>      -precise\n"
      "  -cpu <repetitions>       -mem  -quiet           -record <file>\n"
      "  -fussy  -resilient  -resilient_sop\n"
      "  -region {<top>,<left>},{<height>,<width>}       -s <argument file>\n"
      "  -u (this list)  -usage (descriptions)\n");
}

void printFullUsage() {
  printBriefUsage();
  j2k::print(
      "-i: the code stream; only raw code streams are read from memory.\n"
      "-o: one output per comma-separated name, taking the components in order.\n"
      "-rate: reads at most height x width x rate / 8 bytes of the code stream.\n"
      "-skip_components: that many initial components are not decoded.\n"
      "-reduce: that many highest resolution levels are discarded.\n"
      "-rotate: a multiple of 90 degrees, applied clockwise.\n"
      "-precise: 32-bit sample processing for every component.\n"
      "-cpu: accepted for compatibility; nothing is reported.\n"
      "-record: writes the code-stream parameters as text to the file.\n"
      "-fussy, -resilient, -resilient_sop: parsing modes (the last wins).\n"
      "-region: decodes part of the image, in fractions of the full image.\n"
      "-s: reads further arguments from a text file (# and % start comments).\n");
}

// True for a name whose last dot is followed by "jp" (any case) and then 2, x or X.
bool isJp2FamilyName(const std::string& name) {
  size_t dot = name.rfind('.');
  // At least three characters must follow the dot: "a.jp2" has its dot at 1 and needs a size of 5.
  // Longer endings that begin the same way, such as ".jp2k", match as well.
  if (dot == std::string::npos || name.size() < dot + 4) return false;
  const char* ext = name.c_str() + dot + 1;
  return (ext[0] == 'j' || ext[0] == 'J') && (ext[1] == 'p' || ext[1] == 'P') &&
         (ext[2] == '2' || ext[2] == 'x' || ext[2] == 'X');
}

// Closes the file on every way out, including an exception.
struct RecordFile {
  FILE* f = nullptr;
  ~RecordFile() {
    if (f) std::fclose(f);
  }
};

// Owns the list of output bindings.
struct Outputs {
  std::vector<std::unique_ptr<kde_memory_binding>> bindings;
  kde_file_binding* head() { return bindings.empty() ? nullptr : bindings.front().get(); }
};

}  // namespace

namespace {

// Hook that runs after the budget check and before the first output buffer is made; null means no
// call. It is shared by all threads, unlike the rest of the decoding state here, which is local to
// a call.
void (*g_testFault)() = nullptr;

// The driver. With `wholeWords` three components are interleaved as whole sample words
// instead of their first bytes.
int decodeUnguarded(int argc, char (*argv)[256], const unsigned char* stream, int length,
                    unsigned char* out, int capacity, int columns, int rows, bool wholeWords) {
  j2k::J2kArgs args(argc, argv);
  if (!args.ok()) return -1;
  // The usage texts are printed and the call goes on: what else the vector holds decides.
  if (args.find("-u") || args.size() == 0) printBriefUsage();
  if (args.find("-usage")) printFullUsage();

  int numOutputs = 0;
  if (args.find("-o")) {
    const char* names = args.advance();
    if (!names) {
      j2k::error("\"-o\" argument requires a file name!");
      return -1;
    }
    // Only the number of names counts; each one stands for a memory buffer that takes one
    // component.
    numOutputs = static_cast<int>(j2k::splitList(names, ',').size());
  }
  if (numOutputs == 0) {
    j2k::error("Must provide one or more output names (\"-o\")!");
    return -1;
  }
  if (args.find("-i")) {
    const char* name = args.advance();
    if (!name) {
      j2k::error("\"-i\" argument requires a file name!");
      return -1;
    }
    if (isJp2FamilyName(name)) {
      j2k::error("Only raw code streams can be decoded from memory; \"" + std::string(name) +
                 "\" names a JP2 file.");
      return -1;
    }
  } else {
    j2k::error("Must provide an input file name!");
    return -1;
  }
  double rate = 0.0;
  if (args.find("-rate")) {
    const char* v = args.advance();
    if (!v || !j2k::parseReal(v, &rate) || rate <= 0.0) {
      j2k::error("\"-rate\" argument requires a positive numeric parameter!");
      return -1;
    }
  }
  int skip = 0;
  if (args.find("-skip_components")) {
    const char* v = args.advance();
    if (!v || !j2k::parseInt(v, &skip) || skip < 0) {
      j2k::error("\"-skip_components\" argument requires a non-negative integer parameter!");
      return -1;
    }
  }
  args.find("-raw_components");  // raw code streams have no colour mapping to bypass
  int reduce = 0;
  if (args.find("-reduce")) {
    const char* v = args.advance();
    if (!v || !j2k::parseInt(v, &reduce) || reduce < 0) {
      j2k::error("\"-reduce\" argument requires a non-negative integer parameter!");
      return -1;
    }
  }
  int turns = 0;
  if (args.find("-rotate")) {
    const char* v = args.advance();
    int degrees = 0;
    if (!v || !j2k::parseInt(v, &degrees) || degrees % 90 != 0) {
      j2k::error("\"-rotate\" argument requires an integer multiple of 90 degrees!");
      return -1;
    }
    // Reduces the angle to 0 to 3 quarter turns, also for negative angles: -90 gives -1, then 3,
    // and 450 gives 5, then 1.
    turns = ((degrees / 90) % 4 + 4) % 4;
  }
  bool allow16 = !args.find("-precise");
  int cpu = 0;
  if (args.find("-cpu")) {
    const char* v = args.advance();
    if (!v || !j2k::parseInt(v, &cpu) || cpu < 0) {
      j2k::error(
          "\"-cpu\" argument requires a non-negative integer, specifying the number of times "
          "to execute the block coder within a timing loop.");
      return -1;
    }
  }
  args.find("-mem");
  args.find("-quiet");
  // Declared before the code stream, which is given the FILE pointer. Locals are destroyed in
  // reverse order, so the file is still open when the code stream goes.
  RecordFile record;
  if (args.find("-record")) {
    const char* v = args.advance();
    if (!v) {
      j2k::error("\"-record\" argument requires a file name!");
      return -1;
    }
    record.f = std::fopen(v, "w");
    if (!record.f) {
      j2k::error("Unable to open record file, \"" + std::string(v) + "\".");
      return -1;
    }
  }

  if (!stream || length <= 0) {
    j2k::error("No code stream to decode.");
    return -1;
  }
  // The code stream reads through this object, so it too is declared first and outlives it.
  kdu_simple_mem_source source(stream, static_cast<size_t>(length));
  j2k::J2kCodestream codestream;
  if (!codestream.create(&source)) return -1;

  // All three flags are looked up before one is chosen, so that none stays behind as unrecognized.
  // If several are given, the rank below decides, not their order in the vector.
  bool fussy = args.find("-fussy");
  bool resilient = args.find("-resilient");
  bool resilientSop = args.find("-resilient_sop");
  codestream.setParseMode(resilientSop ? j2k::ParseMode::ResilientSop
                          : resilient  ? j2k::ParseMode::Resilient
                          : fussy      ? j2k::ParseMode::Fussy
                                       : j2k::ParseMode::Fast);
  if (cpu > 0) codestream.setTimingStats(cpu);
  if (rate > 0.0) {
    long h = 0, w = 0;
    codestream.largestComponentDims(&h, &w);
    // The rate is in bits per pixel, hence the factor 1/8: 512 x 512 pixels at 0.5 give 16384
    // bytes.
    double limit = static_cast<double>(h) * static_cast<double>(w) * rate * 0.125;
    if (!codestream.setMaxBytes(static_cast<size_t>(limit))) return -1;
  }
  if (record.f) codestream.setRecord(record.f);

  j2k::Dims region = codestream.canvasRegion();
  if (args.find("-region")) {
    const char* v = args.advance();
    double t = 0, l = 0, h = 0, w = 0;
    if (!v || !j2k::parseRectangle(v, &t, &l, &h, &w) || t > 1 || l > 1 || h > 1 || w > 1) {
      j2k::error(
          "The `-region' argument requires a set of coordinates of the form, "
          "\"{<top>,<left>},{<height>,<width>}\". All quantities must be real numbers in the "
          "range 0 to 1.");
      return -1;
    }
    // The full size is kept aside because height and width are overwritten below. Rounding the
    // start down and the size up keeps partly covered lines: on 100 rows, top and height of 0.333
    // give a start of 33 and a height of 34.
    long sy = region.height, sx = region.width;
    region.y0 += static_cast<long>(std::floor(t * sy));
    region.x0 += static_cast<long>(std::floor(l * sx));
    region.height = static_cast<long>(std::ceil(h * sy));
    region.width = static_cast<long>(std::ceil(w * sx));
  }
  codestream.applyInputRestrictions(skip, 0, reduce, 0, &region);
  // Indexed by quarter turns: 1 transposes and flips horizontally, 2 flips both ways, 3 transposes
  // and flips vertically. The turn is set before the component sizes are read below, so the budget
  // and the writers use the sizes reported after it.
  static const bool kTranspose[4] = {false, true, false, true};
  static const bool kVflip[4] = {false, false, true, true};
  static const bool kHflip[4] = {false, true, true, false};
  codestream.changeAppearance(kTranspose[turns], kVflip[turns], kHflip[turns]);

  // Stands after the last option lookup, since an option not yet looked up would be counted here.
  if (args.showUnrecognized() > 0) return -1;

  // A snapshot taken before the second restriction further down. The writers are built from it,
  // and the copy step uses it to tell how many components there were.
  j2k::J2kImageDims dims;
  for (int c = 0; c < codestream.numComponents(); ++c) {
    j2k::Dims d = codestream.componentDims(c);
    j2k::J2kImageDims::Component comp;
    comp.height = d.height;
    comp.width = d.width;
    comp.bitDepth = codestream.bitDepth(c);
    comp.isSigned = codestream.isSigned(c);
    dims.components.push_back(comp);
  }

  // A missing or negative dimension gives 0 pixels, not a huge product from the conversion to
  // size_t.
  size_t pixels = (columns > 0 && rows > 0) ? static_cast<size_t>(columns) * static_cast<size_t>(rows) : 0;
  // Every buffer of the decode, counted before any is made: the engine's for the
  // components the outputs take, the outputs, the code stream and what the result fills
  // of the caller's buffer (the interleaved pixels of three outputs, or what the first
  // output holds).
  uint64_t samples = 0;
  // Stops at the number of outputs, since components beyond it get no buffer.
  for (size_t c = 0; c < dims.components.size() && c < static_cast<size_t>(numOutputs); ++c)
    samples += static_cast<uint64_t>(dims.components[c].width) *
               static_cast<uint64_t>(dims.components[c].height);
  uint64_t resultBytes = 0;
  if (dims.components.size() == 3 && numOutputs == 3) {
    // In whole-word mode a pixel takes three full words: 10000 pixels of 12 bits need 3 x 10000 x
    // 2 = 60000 bytes. Otherwise each component adds a single byte.
    const uint64_t step = wholeWords ? j2k::bytesPerSample(dims.components[0].bitDepth) : 1;
    resultBytes = 3 * static_cast<uint64_t>(pixels) * step;
  } else if (dims.components.size() == 1) {
    const j2k::J2kImageDims::Component& c = dims.components[0];
    // A single component fills no more than its output buffer of 4 bytes per pixel, however large
    // the code stream says it is.
    resultBytes = std::min<uint64_t>(
        4 * static_cast<uint64_t>(pixels),
        static_cast<uint64_t>(c.width) * static_cast<uint64_t>(c.height) *
            static_cast<uint64_t>(j2k::bytesPerSample(c.bitDepth)));
  }
  // The caller's buffer counts only as far as the result can fill it, so a generous capacity does
  // not by itself push a small image over the budget.
  const uint64_t needed =
      j2k::decodeWorkBytes(samples, static_cast<uint64_t>(numOutputs), pixels,
                           static_cast<uint64_t>(length)) +
      std::min<uint64_t>(static_cast<uint64_t>(capacity > 0 ? capacity : 0), resultBytes);
  if (needed > j2k::kDecodeBudget) {
    j2k::error("The decoded image would need " + std::to_string(needed) +
               " bytes, more than the " + std::to_string(j2k::kDecodeBudget) +
               " a decode may use.");
    return -1;
  }
  if (g_testFault) g_testFault();
  Outputs outputs;
  int nextComponent = 0;
  for (int i = 0; i < numOutputs; ++i) {
    auto b = std::make_unique<kde_memory_binding>();
    // Room for the widest word of 4 bytes per sample. The allocation adds one byte, so its size is
    // at least 1 even with 0 pixels, and it reports failure as null, which gets its own message
    // instead of an exception.
    b->capacity = 4 * pixels;
    // Colour results read the first byte of every sample, so their buffers start zeroed.
    b->buffer.reset(numOutputs > 1 ? new (std::nothrow) uint8_t[b->capacity + 1]()
                                   : new (std::nothrow) uint8_t[b->capacity + 1]);
    if (!b->buffer) {
      j2k::error("Not enough memory for the decoded image.");
      return -1;
    }
    // Must be read before the writer is made, because the writer's constructor increments
    // nextComponent.
    b->firstChannel = nextComponent;
    b->numChannels = 1;
    b->writer = std::make_unique<raw_memory_out>(b->buffer.get(), b->capacity, dims, &nextComponent);
    // Asking for more outputs than there are components ends here, so the colour entry points
    // return -1 for a one-component stream.
    if (!b->writer->ok()) return -1;
    if (!outputs.bindings.empty()) outputs.bindings.back()->next = b.get();
    outputs.bindings.push_back(std::move(b));
  }
  // Repeats the earlier restriction, now with the number of components the outputs have taken. It
  // has to precede the flow controls, which size their tables from the code stream's component
  // count and open their first tile when built.
  codestream.applyInputRestrictions(skip, nextComponent, reduce, 0, &region);

  int tileCols = codestream.tileCols();
  std::vector<std::unique_ptr<kde_flow_control>> columnsFlow;
  // All tile columns are open together because the writers assemble each image row from the pieces
  // that the columns deliver.
  for (int tc = 0; tc < tileCols; ++tc) {
    columnsFlow.push_back(std::make_unique<kde_flow_control>(outputs.head(), nextComponent,
                                                             &codestream, tc, allow16));
    if (!columnsFlow.back()->ok()) return -1;
  }
  bool moreTiles = !columnsFlow.empty();
  // Each pass decodes one row of tiles. Going round the columns line by line keeps them level, so
  // few rows wait half-filled in the writers.
  while (moreTiles) {
    bool anyLine = true;
    while (anyLine) {
      anyLine = false;
      for (auto& f : columnsFlow) {
        if (f->advance_components()) {
          anyLine = true;
          f->process_components();
        }
        // Needed after each step, because a false return above may mean either the end of the tile
        // or a fault, and process_components() returns nothing.
        if (!f->ok()) return -1;
      }
    }
    moreTiles = false;
    for (auto& f : columnsFlow) {
      if (f->advance_tile()) moreTiles = true;
      if (!f->ok()) return -1;
    }
  }
  columnsFlow.clear();

  int result = 0;
  // Components left by the input restriction, before the outputs took theirs.
  int components = static_cast<int>(dims.components.size());
  if (components == 3 && outputs.bindings.size() == 3 && wholeWords) {
    const size_t step = static_cast<size_t>(j2k::bytesPerSample(dims.components[0].bitDepth));
    // Only whole pixels are copied: with 2-byte words and a capacity of 1000 there is room for
    // 1000 / 6 = 166 pixels, or 996 bytes.
    size_t m = std::min(pixels, static_cast<size_t>(capacity) / (3 * step));
    for (size_t k = 0; k < 3; ++k) {
      const kde_memory_binding& b = *outputs.bindings[k];
      // The output has one word size for all three components, so a component stored in another
      // size could not be placed.
      if (static_cast<size_t>(j2k::bytesPerSample(dims.components[k].bitDepth)) != step) {
        j2k::error("The colour components are stored in words of different sizes.");
        return -1;
      }
      m = std::min(m, b.capacity / step);
    }
    // Word k of pixel i goes to byte (3 * i + k) * step: with 2-byte words the third component of
    // pixel 1 starts at byte 10. The words are copied unchanged and stay big-endian.
    for (size_t i = 0; i < m; ++i)
      for (size_t k = 0; k < 3; ++k)
        std::memcpy(out + (3 * i + k) * step, outputs.bindings[k]->buffer.get() + i * step, step);
    result = static_cast<int>(3 * m * step);
  } else if (components == 3 && outputs.bindings.size() == 3) {
    size_t m = (3 * pixels <= static_cast<size_t>(capacity)) ? pixels : static_cast<size_t>(capacity) / 3;
    const uint8_t* planes[3];
    size_t steps[3];
    for (int k = 0; k < 3; ++k) {
      planes[k] = outputs.bindings[static_cast<size_t>(k)]->buffer.get();
      // Each component has its own step, so mixed word sizes work here. Byte 0 of a big-endian
      // word is the most significant one: a 12-bit sample 0x0ABC yields 0x0A, while samples of up
      // to 8 bits come through whole.
      steps[k] = static_cast<size_t>(j2k::bytesPerSample(dims.components[static_cast<size_t>(k)].bitDepth));
      // Never read past the buffer when the stream holds fewer samples than expected.
      size_t limit = outputs.bindings[static_cast<size_t>(k)]->capacity / steps[k];
      if (m > limit) m = limit;
    }
    for (size_t i = 0; i < m; ++i) {
      out[3 * i] = planes[0][i * steps[0]];
      out[3 * i + 1] = planes[1][i * steps[1]];
      out[3 * i + 2] = planes[2][i * steps[2]];
    }
    // Counts m pixels even if fewer were decoded; the zeroed buffers supply 0 for the rest.
    result = static_cast<int>(3 * m);
  } else if (components == 1 && !outputs.bindings.empty()) {
    // Takes only what the writer has stored: the buffer of a single output is not zeroed, so the
    // bytes beyond that are indeterminate.
    size_t n = outputs.bindings[0]->writer->bytesWritten();
    if (n > static_cast<size_t>(capacity)) n = static_cast<size_t>(capacity);
    if (n > 0) std::memcpy(out, outputs.bindings[0]->buffer.get(), n);
    result = static_cast<int>(n);
  }
  return result;
}

// The driver with its guard: whatever leaves it as an exception fails the call.
int decodeWithArgs(int argc, char (*argv)[256], const unsigned char* stream, int length,
                   unsigned char* out, int capacity, int columns, int rows, bool wholeWords) {
  // Memory failures in the containers and in make_unique arrive here as std::bad_alloc. By then
  // the driver's locals are destroyed, so its buffers and the record file are already released.
  try {
    return decodeUnguarded(argc, argv, stream, length, out, capacity, columns, rows,
                           wholeWords);
  } catch (const std::exception& e) {
    j2k::error(std::string("JPEG 2000 decoding stopped: ") + e.what());
  } catch (...) {
    j2k::error("JPEG 2000 decoding stopped by an exception.");
  }
  return -1;
}

// Builds the smallest vector the driver accepts: a program name, an input and the outputs. "mem"
// is a placeholder that merely has to be present and not look like a JP2 file name.
int decodeWith(const char* outputs, const unsigned char* stream, int length, unsigned char* out,
               int capacity, int columns, int rows, bool wholeWords = false) {
  char argv[5][256] = {};
  const char* strings[5] = {".", "-i", "mem", "-o", outputs};
  for (int i = 0; i < 5; ++i) std::snprintf(argv[i], sizeof(argv[i]), "%s", strings[i]);
  return decodeWithArgs(5, argv, stream, length, out, capacity, columns, rows, wholeWords);
}

}  // namespace

// With wholeWords false, three outputs yield one byte per component, whatever the bit depth.
int jp2kDecodeWithArgs(int argc, char (*argv)[256], const unsigned char* stream, int length,
                       unsigned char* out, int capacity, int columns, int rows) {
  return decodeWithArgs(argc, argv, stream, length, out, capacity, columns, rows, false);
}

int jp2kDecodeToMemory(const unsigned char* stream, int length, unsigned char* out, int capacity,
                       int columns, int rows) {
  return decodeWith("mem", stream, length, out, capacity, columns, rows);
}

// Three names request three outputs, which leads to the interleaved copy of first bytes.
int jp2kDecodeToMemoryRGB(const unsigned char* stream, int length, unsigned char* out,
                          int capacity, int columns, int rows) {
  return decodeWith("mem,mem,mem", stream, length, out, capacity, columns, rows);
}

// Differs from the call above only in the last argument, so samples deeper than 8 bits keep all
// their bytes and the result grows to match.
int jp2kDecodeToMemoryRGBWords(const unsigned char* stream, int length, unsigned char* out,
                               int capacity, int columns, int rows) {
  return decodeWith("mem,mem,mem", stream, length, out, capacity, columns, rows, true);
}

// Stays in force for later decodes in the whole process until it is set back to null. An exception
// thrown by the function is caught by the guard and makes the decode return -1.
void TEST_setJp2kDecodeFault(void (*fault)()) { g_testFault = fault; }
