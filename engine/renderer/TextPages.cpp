/*
 * Packs text pictures into a few shared page textures. place picks a page of the right filter and
 * alpha kind, allocate finds a slot on one of its shelves (horizontal strips with a list of free
 * spans), and the uploaded picture is handed out as a Texture2D region. The region retains its
 * page and this object, and its destructor returns the slot through giveBack. noteDrawn stamps a
 * page with its latest draw, which place uses to choose where to write.
 */
#include "engine/renderer/TextPages.h"

#include <cstring>

#include "engine/math/Size.h"
#include "engine/renderer/Texture2D.h"

namespace ge {
namespace {

// Shelves come in steps of 8 texels, so that pictures of one font share them.
int shelfHeightFor(int height) { return (height + 7) / 8 * 8; }

}  // namespace

TextPages::TextPages() = default;

TextPages::~TextPages() {
  // Regions retain this object, so none is left by now and only the pages' own references remain
  // to drop.
  for (Page& page : pages_) page.texture->release();
}

int TextPages::regionCount() const {
  int count = 0;
  for (const Page& page : pages_) count += page.regions;
  return count;
}

TextPages::Page* TextPages::addPage(bool premultiplied, bool crisp) {
  auto* texture = new Texture2D();
  if (crisp) texture->setAliasTexParameters();  // no name yet: the upload takes the filter
  // Zeroed texels, 1024 x 512 x 4 = 2,097,152 bytes, make the unused space transparent.
  const std::vector<unsigned char> clear(static_cast<size_t>(kPageWidth) * kPageHeight * 4, 0);
  if (!texture->initWithData(clear.data(), static_cast<ssize_t>(clear.size()), PixelFormat::RGBA8888,
                             kPageWidth, kPageHeight, Size(kPageWidth, kPageHeight))) {
    texture->release();
    return nullptr;
  }
  // Set after the upload, because initWithData resets the flag to false.
  texture->hasPremultipliedAlpha_ = premultiplied;
  Page page;
  page.texture = texture;
  page.premultiplied = premultiplied;
  page.crisp = crisp;
  // Growing the vector can move the pages, so a Page pointer holds only until pages_ next changes.
  pages_.push_back(std::move(page));
  return &pages_.back();
}

// The shelf of the least height that has a span wide enough, else a new shelf on top. A
// shelf in use takes no picture much lower than itself; an empty one takes any that fits.
bool TextPages::allocate(Page* page, int width, int height, int* x, int* y) {
  Shelf* best = nullptr;
  size_t bestSpan = 0;
  for (Shelf& shelf : page->shelves) {
    // The strict comparison lets the first of several equally high shelves win. A lower shelf
    // without a wide enough span never becomes best, so it does not hide a higher one.
    if (shelf.height < height || (best != nullptr && shelf.height >= best->height)) continue;
    // For a slot 20 high the limit is 20 + 10 + 8 = 38: a used shelf of 32 is taken, one of 40 is
    // passed over.
    if (shelf.regions > 0 && shelf.height > height + height / 2 + 8) continue;
    for (size_t i = 0; i < shelf.free.size(); ++i) {
      if (shelf.free[i].second - shelf.free[i].first >= width) {
        best = &shelf;
        bestSpan = i;
        break;
      }
    }
  }
  if (best == nullptr) {
    const int shelfHeight = shelfHeightFor(height);
    if (page->top + shelfHeight > kPageHeight) return false;
    Shelf shelf;
    shelf.y = page->top;
    shelf.height = shelfHeight;
    shelf.free.emplace_back(0, kPageWidth);
    page->top += shelfHeight;
    page->shelves.push_back(std::move(shelf));
    best = &page->shelves.back();
    bestSpan = 0;
  }
  std::pair<int, int>& span = best->free[bestSpan];
  *x = span.first;
  *y = best->y;
  // The slot is cut from the left: 102 texels turn [0, 1024) into [102, 1024). A used-up span is
  // erased, so the list holds no empty ones.
  span.first += width;
  if (span.first == span.second) best->free.erase(best->free.begin() + static_cast<long>(bestSpan));
  ++best->regions;
  ++page->regions;
  return true;
}

void TextPages::giveBack(const Texture2D* texture, int x, int y, int width) {
  for (Page& page : pages_) {
    if (page.texture != texture) continue;
    for (Shelf& shelf : page.shelves) {
      if (shelf.y != y) continue;
      auto& free = shelf.free;
      auto at = free.begin();
      while (at != free.end() && at->first < x) ++at;
      // Inserting in order of x keeps neighbours adjacent for the joins. With [0, 40) and [90,
      // 1024) free, returning x 40, width 50 first gives [40, 1024), then [0, 1024).
      at = free.insert(at, {x, x + width});
      // Joined with the spans it touches.
      if (at + 1 != free.end() && (at + 1)->first == at->second) {
        at->second = (at + 1)->second;
        free.erase(at + 1);
      }
      if (at != free.begin() && (at - 1)->second == at->first) {
        (at - 1)->second = at->second;
        free.erase(at);
      }
      --shelf.regions;
      --page.regions;
      break;
    }
    // Empty shelves at the top give their height back.
    while (!page.shelves.empty() && page.shelves.back().regions == 0) {
      // An empty shelf below a used one keeps its height, but allocate may fill it with a lower
      // picture.
      page.top = page.shelves.back().y;
      page.shelves.pop_back();
    }
    return;
  }
}

Texture2D* TextPages::place(const unsigned char* rgba, int width, int height, bool premultiplied,
                            bool crisp, Moment now) {
  if (rgba == nullptr || width <= 0 || height <= 0) return nullptr;
  // A 100 x 20 picture takes a 102 x 22 slot, on a shelf 24 high if a new one is needed.
  const int slotWidth = width + 2 * kGutter, slotHeight = height + 2 * kGutter;
  if (slotWidth > kPageWidth || slotHeight > kMaxSlotHeight) return nullptr;
  int x = 0, y = 0;
  auto firstWithRoom = [&](bool issued) -> Page* {
    for (Page& page : pages_) {
      if (page.premultiplied != premultiplied || page.crisp != crisp) continue;
      // A page counts as issued when its last draw was queued in this frame but before the latest
      // render(): stamped at count 3 and asked at 4 it is, asked at 3 it is still only queued.
      const bool issuedNow =
          page.drawn && page.drawnAt.frame == now.frame && page.drawnAt.renders < now.renders;
      if (issuedNow != issued) continue;
      if (allocate(&page, slotWidth, slotHeight, &x, &y)) return &page;
    }
    return nullptr;
  };
  Page* page = firstWithRoom(false);
  // A new page is preferred to an issued one, which is the last resort.
  if (page == nullptr && pages_.size() < static_cast<size_t>(kMaxPages)) {
    page = addPage(premultiplied, crisp);
    if (page != nullptr && !allocate(page, slotWidth, slotHeight, &x, &y)) page = nullptr;
  }
  if (page == nullptr) page = firstWithRoom(true);
  if (page == nullptr) return nullptr;

  // The picture with its gutter, which clears what an earlier picture left there.
  std::vector<unsigned char> slot(static_cast<size_t>(slotWidth) * slotHeight * 4, 0);
  // Each row starts one texel in and one down: with a slot 102 wide, the first goes to byte (1 *
  // 102 + 1) * 4 = 412.
  for (int row = 0; row < height; ++row)
    std::memcpy(&slot[(static_cast<size_t>(row + kGutter) * slotWidth + kGutter) * 4],
                rgba + static_cast<size_t>(row) * width * 4, static_cast<size_t>(width) * 4);
  if (!page->texture->updateWithData(slot.data(), x, y, slotWidth, slotHeight)) {
    giveBack(page->texture, x, y, slotWidth);
    return nullptr;
  }
  auto* region = new Texture2D();
  // The region is told the picture's corner, not the slot's; its destructor takes the gutter off
  // again.
  region->makeRegionOf(this, page->texture, x + kGutter, y + kGutter, width, height);
  return region;
}

void TextPages::dropEmptyPages() {
  for (auto it = pages_.begin(); it != pages_.end();) {
    if (it->regions == 0) {
      it->texture->release();
      it = pages_.erase(it);
    } else {
      ++it;
    }
  }
}

void TextPages::noteDrawn(const Texture2D* texture, Moment now) {
  if (texture == nullptr || texture->regionOwner_ == nullptr) return;
  for (Page& page : texture->regionOwner_->pages_) {
    if (page.texture != texture->regionPage_) continue;
    // Tells a page that was never drawn from one stamped in frame 0.
    page.drawn = true;
    page.drawnAt = now;
    return;
  }
}

}  // namespace ge
