/*
 * Moves the image lines of one tile column from the input readers into the encoder, tile row after
 * tile row. The driver alternates advance_components(), which reads the lines that are due, with
 * process_components(), which pushes them and settles the counters. When no line is left,
 * advance_tile() opens the tile below. A fault clears ok_, and from then on these calls do no more
 * work.
 */
#include "public/dcmtk/app/kakadu/kdc_flow_control.h"

#include <algorithm>

#include "public/dcmtk/app/kakadu/J2kMessage.h"
#include "public/dcmtk/app/kakadu/image_in.h"

kdc_flow_control::kdc_flow_control(kdc_file_binding* inputs, j2k::J2kEncoder* codestream,
                                   int tileColumn, bool allow16Bit, const kdu_roi_image* roi)
    : codestream_(codestream), tileColumn_(tileColumn), allow16Bit_(allow16Bit), roi_(roi) {
  components_.resize(static_cast<size_t>(codestream_->numComponents()));
  // A component that no memory input covers keeps a null reader, and the first attempt to read it
  // makes ok() false.
  for (kdc_file_binding* b = inputs; b; b = b->next) {
    auto* mem = dynamic_cast<kdc_memory_binding*>(b);
    for (int k = 0; k < b->numComponents; ++k) {
      int c = b->firstComponent + k;
      if (c >= 0 && c < static_cast<int>(components_.size()))
        components_[static_cast<size_t>(c)].reader = mem ? mem->reader.get() : nullptr;
    }
  }
  if (codestream_->tileCols() <= tileColumn_ || codestream_->tileRows() <= 0) {
    finished_ = true;
    return;
  }
  ok_ = openTile();
}

bool kdc_flow_control::openTile() {
  // OpenJPEG codes 32-bit integers whatever the depth, and it takes a region of
  // interest only as a whole-component shift: allow16Bit_ and roi_ are hints here.
  (void)allow16Bit_;
  (void)roi_;
  if (!codestream_->openTile(tileRow_, tileColumn_, &tile_)) return false;
  countStep_ = 0;
  for (size_t i = 0; i < components_.size(); ++i) {
    Component& c = components_[i];
    const j2k::J2kTileComponentEncoder& t = tile_[i];
    c.reversible = codestream_->isReversible(static_cast<int>(i));
    c.subY = std::max(t.subSamplingY(), 1);
    c.counter = 0;
    c.linesLeft = t.height();
    c.gotLine = false;
    c.line.resize(static_cast<size_t>(std::max<long>(t.width(), 1)));
    if (countStep_ == 0 || c.subY < countStep_) countStep_ = c.subY;
  }
  if (countStep_ == 0) countStep_ = 1;
  return true;
}

// Each round lowers a component's counter by countStep_, the smallest vertical sub-sampling; a
// counter below 0 makes a line due. With subY 1 and 2 the step is 1: the first component reads in
// every round, while the second goes 0, -1 (read), 1 after processing, 0, -1 (read) and so reads
// in every other round.
bool kdc_flow_control::advance_components() {
  if (finished_ || !ok_) return false;
  bool any = false;
  bool allDone = false;
  while (!any && !allDone) {
    allDone = true;
    for (size_t i = 0; i < components_.size(); ++i) {
      Component& c = components_[i];
      if (c.linesLeft <= 0) continue;
      allDone = false;
      c.counter -= countStep_;
      if (c.counter < 0) {
        if (!c.reader || !c.reader->get(static_cast<int>(i), c.line.data(), tile_[i].width(),
                                        tileColumn_)) {
          if (c.reader && c.reader->ok())
            j2k::error("Image component " + std::to_string(i) + " ran out of rows.");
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

void kdc_flow_control::process_components() {
  if (!ok_) return;
  // The engine applies the forward component transform itself when it codes.
  for (size_t i = 0; i < components_.size(); ++i) {
    Component& c = components_[i];
    if (!c.gotLine) continue;
    c.counter += c.subY;
    c.linesLeft--;
    c.gotLine = false;
    if (!tile_[i].push(c.line.data())) {
      ok_ = false;
      return;
    }
  }
}

bool kdc_flow_control::advance_tile() {
  if (finished_ || !ok_) return false;
  for (const Component& c : components_) {
    if (c.linesLeft > 0) {
      j2k::error("Tile left before all of its lines were compressed.");
      ok_ = false;
      return false;
    }
  }
  // openTile() refills tile_ and resets the counters and linesLeft, but the readers are kept, so
  // they carry on from the row they have reached.
  tile_.clear();
  tileRow_++;
  if (tileRow_ >= codestream_->tileRows()) {
    finished_ = true;
    return false;
  }
  ok_ = openTile();
  return ok_;
}
