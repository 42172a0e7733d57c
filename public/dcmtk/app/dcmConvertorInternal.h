#pragma once
// Shared by the two halves of dcmConvertor.
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcfilefo.h"

namespace dcmSDK {

/// Saves `file` at `path` with writeFileAtomically (a new meta header with the program's
/// identification, group lengths recalculated) and logs a failure. On failure (false)
/// whatever was at `path` is unchanged.
bool saveWithIdentity(DcmFileFormat& file, const std::string& path, E_TransferSyntax xfer,
                      E_EncodingType encoding, E_PaddingEncoding padding);

}  // namespace dcmSDK
