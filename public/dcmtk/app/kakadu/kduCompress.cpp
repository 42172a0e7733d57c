/*
 * Turns an argument vector and a block of samples into a JPEG 2000 code stream in the caller's
 * buffer. The two memory entry points build such a vector and pass it through encodeWith() to the
 * driver, which reads the options, sets up one reader per input, creates the encoder and then
 * feeds it through one flow control per tile column. Options and attributes are taken out of the
 * argument list as they are understood, so whatever remains at the end fails the call. The code
 * stream is complete only after the final flush.
 */
#include "public/dcmtk/app/kakadu/kduCompress.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "public/dcmtk/app/kakadu/J2kArgs.h"
#include "public/dcmtk/app/kakadu/J2kEncoder.h"
#include "public/dcmtk/app/kakadu/J2kMessage.h"
#include "public/dcmtk/app/kakadu/J2kParams.h"
#include "public/dcmtk/app/kakadu/J2kParse.h"
#include "public/dcmtk/app/kakadu/image_in.h"
#include "public/dcmtk/app/kakadu/kdc_flow_control.h"
#include "public/dcmtk/app/kakadu/kduRateControl.h"
#include "public/dcmtk/app/kakadu/kdu_simple_mem.h"

namespace {

void printBriefUsage() {
  j2k::print(
      "Usage: . -i <input>[,<input>...] -o <output> [options] [attributes]\n"
      "  -rate -|<bpp>,...   -slope <slope>,...   -no_weights   -roi <region>\n"
      "  -full  -precise  -rotate <degrees>  -cpu <repetitions>  -no_palette\n"
      "  -mem  -quiet  -record <file>  -s <argument file>  -u  -usage\n"
      "  attributes: Sdims={<rows>,<columns>} Sprecision={<bits>} Ssigned={yes|no}\n"
      "              Ssampling Stiles Creversible={yes|no} Qstep=<step> Clayers Clevels\n"
      "              Cycc Cblk Corder Cband_weights Clev_weights Rshift\n");
}

void printFullUsage() {
  printBriefUsage();
  j2k::print(
      "-i: one raw input per name; each takes the next image component.\n"
      "-o: names the output code stream (required).\n"
      "-rate: bits per pixel for each quality layer (\"-\" first: last layer keeps all).\n"
      "-slope: distortion-length slope thresholds per layer (0 to 65535).\n"
      "-no_weights: no visual weights for three-component images.\n"
      "-roi: {<top>,<left>},{<height>,<width>} or <pgm file>,<threshold>.\n"
      "-full: no early truncation of coding passes.\n"
      "-precise: 32-bit sample processing for every component.\n"
      "-rotate: a multiple of 90 degrees, applied clockwise before compression.\n"
      "-quiet: no informative notes.\n"
      "-record: writes the final code-stream parameters to the file.\n"
      "Sdims: height and width of each component; Sprecision: bits per sample;\n"
      "Ssigned: two's complement samples; Creversible: lossless 5/3 coding;\n"
      "Qstep: base quantisation step relative to the sample range 2^P.\n");
}

// Owns the bindings, while their next pointers form the list that the flow controls walk. The
// objects live on the heap, so those pointers stay valid when the vector grows.
struct Inputs {
  std::vector<std::unique_ptr<kdc_memory_binding>> bindings;
  kdc_file_binding* head() { return bindings.empty() ? nullptr : bindings.front().get(); }
};

}  // namespace

int jp2kEncodeWithArgs(const unsigned char* samples, int length, unsigned char* out, int capacity,
                       int columns, int rows, bool planes, int argc, char (*argv)[256]) {
  j2k::J2kArgs args(argc, argv);
  if (!args.ok()) return 0;
  if (args.size() == 0 || args.find("-u")) {
    printBriefUsage();
    return 0;
  }
  if (args.find("-usage")) {
    printFullUsage();
    return 0;
  }
  Inputs inputs;
  if (args.find("-i")) {
    const char* names = args.advance();
    if (!names) {
      j2k::error("\"-i\" argument requires a file name!");
      return 0;
    }
    // Negative dimensions count as 0 here, because a negative int converted to size_t would become
    // a huge plane.
    size_t plane = static_cast<size_t>(std::max(columns, 0)) * static_cast<size_t>(std::max(rows, 0));
    size_t i = 0;
    for (const std::string& name : j2k::splitList(names, ',')) {
      // An empty name, as in "a,,b", uses up neither a component nor a plane: b still becomes
      // input 1.
      if (name.empty()) continue;
      auto b = std::make_unique<kdc_memory_binding>();
      if (planes) {
        // The last plane may be cut short by the data: with planes of 10000 bytes and a length of
        // 25000, input 2 starts at 20000 and gets 5000 bytes. An input that starts at or beyond
        // the end gets length 0.
        size_t offset = plane * i;
        b->samples = samples ? samples + offset : nullptr;
        b->length = static_cast<size_t>(length) > offset
                        ? std::min(plane, static_cast<size_t>(length) - offset)
                        : 0;
      } else {
        b->samples = samples;
        b->length = length > 0 ? static_cast<size_t>(length) : 0;
      }
      b->firstComponent = static_cast<int>(i);
      if (!inputs.bindings.empty()) inputs.bindings.back()->next = b.get();
      inputs.bindings.push_back(std::move(b));
      ++i;
    }
  }
  if (inputs.bindings.empty()) {
    j2k::error("Must provide one or more input files!");
    return 0;
  }
  // The output name has to be present but is not used further; the result goes to `out`.
  if (args.find("-o")) {
    if (!args.advance()) {
      j2k::error("\"-o\" argument requires a file name!");
      return 0;
    }
  } else {
    j2k::error("Must provide an output file name!");
    return 0;
  }
  bool full = args.find("-full");
  bool allow16 = !args.find("-precise");
  int turns = 0;
  if (args.find("-rotate")) {
    const char* v = args.advance();
    int degrees = 0;
    if (!v || !j2k::parseInt(v, &degrees) || degrees % 90 != 0) {
      j2k::error("\"-rotate\" argument requires an integer multiple of 90 degrees!");
      return 0;
    }
    // Brings any multiple of 90 into 0 to 3. The + 4 is needed because % keeps the sign in C++:
    // -90 gives -1, then 3, the same as 270.
    turns = ((degrees / 90) % 4 + 4) % 4;
  }
  if (args.find("-cpu")) {
    const char* v = args.advance();
    int cpu = 0;
    if (!v || !j2k::parseInt(v, &cpu) || cpu < 0) {
      j2k::error(
          "\"-cpu\" argument requires a non-negative integer, specifying the number of times "
          "to execute the block coder within a timing loop.");
      return 0;
    }
  }
  bool noWeights = args.find("-no_weights");
  // The results are dropped on purpose: looking these flags up keeps them from being counted as
  // unrecognized further down.
  args.find("-no_palette");
  args.find("-mem");
  bool quiet = args.find("-quiet");
  std::string recordPath;
  // Closes the file on every way out of the function; the deleter is not run for a null pointer.
  std::unique_ptr<FILE, int (*)(FILE*)> record(nullptr, std::fclose);
  if (args.find("-record")) {
    const char* v = args.advance();
    if (!v) {
      j2k::error("\"-record\" argument requires a file name!");
      return 0;
    }
    // Opening with "w" empties an existing file at once, so a call that fails later leaves it
    // empty.
    record.reset(std::fopen(v, "w"));
    if (!record) {
      j2k::error("Unable to open record file, \"" + std::string(v) + "\".");
      return 0;
    }
  }

  if (!out || capacity <= 0) {
    j2k::error("No output buffer for the code stream.");
    return 0;
  }
  kdu_simple_mem_target target(out, static_cast<size_t>(capacity));

  j2k::J2kParams size(j2k::J2kParams::Group::Size);
  // The image-size attributes have to be read before the readers are made, because each reader is
  // built from `size`.
  for (const char* a = args.first(); a; a = args.next()) {
    bool bad = false;
    if (size.parse(a, &bad)) {
      args.consumeCurrent();
      if (bad) {
        j2k::error("Malformed image-size attribute, \"" + std::string(a) + "\".");
        return 0;
      }
    }
  }
  // Passed from reader to reader in list order, and afterwards used as the number of components of
  // the whole image.
  int nextComponent = 0;
  for (auto& b : inputs.bindings) {
    b->reader = std::make_unique<raw_memory_in>(b->samples, b->length, size, &nextComponent);
    if (!b->reader->ok()) return 0;
  }
  size.set("Scomponents=" + std::to_string(nextComponent));

  // Indexed by the number of quarter turns: 1 transposes and flips vertically, 2 flips both ways
  // without transposing, 3 transposes and flips horizontally.
  static const bool kTranspose[4] = {false, true, false, true};
  static const bool kVflip[4] = {false, true, true, false};
  static const bool kHflip[4] = {false, false, true, true};
  j2k::J2kEncoder codestream;
  if (!codestream.create(size, nextComponent, kTranspose[turns], kVflip[turns], kHflip[turns],
                         &target))
    return 0;
  // A second pass over the arguments, possible only now because the coding parameters belong to
  // the encoder that create() has just set up. The size attributes were consumed by the first
  // pass.
  for (const char* a = args.first(); a; a = args.next()) {
    bool bad = false;
    if (codestream.coding().parse(a, &bad)) {
      args.consumeCurrent();
      if (bad) {
        j2k::error("Malformed coding attribute, \"" + std::string(a) + "\".");
        return 0;
      }
    }
  }

  // Height and width are maximised separately, so components of 100 x 50 and 60 x 80 give 100 x
  // 80, a size that neither of them has. It is the pixel area for the byte targets and the canvas
  // for the region of interest.
  double maxH = 0, maxW = 0;
  for (int c = 0; c < nextComponent; ++c) {
    int h = 0, w = 0;
    size.getInt("Sdims", c, 0, &h);
    size.getInt("Sdims", c, 1, &w);
    maxH = std::max(maxH, static_cast<double>(h));
    maxW = std::max(maxW, static_cast<double>(w));
  }
  std::vector<long> targets;
  // The number of targets found here is also the number of layers for which slopes are asked next,
  // so this order matters.
  if (!j2k::layerByteTargets(args, codestream.coding(), maxH * maxW, &targets)) return 0;
  std::vector<int> slopes;
  if (!j2k::layerSlopeThresholds(args, static_cast<int>(targets.size()), &slopes)) return 0;
  // The engine truncates by the targets at flush time either way: "-full" changes nothing.
  (void)full;
  if (!quiet && targets.size() <= 1)
    j2k::note("Note:\n\tFor more scalable code streams, consider several quality layers "
              "(\"-rate\" with several bit-rates, or \"Clayers\").");
  if (!noWeights) j2k::setDefaultVisualWeights(size, codestream.coding(), nextComponent, quiet);

  std::unique_ptr<kdu_roi_image> roi;
  if (args.find("-roi")) {
    const char* v = args.advance();
    j2k::Dims canvas;
    canvas.height = static_cast<long>(maxH);
    canvas.width = static_cast<long>(maxW);
    // The region is parsed against the turned image: 480 rows by 640 columns become a canvas of
    // 640 by 480 after a quarter turn.
    if (kTranspose[turns]) std::swap(canvas.height, canvas.width);
    if (!v || !j2k::parseRoi(v, canvas, &roi)) {
      if (!v) j2k::parseRoi("", canvas, &roi);
      return 0;
    }
  }
  // Has to come after the last option lookup, or valid options such as "-roi" would still be in
  // the list and be counted.
  if (args.showUnrecognized() > 0) {
    j2k::error("There were unrecognized command line arguments!");
    return 0;
  }

  int tileCols = codestream.tileCols();
  {
    // The flows hold bare pointers to the bindings, the encoder and the region; this scope ends
    // their life before the code stream is flushed.
    std::vector<std::unique_ptr<kdc_flow_control>> flows;
    // One flow per tile column, all open at the same time, because an image row runs across all
    // the columns. Taking one round of lines from each in turn lets the readers move down the
    // image row by row.
    for (int tc = 0; tc < tileCols; ++tc) {
      flows.push_back(std::make_unique<kdc_flow_control>(inputs.head(), &codestream, tc, allow16,
                                                         roi.get()));
      if (!flows.back()->ok()) return 0;
    }
    bool moreTiles = !flows.empty();
    while (moreTiles) {
      bool anyLine = true;
      while (anyLine) {
        anyLine = false;
        for (auto& f : flows) {
          if (f->advance_components()) {
            anyLine = true;
            f->process_components();
          }
          // advance_components() returns false both at the end of a tile and on a fault, so only
          // ok() tells the two apart. It also catches a failed push.
          if (!f->ok()) return 0;
        }
      }
      // The columns move down together: the tiles below are opened only after a round in which no
      // column had a line left.
      moreTiles = false;
      for (auto& f : flows) {
        if (f->advance_tile()) moreTiles = true;
        if (!f->ok()) return 0;
      }
    }
  }
  if (!codestream.flush(targets, slopes)) return 0;
  if (record) {
    // Taken after the flush, so a file is filled only for an encoding that succeeded.
    std::string text = codestream.recordText();
    std::fwrite(text.data(), 1, text.size(), record.get());
  }
  return static_cast<int>(target.bytesWritten());
}

// Sdims takes the rows first, although the parameters start with the columns. In the last entry
// "Creversible=yes" stands in for the step, so a lossless call passes no Qstep at all.
std::vector<std::string> jp2kGrayEncodeArguments(int columns, int rows, float stepFactor,
                                                 int precision, bool reversible, bool isSigned) {
  char dims[64], prec[64], step[64];
  std::snprintf(dims, sizeof(dims), "Sdims={%i,%i}", rows, columns);
  std::snprintf(prec, sizeof(prec), "Sprecision={%i}", precision);
  // Step relative to the sample range: (1 / 2^P in double, rounded to float) x factor.
  float unit = static_cast<float>(1.0 / std::ldexp(1.0, precision));
  // With precision 8 the unit is 1/256 = 0.00390625, so a stepFactor of 0.5 gives 0.001953125 and
  // the text "Qstep=0.001953".
  std::snprintf(step, sizeof(step), "Qstep=%.6f", static_cast<double>(unit * stepFactor));
  return {".", "-i", "infile", "-o", "outfile", dims, prec,
          isSigned ? "Ssigned={yes}" : "Ssigned={no}", reversible ? "Creversible=yes" : step};
}

// The three input names matter only by their number: they make the driver set up three readers and
// so three components. The factor 0.00390625 is 1/256, the unit for the fixed 8-bit precision.
std::vector<std::string> jp2kRGBEncodeArguments(int columns, int rows, float stepFactor,
                                                bool reversible) {
  char dims[64], step[64];
  std::snprintf(dims, sizeof(dims), "Sdims={%i,%i}", rows, columns);
  std::snprintf(step, sizeof(step), "Qstep=%.6f", static_cast<double>(stepFactor * 0.00390625f));
  return {".", "-i", "in1,in2,in3", "-o", "outfile", dims, "Sprecision={8}", "Ssigned={no}",
          reversible ? "Creversible=yes" : step};
}

namespace {

// Copies the strings into the fixed slots that the driver expects. snprintf ends each one with a
// zero and cuts a string that is too long for its slot.
int encodeWith(const std::vector<std::string>& strings, const unsigned char* samples, int length,
               unsigned char* out, int capacity, int columns, int rows, bool planes) {
  std::vector<j2k::ArgSlot> argv(strings.size());
  for (size_t i = 0; i < strings.size(); ++i)
    std::snprintf(argv[i], sizeof(argv[i]), "%s", strings[i].c_str());
  return jp2kEncodeWithArgs(samples, length, out, capacity, columns, rows, planes,
                            static_cast<int>(argv.size()), argv.data());
}

}  // namespace

int jp2kEncodeGrayToMemory(const unsigned char* samples, int length, unsigned char* out,
                           int capacity, int columns, int rows, float stepFactor, int precision,
                           bool reversible, bool isSigned) {
  return encodeWith(jp2kGrayEncodeArguments(columns, rows, stepFactor, precision, reversible, isSigned),
                    samples, length, out, capacity, columns, rows, false);
}

// Passing planes as true places the three inputs at offsets 0, columns x rows and 2 x columns x
// rows.
int jp2kEncodeRGBToMemory(const unsigned char* planes, int length, unsigned char* out,
                          int capacity, int columns, int rows, float stepFactor, bool reversible) {
  return encodeWith(jp2kRGBEncodeArguments(columns, rows, stepFactor, reversible), planes, length,
                    out, capacity, columns, rows, true);
}
