/*
 * Converts sliders from XML to a FlatBuffers table and sets up slider widgets from that table. The
 * shared widget fields go through WidgetReader in both directions, while the five images, the
 * percent and the display state are handled here. On loading, images come first, then the display
 * state, the common options and finally the percent, so a later step can override an earlier one.
 */
#include "engine/editor-support/SliderReader.h"

#include <new>
#include <string>

#include <tinyxml2.h>

#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/ui/Slider.h"

namespace studio {

using internal::xmlFlag;
using internal::xmlInt;

ZX_STUDIO_READER_INSTANCE(SliderReader)

namespace {
const fb::SliderOptions* asSlider(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::SliderOptions*>(table);
}
}  // namespace

flatbuffers::Offset<flatbuffers::Table> SliderReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  // The order matters: an index here is also the index in images and offsets, and the offsets are
  // passed to CreateSliderOptions by position. ProgressBarData, at index 4, thus becomes the fifth
  // image argument.
  static const char* const kImages[5] = {"BackGroundData", "BallNormalData", "BallPressedData",
                                         "BallDisabledData", "ProgressBarData"};
  // The qualified name runs the base version on this object; a plain call would be virtual and
  // recurse into this method.
  auto widgetOptions = WidgetReader::createOptionsWithFlatBuffers(element, builder);
  int percent = 0;
  bool displayState = true;
  for (auto* attr = element->FirstAttribute(); attr; attr = attr->Next()) {
    const std::string key = attr->Name();
    if (key == "PercentInfo") percent = xmlInt(attr->Value());
    else if (key == "DisplayState") displayState = xmlFlag(attr->Value());
  }
  internal::Resource images[5];
  for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    const std::string name = child->Name();
    for (int i = 0; i < 5; ++i) {
      // A repeated element is read into the same slot as the one before it, and a child with
      // another name matches no slot.
      if (name == kImages[i]) internal::readResourceWithOwnSheet(child, &images[i]);
    }
  }
  flatbuffers::Offset<fb::ResourceData> offsets[5];
  // An image whose element is absent still gets an offset from its default Resource. These writes
  // have to be done before CreateSliderOptions starts the outer table, since FlatBuffers forbids
  // nesting.
  for (int i = 0; i < 5; ++i) offsets[i] = internal::writeResource(builder, images[i]);
  return flatbuffers::Offset<flatbuffers::Table>(
      fb::CreateSliderOptions(*builder, flatbuffers::Offset<fb::WidgetOptions>(widgetOptions.o),
                              offsets[0], offsets[1], offsets[2], offsets[3], offsets[4],
                              percent, displayState)
          .o);
}

void SliderReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  auto* slider = dynamic_cast<ge::ui::Slider*>(node);
  if (!slider || !table) return;
  const fb::SliderOptions* options = asSlider(table);
  using Res = ge::ui::Widget::TextureResType;
  using Load = void (ge::ui::Slider::*)(const std::string&, Res);
  const std::pair<const fb::ResourceData*, Load> images[] = {
      {options->barFileNameData(), &ge::ui::Slider::loadBarTexture},
      {options->ballNormalData(), &ge::ui::Slider::loadSlidBallTextureNormal},
      {options->ballPressedData(), &ge::ui::Slider::loadSlidBallTexturePressed},
      {options->ballDisabledData(), &ge::ui::Slider::loadSlidBallTextureDisabled},
      {options->progressBarData(), &ge::ui::Slider::loadProgressBarTexture},
  };
  for (const auto& [resource, load] : images) {
    // An image that is not available is skipped, so the slider keeps the texture it already has
    // for that part.
    if (internal::resourceAvailable(resource))
      (slider->*load)(internal::resourcePath(resource),
                      static_cast<Res>(internal::resourceTypeOf(resource)));
  }
  // One stored flag drives both the bright look and the enabled state. The common options follow,
  // so a value they set for the same property wins.
  slider->setBright(options->displayState());
  slider->setEnabled(options->displayState());
  WidgetReader::getInstance()->setPropsWithFlatBuffers(
      slider, reinterpret_cast<const flatbuffers::Table*>(options->widgetOptions()));
  // Applied last, to a slider whose images and common options are already in place. The table
  // holds whole percents, so 40 is passed as 40.0f.
  slider->setPercent(static_cast<float>(options->percent()));
}

ge::Node* SliderReader::createNodeWithFlatBuffers(const flatbuffers::Table* options) {
  ge::ui::Slider* slider = ge::ui::Slider::create();
  if (slider) setPropsWithFlatBuffers(slider, options);
  return slider;
}

bool SliderReader::verifyOptions(flatbuffers::Verifier* verifier,
                                 const flatbuffers::Table* options) const {
  // Null is rejected before the verifier is used. Verify checks the table's structure within the
  // buffer, not whether a value such as percent is in a sensible range.
  return options && asSlider(options)->Verify(*verifier);
}

}  // namespace studio
