/*
 * Creates page views and applies their options by way of the panel reader's code. The inherited
 * XML writer produces a PanelOptions table that is later read as PageViewOptions, so the two
 * layouts must agree, and the assertions below stop the build when a listed slot differs.
 */
#include "engine/editor-support/PageViewReader.h"

#include <new>

#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/ui/PageView.h"

namespace studio {

ZX_STUDIO_READER_INSTANCE(PageViewReader)

// The XML road is the panel's: its PanelOptions table has the fields, types and defaults
// of PageViewOptions, slot by slot.
#define ZX_SAME_SLOT(field) \
  static_assert(int(fb::PageViewOptions::VT_##field) == int(fb::PanelOptions::VT_##field), #field)
ZX_SAME_SLOT(WIDGETOPTIONS);
// The assertions compare slot positions only; a changed type or default in either table has to be
// matched by hand.
ZX_SAME_SLOT(BACKGROUNDIMAGEDATA);
ZX_SAME_SLOT(CLIPENABLED);
ZX_SAME_SLOT(BGCOLOR);
ZX_SAME_SLOT(BGSTARTCOLOR);
ZX_SAME_SLOT(BGENDCOLOR);
ZX_SAME_SLOT(COLORTYPE);
ZX_SAME_SLOT(BGCOLOROPACITY);
ZX_SAME_SLOT(COLORVECTOR);
ZX_SAME_SLOT(CAPINSETS);
ZX_SAME_SLOT(SCALE9SIZE);
ZX_SAME_SLOT(BACKGROUNDSCALE9ENABLED);
#undef ZX_SAME_SLOT

void PageViewReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) {
  // The qualified call runs the panel code directly; a plain virtual call would come back to this
  // method without end.
  if (dynamic_cast<ge::ui::PageView*>(node)) LayoutReader::setPropsWithFlatBuffers(node, options);
}

ge::Node* PageViewReader::createNodeWithFlatBuffers(const flatbuffers::Table* options) {
  ge::ui::PageView* view = ge::ui::PageView::create();
  if (view) setPropsWithFlatBuffers(view, options);
  return view;
}

bool PageViewReader::verifyOptions(flatbuffers::Verifier* verifier,
                                   const flatbuffers::Table* options) const {
  // The check uses the page view's own table type, and a null table fails it.
  return options && reinterpret_cast<const fb::PageViewOptions*>(options)->Verify(*verifier);
}

}  // namespace studio
