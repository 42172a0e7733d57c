/*
 * Converts a scroll view element of an XML layout source into a flatbuffers table, and builds or
 * updates a live scroll view from such a table. On the writing road the attributes and child
 * elements are first gathered in a ScrollSource, whose initial values stand for whatever the
 * source leaves out, and then written field by field. On the loading road the panel part of the
 * table goes to the inherited panel code, and the scroll fields are applied around it. Both roads
 * rely on scroll, panel and list view tables keeping their common fields at the same offsets,
 * which is asserted at compile time.
 */
#include "engine/editor-support/ScrollViewReader.h"

#include <new>
#include <string>

#include <tinyxml2.h>

#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/ui/ScrollView.h"

namespace studio {

namespace {

// Made on the first getInstance and owned here until destroyInstance.
ScrollViewReader* s_scrollViewReader = nullptr;

using Scroll = fb::ScrollViewOptions;
// The panel reader reads the panel fields of these tables as its own.
static_assert(Scroll::VT_WIDGETOPTIONS == fb::PanelOptions::VT_WIDGETOPTIONS &&
                  Scroll::VT_BACKGROUNDIMAGEDATA == fb::PanelOptions::VT_BACKGROUNDIMAGEDATA &&
                  Scroll::VT_CLIPENABLED == fb::PanelOptions::VT_CLIPENABLED &&
                  Scroll::VT_BGCOLOR == fb::PanelOptions::VT_BGCOLOR &&
                  Scroll::VT_BGSTARTCOLOR == fb::PanelOptions::VT_BGSTARTCOLOR &&
                  Scroll::VT_BGENDCOLOR == fb::PanelOptions::VT_BGENDCOLOR &&
                  Scroll::VT_COLORTYPE == fb::PanelOptions::VT_COLORTYPE &&
                  Scroll::VT_BGCOLOROPACITY == fb::PanelOptions::VT_BGCOLOROPACITY &&
                  Scroll::VT_COLORVECTOR == fb::PanelOptions::VT_COLORVECTOR &&
                  Scroll::VT_CAPINSETS == fb::PanelOptions::VT_CAPINSETS &&
                  Scroll::VT_SCALE9SIZE == fb::PanelOptions::VT_SCALE9SIZE &&
                  Scroll::VT_BACKGROUNDSCALE9ENABLED ==
                      fb::PanelOptions::VT_BACKGROUNDSCALE9ENABLED,
              "scroll view tables begin with the panel fields");
// Lets code that uses the offsets of Scroll work on a list view table too; moving one of these
// fields in only one of the two tables stops the build.
static_assert(Scroll::VT_INNERSIZE == fb::ListViewOptions::VT_INNERSIZE &&
                  Scroll::VT_DIRECTION == fb::ListViewOptions::VT_DIRECTION &&
                  Scroll::VT_BOUNCEENABLED == fb::ListViewOptions::VT_BOUNCEENABLED &&
                  Scroll::VT_BACKGROUNDSCALE9ENABLED ==
                      fb::ListViewOptions::VT_BACKGROUNDSCALE9ENABLED,
              "list view tables begin with the scroll view fields");

// A plain reinterpretation without any check of the table's real type, so the caller must pass a
// table with the scroll view layout.
const Scroll* asScroll(const flatbuffers::Table* table) {
  return reinterpret_cast<const Scroll*>(table);
}

// Channels the element doesn't name keep their value from *color, while alpha always becomes 255.
// Only the low byte of a number is kept: R="300" gives 44.
void readColor(const tinyxml2::XMLElement* element, fb::ColorData* color) {
  uint8_t r = color->r(), g = color->g(), b = color->b();
  for (auto* attr = element->FirstAttribute(); attr; attr = attr->Next()) {
    const std::string key = attr->Name();
    const auto byte = static_cast<uint8_t>(internal::xmlInt(attr->Value()));
    if (key == "R") r = byte;
    else if (key == "G") g = byte;
    else if (key == "B") b = byte;
  }
  *color = fb::ColorData(255, r, g, b);
}

}  // namespace

ScrollViewReader* ScrollViewReader::getInstance() {
  if (!s_scrollViewReader) s_scrollViewReader = new (std::nothrow) ScrollViewReader();
  return s_scrollViewReader;
}

// Pointers handed out earlier dangle after this; the next getInstance makes a new reader.
void ScrollViewReader::destroyInstance() {
  delete s_scrollViewReader;
  s_scrollViewReader = nullptr;
}

// Hands out the shared reader, not a new object per call, so a caller must not delete the result.
ge::Ref* ScrollViewReader::createInstance() {
  ge::ObjectFactory::TInfo("ScrollViewReader", &ScrollViewReader::createInstance);
  return getInstance();
}

// Overwrites only what the element names, so *s must come in with its defaults set. Without
// withDirection the "ScrollDirectionType" attribute is ignored and s->direction stays as given.
void ScrollViewReader::readScrollSource(const tinyxml2::XMLElement* element, bool withDirection,
                                        internal::ScrollSource* s) const {
  using internal::xmlFlag;
  using internal::xmlFloat;
  using internal::xmlInt;
  // Must run before the child loop: a "Size" child counts only once "Scale9Enable" has switched
  // nine-slice on.
  internal::readNineSliceAttributes(element, &s->nine);
  for (auto* attr = element->FirstAttribute(); attr; attr = attr->Next()) {
    const std::string key = attr->Name();
    const char* value = attr->Value();
    if (key == "ClipAble") s->clip = xmlFlag(value);
    else if (key == "ComboBoxIndex") s->colorType = xmlInt(value);
    else if (key == "BackColorAlpha") s->opacity = static_cast<uint8_t>(xmlInt(value));
    else if (key == "IsBounceEnabled") s->bounce = xmlFlag(value);
    else if (withDirection && key == "ScrollDirectionType") {
      // The numbers are stored in the table and cast straight to the view's Direction when
      // loading. An unknown word leaves the direction unchanged.
      const std::string word = value;
      if (word == "Vertical") s->direction = 1;
      else if (word == "Horizontal") s->direction = 2;
      else if (word == "Vertical_Horizontal") s->direction = 3;
    }
  }
  // Resource type words go through this reader's own getResourceType instead of the default
  // mapping of readResource.
  const auto typeOf = [this](const std::string& word) { return getResourceType(word); };
  for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    const std::string name = child->Name();
    if (name == "InnerNodeSize") {
      // Each side is replaced on its own: with only Width="500" the default 200 x 300 becomes 500
      // x 300.
      for (auto* attr = child->FirstAttribute(); attr; attr = attr->Next()) {
        const std::string key = attr->Name();
        if (key == "Width") s->innerWidth = xmlFloat(attr->Value());
        else if (key == "Height") s->innerHeight = xmlFloat(attr->Value());
      }
    } else if (name == "Size") {
      internal::readNineSliceSize(child, &s->nine);
    } else if (name == "SingleColor") {
      readColor(child, &s->single);
    } else if (name == "FirstColor") {
      readColor(child, &s->start);
    } else if (name == "EndColor") {
      readColor(child, &s->end);
    } else if (name == "ColorVector") {
      for (auto* attr = child->FirstAttribute(); attr; attr = attr->Next()) {
        const std::string key = attr->Name();
        if (key == "ScaleX") s->vectorX = xmlFloat(attr->Value());
        else if (key == "ScaleY") s->vectorY = xmlFloat(attr->Value());
      }
    } else if (name == "FileData") {
      internal::readResource(child, &s->image, typeOf);
    }
  }
}

// Call only between StartTable and EndTable of the same builder, with both offsets already
// finished. It opens and closes no table itself, so the caller may add further fields before
// ending it.
void ScrollViewReader::addScrollFields(flatbuffers::FlatBufferBuilder* b,
                                       flatbuffers::Offset<flatbuffers::Table> widgetOptions,
                                       flatbuffers::Offset<fb::ResourceData> image,
                                       const internal::ScrollSource& s) {
  // AddStruct copies these values into the table, so locals are enough.
  const fb::ColorVector vector(s.vectorX, s.vectorY);
  const fb::CapInsets insets(s.nine.x, s.nine.y, s.nine.width, s.nine.height);
  const fb::SizeData nineSize(s.nine.sizeWidth, s.nine.sizeHeight);
  const fb::SizeData inner(s.innerWidth, s.innerHeight);
  b->AddOffset(Scroll::VT_WIDGETOPTIONS, widgetOptions);
  b->AddOffset(Scroll::VT_BACKGROUNDIMAGEDATA, image);
  b->AddElement<uint8_t>(Scroll::VT_CLIPENABLED, s.clip, 0);
  b->AddStruct(Scroll::VT_BGCOLOR, &s.single);
  b->AddStruct(Scroll::VT_BGSTARTCOLOR, &s.start);
  b->AddStruct(Scroll::VT_BGENDCOLOR, &s.end);
  b->AddElement<int32_t>(Scroll::VT_COLORTYPE, s.colorType, 0);
  // The last argument is the default: an equal value is normally left out of the table. Opacity
  // 255 is thus not stored, and the reading side must use the same default to get it back.
  b->AddElement<uint8_t>(Scroll::VT_BGCOLOROPACITY, s.opacity, 255);
  b->AddStruct(Scroll::VT_COLORVECTOR, &vector);
  b->AddStruct(Scroll::VT_CAPINSETS, &insets);
  b->AddStruct(Scroll::VT_SCALE9SIZE, &nineSize);
  b->AddElement<uint8_t>(Scroll::VT_BACKGROUNDSCALE9ENABLED, s.nine.enabled, 0);
  b->AddStruct(Scroll::VT_INNERSIZE, &inner);
  b->AddElement<int32_t>(Scroll::VT_DIRECTION, s.direction, 0);
  b->AddElement<uint8_t>(Scroll::VT_BOUNCEENABLED, s.bounce, 0);
}

// The widget options and the image resource are written before StartTable, because flatbuffers
// doesn't allow a table or string to be built while another table is open.
flatbuffers::Offset<flatbuffers::Table> ScrollViewReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  auto widgetOptions = WidgetReader::getInstance()->createOptionsWithFlatBuffers(element, builder);
  internal::ScrollSource source;
  readScrollSource(element, true, &source);
  auto image = internal::writeResource(builder, source.image);
  const flatbuffers::uoffset_t start = builder->StartTable();
  addScrollFields(builder, widgetOptions, image, source);
  return flatbuffers::Offset<flatbuffers::Table>(builder->EndTable(start));
}

// The table goes to applyPanelFields unchanged, which works because the panel fields share their
// offsets. A table without an inner size sets the inner container to zero size.
void ScrollViewReader::applyScrollFields(ge::ui::ScrollView* view,
                                         const flatbuffers::Table* table) {
  applyPanelFields(view, table);
  view->setInnerContainerSize(internal::sizeOf(asScroll(table)->innerSize()));
}

// Does nothing when the node isn't a scroll view or the table is null.
void ScrollViewReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  auto* view = dynamic_cast<ge::ui::ScrollView*>(node);
  if (!view || !table) return;
  applyScrollFields(view, table);
  const Scroll* options = asScroll(table);
  view->setDirection(static_cast<ge::ui::ScrollView::Direction>(options->direction()));
  view->setBounceEnabled(options->bounceEnabled());
  applyCommonAndSize(view, table);
}

// With null options the view is still returned, just as create made it; the result is null only
// when create fails.
ge::Node* ScrollViewReader::createNodeWithFlatBuffers(const flatbuffers::Table* options) {
  ge::ui::ScrollView* view = ge::ui::ScrollView::create();
  if (view) setPropsWithFlatBuffers(view, options);
  return view;
}

// A null table fails. The field reads above trust offsets stored in the data, so a table from an
// unchecked buffer should pass here first.
bool ScrollViewReader::verifyOptions(flatbuffers::Verifier* verifier,
                                     const flatbuffers::Table* options) const {
  return options && asScroll(options)->Verify(*verifier);
}

}  // namespace studio
