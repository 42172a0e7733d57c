#include "application/dicomDB.h"
#include "application/dicomDBInternal.h"
#include "public/kyui/KyDBDataModel.h"

void dicomDB::getImageFiles(KyUI::KyDBDataModel* model, const std::string& seriesID) {
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  model->clear();
  if (!dicomDBText::isId(seriesID)) return;
  dbUtil_.getRecords(
      "select instanceID,file from image where image.seriesID=? order by CAST(instanceID as UNSIGNED)",
      {seriesID}, model);
}

bool dicomDB::hasPatient(const std::string& patientID) {
  if (!dicomDBText::isId(patientID)) return false;
  std::lock_guard<std::recursive_mutex> lock(dbMutex_);
  KyUI::KyDBDataModel rows;
  return dbUtil_.getRecords("select id from patient where id=?", {patientID}, &rows) &&
         rows.getRowCount() > 0;
}
