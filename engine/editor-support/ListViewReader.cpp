/*
 * Converts a list view's XML element into a ListViewOptions table and applies such a table to a
 * live list. Writing joins the widget options, the scroll view's values and the list's own words
 * in one table. Applying runs the inherited scroll step, then sets direction, gravity and margin,
 * and ends with the inherited common options and size. Callers share one lazily built instance.
 */
#include "engine/editor-support/ListViewReader.h"

#include <new>
#include <string>

#include <tinyxml2.h>

#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/ui/ListView.h"

namespace studio {

namespace {

ListViewReader* s_listViewReader = nullptr;

// Unchecked view, so the caller must pass a table that really is a ListViewOptions. Generated
// table classes inherit flatbuffers::Table privately, which rules out a static_cast.
const fb::ListViewOptions* asList(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::ListViewOptions*>(table);
}

}  // namespace

ListViewReader* ListViewReader::getInstance() {
  // The non-throwing new gives null when memory runs out; the pointer then stays null and the next
  // call tries again.
  if (!s_listViewReader) s_listViewReader = new (std::nothrow) ListViewReader();
  return s_listViewReader;
}

void ListViewReader::destroyInstance() {
  delete s_listViewReader;
  // Without this reset getInstance would hand out the deleted object; with it, the next call
  // builds a new one.
  s_listViewReader = nullptr;
}

ge::Ref* ListViewReader::createInstance() {
  ge::ObjectFactory::TInfo("ListViewReader", &ListViewReader::createInstance);
  return getInstance();
}

flatbuffers::Offset<flatbuffers::Table> ListViewReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  auto widgetOptions = WidgetReader::getInstance()->createOptionsWithFlatBuffers(element, builder);
  internal::ScrollSource source;
  // With false, the scroll view's own direction attribute is left out; the list's direction comes
  // from the loop below.
  readScrollSource(element, false, &source);
  std::string directionType, horizontalType, verticalType;
  int itemMargin = 0;
  for (auto* attr = element->FirstAttribute(); attr; attr = attr->Next()) {
    const std::string key = attr->Name();
    if (key == "DirectionType") directionType = attr->Value();
    else if (key == "HorizontalType") horizontalType = attr->Value();
    else if (key == "VerticalType") verticalType = attr->Value();
    else if (key == "ItemMargin") itemMargin = internal::xmlInt(attr->Value());
  }
  // FlatBuffers allows no string or other table to be built while a table is open, so the image
  // and the three words are finished before StartTable and only their offsets are added
  // afterwards.
  auto image = internal::writeResource(builder, source.image);
  auto directionOff = builder->CreateString(directionType);
  auto horizontalOff = builder->CreateString(horizontalType);
  auto verticalOff = builder->CreateString(verticalType);
  const flatbuffers::uoffset_t start = builder->StartTable();
  addScrollFields(builder, widgetOptions, image, source);
  // A margin equal to the default 0 is normally not stored, and the accessor then reads it back as
  // 0.
  builder->AddElement<int32_t>(fb::ListViewOptions::VT_ITEMMARGIN, itemMargin, 0);
  builder->AddOffset(fb::ListViewOptions::VT_DIRECTIONTYPE, directionOff);
  builder->AddOffset(fb::ListViewOptions::VT_HORIZONTALTYPE, horizontalOff);
  builder->AddOffset(fb::ListViewOptions::VT_VERTICALTYPE, verticalOff);
  return flatbuffers::Offset<flatbuffers::Table>(builder->EndTable(start));
}

void ListViewReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  using ge::ui::ListView;
  auto* list = dynamic_cast<ListView*>(node);
  if (!list || !table) return;
  applyScrollFields(list, table);
  const fb::ListViewOptions* options = asList(table);
  list->setBounceEnabled(options->bounceEnabled());
  const std::string direction = internal::text(options->directionType());
  // The direction decides which word supplies the gravity: an empty one reads verticalType,
  // "Vertical" reads horizontalType. For example, "Vertical" with "Align_Right" gives a vertical
  // list with gravity RIGHT, whatever verticalType holds. An unknown gravity word keeps the list's
  // current gravity.
  if (direction.empty()) {
    list->setDirection(ListView::Direction::HORIZONTAL);
    const std::string word = internal::text(options->verticalType());
    if (word.empty()) list->setGravity(ListView::Gravity::TOP);
    else if (word == "Align_Bottom") list->setGravity(ListView::Gravity::BOTTOM);
    else if (word == "Align_VerticalCenter") list->setGravity(ListView::Gravity::CENTER_VERTICAL);
  } else if (direction == "Vertical") {
    list->setDirection(ListView::Direction::VERTICAL);
    const std::string word = internal::text(options->horizontalType());
    if (word.empty()) list->setGravity(ListView::Gravity::LEFT);
    else if (word == "Align_Right") list->setGravity(ListView::Gravity::RIGHT);
    else if (word == "Align_HorizontalCenter")
      list->setGravity(ListView::Gravity::CENTER_HORIZONTAL);
  }
  list->setItemsMargin(static_cast<float>(options->itemMargin()));
  applyCommonAndSize(list, table);
}

ge::Node* ListViewReader::createNodeWithFlatBuffers(const flatbuffers::Table* options) {
  ge::ui::ListView* list = ge::ui::ListView::create();
  if (list) setPropsWithFlatBuffers(list, options);
  return list;
}

bool ListViewReader::verifyOptions(flatbuffers::Verifier* verifier,
                                   const flatbuffers::Table* options) const {
  return options && asList(options)->Verify(*verifier);
}

}  // namespace studio
