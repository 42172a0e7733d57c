#pragma once
// The conditions the DICOM layer makes itself, all in one table: each code has one text
// and each text one code. Everything else the layer reports is the library's own, or, for
// the raw image source, in the converter's module (rawDataMissing).
#include <cstddef>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/ofstd/ofcond.h"

namespace dcmSDK {

/// Module number of the layer's conditions (the library leaves numbers above 1023 to
/// its users).
constexpr unsigned short kConditionModule = 1024;

/// The layer's conditions; the value is the condition's code.
enum class dcmCondition : unsigned short {
  RawDataSize = 1,     ///< raw bytes disagree with rows x columns x 3
  TemporaryFile,       ///< no temporary file could be made beside the target
  WriteIncomplete,     ///< the data did not all reach the file
  FileSync,            ///< the file could not be flushed to disk
  Rename,              ///< the temporary could not replace the target
  FolderSync,          ///< the folder could not be flushed after the rename
  DeepNesting,         ///< a file's sequences nest too deeply to be parsed
  TooManyElements,     ///< a file holds more element headers than any real one
  MetaSequence,        ///< a sequence or item in the meta information
  MetaValueLength,     ///< a meta information value longer than the file
  MetaGroupLength,     ///< the meta information group length beyond the end of the file
  MetaWithoutEnd,      ///< the meta information does not end
  ValueLength,         ///< a deflated data set value longer than the whole data set
};

/// The condition of `which`: module kConditionModule, its code, error status and its text.
OFCondition makeCondition(dcmCondition which);

/// The whole table, in code order; `count` receives its length.
const OFConditionConst* conditionTable(size_t& count);

/// The raw image source's condition when the raw loader gives nothing: module dcmdata,
/// code 18, error, "Failed to load RAW data.", as the image-to-DICOM converter reports it.
OFCondition rawDataMissing();

}  // namespace dcmSDK
