#include "public/dcmtk/app/dcmDeidentifier.h"

#include <cstring>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/dcmdata/dcdicent.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/oflog/oflog.h"
#include "public/dcmtk/app/dcmConvertor.h"
#include "public/dcmtk/app/dcmConvertorInternal.h"
#include "public/dcmtk/app/dcmIdentity.h"
#include "public/dcmtk/app/dcmParseScope.h"

namespace dcmSDK {
namespace {

OFLogger& deidLogger() {
  static OFLogger l = OFLog::getLogger("dicom deidentify");
  return l;
}

enum class Action { Remove, Empty };

struct ProfileEntry {
  Uint16 group, element;
  Action action;
};

// The attributes the profile removes (X) or empties (Z); its UID attributes (U) are
// handled by the general UID rule, its dummies (D) after the walk.
const ProfileEntry kProfile[] = {
    {0x0008, 0x0015, Action::Remove},  // Instance Coercion DateTime
    {0x0008, 0x0020, Action::Empty},   // Study Date
    {0x0008, 0x0021, Action::Remove},  // Series Date
    {0x0008, 0x0022, Action::Remove},  // Acquisition Date
    {0x0008, 0x0023, Action::Empty},   // Content Date
    {0x0008, 0x0024, Action::Remove},  // Overlay Date
    {0x0008, 0x0025, Action::Remove},  // Curve Date
    {0x0008, 0x002A, Action::Remove},  // Acquisition DateTime
    {0x0008, 0x0030, Action::Empty},   // Study Time
    {0x0008, 0x0031, Action::Remove},  // Series Time
    {0x0008, 0x0032, Action::Remove},  // Acquisition Time
    {0x0008, 0x0033, Action::Empty},   // Content Time
    {0x0008, 0x0034, Action::Remove},  // Overlay Time
    {0x0008, 0x0035, Action::Remove},  // Curve Time
    {0x0008, 0x0050, Action::Empty},   // Accession Number
    {0x0008, 0x0081, Action::Remove},  // Institution Address
    {0x0008, 0x0082, Action::Remove},  // Institution Code Sequence
    {0x0008, 0x0090, Action::Empty},   // Referring Physician's Name
    {0x0008, 0x0092, Action::Remove},  // Referring Physician's Address
    {0x0008, 0x0094, Action::Remove},  // Referring Physician's Telephone Numbers
    {0x0008, 0x0096, Action::Remove},  // Referring Physician Identification Sequence
    {0x0008, 0x009C, Action::Remove},  // Consulting Physician's Name
    {0x0008, 0x009D, Action::Remove},  // Consulting Physician Identification Sequence
    {0x0008, 0x0201, Action::Remove},  // Timezone Offset From UTC
    {0x0008, 0x1010, Action::Remove},  // Station Name
    {0x0008, 0x1030, Action::Remove},  // Study Description
    {0x0008, 0x103E, Action::Remove},  // Series Description
    {0x0008, 0x1040, Action::Remove},  // Institutional Department Name
    {0x0008, 0x1048, Action::Remove},  // Physician(s) of Record
    {0x0008, 0x1049, Action::Remove},  // Physician(s) of Record Identification Sequence
    {0x0008, 0x1050, Action::Remove},  // Performing Physicians' Name
    {0x0008, 0x1052, Action::Remove},  // Performing Physician Identification Sequence
    {0x0008, 0x1060, Action::Remove},  // Name of Physician(s) Reading Study
    {0x0008, 0x1062, Action::Remove},  // Physician(s) Reading Study Identification Sequence
    {0x0008, 0x1070, Action::Remove},  // Operators' Name
    {0x0008, 0x1072, Action::Remove},  // Operator Identification Sequence
    {0x0008, 0x1080, Action::Remove},  // Admitting Diagnoses Description
    {0x0008, 0x1084, Action::Remove},  // Admitting Diagnoses Code Sequence
    {0x0008, 0x1110, Action::Remove},  // Referenced Study Sequence
    {0x0008, 0x1111, Action::Remove},  // Referenced Performed Procedure Step Sequence
    {0x0008, 0x1120, Action::Remove},  // Referenced Patient Sequence
    {0x0008, 0x1140, Action::Remove},  // Referenced Image Sequence
    {0x0008, 0x2111, Action::Remove},  // Derivation Description
    {0x0008, 0x2112, Action::Remove},  // Source Image Sequence
    {0x0008, 0x4000, Action::Remove},  // Identifying Comments
    {0x0010, 0x0020, Action::Empty},   // Patient ID
    {0x0010, 0x0021, Action::Remove},  // Issuer of Patient ID
    {0x0010, 0x0030, Action::Empty},   // Patient's Birth Date
    {0x0010, 0x0032, Action::Remove},  // Patient's Birth Time
    {0x0010, 0x0040, Action::Empty},   // Patient's Sex
    {0x0010, 0x0050, Action::Remove},  // Patient's Insurance Plan Code Sequence
    {0x0010, 0x0101, Action::Remove},  // Patient's Primary Language Code Sequence
    {0x0010, 0x0102, Action::Remove},  // Patient's Primary Language Modifier Code Sequence
    {0x0010, 0x1000, Action::Remove},  // Other Patient IDs
    {0x0010, 0x1001, Action::Remove},  // Other Patient Names
    {0x0010, 0x1002, Action::Remove},  // Other Patient IDs Sequence
    {0x0010, 0x1005, Action::Remove},  // Patient's Birth Name
    {0x0010, 0x1010, Action::Remove},  // Patient's Age
    {0x0010, 0x1020, Action::Remove},  // Patient's Size
    {0x0010, 0x1030, Action::Remove},  // Patient's Weight
    {0x0010, 0x1040, Action::Remove},  // Patient's Address
    {0x0010, 0x1060, Action::Remove},  // Patient's Mother's Birth Name
    {0x0010, 0x1080, Action::Remove},  // Military Rank
    {0x0010, 0x1081, Action::Remove},  // Branch of Service
    {0x0010, 0x1090, Action::Remove},  // Medical Record Locator
    {0x0010, 0x2000, Action::Remove},  // Medical Alerts
    {0x0010, 0x2110, Action::Remove},  // Allergies
    {0x0010, 0x2150, Action::Remove},  // Country of Residence
    {0x0010, 0x2152, Action::Remove},  // Region of Residence
    {0x0010, 0x2154, Action::Remove},  // Patient's Telephone Numbers
    {0x0010, 0x2160, Action::Remove},  // Ethnic Group
    {0x0010, 0x2180, Action::Remove},  // Occupation
    {0x0010, 0x21A0, Action::Remove},  // Smoking Status
    {0x0010, 0x21B0, Action::Remove},  // Additional Patient History
    {0x0010, 0x21C0, Action::Remove},  // Pregnancy Status
    {0x0010, 0x21D0, Action::Remove},  // Last Menstrual Date
    {0x0010, 0x21F0, Action::Remove},  // Patient's Religious Preference
    {0x0010, 0x2203, Action::Remove},  // Patient's Sex Neutered
    {0x0010, 0x4000, Action::Remove},  // Patient Comments
    {0x0018, 0x1000, Action::Remove},  // Device Serial Number
    {0x0018, 0x1004, Action::Remove},  // Plate ID
    {0x0018, 0x1005, Action::Remove},  // Generator ID
    {0x0018, 0x1007, Action::Remove},  // Cassette ID
    {0x0018, 0x1008, Action::Remove},  // Gantry ID
    {0x0018, 0x1030, Action::Remove},  // Protocol Name
    {0x0018, 0x1400, Action::Remove},  // Acquisition Device Processing Description
    {0x0018, 0x4000, Action::Remove},  // Acquisition Comments
    {0x0018, 0x700A, Action::Remove},  // Detector ID
    {0x0018, 0x9424, Action::Remove},  // Acquisition Protocol Description
    {0x0018, 0xA003, Action::Remove},  // Contribution Description
    {0x0020, 0x0010, Action::Empty},   // Study ID
    {0x0020, 0x4000, Action::Remove},  // Image Comments
    {0x0020, 0x9158, Action::Remove},  // Frame Comments
    {0x0028, 0x4000, Action::Remove},  // Image Presentation Comments
    {0x0032, 0x0012, Action::Remove},  // Study ID Issuer
    {0x0032, 0x1020, Action::Remove},  // Scheduled Study Location
    {0x0032, 0x1021, Action::Remove},  // Scheduled Study Location AE Title
    {0x0032, 0x1030, Action::Remove},  // Reason for Study
    {0x0032, 0x1032, Action::Remove},  // Requesting Physician
    {0x0032, 0x1033, Action::Remove},  // Requesting Service
    {0x0032, 0x1060, Action::Remove},  // Requested Procedure Description
    {0x0032, 0x1070, Action::Remove},  // Requested Contrast Agent
    {0x0032, 0x4000, Action::Remove},  // Study Comments
    {0x0038, 0x0004, Action::Remove},  // Referenced Patient Alias Sequence
    {0x0038, 0x0010, Action::Remove},  // Admission ID
    {0x0038, 0x0011, Action::Remove},  // Issuer of Admission ID
    {0x0038, 0x001E, Action::Remove},  // Scheduled Patient Institution Residence
    {0x0038, 0x0020, Action::Remove},  // Admitting Date
    {0x0038, 0x0021, Action::Remove},  // Admitting Time
    {0x0038, 0x0040, Action::Remove},  // Discharge Diagnosis Description
    {0x0038, 0x0050, Action::Remove},  // Special Needs
    {0x0038, 0x0060, Action::Remove},  // Service Episode ID
    {0x0038, 0x0061, Action::Remove},  // Issuer of Service Episode ID
    {0x0038, 0x0062, Action::Remove},  // Service Episode Description
    {0x0038, 0x0300, Action::Remove},  // Current Patient Location
    {0x0038, 0x0400, Action::Remove},  // Patient's Institution Residence
    {0x0038, 0x0500, Action::Remove},  // Patient State
    {0x0038, 0x4000, Action::Remove},  // Visit Comments
    {0x0040, 0x0006, Action::Remove},  // Scheduled Performing Physician's Name
    {0x0040, 0x000B, Action::Remove},  // Scheduled Performing Physician Identification Seq.
    {0x0040, 0x0241, Action::Remove},  // Performed Station AE Title
    {0x0040, 0x0242, Action::Remove},  // Performed Station Name
    {0x0040, 0x0243, Action::Remove},  // Performed Location
    {0x0040, 0x0244, Action::Remove},  // Performed Procedure Step Start Date
    {0x0040, 0x0245, Action::Remove},  // Performed Procedure Step Start Time
    {0x0040, 0x0250, Action::Remove},  // Performed Procedure Step End Date
    {0x0040, 0x0251, Action::Remove},  // Performed Procedure Step End Time
    {0x0040, 0x0253, Action::Remove},  // Performed Procedure Step ID
    {0x0040, 0x0254, Action::Remove},  // Performed Procedure Step Description
    {0x0040, 0x0275, Action::Remove},  // Request Attributes Sequence
    {0x0040, 0x0280, Action::Remove},  // Comments on the Performed Procedure Step
    {0x0040, 0x0555, Action::Remove},  // Acquisition Context Sequence
    {0x0040, 0x1001, Action::Remove},  // Requested Procedure ID
    {0x0040, 0x1010, Action::Remove},  // Names of Intended Recipients of Results
    {0x0040, 0x1011, Action::Remove},  // Intended Recipients of Results Identification Seq.
    {0x0040, 0x1101, Action::Remove},  // Person Identification Code Sequence
    {0x0040, 0x1102, Action::Remove},  // Person's Address
    {0x0040, 0x1103, Action::Remove},  // Person's Telephone Numbers
    {0x0040, 0x1400, Action::Remove},  // Requested Procedure Comments
    {0x0040, 0x2001, Action::Remove},  // Reason for the Imaging Service Request
    {0x0040, 0x2008, Action::Remove},  // Order Entered By
    {0x0040, 0x2009, Action::Remove},  // Order Enterer's Location
    {0x0040, 0x2010, Action::Remove},  // Order Callback Phone Number
    {0x0040, 0x2016, Action::Empty},   // Placer Order Number / Imaging Service Request
    {0x0040, 0x2017, Action::Empty},   // Filler Order Number / Imaging Service Request
    {0x0040, 0x2400, Action::Remove},  // Imaging Service Request Comments
    {0x0040, 0x3001, Action::Remove},  // Confidentiality Constraint on Patient Data
    {0x0040, 0xA027, Action::Remove},  // Verifying Organization
    {0x0040, 0xA073, Action::Remove},  // Verifying Observer Sequence
    {0x0040, 0xA075, Action::Remove},  // Verifying Observer Name
    {0x0040, 0xA078, Action::Remove},  // Author Observer Sequence
    {0x0040, 0xA07A, Action::Remove},  // Participant Sequence
    {0x0040, 0xA07C, Action::Remove},  // Custodial Organization Sequence
    {0x0040, 0xA730, Action::Remove},  // Content Sequence
    {0x0070, 0x0084, Action::Empty},   // Content Creator's Name
    {0x0070, 0x0086, Action::Remove},  // Content Creator's Identification Code Sequence
    {0x0400, 0x0100, Action::Remove},  // Digital Signature UID
    {0x0400, 0x0561, Action::Remove},  // Original Attributes Sequence
    {0x4000, 0x0010, Action::Remove},  // Arbitrary
    {0x4000, 0x4000, Action::Remove},  // Text Comments
    {0x4008, 0x0042, Action::Remove},  // Results ID Issuer
    {0x4008, 0x0114, Action::Remove},  // Physician Approving Interpretation
    {0x4008, 0x0119, Action::Remove},  // Distribution Name
    {0x4008, 0x011A, Action::Remove},  // Distribution Address
    {0x4008, 0x0202, Action::Remove},  // Interpretation ID Issuer
    {0x4008, 0x0300, Action::Remove},  // Impressions
    {0x4008, 0x4000, Action::Remove},  // Results Comments
    {0xFFFA, 0xFFFA, Action::Remove},  // Digital Signatures Sequence
    {0xFFFC, 0xFFFC, Action::Remove},  // Data Set Trailing Padding
};

const ProfileEntry* profileEntry(const DcmTagKey& tag) {
  for (const ProfileEntry& e : kProfile)
    if (e.group == tag.getGroup() && e.element == tag.getElement()) return &e;
  return nullptr;
}

// Curve groups, overlay data and overlay comments go whole.
bool isCurveOrOverlayText(const DcmTagKey& tag) {
  const Uint16 g = tag.getGroup();
  if (g >= 0x5000 && g <= 0x50FF && (g & 1) == 0) return true;
  return g >= 0x6000 && g <= 0x60FF && (g & 1) == 0 &&
         (tag.getElement() == 0x3000 || tag.getElement() == 0x4000);
}

// UIDs that name classes, syntaxes and coding schemes identify nobody and must stay.
bool isClassUID(const DcmTagKey& tag) {
  const DcmDataDictionary& dict = dcmDataDict.rdlock();
  const DcmDictEntry* entry = dict.findEntry(tag, nullptr);
  std::string name = entry != nullptr && entry->getTagName() ? entry->getTagName() : "";
  dcmDataDict.rdunlock();
  for (const char* word : {"ClassUID", "SyntaxUID", "CodingSchemeUID", "ContextUID"})
    if (name.find(word) != std::string::npos) return true;
  return false;
}

bool isStandardUID(const std::string& uid) { return uid.rfind("1.2.840.10008.", 0) == 0; }

void cleanItem(DcmItem* item, dcmDeidentifier* ids) {
  std::vector<DcmTagKey> remove;
  for (unsigned long i = 0; i < item->card(); ++i) {
    DcmElement* e = item->getElement(i);
    const DcmTagKey tag = e->getTag();
    if (tag.isPrivate() || isCurveOrOverlayText(tag)) {
      remove.push_back(tag);
      continue;
    }
    if (const ProfileEntry* entry = profileEntry(tag)) {
      if (entry->action == Action::Remove) {
        remove.push_back(tag);
      } else if (e->ident() == EVR_SQ) {
        static_cast<DcmSequenceOfItems*>(e)->clear();
      } else {
        e->putString("");
      }
      continue;
    }
    if (e->ident() == EVR_SQ) {
      DcmSequenceOfItems* seq = static_cast<DcmSequenceOfItems*>(e);
      for (unsigned long k = 0; k < seq->card(); ++k) cleanItem(seq->getItem(k), ids);
      continue;
    }
    if (e->ident() == EVR_UI && !isClassUID(tag)) {
      OFString value;
      if (e->getOFStringArray(value).good() && !value.empty()) {
        // Multi-valued UIDs map value by value.
        std::string mapped, one;
        for (const char* c = value.c_str();; ++c) {
          if (*c != '\\' && *c != '\0') {
            one += *c;
            continue;
          }
          mapped += one.empty() || isStandardUID(one) ? one : ids->mapUID(one);
          if (*c == '\0') break;
          mapped += '\\';
          one.clear();
        }
        e->putString(mapped.c_str());
      }
    }
  }
  for (const DcmTagKey& tag : remove) delete item->remove(tag);
}

bool putText(DcmItem* item, const DcmTagKey& tag, const std::string& value) {
  return item->putAndInsertString(tag, value.c_str()).good();
}

// "DERIVED\SECONDARY", then the source's own values from the third on.
std::string derivedType(DcmItem* ds) {
  std::string type = "DERIVED\\SECONDARY";
  OFString v;
  for (unsigned long i = 2; ds->findAndGetOFString(DCM_ImageType, v, i).good(); ++i)
    type += "\\" + std::string(v.c_str());
  return type;
}

bool markDeidentified(DcmDataset* ds) {
  if (!putText(ds, DCM_PatientName, "XXXXXX") || !putText(ds, DCM_InstitutionName, "Unknown") ||
      !putText(ds, DCM_ImageType, derivedType(ds)) ||
      !putText(ds, DCM_PatientIdentityRemoved, "YES") ||
      !putText(ds, DCM_DeidentificationMethod, "Basic Application Level Confidentiality Profile") ||
      !putText(ds, DCM_LongitudinalTemporalInformationModified, "REMOVED"))
    return false;
  delete ds->remove(DCM_DeidentificationMethodCodeSequence);
  DcmItem* code = nullptr;
  if (ds->findOrCreateSequenceItem(DCM_DeidentificationMethodCodeSequence, code, -2).bad() ||
      code == nullptr)
    return false;
  return putText(code, DCM_CodeValue, "113100") && putText(code, DCM_CodingSchemeDesignator, "DCM") &&
         putText(code, DCM_CodeMeaning, "Basic Application Confidentiality Profile");
}

}  // namespace

const std::string& dcmDeidentifier::mapUID(const std::string& uid) {
  auto it = uids_.find(uid);
  if (it == uids_.end()) it = uids_.emplace(uid, dcmConvertor::newUID(kUIDRoot)).first;
  return it->second;
}

bool dcmDeidentifier::copy(const std::string& source, const std::string& destination,
                           std::string* sopInstanceUID) {
  if (destination.empty()) return false;
  DcmFileFormat file;
  {
    const dcmParseScope strict(dcmParseScope::Strict);
    if (file.loadFile(source.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                      ERM_autoDetect)
            .bad())
      return false;
  }
  DcmDataset* ds = file.getDataset();
  OFString value;
  if (ds->findAndGetOFString(DCM_BurnedInAnnotation, value).good() && value == "YES") {
    OFLOG_WARN(deidLogger(), "not copied, burned-in annotation: " << source);
    return false;
  }
  if (ds->findAndGetOFString(DCM_SOPInstanceUID, value).bad() || value.empty()) return false;
  cleanItem(ds, this);
  if (!markDeidentified(ds)) return false;
  if (!saveWithIdentity(file, destination, ds->getOriginalXfer(), EET_UndefinedLength,
                        EPD_noChange))
    return false;
  ds->findAndGetOFString(DCM_SOPInstanceUID, value);
  if (sopInstanceUID != nullptr) *sopInstanceUID = value.c_str();
  return true;
}

}  // namespace dcmSDK
