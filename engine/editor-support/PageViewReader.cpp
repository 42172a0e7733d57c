#include "engine/editor-support/PageViewReader.h"

#include <new>

#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/ui/PageView.h"

namespace studio {

ZX_STUDIO_READER_INSTANCE(PageViewReader)

// The XML road is the panel's: its PanelOptions table has the fields, types and defaults
// of PageViewOptions, slot by slot.

void PageViewReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* options) {
  if (dynamic_cast<ge::ui::PageView*>(node)) LayoutReader::setPropsWithFlatBuffers(node, options);
}

ge::Node* PageViewReader::createNodeWithFlatBuffers(const flatbuffers::Table* options) {
  ge::ui::PageView* view = ge::ui::PageView::create();
  if (view) setPropsWithFlatBuffers(view, options);
  return view;
}

bool PageViewReader::verifyOptions(flatbuffers::Verifier* verifier,
                                   const flatbuffers::Table* options) const {
  return options && reinterpret_cast<const fb::PageViewOptions*>(options)->Verify(*verifier);
}

}  // namespace studio
