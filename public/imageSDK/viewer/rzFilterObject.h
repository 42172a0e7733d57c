#pragma once
#include <vector>

#include "public/imageSDK/viewer/rzObject.h"

namespace rzImageSDK {

/// A stage of the image pipeline: a filter, a reader or a data object. Each stage has
/// inputs (for a data object: the filter that produces it; none for a reader) and two
/// flags: modified (the information, i.e. headers and geometry, must be recomputed) and
/// data-modified (the pixels must be recomputed). update() brings the whole pipeline up to
/// date, inputs first. A pipeline is driven by one thread at a time.
class rzFilterObject : public rzObject {
 public:
  /// Releases the inputs.
  void clear() override;
  bool init() override;

  /// The first input, null when there is none.
  rzFilterObject* getInput() const { return getInput(0); }
  virtual rzFilterObject* getInput(int index) const;
  virtual int getInputCount() const;

  /// Sets the modified and data-modified flags: the next update recomputes both.
  void markModified();
  /// Sets the data-modified flag only.
  void markDataModified();
  /// True when this stage or any stage upstream is marked modified.
  bool checkModified() const;
  /// True when this stage or any stage upstream is marked data-modified.
  bool checkDataModified() const;

  /// Whole-pipeline update: the inputs first, then this stage's information and data
  /// where its flags are set (the flags are cleared before the work runs).
  void update();
  /// The information pass only (headers and geometry, no pixels), inputs first.
  void updateInformation();

  /// True for stages whose data arrives later from other threads (the series reader).
  virtual bool asynchronous() const { return false; }

 protected:
  rzFilterObject();
  ~rzFilterObject() override;

  /// Replaces input `index` (retained; null allowed), growing the list as needed, and
  /// marks this stage modified when it changed.
  void setInput(int index, rzFilterObject* input);

  /// Recomputes the information of the outputs; runs when modified.
  virtual void executeInformation() {}
  /// Recomputes the pixels of the outputs; runs when data-modified.
  virtual void executeData() {}

 private:
  std::vector<rzFilterObject*> inputs_;  // each retained
  bool modified_ = true;
  bool dataModified_ = true;
};

}  // namespace rzImageSDK
