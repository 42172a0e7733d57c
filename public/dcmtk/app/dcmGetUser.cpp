#include "public/dcmtk/app/dcmGetUser.h"

#include <memory>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/dimse.h"
#include "public/dcmtk/app/dcmFileWriter.h"
#include "public/dcmtk/app/dcmHelpers.h"

namespace dcmSDK {

std::string dcmGetUser::storageName(const std::string& sopClassUID,
                                    const std::string& sopInstanceUID) {
  if (!isValidUID(sopClassUID) || !isValidUID(sopInstanceUID)) return std::string();
  return std::string(dcmSOPClassUIDToModality(sopClassUID.c_str(), "UNKNOWN")) + "." +
         sopInstanceUID;
}

OFCondition dcmGetUser::handleCGETResponse(const T_ASC_PresentationContextID presID,
                                           RetrieveResponse* response,
                                           OFBool& continueCGETSession) {
  const OFCondition cond = DcmSCU::handleCGETResponse(presID, response, continueCGETSession);
  if (response != nullptr) {
    const Uint16 status = response->m_status;
    if (!DICOM_PENDING_STATUS(status)) {
      sawFinal_ = true;
      finalStatus_ = status;
      failed_ = response->m_numberOfFailedSubops;
      warnings_ = response->m_numberOfWarningSubops;
    }
    if (progressHook != nullptr) progressHook(response, nullptr);
  }
  return cond;
}

OFCondition dcmGetUser::handleSTORERequest(const T_ASC_PresentationContextID /*presID*/,
                                           DcmDataset* incomingObject,
                                           OFBool& continueCGETSession,
                                           Uint16& cStoreReturnStatus) {
  continueCGETSession = OFTrue;
  if (incomingObject == nullptr) {
    cStoreReturnStatus = STATUS_STORE_Error_CannotUnderstand;
    return DIMSE_NULLKEY;
  }
  // From here on the file format owns the data set.
  DcmFileFormat file(incomingObject, OFFalse);
  OFString sopClass, sopInstance;
  incomingObject->findAndGetOFString(DCM_SOPClassUID, sopClass);
  incomingObject->findAndGetOFString(DCM_SOPInstanceUID, sopInstance);
  const std::string name = storageName(sopClass.c_str(), sopInstance.c_str());
  if (name.empty()) {
    // A UID that is not digits and dots never becomes part of a path.
    ++refused_;
    cStoreReturnStatus = STATUS_STORE_Error_DataSetDoesNotMatchSOPClass;
    return EC_Normal;
  }
  const std::string path = std::string(getStorageDir().c_str()) + "/" + name;
  dcmFileEncoding enc;
  const E_TransferSyntax xfer = incomingObject->getOriginalXfer();
  if (xfer != EXS_Unknown) enc.xfer = xfer;
  const OFCondition cond = writeFileAtomically(file, path, enc);
  if (cond.bad()) {
    ++refused_;
    cStoreReturnStatus = STATUS_STORE_Refused_OutOfResources;
    return cond;
  }
  ++stored_;
  cStoreReturnStatus = STATUS_Success;
  notifyInstanceStored(path.c_str(), sopClass, sopInstance);
  return EC_Normal;
}

void dcmGetUser::notifyInstanceStored(const OFString& filename, const OFString& /*sopClassUID*/,
                                      const OFString& /*sopInstanceUID*/) const {
  if (progressHook != nullptr) progressHook(nullptr, filename.c_str());
}

}  // namespace dcmSDK
