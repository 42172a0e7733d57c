/*
 * Runs the receiving half of a C-GET on one association. The session loop reads one DIMSE command
 * at a time. Responses go to the response handler, which records the final status, while C-STORE
 * requests have their data set received, written to the storage folder and answered. An instance
 * that is refused or cannot be written is counted and answered, and the session goes on; a failed
 * receive or send ends it. The counters have no lock, so read them once the session has returned.
 */
#include "public/dcmtk/app/dcmGetUser.h"

#include <memory>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/dimse.h"
#include "public/dcmtk/app/dcmFileWriter.h"
#include "public/dcmtk/app/dcmHelpers.h"
#include "public/dcmtk/app/dcmStorageInternal.h"

namespace dcmSDK {
namespace {

OFLogger& userLogger() {
  static OFLogger l = OFLog::getLogger("dicom get");
  return l;
}

// DcmSCU keeps its association private and offers no accessor. An explicit instantiation
// may name a private member, so this hands out a pointer to it.
template <class Tag, typename Tag::type Member>
struct MemberAccess {
  friend typename Tag::type memberOf(Tag) { return Member; }
};
struct ScuAssociation {
  using type = T_ASC_Association* DcmSCU::*;
  // Makes the function visible to argument-dependent lookup; without this declaration the call in
  // handleCGETSession would not compile.
  friend type memberOf(ScuAssociation);
};
template struct MemberAccess<ScuAssociation, &DcmSCU::m_assoc>;

}  // namespace

std::string dcmGetUser::storageName(const std::string& sopClassUID,
                                    const std::string& sopInstanceUID) {
  // A valid class UID that the library does not know still gives a name: a CT image becomes
  // "CT.1.2.3", an unknown class "UNKNOWN.1.2.3".
  if (!isValidUID(sopClassUID) || !isValidUID(sopInstanceUID)) return std::string();
  return std::string(dcmSOPClassUIDToModality(sopClassUID.c_str(), "UNKNOWN")) + "." +
         sopInstanceUID;
}

OFCondition dcmGetUser::handleCGETResponse(const T_ASC_PresentationContextID presID,
                                           RetrieveResponse* response,
                                           OFBool& continueCGETSession) {
  // The base class runs first because it sets continueCGETSession, which ends the loop in
  // handleCGETSession; the code below only observes the response.
  const OFCondition cond = DcmSCU::handleCGETResponse(presID, response, continueCGETSession);
  if (response != nullptr) {
    const Uint16 status = response->m_status;
    if (!DICOM_PENDING_STATUS(status)) {
      // finalStatus_ starts at 0, which is also the success status, so this flag is what tells
      // success from no final response.
      sawFinal_ = true;
      finalStatus_ = status;
      failed_ = response->m_numberOfFailedSubops;
      warnings_ = response->m_numberOfWarningSubops;
    }
    // The hook tells its two uses apart by the null argument: a response comes from here, a file
    // name from notifyInstanceStored.
    if (progressHook != nullptr) progressHook(response, nullptr);
  }
  return cond;
}

OFCondition dcmGetUser::handleCGETSession(const T_ASC_PresentationContextID /*presID*/,
                                          DcmDataset* /*dataset*/,
                                          OFList<RetrieveResponse*>* responses) {
  T_ASC_Association* assoc = this->*memberOf(ScuAssociation());
  if (assoc == nullptr) return DIMSE_ILLEGALASSOCIATION;
  OFCondition result = EC_Normal;
  OFBool more = OFTrue;
  while (more && result.good()) {
    T_ASC_PresentationContextID pcid = 0;
    T_DIMSE_Message msg;
    DcmDataset* statusDetail = nullptr;
    // A status detail that comes back belongs to this loop, so each branch below deletes it or
    // hands it to the response.
    result = receiveDIMSECommand(&pcid, &msg, &statusDetail, nullptr, getDIMSETimeout());
    if (result.bad()) {
      delete statusDetail;
      break;
    }
    if (msg.CommandField == DIMSE_C_GET_RSP) {
      const T_DIMSE_C_GetRSP& r = msg.msg.CGetRSP;
      std::unique_ptr<RetrieveResponse> rsp(new RetrieveResponse);
      rsp->m_messageIDRespondedTo = r.MessageIDBeingRespondedTo;
      rsp->m_affectedSOPClassUID = r.AffectedSOPClassUID;
      rsp->m_status = r.DimseStatus;
      rsp->m_numberOfRemainingSubops = r.NumberOfRemainingSubOperations;
      rsp->m_numberOfCompletedSubops = r.NumberOfCompletedSubOperations;
      rsp->m_numberOfFailedSubops = r.NumberOfFailedSubOperations;
      rsp->m_numberOfWarningSubops = r.NumberOfWarningSubOperations;
      rsp->m_statusDetail = statusDetail;
      // The data set follows its command on the association and must be read before the next
      // command can be.
      if (r.DataSetType != DIMSE_DATASET_NULL) {
        DcmDataset* identifiers = nullptr;
        result = receiveDIMSEDataset(&pcid, &identifiers);
        rsp->m_dataset = identifiers;
        if (result.bad()) break;
      }
      result = handleCGETResponse(pcid, rsp.get(), more);
      // release() passes ownership to the caller's list. Without a list the response is freed at
      // the end of this turn, so a hook must not keep the pointer.
      if (responses != nullptr) responses->push_back(rsp.release());
    } else if (msg.CommandField == DIMSE_C_STORE_RQ) {
      delete statusDetail;
      const T_DIMSE_C_StoreRQ request = msg.msg.CStoreRQ;
      storage::NodeReservation reservation;  // held as long as the data set lives
      DcmDataset* incoming = new DcmDataset;
      storage::ReceiveOutcome outcome = storage::ReceiveOutcome::Received;
      std::string why;
      result = storage::receiveDataSet(assoc, pcid, incoming, getDIMSEBlockingMode(),
                                       static_cast<int>(getDIMSETimeout()), nullptr, nullptr,
                                       outcome, why, reservation);
      // A bad result ends the session with no answer, whereas a good result with an outcome other
      // than Received is answered below and the loop goes on.
      if (result.bad()) {
        delete incoming;
        break;
      }
      Uint16 status = STATUS_Success;
      if (outcome != storage::ReceiveOutcome::Received) {
        OFLOG_ERROR(userLogger(), "received data set refused: " << why);
        delete incoming;
        ++refused_;
        status = outcome == storage::ReceiveOutcome::Refused ? STATUS_STORE_Refused_OutOfResources
                                                             : STATUS_STORE_Error_CannotUnderstand;
      } else {
        // A file that could not be written is answered with its status and counted.
        handleSTORERequest(pcid, incoming, more, status);
      }
      result = sendSTOREResponse(pcid, status, request);
    } else {
      delete statusDetail;
      OFLOG_ERROR(userLogger(), "expected a C-GET response or a C-STORE request, got DIMSE command 0x"
                                    << STD_NAMESPACE hex << msg.CommandField);
      result = DIMSE_BADCOMMANDTYPE;
    }
  }
  return result;
}

// incomingObject must come from new: past the null check it is deleted together with the file
// format on every return path, so the caller must not touch it afterwards.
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
  // A missing UID leaves its string empty, which storageName rejects, so such an instance is
  // refused below.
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
  // The file keeps the transfer syntax the data set arrived in; an unknown one leaves the default
  // of dcmFileEncoding.
  if (xfer != EXS_Unknown) enc.xfer = xfer;
  const OFCondition cond = writeFileAtomically(file, path, enc);
  if (cond.bad()) {
    ++refused_;
    cStoreReturnStatus = STATUS_STORE_Refused_OutOfResources;
    return cond;
  }
  // Counting and reporting wait until the write has succeeded, so the hook hears only of files
  // already in place.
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
