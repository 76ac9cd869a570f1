#pragma once
// A row's edits (trim, zoom, crop, adjustments, watermarks) as JSON, in the layout of the stored
// list: the list file and the batch manifest write them alike. For the app core's own files;
// its users see no JSON type.
#include <nlohmann/json.hpp>

#include "app/FileRecord.h"

namespace orvo {

// Every edit field of `record`; the source and destination names are not among them.
nlohmann::json RowEditsJson(const TlvFilesRecord& record);
// Reads the fields present in `edits` into `record`; others keep their values. Throws
// std::exception when a value has the wrong type.
void ReadRowEdits(const nlohmann::json& edits, TlvFilesRecord& record);

}  // namespace orvo
