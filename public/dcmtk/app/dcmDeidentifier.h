#pragma once
#include <map>
#include <string>

namespace dcmSDK {

/// Writes de-identified copies of DICOM files by the Basic Application Level
/// Confidentiality Profile: identifying attributes are removed, emptied or replaced by
/// dummies (Patient's Name "XXXXXX", Institution Name "Unknown"), private elements,
/// curves and overlay data removed, every instance UID (those outside the standard's own
/// root) replaced, and the copy marked as de-identified (Patient Identity Removed "YES",
/// the method and its code 113100). Image Type becomes DERIVED\SECONDARY.
///
/// One de-identifier maps UIDs consistently: a UID met again in any later file of the same
/// object gets the same replacement, so the copies of one series share their new study,
/// series and frame of reference UIDs. New UIDs are unique under the program's root.
/// Images that declare burned-in annotation are refused: the profile cannot remove it.
/// One thread at a time.
class dcmDeidentifier {
 public:
  dcmDeidentifier() = default;
  dcmDeidentifier(const dcmDeidentifier&) = delete;
  dcmDeidentifier& operator=(const dcmDeidentifier&) = delete;

  /// Writes the copy of `source` at `destination` (through a temporary name).
  /// @param sopInstanceUID [out] the copy's SOP Instance UID; unchanged on failure.
  /// @return false when the source cannot be read, has no SOP Instance UID, declares
  ///         burned-in annotation, or the copy cannot be written (nothing is left then).
  bool copy(const std::string& source, const std::string& destination,
            std::string* sopInstanceUID);

  /// The replacement of a UID, made on first use.
  const std::string& mapUID(const std::string& uid);

 private:
  std::map<std::string, std::string> uids_;
};

}  // namespace dcmSDK
