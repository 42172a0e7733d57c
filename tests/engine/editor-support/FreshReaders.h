#pragma once
// The widget readers stage the size and percents of one widget for the next: a test that
// compares trees read from compact images starts from fresh readers.

#include "engine/editor-support/ButtonReader.h"
#include "engine/editor-support/CheckBoxReader.h"
#include "engine/editor-support/ImageViewReader.h"
#include "engine/editor-support/LayoutReader.h"
#include "engine/editor-support/ListViewReader.h"
#include "engine/editor-support/LoadingBarReader.h"
#include "engine/editor-support/PageViewReader.h"
#include "engine/editor-support/ScrollViewReader.h"
#include "engine/editor-support/SliderReader.h"
#include "engine/editor-support/TextAtlasReader.h"
#include "engine/editor-support/TextBMFontReader.h"
#include "engine/editor-support/TextFieldReader.h"
#include "engine/editor-support/TextReader.h"
#include "engine/editor-support/WidgetReader.h"

namespace zxtest {

inline void freshWidgetReaders() {
  studio::WidgetReader::destroyInstance();
  studio::ButtonReader::destroyInstance();
  studio::CheckBoxReader::destroyInstance();
  studio::ImageViewReader::destroyInstance();
  studio::TextBMFontReader::destroyInstance();
  studio::TextReader::destroyInstance();
  studio::TextFieldReader::destroyInstance();
  studio::TextAtlasReader::destroyInstance();
  studio::LoadingBarReader::destroyInstance();
  studio::SliderReader::destroyInstance();
  studio::LayoutReader::destroyInstance();
  studio::ScrollViewReader::destroyInstance();
  studio::PageViewReader::destroyInstance();
  studio::ListViewReader::destroyInstance();
}

}  // namespace zxtest
