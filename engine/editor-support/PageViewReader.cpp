#include "engine/editor-support/PageViewReader.h"

#include <new>
#include <string>

#include <tinyxml2.h>

#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/ui/PageView.h"

namespace studio {

using internal::xmlFlag;
using internal::xmlFloat;
using internal::xmlInt;

ZX_STUDIO_READER_INSTANCE(PageViewReader)

namespace {

const fb::PageViewOptions* asPageView(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::PageViewOptions*>(table);
}

ge::Color3B rgb(const fb::ColorData* c) {
  return c ? ge::Color3B(c->r(), c->g(), c->b()) : ge::Color3B(0, 0, 0);
}

// "R", "G" and "B" of a colour element, always opaque.
fb::ColorData opaqueColor(const tinyxml2::XMLElement* element, const fb::ColorData& start) {
  const fb::ColorData c = internal::readXmlColor(element, start);
  return fb::ColorData(255, c.r(), c.g(), c.b());
}

}  // namespace

flatbuffers::Offset<flatbuffers::Table> PageViewReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  auto widgetOptions = WidgetReader::createOptionsWithFlatBuffers(element, builder);
  bool clip = false, scale9 = false;
  int colorType = 0;
  uint8_t opacity = 255;
  float capX = 0, capY = 0, capW = 0, capH = 0, scale9W = 0, scale9H = 0;
  float vectorX = 0, vectorY = -0.5f;
  fb::ColorData single(255, 0, 0, 0), first(255, 0, 0, 0), end(255, 0, 0, 0);
  internal::XmlResource image;

  for (auto* attr = element->FirstAttribute(); attr; attr = attr->Next()) {
    const std::string key = attr->Name();
    const char* value = attr->Value();
    if (key == "ClipAble") clip = xmlFlag(value);
    else if (key == "ComboBoxIndex") colorType = xmlInt(value);
    else if (key == "BackColorAlpha") opacity = static_cast<uint8_t>(xmlInt(value));
    else if (key == "Scale9Enable") {
      if (xmlFlag(value)) scale9 = true;
    } else if (key == "Scale9OriginX") capX = xmlFloat(value);
    else if (key == "Scale9OriginY") capY = xmlFloat(value);
    else if (key == "Scale9Width") capW = xmlFloat(value);
    else if (key == "Scale9Height") capH = xmlFloat(value);
  }

  for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    const std::string name = child->Name();
    if (name == "Size") {
      if (!scale9) continue;
      scale9W = xmlFloat(child->Attribute("X"));
      scale9H = xmlFloat(child->Attribute("Y"));
    } else if (name == "SingleColor") {
      single = opaqueColor(child, single);
    } else if (name == "FirstColor") {
      first = opaqueColor(child, first);
    } else if (name == "EndColor") {
      end = opaqueColor(child, end);
    } else if (name == "ColorVector") {
      if (const char* x = child->Attribute("ScaleX")) vectorX = xmlFloat(x);
      if (const char* y = child->Attribute("ScaleY")) vectorY = xmlFloat(y);
    } else if (name == "FileData") {
      image = internal::readXmlResource(child, true, true, builder);
    }
  }

  auto imageOff = internal::writeResource(builder, image);
  const fb::ColorVector vector(vectorX, vectorY);
  const fb::CapInsets insets(capX, capY, capW, capH);
  const fb::SizeData scale9Size(scale9W, scale9H);
  return flatbuffers::Offset<flatbuffers::Table>(
      fb::CreatePageViewOptions(*builder, flatbuffers::Offset<fb::WidgetOptions>(widgetOptions.o),
                                imageOff, clip, &single, &first, &end, colorType, opacity,
                                &vector, &insets, &scale9Size, scale9)
          .o);
}

void PageViewReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  auto* view = dynamic_cast<ge::ui::PageView*>(node);
  if (!view || !table) return;
  const fb::PageViewOptions* options = asPageView(table);
  using ColorType = ge::ui::Layout::BackGroundColorType;

  view->setClippingEnabled(options->clipEnabled());
  view->setBackGroundImageScale9Enabled(options->backGroundScale9Enabled());
  if (const auto* v = options->colorVector())
    view->setBackGroundColorVector(ge::Vec2(v->vectorX(), v->vectorY()));
  // Types other than solid and gradient show no colour.
  const int type = options->colorType();
  view->setBackGroundColorType(type == 1   ? ColorType::SOLID
                               : type == 2 ? ColorType::GRADIENT
                                           : ColorType::NONE);
  view->setBackGroundColor(rgb(options->bgStartColor()), rgb(options->bgEndColor()));
  view->setBackGroundColor(rgb(options->bgColor()));
  view->setBackGroundColorOpacity(options->bgColorOpacity());

  const fb::ResourceData* image = options->backGroundImageData();
  if (internal::resourceAvailable(image))
    view->setBackGroundImage(
        internal::resourcePath(image),
        static_cast<ge::ui::Widget::TextureResType>(internal::resourceType(image)));

  const fb::WidgetOptions* common = options->widgetOptions();
  if (common) {
    if (const auto* c = common->color()) view->setColor(ge::Color3B(c->r(), c->g(), c->b()));
    view->setOpacity(common->alpha());
  }
  WidgetReader::getInstance()->setPropsWithFlatBuffers(
      view, reinterpret_cast<const flatbuffers::Table*>(common));

  if (options->backGroundScale9Enabled()) {
    if (const auto* c = options->capInsets())
      view->setBackGroundImageCapInsets(ge::Rect(c->x(), c->y(), c->width(), c->height()));
    if (const auto* s = options->scale9Size())
      view->setContentSize(ge::Size(s->width(), s->height()));
  } else if (!view->isIgnoreContentAdaptWithSize() && common && common->size()) {
    view->setContentSize(ge::Size(common->size()->width(), common->size()->height()));
  }
}

ge::Node* PageViewReader::createNodeWithFlatBuffers(const flatbuffers::Table* options) {
  ge::ui::PageView* view = ge::ui::PageView::create();
  if (view) setPropsWithFlatBuffers(view, options);
  return view;
}

bool PageViewReader::verifyOptions(flatbuffers::Verifier* verifier,
                                   const flatbuffers::Table* options) const {
  return options && asPageView(options)->Verify(*verifier);
}

}  // namespace studio
