/*
 * Ray-casts a volume with several transfer functions at once: each function becomes a row of a
 * lookup texture, and further rows colour the labels of a mask volume. GPURender refreshes stale
 * tables, activates their textures, appends a render pass to the volume's keys and lets VTK's
 * mapper draw. During that draw the pass rewrites the fragment shader and binds the tables through
 * the Tables struct it shares with the mapper. Textures must be filled and active before the
 * superclass call, and the pass comes off the keys after it. The finished image can go to the
 * frame sink.
 */
#include "desktop/qPane/qPane/CRowVolumeMapper.h"

#include <vtkColorTransferFunction.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationObjectBaseVectorKey.h>
#include <vtkMatrix4x4.h>
#include <vtkObjectFactory.h>
#include <vtkOpenGLRenderPass.h>
#include <vtkOpenGLRenderWindow.h>
#include <vtkPiecewiseFunction.h>
#include <vtkPointData.h>
#include <vtkRenderer.h>
#include <vtkShader.h>
#include <vtkShaderProgram.h>
#include <vtkSmartPointer.h>
#include <vtkTextureObject.h>
#include <vtkUnsignedCharArray.h>
#include <vtkVersionMacros.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "desktop/qPane/qPane/VolumeRowShader.h"

namespace {

constexpr int kTableWidth = 1024;
// Functions past the sixteenth row are dropped without a message, both in the fills and in the row
// counts given to the shader.
constexpr int kTableRows = 16;

// One 1024x16 float table: a row per function, unfilled rows zero.
struct RowTable {
  explicit RowTable(int components) : comps(components) {}
  int comps;
  vtkSmartPointer<vtkTextureObject> tex;
  // The CPU copy that Upload sends: 1024 * 16 * 3 = 49,152 floats for colour, 16,384 for opacity.
  std::vector<float> host;
  double range[2] = {0, 0};
  // Starts at a value that matches no filter, so the first SetFilter or Upload always records a
  // real one.
  int filter = -1;
  int blend = vtkVolumeMapper::MAXIMUM_INTENSITY_BLEND;
  double sampleDistance = 1.0;
  vtkTimeStamp built;

  // The rebuild test shared by colour and opacity tables.
  bool Stale(vtkOpenGLRenderWindow* win, const double r[2], const std::vector<vtkObject*>& funcs) {
    // The test has side effects: it makes the texture object on first use and stores the new
    // range. A caller that gets true must refill the table, because the next call with the same
    // range no longer sees that change.
    if (!tex) {
      tex = vtkSmartPointer<vtkTextureObject>::New();
      tex->SetContext(win);
    }
    bool rebuild = false;
    if (r[0] != range[0] || r[1] != range[1]) {
      range[0] = r[0];
      range[1] = r[1];
      rebuild = true;
    }
    for (vtkObject* f : funcs) rebuild = rebuild || f->GetMTime() > built.GetMTime();
    // A texture just made, or one whose graphics resources were released, has handle 0 and so
    // counts as stale.
    return rebuild || tex->GetMTime() > built.GetMTime() || tex->GetHandle() == 0;
  }
  void SetFilter(int f) {
    if (f == filter) return;
    tex->SetMinificationFilter(f);
    tex->SetMagnificationFilter(f);
    filter = f;
  }
  float* Clear() {
    // Assigning instead of resizing wipes the previous fill, so rows that lost their function go
    // back to zero.
    host.assign(static_cast<size_t>(kTableWidth) * kTableRows * comps, 0.0f);
    return host.data();
  }
  void Release(vtkWindow* window) {
    if (tex && window) tex->ReleaseGraphicsResources(window);
  }
  void Upload(int f) {
    tex->SetWrapS(vtkTextureObject::ClampToEdge);
    tex->SetWrapT(vtkTextureObject::ClampToEdge);
    tex->SetMinificationFilter(f);
    tex->SetMagnificationFilter(f);
    tex->Create2DFromRaw(kTableWidth, kTableRows, comps, VTK_FLOAT, host.data());
    filter = f;
    // Stamped last: the setters above mark the texture modified, and an earlier stamp would leave
    // it looking newer than its own build and stale on the next render.
    built.Modified();
  }
};

// Opacity of a sample distance: composite rows are corrected to the distance, additive
// rows scaled by it; transparent entries stay exactly 0.
void correctOpacity(float* row, int blend, double factor) {
  for (int i = 0; i < kTableWidth; ++i) {
    const double v = row[i];
    // With opacity 0.5 and factor 0.25, composite gives 1 - 0.5^0.25, about 0.159, and additive
    // gives 0.125. Other blend modes leave the row as sampled.
    if (v <= 0.0001) continue;
    if (blend == vtkVolumeMapper::COMPOSITE_BLEND)
      row[i] = static_cast<float>(1.0 - std::pow(1.0 - v, factor));
    else if (blend == vtkVolumeMapper::ADDITIVE_BLEND)
      row[i] = static_cast<float>(v * factor);
  }
}

}  // namespace

// Our shader texts and bindings reach VTK's mapper through a render pass listed in the
// volume's property keys: VTK hands it the shader texts before and after its own
// replacements and calls it before each draw with the program bound.
class CRowShaderPass : public vtkOpenGLRenderPass {
 public:
  static CRowShaderPass* New();
  vtkTypeMacro(CRowShaderPass, vtkOpenGLRenderPass);
  // The pass draws nothing itself; it exists for the shader hooks below.
  void Render(const vtkRenderState*) override {}
  bool PreReplaceShaderValues(std::string&, std::string&, std::string& fragment,
                              vtkAbstractMapper* mapper, vtkProp*) override;
  bool PostReplaceShaderValues(std::string&, std::string&, std::string& fragment,
                               vtkAbstractMapper* mapper, vtkProp*) override;
  bool SetShaderParameters(vtkShaderProgram* program, vtkAbstractMapper* mapper, vtkProp*,
                           vtkOpenGLVertexArrayObject*) override;
  vtkMTimeType GetShaderStageMTime() override;

  // A plain pointer, since the tables own the pass and a counted one would form a cycle. The
  // mapper's destructor clears it, and each hook checks it for null.
  CRowVolumeMapper::Tables* tables = nullptr;  // the owning mapper's
};
vtkStandardNewMacro(CRowShaderPass);

struct CRowVolumeMapper::Tables {
  RowShaderState state;
  // Moves when the state differs from the last render's; the pass reports it to VTK as the age of
  // its shader text.
  vtkTimeStamp stateTime;
  // The lookup tables of the last initialisation; made anew by each one.
  std::unique_ptr<RowTable> color[4], opacity[4];
  std::unique_ptr<RowTable> maskColor, maskOpacity;  // with a label-map mask input only
  bool initialised = false;
  vtkTimeStamp initTime;
  // Between 1 and 4, the size of the table arrays; it is more than 1 just for independent
  // components.
  int tableCount = 1;  // components with their own tables
  vtkSmartPointer<vtkTextureObject> maskTexture;
  // The mask's modification time at its last upload; 0 forces a new upload.
  vtkMTimeType maskUploaded = 0;
  std::vector<double> maskLabels;  // the label of each mask table texel (-1: none)
  // Scale and offset that take a normalised mask sample to a horizontal position in the mask
  // tables.
  float maskCoord[2] = {0, 0};
  int rows = 1, maskRows = 1;
  float maskBlend = 1.0f;
  vtkSmartPointer<CRowShaderPass> pass;
  // The source of the last program drawn with (the program is the shader cache's).
  const vtkShaderProgram* program = nullptr;
  vtkMTimeType programTime = 0;
  std::string fragment;
  int shaderBuilds = 0;
  // Textures activated for the current render, kept so that the same ones are deactivated after
  // it.
  std::vector<vtkTextureObject*> active;

  static vtkTextureObject* texOf(const std::unique_ptr<RowTable>& t) { return t ? t->tex.Get() : nullptr; }

  void ReleaseTables(vtkWindow* window) {
    // Graphics resources are released while the window is at hand; after that the table objects
    // themselves can go.
    for (int c = 0; c < 4; ++c) {
      if (color[c]) color[c]->Release(window);
      if (opacity[c]) opacity[c]->Release(window);
      color[c].reset();
      opacity[c].reset();
    }
    if (maskColor) maskColor->Release(window);
    if (maskOpacity) maskOpacity->Release(window);
    maskColor.reset();
    maskOpacity.reset();
  }
  // The lookup tables made anew, without textures (the first update fills each one); the
  // mask tables only with a label-map mask input.
  void Initialise(vtkWindow* window, bool labelMap) {
    ReleaseTables(window);
    for (int c = 0; c < 4; ++c) {
      color[c] = std::make_unique<RowTable>(3);
      opacity[c] = std::make_unique<RowTable>(1);
    }
    if (labelMap) {
      maskColor = std::make_unique<RowTable>(3);
      maskOpacity = std::make_unique<RowTable>(1);
    }
    // The stamp taken here is compared with the property's modification time, so the next property
    // change brings another initialisation.
    initialised = true;
    initTime.Modified();
  }
  void Release(vtkWindow* window) {
    ReleaseTables(window);
    // Makes the next render initialise again. The mask texture object itself is kept, and the
    // zeroed time below has its contents uploaded anew.
    initialised = false;
    if (maskTexture) maskTexture->ReleaseGraphicsResources(window);
    maskUploaded = 0;
  }

  void UploadMask(vtkOpenGLRenderWindow* win, vtkImageData* mask);
  void Activate(vtkTextureObject* t) {
    // A texture that was never uploaded is skipped; its sampler then gets unit -1 in the pass.
    if (!t || !t->GetHandle()) return;
    t->Activate();
    active.push_back(t);
  }
};

bool CRowShaderPass::PreReplaceShaderValues(std::string&, std::string&, std::string& fragment,
                                            vtkAbstractMapper* mapper, vtkProp*) {
  // The guard leaves the shaders of other mapper classes alone, and also covers a pass that has
  // outlived its mapper.
  if (tables && CRowVolumeMapper::SafeDownCast(mapper)) {
    fragment = ApplyShaderReplacements(fragment, RowShaderPreReplacements(tables->state));
    // Counted in this hook and not in the later one, so one shader build adds one.
    ++tables->shaderBuilds;
  }
  return true;
}

bool CRowShaderPass::PostReplaceShaderValues(std::string&, std::string&, std::string& fragment,
                                             vtkAbstractMapper* mapper, vtkProp*) {
  if (tables && CRowVolumeMapper::SafeDownCast(mapper)) {
    fragment = ApplyShaderReplacements(fragment, RowShaderPostReplacements(tables->state));
  }
  return true;
}

bool CRowShaderPass::SetShaderParameters(vtkShaderProgram* program, vtkAbstractMapper* mapper,
                                         vtkProp*, vtkOpenGLVertexArrayObject*) {
  if (!tables || !CRowVolumeMapper::SafeDownCast(mapper)) return true;
  // The address alone could belong to a new program at a reused location, so the modification time
  // is compared too. The source is copied just on a change, not on every draw.
  if (program != tables->program || program->GetMTime() != tables->programTime) {
    tables->program = program;
    tables->programTime = program->GetMTime();
    tables->fragment = program->GetFragmentShader()->GetSource();
  }
  // Sets a sampler to the unit its texture got on activation, which is why GPURender activates
  // before it draws. Uniforms absent from the linked program are skipped.
  auto bind = [program](const std::string& name, vtkTextureObject* tex) {
    if (program->IsUniformUsed(name.c_str()))
      program->SetUniformi(name.c_str(), tex && tex->GetHandle() ? tex->GetTextureUnit() : -1);
  };
  for (int c = 0; c < tables->tableCount; ++c) {
    bind(RowOpacitySampler(c), CRowVolumeMapper::Tables::texOf(tables->opacity[c]));
    bind(RowColorSampler(c), CRowVolumeMapper::Tables::texOf(tables->color[c]));
  }
  // Despite its name this uniform receives the row count, capped at 16, and not the index of the
  // last row.
  if (program->IsUniformUsed("vrMaxIndex")) program->SetUniformi("vrMaxIndex", tables->rows);
  if (tables->state.labelMask) bind("in_mask", tables->maskTexture);
  // The label-mask block, for single-component volumes only: with more components the
  // blend factor stays 0 and the mask rows are not evaluated.
  if (tables->state.labelMask && tables->state.components == 1) {
    bind("in_maskOpacity", CRowVolumeMapper::Tables::texOf(tables->maskOpacity));
    bind("in_maskColor", CRowVolumeMapper::Tables::texOf(tables->maskColor));
    if (program->IsUniformUsed("in_maskBlendFactor"))
      program->SetUniformf("in_maskBlendFactor", tables->maskBlend);
    if (program->IsUniformUsed("in_maskMaxIndex"))
      program->SetUniformi("in_maskMaxIndex", tables->maskRows);
    if (program->IsUniformUsed("in_maskCoord"))
      program->SetUniform2f("in_maskCoord", tables->maskCoord);
  }
  return true;
}

vtkMTimeType CRowShaderPass::GetShaderStageMTime() {
  // VTK rebuilds its shaders when this time is newer than the last build. Table contents do not
  // move it, because they change textures and not text.
  return tables ? tables->stateTime.GetMTime() : 0;
}

// The label volume as a 3D texture the mask rows index: 8-bit labels as they are (texel L
// holds label L), 16-bit masks of at most 1,024 labels as label indices (texel i holds
// the i-th smallest label), larger label sets spread over the 16-bit range.
void CRowVolumeMapper::Tables::UploadMask(vtkOpenGLRenderWindow* win, vtkImageData* mask) {
  vtkDataArray* scalars = mask->GetPointData()->GetScalars();
  // Without scalars nothing is uploaded and the label list keeps its earlier contents.
  if (!scalars) return;
  // Both checks just print; other types and component counts go on through the conversion further
  // down.
  if (scalars->GetDataType() != VTK_UNSIGNED_CHAR && scalars->GetDataType() != VTK_UNSIGNED_SHORT)
    std::printf("Mask should be VTK_UNSIGNED_CHAR.\n");
  if (scalars->GetNumberOfComponents() != 1)
    std::printf("Mask should be a one-component scalar field.\n");
  int dims[3];
  mask->GetDimensions(dims);
  const vtkIdType n = static_cast<vtkIdType>(dims[0]) * dims[1] * dims[2];
  const int comps = scalars->GetNumberOfComponents();
  if (!maskTexture) {
    maskTexture = vtkSmartPointer<vtkTextureObject>::New();
    maskTexture->SetContext(win);
  }
  maskTexture->SetWrapS(vtkTextureObject::ClampToEdge);
  maskTexture->SetWrapT(vtkTextureObject::ClampToEdge);
  maskTexture->SetWrapR(vtkTextureObject::ClampToEdge);
  // Labels are identifiers: blending neighbours 1 and 3 would give 2, which may be a different
  // structure.
  maskTexture->SetMinificationFilter(vtkTextureObject::Nearest);
  maskTexture->SetMagnificationFilter(vtkTextureObject::Nearest);
  // One entry per table texel; the mask fills leave texels marked -1 at zero.
  maskLabels.assign(kTableWidth, -1.0);
  if (scalars->GetDataType() == VTK_UNSIGNED_CHAR && comps == 1) {
    for (int i = 0; i < 256; ++i) maskLabels[i] = i;
    // An 8-bit sample reads as L/255, so scaling by 255/1024 and adding half a texel lands on the
    // centre of texel L: label 3 gives 3.5/1024.
    maskCoord[0] = 255.0f / kTableWidth;
    maskCoord[1] = 0.5f / kTableWidth;
    maskTexture->Create3DFromRaw(dims[0], dims[1], dims[2], 1, VTK_UNSIGNED_CHAR,
                                 scalars->GetVoidPointer(0));
    return;
  }
  // Other types and components: component 0, clamped to 0..65535.
  std::vector<uint16_t> labels(static_cast<size_t>(n));
  for (vtkIdType i = 0; i < n; ++i) {
    const double v = scalars->GetComponent(i, 0);
    // Fractions are cut off and the ends are clamped: -5 becomes 0, 12.7 becomes 12 and 70000
    // becomes 65535.
    labels[i] = static_cast<uint16_t>(v <= 0 ? 0 : v >= 65535 ? 65535 : v);
  }
  // A set of 65,536 bits takes 8 KB, so it is put on the heap and not on a worker's stack.
  auto present = std::make_unique<std::bitset<65536>>();
  for (uint16_t v : labels) present->set(v);
  if (present->count() <= static_cast<size_t>(kTableWidth)) {
    std::vector<uint16_t> index(65536, 0);
    int next = 0;
    // Walking upwards gives indices in label order: with labels 0, 5 and 300 present they become
    // 0, 1 and 2, and maskLabels starts 0, 5, 300.
    for (int v = 0; v < 65536; ++v) {
      if (!present->test(v)) continue;
      index[v] = static_cast<uint16_t>(next);
      maskLabels[next++] = v;
    }
    // The voxels are rewritten to indices, so the texture no longer holds the original labels;
    // maskLabels is the way back to them.
    for (uint16_t& v : labels) v = index[v];
    // The same mapping as for 8 bits, with samples normalised by 65535: index 2 lands at 2.5/1024.
    maskCoord[0] = 65535.0f / kTableWidth;
    maskCoord[1] = 0.5f / kTableWidth;
  } else {
    // Too many labels for a texel each, so neighbours share one. Texels stand about 64.06 labels
    // apart: label 6406 falls at 100.1, in texel 100, which is evaluated at about 6406.2.
    for (int i = 0; i < kTableWidth; ++i) maskLabels[i] = i * 65535.0 / (kTableWidth - 1);
    maskCoord[0] = 1.0f;
    maskCoord[1] = 0.0f;
  }
  maskTexture->Create3DFromRaw(dims[0], dims[1], dims[2], 1, VTK_UNSIGNED_SHORT, labels.data());
}

vtkStandardNewMacro(CRowVolumeMapper);

namespace {

// Makes a request for VTK's OpenGL ray-cast mapper by class name produce a CRowVolumeMapper. The
// creation function uses the standard New, which does not consult the factories again, so it
// cannot recurse.
class CRowVolumeMapperFactory : public vtkObjectFactory {
 public:
  static CRowVolumeMapperFactory* New() {
    auto* f = new CRowVolumeMapperFactory;
    f->InitializeObjectBase();
    return f;
  }
  vtkTypeMacro(CRowVolumeMapperFactory, vtkObjectFactory);
  const char* GetVTKSourceVersion() override { return VTK_SOURCE_VERSION; }
  const char* GetDescription() override { return "multi-row GPU volume mapper"; }

 private:
  CRowVolumeMapperFactory() {
    RegisterOverride("vtkOpenGLGPUVolumeRayCastMapper", "CRowVolumeMapper",
                     "multi-row GPU volume mapper", 1,
                     []() -> vtkObject* { return CRowVolumeMapper::New(); });
  }
};

// Drops the reference each Add call took under the same owner, then empties the list so that a
// second call finds nothing to release.
template <typename F>
void releaseAll(std::vector<F*>& list, vtkObjectBase* owner) {
  for (F* f : list) f->UnRegister(owner);
  list.clear();
}

}  // namespace

void CRowVolumeMapper::RegisterOverride() {
  // Factories are registered for the whole process, so the flag keeps repeated calls and several
  // threads from adding a second one.
  static std::once_flag once;
  std::call_once(once, [] {
    // Take adopts the reference from New without adding one; VTK's factory list holds its own.
    vtkSmartPointer<CRowVolumeMapperFactory> factory =
        vtkSmartPointer<CRowVolumeMapperFactory>::Take(CRowVolumeMapperFactory::New());
    vtkObjectFactory::RegisterFactory(factory);
  });
}

CRowVolumeMapper* CRowVolumeMapper::NewThroughFactory() {
  RegisterOverride();
  vtkObject* made = vtkObjectFactory::CreateInstance("vtkOpenGLGPUVolumeRayCastMapper");
  // Another registered factory may answer with a different class, or there may be no answer. In
  // both cases the code falls through to a plain New, and the caller always owns one reference.
  if (auto* mapper = CRowVolumeMapper::SafeDownCast(made)) return mapper;
  if (made) made->Delete();
  return CRowVolumeMapper::New();
}

CRowVolumeMapper::CRowVolumeMapper() : GL(new Tables) {
  GL->pass = vtkSmartPointer<CRowShaderPass>::New();
  GL->pass->tables = GL.get();
}

CRowVolumeMapper::~CRowVolumeMapper() {
  // Cut first, because a volume's keys or another holder may keep the pass alive after the tables
  // are gone.
  GL->pass->tables = nullptr;
  ClearRowTransferFunctions();
  ClearMaskTransferFunctions();
}

void CRowVolumeMapper::ClearRowTransferFunctions() {
  releaseAll(RowColorFunctions, this);
  releaseAll(RowOpacityFunctions, this);
  releaseAll(RowGradientFunctions, this);
}

void CRowVolumeMapper::ClearMaskTransferFunctions() {
  releaseAll(MaskColorFunctions, this);
  releaseAll(MaskOpacityFunctions, this);
  releaseAll(MaskGradientFunctions, this);
}

// Each Add function takes a reference that the matching Clear gives back, so the caller may drop
// its own. Null is not accepted, as the function is used at once.
void CRowVolumeMapper::AddRowColorFunction(vtkColorTransferFunction* f) {
  f->Register(this);
  RowColorFunctions.push_back(f);
}
void CRowVolumeMapper::AddRowOpacityFunction(vtkPiecewiseFunction* f) {
  f->Register(this);
  RowOpacityFunctions.push_back(f);
}
void CRowVolumeMapper::AddRowGradientFunction(vtkPiecewiseFunction* f) {
  f->Register(this);
  RowGradientFunctions.push_back(f);
}
void CRowVolumeMapper::AddMaskColorFunction(vtkColorTransferFunction* f) {
  f->Register(this);
  MaskColorFunctions.push_back(f);
}
void CRowVolumeMapper::AddMaskOpacityFunction(vtkPiecewiseFunction* f) {
  f->Register(this);
  MaskOpacityFunctions.push_back(f);
}
void CRowVolumeMapper::AddMaskGradientFunction(vtkPiecewiseFunction* f) {
  f->Register(this);
  MaskGradientFunctions.push_back(f);
}

void CRowVolumeMapper::MaskModified() {
  // For a mask whose voxels were edited in place. The flag refreshes property and input at the
  // next render, and touching the mask makes its time newer than the last upload.
  MaskChanged = true;
  if (MaskInput) {
    MaskInput->Modified();
    if (MaskInput->GetPointData()) MaskInput->GetPointData()->Modified();
  }
}

// Needed after the row lists change, since Add and Clear set no flag. Otherwise a table is
// refilled when a function is newer than the table or its range moves, so swapping in older
// functions could go unseen.
void CRowVolumeMapper::RowsModified() { RowsChanged = true; }

void CRowVolumeMapper::ReleaseGraphicsResources(vtkWindow* window) {
  GL->Release(window);
  Superclass::ReleaseGraphicsResources(window);
}

// The index must be 0 to 3. The table accessors give null until the first initialisation, and
// again after the resources are released.
vtkTextureObject* CRowVolumeMapper::TEST_RowColorTable(int c) const { return CRowVolumeMapper::Tables::texOf(GL->color[c]); }
vtkTextureObject* CRowVolumeMapper::TEST_RowOpacityTable(int c) const { return CRowVolumeMapper::Tables::texOf(GL->opacity[c]); }
vtkTextureObject* CRowVolumeMapper::TEST_MaskColorTable() const { return CRowVolumeMapper::Tables::texOf(GL->maskColor); }
vtkTextureObject* CRowVolumeMapper::TEST_MaskOpacityTable() const { return CRowVolumeMapper::Tables::texOf(GL->maskOpacity); }
// Empty until a draw has gone through the pass.
const std::string& CRowVolumeMapper::TEST_LastFragmentShader() const { return GL->fragment; }
int CRowVolumeMapper::TEST_ShaderBuilds() const { return GL->shaderBuilds; }

float CRowVolumeMapper::FinestSpacing(vtkVolume* vol) {
  double spacing[3] = {1, 1, 1};
  if (auto* image = vtkImageData::SafeDownCast(GetInput())) image->GetSpacing(spacing);
  vtkMatrix4x4* m = vol->GetMatrix();
  double finest = 1e299;
  for (int i = 0; i < 3; ++i) {
    // The length of a matrix column is the volume's scale along that axis. Spacing 0.5, 0.5, 2
    // with scale 1 gives 0.5, and doubling the scale of the third axis changes nothing.
    const double column = std::sqrt(m->GetElement(0, i) * m->GetElement(0, i) +
                                    m->GetElement(1, i) * m->GetElement(1, i) +
                                    m->GetElement(2, i) * m->GetElement(2, i));
    finest = std::min(finest, std::fabs(spacing[i] * column));
  }
  return static_cast<float>(finest);
}

float CRowVolumeMapper::StillSampleDistance(vtkVolume* vol) {
  const float half = FinestSpacing(vol) * 0.5f;
  // Without a draw time the answer is half the finest spacing. Otherwise the product is held
  // between an eighth and a half of that spacing: for a spacing of 0.5, a product of 0.5 gives
  // 0.25 and one of 0.01 gives 0.0625.
  float d = BigTimeToDraw > 0 ? static_cast<float>(BigTimeToDraw * LastStillSampleDistance) : half;
  return std::clamp(d, half * 0.25f, half);
}

namespace {

// Fills `table` from `funcs` (row k from entry k, at most 16 rows).
void fillColor(RowTable& table, vtkOpenGLRenderWindow* win, const double range[2],
               const std::vector<vtkColorTransferFunction*>& funcs, int filter) {
  // Copied to base pointers, so that one stale test can serve both kinds of function.
  std::vector<vtkObject*> objs(funcs.begin(), funcs.end());
  if (!table.Stale(win, range, objs)) {
    // Interpolation can change without touching the samples, so the filter is switched without a
    // refill.
    table.SetFilter(filter);
    return;
  }
  float* host = table.Clear();
  const size_t rows = std::min<size_t>(funcs.size(), kTableRows);
  std::vector<double> samples(kTableWidth * 3);
  for (size_t k = 0; k < rows; ++k) {
    // Takes 1024 samples spread over the scalar range as RGB doubles; the copy below narrows them
    // to floats at the start of row k.
    funcs[k]->GetTable(table.range[0], table.range[1], kTableWidth, samples.data());
    std::copy(samples.begin(), samples.end(), host + k * kTableWidth * 3);
  }
  table.Upload(filter);
}

void fillOpacity(RowTable& table, vtkOpenGLRenderWindow* win, const double range[2],
                 const std::vector<vtkPiecewiseFunction*>& funcs, int blend, double sampleDistance,
                 double unitDistance, int filter) {
  std::vector<vtkObject*> objs(funcs.begin(), funcs.end());
  // Called first and on its own, because it also creates the texture and stores the range; behind
  // a short-circuit it could be skipped.
  bool stale = table.Stale(win, range, objs);
  stale = stale || blend != table.blend ||
          (blend == vtkVolumeMapper::COMPOSITE_BLEND && sampleDistance != table.sampleDistance);
  if (!stale) {
    table.SetFilter(filter);
    return;
  }
  float* host = table.Clear();
  // A step shorter than the unit distance lowers the opacity per sample: distance 0.25 with unit
  // distance 1 gives 0.25.
  const double factor = sampleDistance / unitDistance;
  const size_t rows = std::min<size_t>(funcs.size(), kTableRows);
  for (size_t k = 0; k < rows; ++k) {
    float* row = host + k * kTableWidth;
    funcs[k]->GetTable(table.range[0], table.range[1], kTableWidth, row);
    correctOpacity(row, blend, factor);
  }
  table.blend = blend;
  table.sampleDistance = sampleDistance;
  table.Upload(filter);
}

// Mask rows sample each function at the label of each texel.
void fillMaskColor(RowTable& table, vtkOpenGLRenderWindow* win, const std::vector<double>& labels,
                   const std::vector<vtkColorTransferFunction*>& funcs) {
  // A fixed range, since mask rows depend on labels and not on the volume's scalars. New labels
  // reach the table because GPURender replaces it after each mask upload.
  const double range[2] = {0, 65535};
  std::vector<vtkObject*> objs(funcs.begin(), funcs.end());
  if (!table.Stale(win, range, objs)) return;
  float* host = table.Clear();
  const size_t rows = std::min<size_t>(funcs.size(), kTableRows);
  for (size_t k = 0; k < rows; ++k) {
    for (int i = 0; i < kTableWidth; ++i) {
      if (labels[i] < 0) continue;
      double rgb[3];
      funcs[k]->GetColor(labels[i], rgb);
      for (int j = 0; j < 3; ++j) host[(k * kTableWidth + i) * 3 + j] = static_cast<float>(rgb[j]);
    }
  }
  table.Upload(vtkTextureObject::Nearest);
}

void fillMaskOpacity(RowTable& table, vtkOpenGLRenderWindow* win, const std::vector<double>& labels,
                     const std::vector<vtkPiecewiseFunction*>& funcs, double sampleDistance,
                     double unitDistance) {
  const double range[2] = {0, 65535};
  std::vector<vtkObject*> objs(funcs.begin(), funcs.end());
  // The stale test stands on the left so that it always runs; the distance matters because the
  // rows below are corrected to it.
  bool stale = table.Stale(win, range, objs) || sampleDistance != table.sampleDistance;
  if (!stale) return;
  float* host = table.Clear();
  const size_t rows = std::min<size_t>(funcs.size(), kTableRows);
  for (size_t k = 0; k < rows; ++k) {
    float* row = host + k * kTableWidth;
    for (int i = 0; i < kTableWidth; ++i)
      row[i] = labels[i] < 0 ? 0.0f : static_cast<float>(funcs[k]->GetValue(labels[i]));
    // Composite without a choice, as label masks are drawn in composite renders alone.
    correctOpacity(row, vtkVolumeMapper::COMPOSITE_BLEND, sampleDistance / unitDistance);
  }
  table.sampleDistance = sampleDistance;
  table.Upload(vtkTextureObject::Nearest);
}

}  // namespace

// The steps rely on their order. Initialisation replaces the tables, so it precedes the fills; a
// texture without a handle is not activated, so the fills precede activation; and the superclass
// draw binds the active units.
void CRowVolumeMapper::GPURender(vtkRenderer* ren, vtkVolume* vol) {
  auto* win = vtkOpenGLRenderWindow::SafeDownCast(ren->GetRenderWindow());
  vtkVolumeProperty* prop = vol->GetProperty();
  auto* input = vtkImageData::SafeDownCast(GetTransformedInput());
  vtkDataArray* scalars =
      input ? vtkAbstractMapper::GetScalars(input, ScalarMode, ArrayAccessMode, ArrayId, ArrayName,
                                            CellFlag)
            : nullptr;
  int width = 0, height = 0;
  ren->GetTiledSize(&width, &height);
  if (width < 1 || height < 1) return;  // no pixels: nothing to draw or hand over
  // VTK then draws by itself, without rows and without handing over a frame.
  if (!win || !prop || !scalars) {
    Superclass::GPURender(ren, vol);
    return;
  }
  // The uploads below need this window's context current, well before the superclass draw.
  win->MakeCurrent();
  Tables& gl = *GL;
  if (MaskChanged || RowsChanged) {
    MaskChanged = RowsChanged = false;
    // Marking the property modified triggers the initialisation below, so changed row lists get
    // new tables. Marking the input has VTK treat its volume data as changed.
    prop->Modified();
    input->Modified();
  }
  // Initialisation: the lookup tables are made anew after a change of the volume property
  // (also a function set into it), after a release of the resources, and on the first render.
  const bool labelMap = MaskInput && MaskType == LabelMapMaskType;
  if (!gl.initialised || prop->GetMTime() > gl.initTime.GetMTime()) gl.Initialise(win, labelMap);
  // A mask can be attached without a change to the property, in which case the initialisation
  // above did not run.
  if (labelMap && !gl.maskColor) {
    gl.maskColor = std::make_unique<RowTable>(3);
    gl.maskOpacity = std::make_unique<RowTable>(1);
  }

  // The pass that carries our shader texts and bindings.
  vtkInformation* keys = vol->GetPropertyKeys();
  if (!keys) {
    vtkNew<vtkInformation> info;
    vol->SetPropertyKeys(info);
    keys = vol->GetPropertyKeys();
  }
  // Paired with the Remove after the draw; a return between the two would leave the pass listed
  // and append it again next time.
  keys->Append(vtkOpenGLRenderPass::RenderPasses(), gl.pass);

  // What the shader texts depend on.
  RowShaderState state;
  state.components = scalars->GetNumberOfComponents();
  state.independent = prop->GetIndependentComponents() != 0;
  state.blendMode = BlendMode;
  state.gradient = prop->GetShade(0) != 0 || prop->HasGradientOpacity(0);
  state.labelMask = labelMap && BlendMode == COMPOSITE_BLEND;
  // Stamped just on a difference; an unconditional stamp would have VTK rebuild the shaders at
  // each render.
  if (state != gl.state) {
    gl.state = state;
    gl.stateTime.Modified();
  }

  // Sample distance of this render.
  const bool still = vol->GetAllocatedRenderTime() > 1.0;
  // Kept as set by the caller when automatic adjustment is off.
  float distance = SampleDistance;
  if (AutoAdjustSampleDistances) {
    if (still) {
      distance = StillSampleDistance(vol);
    } else {
      ComputeReductionFactor(vol->GetAllocatedRenderTime());
      distance = FinestSpacing(vol);
      // A factor of 0.5 doubles the step, so a finest spacing of 0.5 is sampled every 1.0. The
      // zero test avoids a division by zero.
      if (ReductionFactor < 1.0 && ReductionFactor != 0.0)
        distance /= static_cast<float>(ReductionFactor);
    }
  }
  ActualSampleDistance = distance;

  // Row tables of each component with tables of its own.
  const bool perComponent = state.independent && state.components > 1;
  // Components past the fourth get no table. Dependent components share a single pair.
  gl.tableCount = perComponent ? std::min(state.components, 4) : 1;
  const int filter = prop->GetInterpolationType() == VTK_LINEAR_INTERPOLATION
                         ? vtkTextureObject::Linear
                         : vtkTextureObject::Nearest;
  // Dependent components: colour from component 0, opacity (range and unit distance) from
  // the last one read (1 of two, 3 of four).
  const int opacityComponent = state.components == 2 ? 1 : state.components == 4 ? 3 : 0;
  for (int c = 0; c < gl.tableCount; ++c) {
    double range[2], opacityRange[2];
    scalars->GetRange(range, perComponent ? c : 0);
    scalars->GetRange(opacityRange, perComponent ? c : opacityComponent);
    vtkColorTransferFunction* color = prop->GetRGBTransferFunction(c);
    // An empty function gets a black-to-white ramp over the current range. It stays in the
    // property, so a later range does not reshape it; the same holds for the opacity ramp of 0 to
    // 0.5 below.
    if (color->GetSize() == 0) {
      color->AddRGBPoint(range[0], 0, 0, 0);
      color->AddRGBPoint(range[1], 1, 1, 1);
    }
    vtkPiecewiseFunction* opacity = prop->GetScalarOpacity(state.independent ? c : 0);
    if (opacity->GetSize() == 0) {
      opacity->AddPoint(opacityRange[0], 0.0);
      opacity->AddPoint(opacityRange[1], 0.5);
    }
    // Row 0 is the property's own function and the added ones follow from row 1, which leaves room
    // for 15 of them. Colour and opacity lists must be in the same order, as the row number pairs
    // them.
    std::vector<vtkColorTransferFunction*> colors{color};
    colors.insert(colors.end(), RowColorFunctions.begin(), RowColorFunctions.end());
    std::vector<vtkPiecewiseFunction*> opacities{opacity};
    opacities.insert(opacities.end(), RowOpacityFunctions.begin(), RowOpacityFunctions.end());
    fillColor(*gl.color[c], win, range, colors, filter);
    fillOpacity(*gl.opacity[c], win, opacityRange, opacities, BlendMode, distance,
                prop->GetScalarOpacityUnitDistance(perComponent ? c : opacityComponent), filter);
  }
  gl.rows = std::min(GetRowCount(), kTableRows);

  if (state.labelMask) {
    // Uploads the mask on first use, after an edit, and when its graphics resources were released.
    if (!gl.maskTexture || MaskInput->GetMTime() > gl.maskUploaded || gl.maskTexture->GetHandle() == 0) {
      gl.UploadMask(win, MaskInput);
      gl.maskUploaded = MaskInput->GetMTime();
      // The texels' labels changed: the mask tables are filled anew.
      gl.maskColor = std::make_unique<RowTable>(3);
      gl.maskOpacity = std::make_unique<RowTable>(1);
    }
    // Row 0 of the mask tables comes from the property's component 1 functions; component 0
    // colours the volume itself.
    std::vector<vtkColorTransferFunction*> colors{prop->GetRGBTransferFunction(1)};
    colors.insert(colors.end(), MaskColorFunctions.begin(), MaskColorFunctions.end());
    std::vector<vtkPiecewiseFunction*> opacities{prop->GetScalarOpacity(1)};
    opacities.insert(opacities.end(), MaskOpacityFunctions.begin(), MaskOpacityFunctions.end());
    fillMaskColor(*gl.maskColor, win, gl.maskLabels, colors);
    fillMaskOpacity(*gl.maskOpacity, win, gl.maskLabels, opacities, distance,
                    prop->GetScalarOpacityUnitDistance(0));
    gl.maskRows = std::min(GetMaskRowCount(), kTableRows);
    gl.maskBlend = MaskBlendFactor;
  }

  for (int c = 0; c < gl.tableCount; ++c) {
    gl.Activate(CRowVolumeMapper::Tables::texOf(gl.opacity[c]));
    // Additive renders leave the colour tables inactive, so they take up no texture units.
    if (BlendMode != ADDITIVE_BLEND) gl.Activate(CRowVolumeMapper::Tables::texOf(gl.color[c]));
  }
  if (state.labelMask) gl.Activate(gl.maskTexture);
  if (state.labelMask && state.components == 1) {
    gl.Activate(CRowVolumeMapper::Tables::texOf(gl.maskOpacity));
    gl.Activate(CRowVolumeMapper::Tables::texOf(gl.maskColor));
  }

  // VTK renders with our distance and never with its own label-map text: the rows draw
  // label maps of composite renders (their mask rows for single-component volumes), and
  // nothing else shows one.
  const vtkTypeBool savedAuto = AutoAdjustSampleDistances;
  // The members are assigned directly and not through their setters, so the mapper is not marked
  // modified. The mask pointer is lent out without touching its reference count and has to be put
  // back.
  const float savedDistance = SampleDistance;
  vtkImageData* savedMask = MaskInput;
  AutoAdjustSampleDistances = 0;
  SampleDistance = distance;
  if (MaskType == LabelMapMaskType) MaskInput = nullptr;
  Superclass::GPURender(ren, vol);
  AutoAdjustSampleDistances = savedAuto;
  SampleDistance = savedDistance;
  MaskInput = savedMask;
  // Listed for this render only, as VTK's own passes do.
  vtkOpenGLRenderPass::RenderPasses()->Remove(keys, gl.pass);

  // Gives the texture units back, and clearing the list keeps the next render from deactivating
  // textures twice.
  for (vtkTextureObject* t : gl.active) t->Deactivate();
  gl.active.clear();
  // Interactive distances are left out, since StillSampleDistance scales from this value.
  if (still) LastStillSampleDistance = distance;
  HandOffFrame();
}

void CRowVolumeMapper::HandOffFrame() {
  // Frames go out just when the mapper renders to an image and a sink is set.
  if (!RenderToImage || !FrameSink) return;
  vtkNew<vtkImageData> image;
  GetColorImage(image);
  int dims[3];
  image->GetDimensions(dims);
  vtkDataArray* pixels = image->GetPointData() ? image->GetPointData()->GetScalars() : nullptr;
  auto* bytes = vtkUnsignedCharArray::SafeDownCast(pixels);
  const long n = static_cast<long>(dims[0]) * dims[1];
  // Checks for enough tuples before the copy below reads n pixels; an empty image or one that is
  // not 8-bit hands over nothing.
  if (n <= 0 || !bytes || bytes->GetNumberOfTuples() < n) return;
  const int comps = bytes->GetNumberOfComponents();
  auto* frame = new QMSDK::FrameRecord;
  frame->pixelCount = static_cast<int32_t>(n);
  frame->width = dims[0];
  frame->height = dims[1];
  frame->pixels = new uint8_t[static_cast<size_t>(n) * 4];
  const unsigned char* src = bytes->GetPointer(0);
  if (comps == 4) {
    std::memcpy(frame->pixels, src, static_cast<size_t>(n) * 4);
  } else {
    // Always four bytes a pixel: missing channels are opaque, grey fills colour.
    for (long i = 0; i < n; ++i) {
      // A single grey channel of 80 becomes 80, 80, 80, 255; three channels are copied and get 255
      // as the fourth byte.
      for (int j = 0; j < 3; ++j) frame->pixels[i * 4 + j] = src[i * comps + std::min(j, comps - 1)];
      frame->pixels[i * 4 + 3] = comps == 2 ? src[i * comps + 1] : 255;
    }
  }
  // The record and its pixel array are not freed here after the call.
  FrameSink->receive(0, frame);
}
