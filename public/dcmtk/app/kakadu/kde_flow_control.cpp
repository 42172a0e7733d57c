/*
 * Moves decoded lines of one tile column from the code stream to the output writers, tile row
 * after tile row. The driver alternates advance_components(), which pulls the lines that are due
 * into per-component buffers, with process_components(), which hands them out and settles the
 * counters. Once a tile has no lines left, advance_tile() opens the one below. ok_ and finished_
 * stop further work after a fault or the last tile row.
 */
#include "public/dcmtk/app/kakadu/kde_flow_control.h"

#include <algorithm>

#include "public/dcmtk/app/kakadu/J2kMessage.h"
#include "public/dcmtk/app/kakadu/image_out.h"

kde_flow_control::kde_flow_control(kde_file_binding* outputs, int numChannels,
                                   j2k::J2kCodestream* codestream, int tileColumn,
                                   bool allow16Bit)
    : codestream_(codestream), tileColumn_(tileColumn), allow16Bit_(allow16Bit) {
  int n = codestream_->numComponents();
  components_.resize(static_cast<size_t>(n));
  channels_.resize(static_cast<size_t>(std::max(numChannels, 0)));
  int channel = 0;
  for (kde_file_binding* b = outputs; b && channel < numChannels; b = b->next) {
    auto* mem = dynamic_cast<kde_memory_binding*>(b);
    // Channels are numbered across the whole list, but the component comes from the binding;
    // process_components() checks its range before using it.
    for (int k = 0; k < b->numChannels && channel < numChannels; ++k, ++channel) {
      channels_[static_cast<size_t>(channel)].writer = mem ? mem->writer.get() : nullptr;
      channels_[static_cast<size_t>(channel)].component = b->firstChannel + k;
    }
  }
  // Every component the restriction left is in use: the driver's outputs take them all.
  for (Component& c : components_) c.inUse = true;
  if (codestream_->tileRows() <= 0 || codestream_->tileCols() <= tileColumn_) {
    finished_ = true;
    return;
  }
  ok_ = openTile();
}

bool kde_flow_control::openTile() {
  // Sample representation: OpenJPEG decodes into 32-bit integers whatever the depth;
  // 16-bit processing (allow16Bit_) is thus only a hint here.
  (void)allow16Bit_;
  if (!codestream_->openTile(tileRow_, tileColumn_, &tile_)) return false;
  countStep_ = 0;
  for (size_t i = 0; i < components_.size(); ++i) {
    Component& c = components_[i];
    const j2k::J2kTileComponent& t = tile_[i];
    c.subY = std::max(t.subSamplingY(), 1);
    c.counter = 0;
    c.linesLeft = c.inUse ? t.height() : 0;
    c.gotLine = false;
    c.line.resize(static_cast<size_t>(std::max<long>(t.width(), 1)));
    if (countStep_ == 0 || c.subY < countStep_) countStep_ = c.subY;
  }
  if (countStep_ == 0) countStep_ = 1;
  return true;
}

// Must alternate with process_components(), because the next pull reuses the same line buffer.
// Counters fall by the smallest subY, not by 1: if all components have subY 2, the step is 2 and
// each delivers in every round (0, -2, back to 0).
bool kde_flow_control::advance_components() {
  if (finished_ || !ok_) return false;
  bool any = false;
  bool allDone = false;
  while (!any && !allDone) {
    allDone = true;
    for (size_t i = 0; i < components_.size(); ++i) {
      Component& c = components_[i];
      if (!c.inUse || c.linesLeft <= 0) continue;
      allDone = false;
      c.counter -= countStep_;
      if (c.counter < 0) {
        if (!tile_[i].pull(c.line.data())) {
          ok_ = false;
          return false;
        }
        c.gotLine = true;
        any = true;
      }
    }
  }
  return any;
}

void kde_flow_control::process_components() {
  if (!ok_) return;
  for (const Channel& ch : channels_) {
    if (!ch.writer || ch.component < 0 || ch.component >= static_cast<int>(components_.size()))
      continue;
    Component& c = components_[static_cast<size_t>(ch.component)];
    if (!c.gotLine) continue;
    if (!ch.writer->put(ch.component, c.line.data(), tile_[static_cast<size_t>(ch.component)].width(),
                        tileColumn_)) {
      ok_ = false;
      return;
    }
  }
  // Settled in a loop of its own, since several channels may name one component and gotLine must
  // stay set until the last of them has its line. Components without a writer are counted down
  // here too; otherwise advance_tile() would find lines left and fail.
  for (Component& c : components_) {
    if (!c.gotLine) continue;
    c.counter += c.subY;
    c.linesLeft--;
    c.gotLine = false;
  }
}

bool kde_flow_control::advance_tile() {
  if (finished_ || !ok_) return false;
  for (const Component& c : components_) {
    if (c.inUse && c.linesLeft > 0) {
      j2k::error("Tile left before all of its lines were decoded.");
      ok_ = false;
      return false;
    }
  }
  tile_.clear();
  tileRow_++;
  if (tileRow_ >= codestream_->tileRows()) {
    finished_ = true;
    return false;
  }
  ok_ = openTile();
  return ok_;
}
