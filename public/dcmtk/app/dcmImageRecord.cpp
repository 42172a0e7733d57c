/*
 * Copies bounded text into record fields, and delivers a finished record or frees it.
 */
#include "public/dcmtk/app/dcmImageRecord.h"

#include <cstring>

#include "public/dcmtk/app/dcmHooks.h"

namespace dcmSDK {

void copyRecordText(char* field, size_t size, const char* text) {
  if (size == 0) return;
  if (text == nullptr) text = "";
  // A 300-byte text keeps 255 bytes in a 256-byte field.
  const size_t n = strnlen(text, size - 1);
  memcpy(field, text, n);
  field[n] = '\0';
}

bool emitImageRecord(dcmImageRecord* record) {
  if (emitEvent(kEventImageStored, reinterpret_cast<const char*>(record))) return true;
  delete record;
  return false;
}

}  // namespace dcmSDK
