#pragma once
// The C-GET user of the retrieve driver; used by dcmGet.cpp and the tests only.
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/scu.h"

namespace dcmSDK {

/// A DcmSCU that reports every C-GET response and every file it writes through a
/// progress hook, keeps the last response's status and counts, receives instances within
/// the bounds of the storage server's data sets, and writes them only under checked UIDs
/// (digits and dots), through a temporary name.
class dcmGetUser : public DcmSCU {
 public:
  using ProgressHook = void (*)(RetrieveResponse* response, const char* text);

  dcmGetUser() = default;
  ~dcmGetUser() override = default;
  dcmGetUser(const dcmGetUser&) = delete;
  dcmGetUser& operator=(const dcmGetUser&) = delete;

  /// Set before the first presentation context is added; may stay null.
  ProgressHook progressHook = nullptr;

  bool sawFinalResponse() const { return sawFinal_; }
  Uint16 finalStatus() const { return finalStatus_; }
  Uint16 failedSubops() const { return failed_; }
  Uint16 warningSubops() const { return warnings_; }
  /// Instances written to the storage folder.
  int stored() const { return stored_; }
  /// Instances refused because their UIDs could not name a file, or not written.
  int refused() const { return refused_; }

  /// The file name of a received instance: modality prefix, ".", SOP instance UID; empty
  /// when a UID is not a valid UID.
  static std::string storageName(const std::string& sopClassUID, const std::string& sopInstanceUID);

 protected:
  /// The responses and incoming C-STORE requests of one C-GET request, until its final
  /// response: the data set of each request is received within its bounds (one over them
  /// is answered 0xA700 and counted as refused).
  OFCondition handleCGETSession(const T_ASC_PresentationContextID presID, DcmDataset* dataset,
                                OFList<RetrieveResponse*>* responses) override;
  OFCondition handleCGETResponse(const T_ASC_PresentationContextID presID,
                                 RetrieveResponse* response,
                                 OFBool& continueCGETSession) override;
  OFCondition handleSTORERequest(const T_ASC_PresentationContextID presID,
                                 DcmDataset* incomingObject, OFBool& continueCGETSession,
                                 Uint16& cStoreReturnStatus) override;
  void notifyInstanceStored(const OFString& filename, const OFString& sopClassUID,
                            const OFString& sopInstanceUID) const override;

 private:
  bool sawFinal_ = false;
  Uint16 finalStatus_ = 0;
  Uint16 failed_ = 0;
  Uint16 warnings_ = 0;
  int stored_ = 0;
  int refused_ = 0;
};

}  // namespace dcmSDK

/// Applies every "--key" value of the running retrieval to `dataset` (path and value, as
/// the library's path processor reads them); a key that cannot be applied is logged and
/// the others are still applied.
void __dcmstk_applyOverrideKeys(DcmDataset* dataset);
/// Appends to `syntaxes` the transfer syntax UIDs proposed for the chosen syntax.
void __dcmstk_prepareTS(E_TransferSyntax ts, OFList<OFString>& syntaxes);
