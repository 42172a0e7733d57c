/*
 * Converts the storage server's record of a received file into the fixed-size text record that the
 * study database saves.
 */
#include "application/dicomFileRecord.h"

#include "public/dcmtk/app/dcmImageRecord.h"

// The record is allocated with new and the caller must free it. Values longer than 255 bytes (1023
// for file and path) are cut without notice.
dicomFileRecord* dicomFileRecordOf(const dcmSDK::dcmImageRecord& in) {
  auto* r = new dicomFileRecord();
  dicomFileRecord::set(r->modality, in.modality);
  dicomFileRecord::set(r->studyUID, in.studyInstanceUID);
  dicomFileRecord::set(r->studyIDHospital, in.studyID);
  dicomFileRecord::set(r->studyDate, in.studyDate);
  dicomFileRecord::set(r->studyTime, in.studyTime);
  dicomFileRecord::set(r->seriesUID, in.seriesInstanceUID);
  dicomFileRecord::set(r->seriesDate, in.seriesDate);
  dicomFileRecord::set(r->seriesTime, in.seriesTime);
  dicomFileRecord::set(r->studyDesc, in.studyDescription);
  dicomFileRecord::set(r->seriesDesc, in.seriesDescription);
  dicomFileRecord::set(r->imageUID, in.sopInstanceUID);
  dicomFileRecord::set(r->name, in.patientName);
  dicomFileRecord::set(r->patientIDHospital, in.patientID);
  dicomFileRecord::set(r->birthday, in.birthDate);
  dicomFileRecord::set(r->sex, in.sex);
  dicomFileRecord::set(r->instanceID, in.instanceNumber);
  dicomFileRecord::set(r->file, in.fileName);
  // The stored path is relative and ends with one added "/" if it lacks it: "/a/b" becomes "a/b/".
  std::string folder = in.directory;
  while (!folder.empty() && folder.front() == '/') folder.erase(0, 1);
  // An empty folder, or one of slashes only, stays empty; adding "/" would make it absolute.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  dicomFileRecord::set(r->path, folder);
  return r;
}
