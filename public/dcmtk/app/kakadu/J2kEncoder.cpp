/*
 * Collects an image's samples tile by tile and compresses it as one JPEG 2000 code stream into a
 * memory target. create() turns the size parameters into an OpenJPEG image and a tile grid, both
 * held in the orientation of the code stream. openTile() hands out writers that point straight
 * into that image, and their push() undoes the caller's transpose, flips and level shift while
 * storing lines. flush() then maps the coding parameters to OpenJPEG settings and codes everything
 * at once, so all lines must be pushed before it. Apart from the constructor and coding(), the
 * methods rely on a create() that succeeded.
 */
#include "public/dcmtk/app/kakadu/J2kEncoder.h"

#include <openjpeg.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "public/dcmtk/app/kakadu/J2kMessage.h"
#include "public/dcmtk/app/kakadu/J2kOpenJpeg.h"
#include "public/dcmtk/app/kakadu/kdu_simple_mem.h"

namespace j2k {
namespace {

OPJ_SIZE_T writeTarget(void* buffer, OPJ_SIZE_T bytes, void* user) {
  auto* t = static_cast<kdu_simple_mem_target*>(user);
  // OpenJPEG takes a return value of -1 as a failed write, which makes the running encode step
  // fail.
  return t->write(static_cast<const uint8_t*>(buffer), bytes) ? bytes : static_cast<OPJ_SIZE_T>(-1);
}

OPJ_OFF_T skipTarget(OPJ_OFF_T bytes, void* user) {
  auto* t = static_cast<kdu_simple_mem_target*>(user);
  // The skip is relative, while the target seeks to absolute positions: at position 100 a skip of
  // -20 becomes a seek to 80.
  long pos = static_cast<long>(t->position()) + static_cast<long>(bytes);
  if (pos < 0) return -1;
  if (!t->seek(static_cast<size_t>(pos))) {
    // Skipping forward past the end writes zeros.
    std::vector<uint8_t> zeros(static_cast<size_t>(pos) - t->bytesWritten(), 0);
    // The zeros must continue the written data, so the position first moves to its end: with 100
    // bytes written and pos 130, 30 zeros follow and the position ends at 130.
    if (!t->seek(t->bytesWritten()) || !t->write(zeros.data(), zeros.size())) return -1;
  }
  return bytes;
}

OPJ_BOOL seekTarget(OPJ_OFF_T position, void* user) {
  auto* t = static_cast<kdu_simple_mem_target*>(user);
  return position >= 0 && t->seek(static_cast<size_t>(position)) ? OPJ_TRUE : OPJ_FALSE;
}

}  // namespace

// Worked example: a step of 1 at precision 8 gives an error of 1/12 against a peak of 255, so 10 *
// log10(65025 * 12), about 58.9 dB. A step of 0 returns 0 instead of dividing by zero.
double psnrForStep(double stepInSamples, int precision) {
  double peak = std::ldexp(1.0, precision) - 1.0;
  double mse = stepInSamples * stepInSamples / 12.0;
  if (mse <= 0.0) return 0.0;
  return 10.0 * std::log10(peak * peak / mse);
}

// Everything create() fixes for the later calls. The image is owned and destroyed here; the target
// belongs to the caller.
struct J2kEncoder::Impl {
  opj_image_t* image = nullptr;
  kdu_simple_mem_target* target = nullptr;
  bool transpose = false, vflip = false, hflip = false;
  // Tile grid in code-stream geometry.
  long X1 = 0, Y1 = 0, TDX = 0, TDY = 0, gridCols = 1, gridRows = 1;
  bool tiled = false;
  std::string sizeText;

  ~Impl() {
    if (image) opj_image_destroy(image);
  }
};

J2kEncoder::J2kEncoder() : impl_(new Impl) {}
J2kEncoder::~J2kEncoder() = default;

bool J2kEncoder::create(const J2kParams& size, int components, bool transpose, bool vflip,
                        bool hflip, kdu_simple_mem_target* target) {
  Impl& d = *impl_;
  d.target = target;
  d.transpose = transpose;
  d.vflip = vflip;
  d.hflip = hflip;
  d.sizeText = size.text();
  if (components < 1) {
    error("No image components to compress.");
    return false;
  }
  std::vector<opj_image_cmptparm_t> parms(static_cast<size_t>(components));
  long canvasH = 0, canvasW = 0;
  for (int c = 0; c < components; ++c) {
    int h = 0, w = 0, p = 0, sy = 1, sx = 1;
    bool s = false;
    if (!size.getInt("Sdims", c, 0, &h) || !size.getInt("Sdims", c, 1, &w) ||
        !size.getInt("Sprecision", c, 0, &p) || !size.getBool("Ssigned", c, &s)) {
      error("Image dimensions, precision and signedness are needed for every component.");
      return false;
    }
    if (size.has("Ssampling", c)) {
      size.getInt("Ssampling", c, 0, &sy);
      size.getInt("Ssampling", c, 1, &sx);
    }
    // Samples travel as 32-bit signed integers, hence at most 31 bits, and the code stream stores
    // each sub-sampling factor in one byte, hence at most 255.
    if (h < 1 || w < 1 || p < 1 || p > 31 || sy < 1 || sx < 1 || sy > 255 || sx > 255) {
      error("Unsupported image component geometry or precision.");
      return false;
    }
    // From here on sizes and factors are in code-stream orientation; the flips change no dimension
    // and matter only when tiles are opened and lines are stored.
    if (transpose) {
      std::swap(h, w);
      std::swap(sy, sx);
    }
    opj_image_cmptparm_t& cp = parms[static_cast<size_t>(c)];
    std::memset(&cp, 0, sizeof(cp));
    cp.w = static_cast<OPJ_UINT32>(w);
    cp.h = static_cast<OPJ_UINT32>(h);
    cp.dx = static_cast<OPJ_UINT32>(sx);
    cp.dy = static_cast<OPJ_UINT32>(sy);
    cp.prec = static_cast<OPJ_UINT32>(p);
    cp.sgnd = s ? 1 : 0;
    // This is the smallest canvas extent that yields w samples at spacing sx: 4 samples at factor
    // 2 need 3 * 2 + 1 = 7. The canvas takes the largest need over the components.
    canvasW = std::max(canvasW, static_cast<long>(w - 1) * sx + 1);
    canvasH = std::max(canvasH, static_cast<long>(h - 1) * sy + 1);
  }
  for (const opj_image_cmptparm_t& cp : parms) {
    // With a canvas width of 7, a component at factor 2 must have ceil(7 / 2) = 4 samples; one
    // with 3 is refused, since tile rectangles are later derived from the canvas alone.
    if (static_cast<long>(cp.w) != ceilDiv(canvasW, cp.dx) ||
        static_cast<long>(cp.h) != ceilDiv(canvasH, cp.dy)) {
      error("Component dimensions do not agree with their sub-sampling.");
      return false;
    }
  }
  OPJ_COLOR_SPACE space = components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY;
  d.image = opj_image_create(static_cast<OPJ_UINT32>(components), parms.data(), space);
  if (!d.image) {
    error("Not enough memory for the image to compress.");
    return false;
  }
  d.image->x0 = 0;
  d.image->y0 = 0;
  d.image->x1 = static_cast<OPJ_UINT32>(canvasW);
  d.image->y1 = static_cast<OPJ_UINT32>(canvasH);
  d.X1 = canvasW;
  d.Y1 = canvasH;
  int th = 0, tw = 0;
  // Both tile sizes must be present and positive; otherwise one tile covers the whole canvas and
  // the grid is 1 by 1.
  if (size.getInt("Stiles", -1, 0, &th) && size.getInt("Stiles", -1, 1, &tw) && th > 0 && tw > 0) {
    if (transpose) std::swap(th, tw);
    d.tiled = true;
    d.TDY = th;
    d.TDX = tw;
  } else {
    d.TDY = canvasH;
    d.TDX = canvasW;
  }
  // Rounding up counts a partial last tile: a canvas 1000 wide with tiles of 256 has 4 columns.
  d.gridCols = ceilDiv(canvasW, d.TDX);
  d.gridRows = ceilDiv(canvasH, d.TDY);
  return true;
}

int J2kEncoder::numComponents() const { return static_cast<int>(impl_->image->numcomps); }
int J2kEncoder::bitDepth(int c) const { return static_cast<int>(impl_->image->comps[c].prec); }
int J2kEncoder::subSamplingY(int c) const {
  const opj_image_comp_t& k = impl_->image->comps[c];
  return static_cast<int>(impl_->transpose ? k.dx : k.dy);
}
bool J2kEncoder::isReversible(int c) const {
  // Stays false, meaning the irreversible path, unless the parameter lookup sets it.
  bool rev = false;
  coding_.getBool("Creversible", c, &rev);
  return rev;
}
int J2kEncoder::tileRows() const {
  return static_cast<int>(impl_->transpose ? impl_->gridCols : impl_->gridRows);
}
int J2kEncoder::tileCols() const {
  return static_cast<int>(impl_->transpose ? impl_->gridRows : impl_->gridCols);
}

// The writers handed out hold raw pointers into the encoder's image, so they must not outlive it.
// Opening a tile again gives fresh writers that start at its first line.
bool J2kEncoder::openTile(int row, int col, std::vector<J2kTileComponentEncoder>* components) {
  Impl& d = *impl_;
  components->clear();
  int rows = tileRows(), cols = tileCols();
  if (row < 0 || row >= rows || col < 0 || col >= cols) return false;
  // Flips act on the caller's grid, before the transposition: with 3 rows and vflip, row 0 becomes
  // row 2. Swapping the two steps would pick the wrong tile when both are set.
  int r = d.vflip ? rows - 1 - row : row;
  int c = d.hflip ? cols - 1 - col : col;
  long p = d.transpose ? c : r;
  long q = d.transpose ? r : c;
  // The last tile is cut at the canvas edge: with X1 = 1000 and TDX = 256, column 3 covers 768 to
  // 1000.
  long tx0 = q * d.TDX, tx1 = std::min((q + 1) * d.TDX, d.X1);
  long ty0 = p * d.TDY, ty1 = std::min((p + 1) * d.TDY, d.Y1);
  for (OPJ_UINT32 k = 0; k < d.image->numcomps; ++k) {
    opj_image_comp_t& comp = d.image->comps[k];
    J2kTileComponentEncoder t;
    t.data_ = comp.data;
    t.stride_ = comp.w;
    // Both edges are rounded up the same way, so neighbouring tiles share no sample and leave no
    // gap. At factor 2, canvas columns 768 to 1000 become samples 384 to 500, a width of 116.
    t.rectX0_ = ceilDiv(tx0, comp.dx);
    t.rectY0_ = ceilDiv(ty0, comp.dy);
    t.rectW_ = ceilDiv(tx1, comp.dx) - t.rectX0_;
    t.rectH_ = ceilDiv(ty1, comp.dy) - t.rectY0_;
    t.transpose_ = d.transpose;
    t.vflip_ = d.vflip;
    t.hflip_ = d.hflip;
    t.height_ = d.transpose ? t.rectW_ : t.rectH_;
    t.width_ = d.transpose ? t.rectH_ : t.rectW_;
    t.subY_ = subSamplingY(static_cast<int>(k));
    // Undoes the level shift: at 8 bits unsigned, 128 is added, so pushed values -128 to 127 are
    // stored as 0 to 255.
    t.offset_ = comp.sgnd ? 0 : static_cast<int32_t>(1u << (comp.prec - 1));
    components->push_back(t);
  }
  return true;
}

bool J2kTileComponentEncoder::push(const int32_t* line) {
  if (next_ >= height_) return false;
  long k = next_++;
  long y = vflip_ ? height_ - 1 - k : k;
  if (!transpose_) {
    int32_t* dst = data_ + (rectY0_ + y) * stride_ + rectX0_;
    if (!hflip_) {
      for (long j = 0; j < width_; ++j) dst[j] = line[j] + offset_;
    } else {
      for (long j = 0; j < width_; ++j) dst[width_ - 1 - j] = line[j] + offset_;
    }
    return true;
  }
  // When transposed, a caller's line becomes a column of the image: y selects the column, and
  // successive samples lie a full row stride apart.
  int32_t* dst = data_ + rectY0_ * stride_ + rectX0_ + y;
  for (long j = 0; j < width_; ++j) {
    long x = hflip_ ? width_ - 1 - j : j;
    dst[x * stride_] = line[j] + offset_;
  }
  return true;
}

bool J2kEncoder::flush(const std::vector<long>& layerBytes, const std::vector<int>& slopes) {
  (void)slopes;  // OpenJPEG has no distortion-length slope control
  Impl& d = *impl_;
  opj_image_t* image = d.image;
  const int ncomps = static_cast<int>(image->numcomps);
  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);

  // OpenJPEG takes one transform choice for the whole image, so component 0 decides for all.
  bool reversible = isReversible(0);
  params.irreversible = reversible ? 0 : 1;
  int levels = 5;
  coding_.getInt("Clevels", -1, 0, &levels);
  // The engine refuses more levels than the smallest tile component can take.
  long smallest = LONG_MAX;
  for (int c = 0; c < ncomps; ++c) {
    const opj_image_comp_t& k = image->comps[c];
    // The nominal tile size is divided by the sub-sampling. If the shortest side is 20 samples, 5
    // levels drop to 4, since 32 exceeds 20 and 16 does not.
    smallest = std::min(smallest, std::min(ceilDiv(d.TDX, k.dx), ceilDiv(d.TDY, k.dy)));
  }
  while (levels > 0 && (1L << levels) > smallest) --levels;
  // OpenJPEG counts resolutions, which are one more than the decomposition levels.
  params.numresolution = std::max(levels, 0) + 1;
  int bh = 64, bw = 64;
  if (coding_.getInt("Cblk", -1, 0, &bh) && coding_.getInt("Cblk", -1, 1, &bw)) {
    params.cblockh_init = bh;
    params.cblockw_init = bw;
  }
  if (const std::vector<std::string>* order = coding_.componentRecord("Corder", -1)) {
    // The positions match the values of OPJ_PROG_ORDER, so the index can be cast; reordering the
    // names would select another progression. An unknown name leaves the default in place.
    static const char* kOrders[] = {"LRCP", "RLCP", "RPCL", "PCRL", "CPRL"};
    for (int i = 0; i < 5; ++i)
      if ((*order)[0] == kOrders[i]) params.prog_order = static_cast<OPJ_PROG_ORDER>(i);
  }
  if (d.tiled) {
    params.tile_size_on = OPJ_TRUE;
    params.cp_tdx = static_cast<int>(d.TDX);
    params.cp_tdy = static_cast<int>(d.TDY);
  }
  bool ycc = false;
  coding_.getBool("Cycc", -1, &ycc);
  if (ycc && ncomps >= 3) {
    const opj_image_comp_t* k = image->comps;
    // The component transform combines the first three components sample by sample, so it is
    // switched on only when their dimensions agree.
    bool same = k[0].w == k[1].w && k[0].w == k[2].w && k[0].h == k[1].h && k[0].h == k[2].h;
    params.tcp_mct = same ? 1 : 0;
  }

  // Layers: byte targets become compression ratios over the raw image size.
  double rawBytes = 0.0;
  for (int c = 0; c < ncomps; ++c) {
    const opj_image_comp_t& k = image->comps[c];
    rawBytes += static_cast<double>(k.w) * k.h * k.prec / 8.0;
  }
  int layers = static_cast<int>(std::max<size_t>(layerBytes.size(), 1));
  // OpenJPEG's per-layer rate and quality arrays have 100 entries; further layer targets are
  // ignored.
  if (layers > 100) layers = 100;
  params.tcp_numlayers = layers;
  bool anyTarget = false;
  for (long b : layerBytes) anyTarget = anyTarget || b > 0;
  double qstep = 0.0;
  bool haveStep = coding_.getReal("Qstep", -1, 0, &qstep) && qstep > 0.0;
  // The quantisation step counts only for irreversible coding of a single layer without a byte
  // target; in the other cases the layers are driven by rate.
  if (!reversible && haveStep && !anyTarget && layers == 1) {
    // OpenJPEG takes no base quantisation step: aim at the error that such a step gives.
    int prec = static_cast<int>(image->comps[0].prec);
    params.cp_fixed_quality = 1;
    // Qstep is relative to the sample range, so it is scaled by 2^prec first: 1/256 at 8 bits is a
    // step of one sample unit, or about 58.9 dB.
    params.tcp_distoratio[0] = static_cast<float>(psnrForStep(qstep * std::ldexp(1.0, prec), prec));
  } else {
    params.cp_disto_alloc = 1;
    // Intermediate layers without a target get geometrically spaced ones.
    std::vector<double> targets(static_cast<size_t>(layers), 0.0);
    for (int l = 0; l < layers && l < static_cast<int>(layerBytes.size()); ++l)
      targets[static_cast<size_t>(l)] = static_cast<double>(layerBytes[static_cast<size_t>(l)]);
    // The raw size only anchors the spacing of the earlier layers; the last entry of targets
    // itself stays 0.
    double last = targets.back() > 0 ? targets.back() : rawBytes;
    double prev = 0.0;
    for (int l = 0; l < layers - 1; ++l) {
      if (targets[static_cast<size_t>(l)] > 0) {
        prev = targets[static_cast<size_t>(l)];
        continue;
      }
      int next = l + 1;
      while (next < layers - 1 && targets[static_cast<size_t>(next)] <= 0) ++next;
      double hi = next < layers - 1 ? targets[static_cast<size_t>(next)] : last;
      double lo = prev > 0 ? prev : hi / std::pow(2.0, next - l + 1);
      // Three layers without targets and 800 raw bytes: layer 0 has hi = 800 and lo = 800 / 8 =
      // 100, giving 100 * 8^(1/3) = 200. Layer 1 starts from 200 and gives 200 * 4^(1/2) = 400.
      // The resulting ratios are 4, 2 and 0.
      targets[static_cast<size_t>(l)] = lo * std::pow(hi / lo, 1.0 / (next - l + 1));
      prev = targets[static_cast<size_t>(l)];
    }
    for (int l = 0; l < layers; ++l) {
      double t = targets[static_cast<size_t>(l)];
      // A ratio of 0 keeps every coded bit (the last layer without a target).
      params.tcp_rates[l] = t > 0 ? static_cast<float>(std::max(rawBytes / t, 1.0)) : 0.0f;
    }
  }

  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  if (!codec) return false;
  installMessageHandlers(codec);
  bool ok = opj_setup_encoder(codec, &params, image) != 0;
  opj_stream_t* stream = nullptr;
  if (ok) {
    stream = opj_stream_create(64 * 1024, OPJ_FALSE);
    ok = stream != nullptr;
  }
  if (ok) {
    opj_stream_set_user_data(stream, d.target, nullptr);
    opj_stream_set_write_function(stream, writeTarget);
    opj_stream_set_skip_function(stream, skipTarget);
    opj_stream_set_seek_function(stream, seekTarget);
    // The engine needs these calls in this order, and the first failure skips the rest.
    ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
         opj_end_compress(codec, stream);
  }
  if (stream) opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  // Checked ahead of ok so that a full buffer gets its own message, and fails the call whatever
  // the engine returned.
  if (d.target->overflowed()) {
    error("The code stream does not fit in the output buffer.");
    return false;
  }
  if (!ok) error("The JPEG 2000 engine could not compress the image.");
  return ok;
}

std::string J2kEncoder::recordText() const { return impl_->sizeText + coding_.text(); }

}  // namespace j2k
