#pragma once
// The colour table of the viewer's image slices: N RGBA entries over a scalar range, in a
// linear scale or a fixed log curve (with a mirrored variant). The table holds exactly the
// entries it was given; values outside the range take the first or last entry.
#include <vtkScalarsToColors.h>

class vtkUnsignedCharArray;

/// Threads: changed only on the view's worker thread. MapValue, GetIndex, GetColor and
/// GetOpacity only read, so the workers of a threaded filter may call them at once while
/// nobody changes the table. GetTableValue(i) returns shared scratch storage.
class CLookupTableWrapper : public vtkScalarsToColors {
 public:
  static CLookupTableWrapper* New();
  vtkTypeMacro(CLookupTableWrapper, vtkScalarsToColors);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  int IsOpaque() override;
  using vtkScalarsToColors::IsOpaque;
  /// Writes the N entries from the HSV and alpha ranges when the table is empty or was
  /// changed after the last build without entries inserted since.
  void Build() override;
  double* GetRange() override { return TableRange; }
  void SetRange(double min, double max) override { SetTableRange(min, max); }
  using vtkScalarsToColors::SetRange;
  /// The entry of GetIndex(v); a static black entry while the table is empty.
  const unsigned char* MapValue(double v) override;
  void GetColor(double v, double rgb[3]) override;
  double GetOpacity(double v) override;
  /// inputDataType is a VTK scalar type code; outputFormat 4 RGBA, 3 RGB, 2 LA, else L.
  void MapScalarsThroughTable2(void* input, unsigned char* output, int inputDataType,
                               int numberOfValues, int inputIncrement, int outputFormat) override;
  /// Only from another CLookupTableWrapper (else an error); NanColor and InverseLog stay.
  void DeepCopy(vtkScalarsToColors* source) override;
  int UsingLogScale() override { return Scale == 1 ? 1 : 0; }
  vtkIdType GetNumberOfAvailableColors() override;

  virtual void ForceBuild();
  virtual void SetRamp(int ramp);
  virtual int GetRamp() { return Ramp; }
  virtual int GetScale() { return Scale; }
  /// min > max is refused with an error.
  virtual void SetTableRange(double min, double max);
  void SetTableRange(const double r[2]) { SetTableRange(r[0], r[1]); }
  virtual double* GetTableRange() { return TableRange; }
  virtual void GetTableRange(double out[2]);
  virtual void SetHueRange(double a, double b);
  virtual double* GetHueRange() { return HueRange; }
  virtual void GetHueRange(double& a, double& b);
  virtual void GetHueRange(double out[2]);
  virtual void SetSaturationRange(double a, double b);
  virtual double* GetSaturationRange() { return SaturationRange; }
  virtual void GetSaturationRange(double& a, double& b);
  virtual void GetSaturationRange(double out[2]);
  virtual void SetValueRange(double a, double b);
  virtual double* GetValueRange() { return ValueRange; }
  virtual void GetValueRange(double& a, double& b);
  virtual void GetValueRange(double out[2]);
  virtual void SetAlphaRange(double a, double b);
  virtual double* GetAlphaRange() { return AlphaRange; }
  virtual void GetAlphaRange(double& a, double& b);
  virtual void GetAlphaRange(double out[2]);
  virtual void SetNanColor(double r, double g, double b, double a);
  virtual void SetNanColor(const double rgba[4]);
  virtual double* GetNanColor() { return NanColor; }
  virtual void GetNanColor(double& r, double& g, double& b, double& a);
  virtual void GetNanColor(double out[4]);
  /// Entry index of v: clamped to [0, N - 1]; 0 for a value that is not a number.
  virtual vtkIdType GetIndex(double v);
  /// Clamped to [2, largest]; the table is not resized (the next build writes N entries).
  virtual void SetNumberOfColors(vtkIdType n);
  virtual vtkIdType GetNumberOfColorsMinValue() { return 2; }
  virtual vtkIdType GetNumberOfColorsMaxValue();
  virtual vtkIdType GetNumberOfColors() { return NumberOfColors; }
  virtual vtkUnsignedCharArray* GetTable() { return Table; }

  /// 0 linear, 1 log curve; a log scale over a range crossing zero becomes [1, 10].
  void SetScale(int scale);
  /// N = sz, storage for sz entries growing by ext; empties the table.
  int Allocate(int sz = 256, int ext = 256);
  /// Resizes the table to n entries, keeping their content.
  void SetNumberOfTableValues(vtkIdType n);
  vtkIdType GetNumberOfTableValues() { return NumberOfColors; }
  /// Components in [0, 1]; i outside [0, N) is refused with an error.
  void SetTableValue(vtkIdType i, const double rgba[4]);
  void SetTableValue(vtkIdType i, double r, double g, double b, double a = 1.0);
  /// i clamped to the entries; bytes / 255.
  void GetTableValue(vtkIdType i, double rgba[4]);
  double* GetTableValue(vtkIdType i);
  /// Takes a reference to a 4-component table; N becomes its tuple count.
  void SetTable(vtkUnsignedCharArray* table);

  static void GetLogRange(const double range[2], double logRange[2]);
  /// The log curve of v over range: 0 at range[0], 1 at range[1].
  double ApplyLogScale(double v, const double range[2], const double logRange[2]);

  bool InverseLog = false;

 protected:
  explicit CLookupTableWrapper(int sz = 256, int ext = 256);
  ~CLookupTableWrapper() override;

  vtkIdType NumberOfColors;
  vtkUnsignedCharArray* Table;
  double TableRange[2] = {0, 1};
  double HueRange[2] = {0, 0.66667};
  double SaturationRange[2] = {1, 1};
  double ValueRange[2] = {1, 1};
  double AlphaRange[2] = {1, 1};
  double NanColor[4] = {0.5, 0, 0, 1};
  int Scale = 0;
  int Ramp = 1;
  vtkTimeStamp InsertTime;
  vtkTimeStamp BuildTime;
  double RGBA[4] = {0, 0, 0, 0};
  int OpaqueFlag = 1;
  vtkTimeStamp OpaqueFlagBuildTime;

 private:
  CLookupTableWrapper(const CLookupTableWrapper&) = delete;
  void operator=(const CLookupTableWrapper&) = delete;
  void UpdateIndexConstants();
  // The entry of index i, clamped to the entries present; null while there are none.
  const unsigned char* Entry(vtkIdType i) const;

  int MaxIndex = 255;
  double IndexShift = 0;
  double IndexScale = 256;
  double LogRange[2] = {0, 1};
};
