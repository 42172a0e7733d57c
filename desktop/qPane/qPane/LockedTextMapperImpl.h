/*
 * Draws a string as a textured quad in a VTK 2D overlay. The text goes through vtkTextRenderer
 * into Image, whose used part is mapped onto four points that an inner polydata mapper draws.
 * UpdateImage has to run before UpdateQuad, because the quad takes its size from TextDims and its
 * staleness from the image's modification time. Both calls into the shared text renderer are made
 * under the lock that Derived supplies. The font fitting methods work by changing the text
 * property and measuring again through GetSize, so they leave the property at the size they return
 * unless they stop early.
 */
#pragma once
// Definitions of LockedTextMapper; included by the two mapper sources, which instantiate it.
#include <vtkActor2D.h>
#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper2D.h>
#include <vtkRenderer.h>
#include <vtkTextProperty.h>
#include <vtkTextRenderer.h>
#include <vtkTexture.h>
#include <vtkViewport.h>
#include <vtkWindow.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "desktop/qPane/qPane/LockedTextMapper.h"

// Builds the whole pipeline once with a degenerate quad; later updates only replace the contents
// of the points and texture coordinates. The helpers made with New are each owned by one
// reference, given back in the destructor.
template <class Derived>
LockedTextMapper<Derived>::LockedTextMapper()
    : Image(vtkImageData::New()),
      Points(vtkPoints::New()),
      PolyData(vtkPolyData::New()),
      Mapper(vtkPolyDataMapper2D::New()),
      Texture(vtkTexture::New()) {
  // SetTextProperty registers its own reference, so dropping the local one leaves the mapper as
  // the holder.
  vtkTextProperty* property = vtkTextProperty::New();
  SetTextProperty(property);
  property->Delete();

  Points->SetNumberOfPoints(4);
  for (int i = 0; i < 4; ++i) Points->SetPoint(i, 0., 0., 0.);
  PolyData->SetPoints(Points);

  // The cell fixes the corner order 0 to 3 for good. UpdateQuad must therefore fill points and
  // texture coordinates in the same order.
  vtkCellArray* quad = vtkCellArray::New();
  quad->InsertNextCell(4);
  for (int i = 0; i < 4; ++i) quad->InsertCellPoint(i);
  PolyData->SetPolys(quad);
  quad->Delete();

  vtkFloatArray* tcoords = vtkFloatArray::New();
  tcoords->SetNumberOfComponents(2);
  tcoords->SetNumberOfTuples(4);
  for (int i = 0; i < 4; ++i) tcoords->SetTuple2(i, 0.f, 0.f);
  PolyData->GetPointData()->SetTCoords(tcoords);
  tcoords->Delete();
  Mapper->SetInputData(PolyData);

  Texture->SetInputData(Image);
}

template <class Derived>
LockedTextMapper<Derived>::~LockedTextMapper() {
  delete[] Input;
  // Going through the setter gives back the reference that the mapper registered on the property.
  SetTextProperty(nullptr);
  Texture->Delete();
  Mapper->Delete();
  PolyData->Delete();
  Points->Delete();
  Image->Delete();
}

template <class Derived>
void LockedTextMapper<Derived>::PrintSelf(ostream& os, vtkIndent indent) {
  vtkMapper2D::PrintSelf(os, indent);
  if (TextProperty) {
    os << indent << "Text Property:\n";
    TextProperty->PrintSelf(os, indent.GetNextIndent());
  } else {
    os << indent << "Text Property: (none)\n";
  }
  os << indent << "Input: " << (Input ? Input : "(none)") << "\n";
  os << indent << "TextDims: " << TextDims[0] << ", " << TextDims[1] << "\n";
  os << indent << "CoordsTime: " << CoordsTime.GetMTime() << "\n";
  os << indent << "TCoordsTime: " << TCoordsTime.GetMTime() << "\n";
  os << indent << "Image:\n";
  Image->PrintSelf(os, indent.GetNextIndent());
  os << indent << "Points:\n";
  Points->PrintSelf(os, indent.GetNextIndent());
  os << indent << "PolyData:\n";
  PolyData->PrintSelf(os, indent.GetNextIndent());
  os << indent << "Mapper:\n";
  Mapper->PrintSelf(os, indent.GetNextIndent());
  os << indent << "Texture:\n";
  Texture->PrintSelf(os, indent.GetNextIndent());
}

template <class Derived>
void LockedTextMapper<Derived>::SetInput(const char* text) {
  if (!Input && !text) return;
  // An equal text leaves the modification time alone, so the image is not rendered again for it.
  if (Input && text && std::strcmp(Input, text) == 0) return;
  delete[] Input;
  Input = nullptr;
  if (text) {
    const size_t n = std::strlen(text) + 1;
    Input = new char[n];
    std::memcpy(Input, text, n);
  }
  Modified();
}

template <class Derived>
void LockedTextMapper<Derived>::SetTextProperty(vtkTextProperty* property) {
  if (TextProperty == property) return;
  vtkTextProperty* old = TextProperty;
  TextProperty = property;
  // The new property is registered before the old one is let go, so it cannot die in between if
  // the old one held the last link to it.
  if (property) property->Register(this);
  if (old) old->UnRegister(this);
  Modified();
}

template <class Derived>
void LockedTextMapper<Derived>::ShallowCopy(vtkAbstractMapper* other) {
  // The text is duplicated but the property is shared: a font size set through one mapper then
  // shows in the other as well.
  if (Derived* mapper = Derived::SafeDownCast(other)) {
    SetInput(mapper->GetInput());
    SetTextProperty(mapper->GetTextProperty());
  }
  vtkMapper2D::ShallowCopy(other);
}

// Measures by rendering: the size comes from TextDims after UpdateImage, so a call can cost a full
// text rendering when the text, the property or the DPI has changed. Without a window there is no
// DPI, and the size is 0 by 0; whether that is also reported as an error is the derived class's
// choice.
template <class Derived>
void LockedTextMapper<Derived>::GetSize(vtkViewport* viewport, int size[2]) {
  vtkWindow* window = viewport ? viewport->GetVTKWindow() : nullptr;
  if (!window) {
    size[0] = size[1] = 0;
    if (Derived::kReportSizeWithoutWindow) {
      vtkErrorMacro(<< "No render window available: cannot determine DPI.");
    }
    return;
  }
  UpdateImage(window->GetDPI());
  size[0] = TextDims[0];
  size[1] = TextDims[1];
}

template <class Derived>
int LockedTextMapper<Derived>::GetWidth(vtkViewport* viewport) {
  int size[2];
  GetSize(viewport, size);
  return size[0];
}

template <class Derived>
int LockedTextMapper<Derived>::GetHeight(vtkViewport* viewport) {
  int size[2];
  GetSize(viewport, size);
  return size[1];
}

template <class Derived>
int LockedTextMapper<Derived>::SetConstrainedFontSize(vtkViewport* viewport, int targetWidth,
                                                      int targetHeight) {
  return SetConstrainedFontSize(static_cast<Derived*>(this), viewport, targetWidth,
                                targetHeight);
}

// Finds the largest font size whose text fits both targets, by a scaled guess followed by single
// steps up and then down. With a font size of 12 measuring 100 by 20 and a target of 300 by 50,
// the factors are 3 and 2.5, so the guess is 12 * 2.5 = 30. The property keeps the final size.
template <class Derived>
int LockedTextMapper<Derived>::SetConstrainedFontSize(Derived* mapper, vtkViewport* viewport,
                                                      int targetWidth, int targetHeight) {
  // With both targets 0 the property keeps its font size and 0 is returned.
  if (targetWidth == 0 && targetHeight == 0) return 0;
  vtkTextProperty* property = mapper->GetTextProperty();
  if (!property) {
    vtkGenericWarningMacro(<< "Need text property to apply constraint");
    return 0;
  }
  int fontSize = property->GetFontSize();
  // The last size is the first guess, scaled towards the target.
  int size[2];
  mapper->GetSize(viewport, size);
  // A zero dimension would divide by zero, so the guess is skipped and the steps start from the
  // present font size.
  if (size[0] && size[1]) {
    const float fx = targetWidth / static_cast<float>(size[0]);
    const float fy = targetHeight / static_cast<float>(size[1]);
    fontSize = static_cast<int>(std::ceil(fontSize * (fx <= fy ? fx : fy)));
    property->SetFontSize(fontSize);
    mapper->GetSize(viewport, size);
  }
  // Growing runs one step past the fit, which the next loop takes back. The bound of 100 ends it
  // for a text that measures 0 and would fit at any size.
  while (size[1] <= targetHeight && size[0] <= targetWidth && fontSize < 100) {
    ++fontSize;
    property->SetFontSize(fontSize);
    mapper->GetSize(viewport, size);
  }
  // Also corrects a guess that came out too large, since rounding up and uneven glyph scaling can
  // overshoot the target. It ends at 0 when nothing fits.
  while ((size[1] > targetHeight || size[0] > targetWidth) && fontSize > 0) {
    --fontSize;
    property->SetFontSize(fontSize);
    mapper->GetSize(viewport, size);
  }
  return fontSize;
}

// Gives all mappers one common font size, the smallest that any of them needs. Null entries are
// skipped. If the mappers fit at 24, 18 and 20, all end at 18, and maxResultingSize receives the
// largest width and the largest height, which may come from different mappers.
template <class Derived>
int LockedTextMapper<Derived>::SetMultipleConstrainedFontSize(vtkViewport* viewport,
                                                              int targetWidth, int targetHeight,
                                                              Derived** mappers, int count,
                                                              int* maxResultingSize) {
  // Cleared first, so an empty or all-null list reports 0 by 0.
  maxResultingSize[0] = maxResultingSize[1] = 0;
  if (count == 0) return 0;
  int first = 0;
  while (first < count && !mappers[first]) ++first;
  if (first >= count) return 0;
  // The first mapper's size is the likely answer for the others.
  int fontSize = mappers[first]->SetConstrainedFontSize(viewport, targetWidth, targetHeight);
  for (int i = first + 1; i < count; ++i) {
    if (!mappers[i]) continue;
    // Only the starting point of the search; the mapper may still grow beyond it, which is why the
    // minimum is taken.
    mappers[i]->GetTextProperty()->SetFontSize(fontSize);
    fontSize = std::min(fontSize,
                        mappers[i]->SetConstrainedFontSize(viewport, targetWidth, targetHeight));
  }
  // A second pass is needed because earlier mappers were fitted before the final minimum was
  // known, and later ones may have grown past it.
  for (int i = first; i < count; ++i) {
    if (!mappers[i]) continue;
    mappers[i]->GetTextProperty()->SetFontSize(fontSize);
    int size[2];
    mappers[i]->GetSize(viewport, size);
    maxResultingSize[0] = std::max(maxResultingSize[0], size[0]);
    maxResultingSize[1] = std::max(maxResultingSize[1], size[1]);
  }
  return fontSize;
}

template <class Derived>
int LockedTextMapper<Derived>::SetRelativeFontSize(Derived* mapper, vtkViewport* viewport,
                                                   const int* windowSize, int* stringSize,
                                                   float sizeFactor) {
  // A factor of zero or less falls back to 0.015. With a factor of 0.0625, an 800 by 480 window
  // gives a target height of 50 + 30 = 80 and a target width of 800.
  sizeFactor = sizeFactor <= 0.0f ? 0.015f : sizeFactor;
  const int targetWidth = std::max(windowSize[0], windowSize[1]);
  const int targetHeight =
      static_cast<int>(sizeFactor * windowSize[0] + sizeFactor * windowSize[1]);
  const int fontSize = SetConstrainedFontSize(mapper, viewport, targetWidth, targetHeight);
  mapper->GetSize(viewport, stringSize);
  return fontSize;
}

template <class Derived>
int LockedTextMapper<Derived>::SetMultipleRelativeFontSize(vtkViewport* viewport,
                                                           Derived** mappers, int count,
                                                           int* windowSize, int* stringSize,
                                                           float sizeFactor) {
  // The factor is taken as given here; the fallback of the single-mapper form does not apply.
  const int targetWidth = std::max(windowSize[0], windowSize[1]);
  const int targetHeight =
      static_cast<int>(sizeFactor * windowSize[0] + sizeFactor * windowSize[1]);
  return SetMultipleConstrainedFontSize(viewport, targetWidth, targetHeight, mappers, count,
                                        stringSize);
}

template <class Derived>
void LockedTextMapper<Derived>::RenderOverlay(vtkViewport* viewport, vtkActor2D* actor) {
  if (!actor->GetVisibility()) return;
  vtkRenderer* renderer = nullptr;
  // An empty text skips the window check, the updates and the inner mapper.
  if (Input && Input[0]) {
    vtkWindow* window = viewport->GetVTKWindow();
    if (!window) {
      vtkErrorMacro(<< "No render window available: cannot determine DPI.");
      return;
    }
    UpdateImage(window->GetDPI());
    UpdateQuad(actor, window->GetDPI());
    renderer = vtkRenderer::SafeDownCast(viewport);
    if (renderer) {
      // The texture has to be bound before the quad is drawn, and its unit is known only after
      // that. PostRender undoes the binding state after the draw.
      Texture->Render(renderer);
      // The unit reaches the inner mapper through the actor's property keys. An actor without keys
      // gets a new set and holds the reference after the local one is dropped.
      vtkInformation* info = actor->GetPropertyKeys();
      if (!info) {
        info = vtkInformation::New();
        actor->SetPropertyKeys(info);
        info->Delete();
      }
      info->Set(vtkProp::GeneralTextureUnit(), Texture->GetTextureUnit());
    }
    // Only with a text: the quad of an earlier one would show that text again.
    Mapper->RenderOverlay(viewport, actor);
    if (renderer) Texture->PostRender(renderer);
  }
  vtkMapper2D::RenderOverlay(viewport, actor);
}

// The inner mapper and the texture hold graphics resources of their own, so the release has to be
// passed on to both.
template <class Derived>
void LockedTextMapper<Derived>::ReleaseGraphicsResources(vtkWindow* window) {
  vtkMapper2D::ReleaseGraphicsResources(window);
  Mapper->ReleaseGraphicsResources(window);
  Texture->ReleaseGraphicsResources(window);
}

// The newest time among the mapper and its helpers, so an update inside any of them makes the
// mapper itself look changed.
template <class Derived>
vtkMTimeType LockedTextMapper<Derived>::GetMTime() {
  vtkMTimeType result = vtkMapper2D::GetMTime();
  result = std::max(result, CoordsTime.GetMTime());
  result = std::max(result, Image->GetMTime());
  result = std::max(result, Points->GetMTime());
  result = std::max(result, PolyData->GetMTime());
  result = std::max(result, Mapper->GetMTime());
  result = std::max(result, Texture->GetMTime());
  return result;
}

template <class Derived>
void LockedTextMapper<Derived>::UpdateImage(int dpi) {
  // Compares the mapper's own MTime, not GetMTime(): the latter includes points and coordinates
  // stamped after the image, and would force a new rendering on each call.
  if (MTime <= Image->GetMTime() && RenderedDPI == dpi &&
      TextProperty->GetMTime() <= Image->GetMTime()) {
    return;
  }
  {
    // The text renderer is one instance shared by all mappers, so its use is serialized. The block
    // ends the lock before the DPI is recorded.
    std::lock_guard<std::recursive_mutex> lock(Derived::TextLock());
    Derived::CountLock();
    vtkTextRenderer* renderer = vtkTextRenderer::GetInstance();
    if (!renderer) {
      // Leaving before RenderedDPI is set keeps the image stale, so the next call tries again.
      vtkErrorMacro(<< "Could not locate vtkTextRenderer object.");
      return;
    }
    if (!renderer->RenderString(TextProperty, Input ? Input : "", Image, TextDims, dpi,
                                vtkTextRenderer::Default)) {
      vtkErrorMacro(<< "Texture generation failed.");
    }
  }
  RenderedDPI = dpi;
}

// Works in two stages, each with its own time stamp: first the texture coordinates, if the image
// is newer, then the corner points.
template <class Derived>
void LockedTextMapper<Derived>::UpdateQuad(vtkActor2D* actor, int dpi) {
  if (Image->GetMTime() > TCoordsTime) {
    int dims[3];
    Image->GetDimensions(dims);
    // Trim the padding that makes the image a power of two.
    const float xMax = static_cast<float>(TextDims[0]) / static_cast<float>(dims[0]);
    // A text of 100 by 20 in an image of 128 by 32 gives 0.78125 and 0.625.
    const float yMax = static_cast<float>(TextDims[1]) / static_cast<float>(dims[1]);
    if (vtkFloatArray* tc = vtkArrayDownCast<vtkFloatArray>(PolyData->GetPointData()->GetTCoords())) {
      tc->Reset();
      // Bottom left, top left, top right, bottom right, matching the points inserted below.
      const float values[8] = {0.f, 0.f, 0.f, yMax, xMax, yMax, xMax, 0.f};
      for (float v : values) tc->InsertNextValue(v);
      tc->Modified();
      // This stamp also makes the check below rebuild the points, as a new image may have a new
      // text size.
      TCoordsTime.Modified();
    } else {
      vtkErrorMacro(<< "Invalid texture coordinate array type.");
    }
  }
  if (!(CoordsTime < actor->GetMTime() || CoordsTime < TextProperty->GetMTime() ||
        CoordsTime < TCoordsTime)) {
    return;
  }
  int box[4] = {0, 0, 0, 0};
  {
    std::lock_guard<std::recursive_mutex> lock(Derived::TextLock());
    Derived::CountLock();
    vtkTextRenderer* renderer = vtkTextRenderer::GetInstance();
    if (renderer) {
      if (!renderer->GetBoundingBox(TextProperty, Input ? Input : "", box, dpi,
                                    vtkTextRenderer::Default)) {
        vtkErrorMacro(<< "Error calculating bounding box.");
      }
    } else {
      vtkErrorMacro(<< "Could not locate vtkTextRenderer object.");
      box[0] = box[2] = 0;
    }
  }
  // The quad from the box's left and bottom, as large as the rendered text.
  const double x = box[0], y = box[2], w = TextDims[0], h = TextDims[1];
  // A box starting at 2 and -4 with a text of 100 by 20 gives the corners (2, -4), (2, 16), (102,
  // 16) and (102, -4).
  Points->Reset();
  Points->InsertNextPoint(x, y, 0.);
  Points->InsertNextPoint(x, y + h, 0.);
  Points->InsertNextPoint(x + w, y + h, 0.);
  Points->InsertNextPoint(x + w, y, 0.);
  Points->Modified();
  CoordsTime.Modified();
}
