#pragma once
// Shared by the two halves of dcmConvertor.
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcfilefo.h"

namespace dcmSDK {

/// Saves `file` at `path` through a temporary name, with the program's identification
/// and the data set's SOP class and instance in the meta header. Nothing stays at `path`
/// (or at the temporary name) on failure.
bool saveWithIdentity(DcmFileFormat& file, const std::string& path, E_TransferSyntax xfer,
                      E_EncodingType encoding, E_PaddingEncoding padding);

}  // namespace dcmSDK
