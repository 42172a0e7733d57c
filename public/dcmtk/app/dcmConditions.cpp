/*
 * Keeps the conditions this layer creates in one constant table and builds OFCondition values from
 * it by enum value.
 */
#include "public/dcmtk/app/dcmConditions.h"

#include "dcmtk/dcmdata/dcerror.h"

namespace dcmSDK {
namespace {

// A row's position, its code and its dcmCondition value must stay in step. The static_assert below
// compares only the number of rows, so a new condition needs its row and its enum value at the
// same place.
const OFConditionConst kTable[] = {
    {kConditionModule, 1, OF_error, "RAW data length does not match rows x columns x 3."},
    {kConditionModule, 2, OF_error, "cannot create a temporary file beside the target"},
    {kConditionModule, 3, OF_error, "file incomplete (disk full?)"},
    {kConditionModule, 4, OF_error, "cannot flush the file to disk"},
    {kConditionModule, 5, OF_error, "cannot move the file into place"},
    {kConditionModule, 6, OF_error, "cannot flush the folder to disk"},
    {kConditionModule, 7, OF_error, "damaged file: sequences nested too deeply"},
    {kConditionModule, 8, OF_error, "damaged file: too many elements"},
    {kConditionModule, 9, OF_error, "damaged file: sequence in the meta information header"},
    {kConditionModule, 10, OF_error, "damaged file: meta information element longer than the file"},
    {kConditionModule, 11, OF_error,
     "damaged file: meta information group length beyond the end of the file"},
    {kConditionModule, 12, OF_error, "damaged file: meta information header without end"},
    {kConditionModule, 13, OF_error, "damaged file: value longer than the data set"},
};
constexpr size_t kCount = sizeof kTable / sizeof kTable[0];
static_assert(kCount == static_cast<size_t>(dcmCondition::ValueLength), "one row per condition");

}  // namespace

OFCondition rawDataMissing() {
  // Stands outside the table because it carries the library's module number and not
  // kConditionModule.
  return makeOFCondition(OFM_dcmdata, 18, OF_error, "Failed to load RAW data.");
}

OFCondition makeCondition(dcmCondition which) {
  // Codes start at 1 and rows at 0: Rename, value 5, reads row 4.
  return OFCondition(kTable[static_cast<size_t>(which) - 1]);
}

const OFConditionConst* conditionTable(size_t& count) {
  count = kCount;
  return kTable;
}

}  // namespace dcmSDK
