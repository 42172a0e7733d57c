/*
 * Decodes a JPEG 2000 code stream held in memory through OpenJPEG and serves it tile by tile.
 * create must come first: it reads the main header, from which the geometry queries are answered.
 * Restrictions and appearance are set next, since the first openTile decodes the whole selected
 * area once and later calls reuse that image. openTile maps a tile of the flipped or transposed
 * view to a rectangle of the decoded samples, and J2kTileComponent::pull then delivers its lines.
 */
#include "public/dcmtk/app/kakadu/J2kCodestream.h"

#include <openjpeg.h>

#include <algorithm>

#include "public/dcmtk/app/kakadu/J2kMessage.h"
#include "public/dcmtk/app/kakadu/J2kOpenJpeg.h"
#include "public/dcmtk/app/kakadu/kdu_simple_mem.h"

namespace j2k {
namespace {

// OpenJPEG expects -1, not 0, at the end of the data.
OPJ_SIZE_T readSource(void* buffer, OPJ_SIZE_T bytes, void* user) {
  auto* src = static_cast<kdu_simple_mem_source*>(user);
  size_t n = src->read(static_cast<uint8_t*>(buffer), bytes);
  return n == 0 ? static_cast<OPJ_SIZE_T>(-1) : n;
}

// Stops at the end of the source and reports the distance really moved: at position 90 of 100, a
// skip of 20 returns 10. A target before the start is refused.
OPJ_OFF_T skipSource(OPJ_OFF_T bytes, void* user) {
  auto* src = static_cast<kdu_simple_mem_source*>(user);
  long target = static_cast<long>(src->position()) + static_cast<long>(bytes);
  if (target < 0) return -1;
  if (static_cast<size_t>(target) > src->length()) target = static_cast<long>(src->length());
  OPJ_OFF_T moved = target - static_cast<long>(src->position());
  src->seek(static_cast<size_t>(target));
  return moved;
}

OPJ_BOOL seekSource(OPJ_OFF_T position, void* user) {
  auto* src = static_cast<kdu_simple_mem_source*>(user);
  if (position < 0) return OPJ_FALSE;
  return src->seek(static_cast<size_t>(position)) ? OPJ_TRUE : OPJ_FALSE;
}

// One tile of the code-stream tile grid, clipped to the decoded area.
struct TileRect {
  long y0, x0, y1, x1;  // on the canvas
};

}  // namespace

// Holds the engine handles together with plain settings. Copying the struct copies the raw handles
// without sharing ownership, so after closeEngine only the plain settings of an earlier copy may
// be used.
struct J2kCodestream::Impl {
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;  // header image, then the decoded image
  bool decoded = false;
  bool failed = false;
  // Canvas and tile grid of the code stream.
  long X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  // Tile steps start at 1 because computeGeometry divides by them.
  long TX0 = 0, TY0 = 0, TDX = 1, TDY = 1;
  long gridCols = 1, gridRows = 1;
  std::vector<bool> reversible;  // per code-stream component
  // Restrictions.
  int total = 0;  // components of the code stream
  int first = 0, count = 0, reduce = 0, layers = 0;
  long AX0 = 0, AY0 = 0, AX1 = 0, AY1 = 0;  // decode area on the canvas
  bool transpose = false, vflip = false, hflip = false;
  // Valid tile range in the code-stream grid.
  long tq0 = 0, tq1 = 0, tp0 = 0, tp1 = 0;  // columns [tq0,tq1), rows [tp0,tp1)

  // Counts within the selected components: with first = 1, comp(0) is the second component held by
  // the image.
  const opj_image_comp_t& comp(int c) const { return image->comps[first + c]; }
};

J2kCodestream::J2kCodestream() : impl_(new Impl) {}

J2kCodestream::~J2kCodestream() { closeEngine(); }

// Can be called repeatedly, as the handles are null afterwards. Tile components obtained from
// openTile point into the image destroyed here and must not be used any more.
void J2kCodestream::closeEngine() {
  if (impl_->image) opj_image_destroy(impl_->image);
  if (impl_->stream) opj_stream_destroy(impl_->stream);
  if (impl_->codec) opj_destroy_codec(impl_->codec);
  impl_->image = nullptr;
  impl_->stream = nullptr;
  impl_->codec = nullptr;
}

// The source is only referenced and is read again during decoding, so it has to outlive that step.
bool J2kCodestream::create(kdu_simple_mem_source* source) {
  source_ = source;
  return openEngine();
}

// Starts over from the first byte and resets the component range and decode area to the full
// image. Reduction, layers and appearance are left alone. After a failure the handles created so
// far remain for closeEngine to free.
bool J2kCodestream::openEngine() {
  closeEngine();
  source_->seek(0);
  Impl& d = *impl_;
  d.codec = opj_create_decompress(OPJ_CODEC_J2K);
  if (!d.codec) return false;
  installMessageHandlers(d.codec);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  // Layers are handed over at set-up, before the header is read; 0 sets no limit.
  params.cp_layer = static_cast<OPJ_UINT32>(d.layers);
  if (!opj_setup_decoder(d.codec, &params)) return false;
  // In strict mode OpenJPEG rejects truncated data; otherwise it decodes what is there.
  opj_decoder_set_strict_mode(d.codec, mode_ == ParseMode::Fussy ? OPJ_TRUE : OPJ_FALSE);
  d.stream = opj_stream_create(64 * 1024, OPJ_TRUE);
  if (!d.stream) return false;
  // The null argument means that destroying the stream does not free the source.
  opj_stream_set_user_data(d.stream, source_, nullptr);
  opj_stream_set_user_data_length(d.stream, source_->length());
  opj_stream_set_read_function(d.stream, readSource);
  opj_stream_set_skip_function(d.stream, skipSource);
  opj_stream_set_seek_function(d.stream, seekSource);
  // An image without components counts as a failure, because later code indexes the component
  // array.
  if (!opj_read_header(d.stream, d.codec, &d.image) || !d.image || d.image->numcomps == 0) {
    error("Unable to read the main header of the JPEG 2000 code stream.");
    return false;
  }
  d.X0 = d.image->x0;
  d.Y0 = d.image->y0;
  d.X1 = d.image->x1;
  d.Y1 = d.image->y1;
  // Components count as reversible unless the header information below says otherwise.
  d.reversible.assign(d.image->numcomps, true);
  if (opj_codestream_info_v2_t* info = opj_get_cstr_info(d.codec)) {
    d.TX0 = info->tx0;
    d.TY0 = info->ty0;
    d.TDX = info->tdx ? info->tdx : 1;
    d.TDY = info->tdy ? info->tdy : 1;
    d.gridCols = info->tw ? info->tw : 1;
    d.gridRows = info->th ? info->th : 1;
    // qmfbid 1 denotes the reversible 5-3 wavelet, 0 the irreversible 9-7 one. Only the default
    // tile parameters are consulted, not overrides in single tiles.
    if (info->m_default_tile_info.tccp_info) {
      for (OPJ_UINT32 c = 0; c < d.image->numcomps; ++c)
        d.reversible[c] = info->m_default_tile_info.tccp_info[c].qmfbid == 1;
    }
    opj_destroy_cstr_info(&info);
  } else {
    // Without header information the image is treated as one tile reaching from the canvas origin
    // to its far corner.
    d.TDX = d.X1;
    d.TDY = d.Y1;
  }
  d.total = static_cast<int>(d.image->numcomps);
  d.first = 0;
  d.count = d.total;
  d.AX0 = d.X0;
  d.AY0 = d.Y0;
  d.AX1 = d.X1;
  d.AY1 = d.Y1;
  computeGeometry();
  return true;
}

// The new limit takes effect by reopening, so the header itself must fit into it.
bool J2kCodestream::setMaxBytes(size_t bytes) {
  source_->limit(bytes);
  // Taken before openEngine, which overwrites the component range and the area. The handles in
  // this copy are dead once the engine has been reopened, so only settings are read back.
  Impl saved = *impl_;
  if (!openEngine()) return false;
  // Restrictions and appearance set so far stay.
  impl_->first = saved.first;
  impl_->count = saved.count;
  impl_->reduce = saved.reduce;
  impl_->layers = saved.layers;
  impl_->AX0 = saved.AX0;
  impl_->AY0 = saved.AY0;
  impl_->AX1 = saved.AX1;
  impl_->AY1 = saved.AY1;
  impl_->transpose = saved.transpose;
  impl_->vflip = saved.vflip;
  impl_->hflip = saved.hflip;
  // Needed again because openEngine computed the tile range for the full area.
  computeGeometry();
  return true;
}

Dims J2kCodestream::canvasRegion() const {
  Dims r;
  r.y0 = impl_->Y0;
  r.x0 = impl_->X0;
  r.height = impl_->Y1 - impl_->Y0;
  r.width = impl_->X1 - impl_->X0;
  return r;
}

// Looks at every component of the image at full resolution, ignoring restrictions and
// transposition. On a canvas from 0 to 5, steps of 1 and 2 give sizes 5 and 3, so 5 is reported.
void J2kCodestream::largestComponentDims(long* height, long* width) const {
  const Impl& d = *impl_;
  *height = 0;
  *width = 0;
  for (OPJ_UINT32 c = 0; c < d.image->numcomps; ++c) {
    const opj_image_comp_t& k = d.image->comps[c];
    long h = ceilDiv(d.Y1, k.dy) - ceilDiv(d.Y0, k.dy);
    long w = ceilDiv(d.X1, k.dx) - ceilDiv(d.X0, k.dx);
    *height = std::max(*height, h);
    *width = std::max(*width, w);
  }
}

int J2kCodestream::codestreamComponents() const { return impl_->total; }

void J2kCodestream::applyInputRestrictions(int firstComponent, int maxComponents,
                                           int discardLevels, int maxLayers,
                                           const Dims* region) {
  Impl& d = *impl_;
  int total = d.total;
  // A first component beyond the end is clamped to the total, which leaves a count of 0. Of 3
  // components, first 1 with no maximum selects 2.
  d.first = std::min(std::max(firstComponent, 0), total);
  int left = total - d.first;
  d.count = (maxComponents <= 0 || maxComponents > left) ? left : maxComponents;
  d.reduce = std::max(discardLevels, 0);
  d.layers = std::max(maxLayers, 0);
  // The region is intersected with the canvas.
  if (region) {
    d.AX0 = std::max(region->x0, d.X0);
    d.AY0 = std::max(region->y0, d.Y0);
    d.AX1 = std::min(region->x0 + region->width, d.X1);
    d.AY1 = std::min(region->y0 + region->height, d.Y1);
    // A region that misses the image becomes empty instead of having a negative size.
    if (d.AX1 < d.AX0) d.AX1 = d.AX0;
    if (d.AY1 < d.AY0) d.AY1 = d.AY0;
  } else {
    d.AX0 = d.X0;
    d.AY0 = d.Y0;
    d.AX1 = d.X1;
    d.AY1 = d.Y1;
  }
  computeGeometry();
}

// Affects only how results are presented, not what is decoded, so the tile range need not be
// recomputed.
void J2kCodestream::changeAppearance(bool transpose, bool vflip, bool hflip) {
  impl_->transpose = transpose;
  impl_->vflip = vflip;
  impl_->hflip = hflip;
}

// Finds the tiles touched by the decode area as half-open ranges. With TX0 = 0, TDX = 256 and an
// area from 300 to 600, tq0 is 1 and tq1 is 3, so columns 1 and 2 are used.
void J2kCodestream::computeGeometry() {
  Impl& d = *impl_;
  auto clampTile = [](long v, long lo, long hi) { return std::min(std::max(v, lo), hi); };
  // An empty area touches no tile; rounding alone could still yield one.
  if (d.AX1 <= d.AX0 || d.AY1 <= d.AY0) {
    d.tq0 = d.tq1 = d.tp0 = d.tp1 = 0;
    return;
  }
  d.tq0 = clampTile((d.AX0 - d.TX0) / d.TDX, 0, d.gridCols);
  d.tq1 = clampTile(ceilDiv(d.AX1 - d.TX0, d.TDX), 0, d.gridCols);
  d.tp0 = clampTile((d.AY0 - d.TY0) / d.TDY, 0, d.gridRows);
  d.tp1 = clampTile(ceilDiv(d.AY1 - d.TY0, d.TDY), 0, d.gridRows);
}

int J2kCodestream::numComponents() const { return impl_->count; }

// Both edges are divided and rounded up separately, and the size is their difference. Rows 0 to 5
// with a step of 2 and one discarded level end at 3, then 2, giving a height of 2.
Dims J2kCodestream::componentDims(int c) const {
  const Impl& d = *impl_;
  const opj_image_comp_t& k = d.comp(c);
  Dims r;
  long y0 = ceilDivPow2(ceilDiv(d.AY0, k.dy), d.reduce);
  long y1 = ceilDivPow2(ceilDiv(d.AY1, k.dy), d.reduce);
  long x0 = ceilDivPow2(ceilDiv(d.AX0, k.dx), d.reduce);
  long x1 = ceilDivPow2(ceilDiv(d.AX1, k.dx), d.reduce);
  if (d.transpose) {
    std::swap(y0, x0);
    std::swap(y1, x1);
  }
  r.y0 = y0;
  r.x0 = x0;
  r.height = y1 - y0;
  r.width = x1 - x0;
  return r;
}

int J2kCodestream::bitDepth(int c) const { return static_cast<int>(impl_->comp(c).prec); }
bool J2kCodestream::isSigned(int c) const { return impl_->comp(c).sgnd != 0; }
// After a transposition the rows of the view run along the columns of the code stream, so the two
// steps change places.
int J2kCodestream::subSamplingY(int c) const {
  return static_cast<int>(impl_->transpose ? impl_->comp(c).dx : impl_->comp(c).dy);
}
int J2kCodestream::subSamplingX(int c) const {
  return static_cast<int>(impl_->transpose ? impl_->comp(c).dy : impl_->comp(c).dx);
}
bool J2kCodestream::isReversible(int c) const { return impl_->reversible[impl_->first + c]; }

// Counts tiles of the view, including only those touched by the decode area.
int J2kCodestream::tileRows() const {
  const Impl& d = *impl_;
  return static_cast<int>(d.transpose ? d.tq1 - d.tq0 : d.tp1 - d.tp0);
}

int J2kCodestream::tileCols() const {
  const Impl& d = *impl_;
  return static_cast<int>(d.transpose ? d.tp1 - d.tp0 : d.tq1 - d.tq0);
}

// Does nothing unless a record file has been set and the engine is open.
void J2kCodestream::writeRecord() {
  if (record_ && impl_->codec) opj_dump_codec(impl_->codec, OPJ_IMG_INFO | OPJ_J2K_MH_INFO, record_);
}

// Runs the engine at most once per opened state. The outcome is set to failed in advance, so every
// early return is remembered and later calls fail at once instead of using a half-finished
// decoder.
bool J2kCodestream::decodeOnce() {
  Impl& d = *impl_;
  if (d.decoded) return !d.failed;
  d.decoded = true;
  d.failed = true;
  // Resolution, components and area must be set after the header has been read and before
  // opj_decode.
  if (d.reduce > 0 && !opj_set_decoded_resolution_factor(d.codec, static_cast<OPJ_UINT32>(d.reduce)))
    return false;
  int total = d.total;
  // The indices refer to the code stream, so first is added to each.
  if (d.count < total) {
    std::vector<OPJ_UINT32> indices;
    for (int c = 0; c < d.count; ++c) indices.push_back(static_cast<OPJ_UINT32>(d.first + c));
    if (!opj_set_decoded_components(d.codec, static_cast<OPJ_UINT32>(indices.size()),
                                    indices.data(), OPJ_FALSE))
      return false;
  }
  opj_decoder_set_strict_mode(d.codec, mode_ == ParseMode::Fussy ? OPJ_TRUE : OPJ_FALSE);
  if (d.AX0 != d.X0 || d.AY0 != d.Y0 || d.AX1 != d.X1 || d.AY1 != d.Y1) {
    if (!opj_set_decode_area(d.codec, d.image, static_cast<OPJ_INT32>(d.AX0),
                             static_cast<OPJ_INT32>(d.AY0), static_cast<OPJ_INT32>(d.AX1),
                             static_cast<OPJ_INT32>(d.AY1)))
      return false;
  }
  if (!opj_decode(d.codec, d.stream, d.image)) return false;
  // The result is not tested: once the image has been decoded, a problem in finishing the stream
  // does not discard it.
  opj_end_decompress(d.codec, d.stream);
  // The decoded image keeps either all components or only the selected ones.
  if (static_cast<int>(d.image->numcomps) == d.count && d.count < total) d.first = 0;
  // pull reads these buffers without a test, so a component without samples fails the decode here.
  for (int c = 0; c < d.count; ++c) {
    const opj_image_comp_t& k = d.comp(c);
    if (!k.data) return false;
  }
  writeRecord();
  d.failed = false;
  return true;
}

// Fills the list with one view per selected component and copies no samples. The row and column
// must lie within tileRows and tileCols, since they are not checked.
bool J2kCodestream::openTile(int row, int col, std::vector<J2kTileComponent>* components) {
  Impl& d = *impl_;
  components->clear();
  if (!decodeOnce()) {
    error("The JPEG 2000 code stream could not be decoded.");
    return false;
  }
  // Appearance tile -> code-stream tile (flips first, then the transposition).
  int rows = tileRows(), cols = tileCols();
  // Flips count from the far end of the view. With three view rows and vflip, row 0 becomes r = 2;
  // under a transposition that selects the third code-stream column, tq0 + 2.
  int r = d.vflip ? rows - 1 - row : row;
  int c = d.hflip ? cols - 1 - col : col;
  long p = d.tp0 + (d.transpose ? c : r);
  long q = d.tq0 + (d.transpose ? r : c);
  TileRect t;
  // Tiles at the border are cut to the decode area, so only decoded samples are addressed.
  t.x0 = std::max(d.TX0 + q * d.TDX, d.AX0);
  t.x1 = std::min(d.TX0 + (q + 1) * d.TDX, d.AX1);
  t.y0 = std::max(d.TY0 + p * d.TDY, d.AY0);
  t.y1 = std::min(d.TY0 + (p + 1) * d.TDY, d.AY1);
  for (int k = 0; k < d.count; ++k) {
    const opj_image_comp_t& comp = d.comp(k);
    // The decoded buffer begins at the reduced corner of the area, so tile edges are made relative
    // to it. With AX0 = 100, a step of 1 and one discarded level, ox is 50 and a tile edge at 256
    // lands at 128 - 50 = 78.
    long ox = ceilDivPow2(ceilDiv(d.AX0, comp.dx), d.reduce);
    long oy = ceilDivPow2(ceilDiv(d.AY0, comp.dy), d.reduce);
    long x0 = ceilDivPow2(ceilDiv(t.x0, comp.dx), d.reduce) - ox;
    long x1 = ceilDivPow2(ceilDiv(t.x1, comp.dx), d.reduce) - ox;
    long y0 = ceilDivPow2(ceilDiv(t.y0, comp.dy), d.reduce) - oy;
    long y1 = ceilDivPow2(ceilDiv(t.y1, comp.dy), d.reduce) - oy;
    // Never read outside what the engine decoded.
    x0 = std::min<long>(std::max<long>(x0, 0), comp.w);
    // The lower bound is the clamped start, so the width cannot become negative.
    x1 = std::min<long>(std::max<long>(x1, x0), comp.w);
    y0 = std::min<long>(std::max<long>(y0, 0), comp.h);
    y1 = std::min<long>(std::max<long>(y1, y0), comp.h);
    J2kTileComponent tc;
    // Borrowed from the engine's image; the view stays usable only while that image exists.
    tc.data_ = comp.data;
    tc.stride_ = comp.w;
    tc.rectX0_ = x0;
    tc.rectY0_ = y0;
    tc.rectW_ = x1 - x0;
    tc.rectH_ = y1 - y0;
    tc.transpose_ = d.transpose;
    tc.vflip_ = d.vflip;
    tc.hflip_ = d.hflip;
    // Height and width describe the view, whereas the rectangle keeps the buffer's orientation.
    tc.height_ = d.transpose ? tc.rectW_ : tc.rectH_;
    tc.width_ = d.transpose ? tc.rectH_ : tc.rectW_;
    tc.reversible_ = d.reversible[d.first + k];
    tc.subY_ = subSamplingY(k);
    tc.bitDepth_ = static_cast<int>(comp.prec);
    // Unsigned samples are shifted to be centred on zero: at 8 bits the offset is 128, so 200 is
    // delivered as 72. Signed samples are passed unchanged.
    tc.offset_ = comp.sgnd ? 0 : static_cast<int32_t>(1u << (comp.prec - 1));
    components->push_back(tc);
  }
  return true;
}

// Delivers the next line of the view from top to bottom and returns false when none is left. The
// caller's line must have room for width_ values.
bool J2kTileComponent::pull(int32_t* line) {
  if (next_ >= height_) return false;
  long k = next_++;
  // For a vertical flip the lines are taken from the last to the first, while next_ still counts
  // upwards.
  long y = vflip_ ? height_ - 1 - k : k;
  if (!transpose_) {
    const int32_t* src = data_ + (rectY0_ + y) * stride_ + rectX0_;
    if (!hflip_) {
      for (long j = 0; j < width_; ++j) line[j] = src[j] - offset_;
    } else {
      for (long j = 0; j < width_; ++j) line[j] = src[width_ - 1 - j] - offset_;
    }
    return true;
  }
  // Transposed: appearance line y is code-stream column y.
  const int32_t* src = data_ + rectY0_ * stride_ + rectX0_ + y;
  // Steps down the column, one stride per sample; a horizontal flip walks it from the bottom up.
  for (long j = 0; j < width_; ++j) {
    long x = hflip_ ? width_ - 1 - j : j;
    line[j] = src[x * stride_] - offset_;
  }
  return true;
}

}  // namespace j2k
