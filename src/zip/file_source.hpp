#pragma once

#include <zip.h>

namespace zip_reader {

// A libzip source that reads an already opened file by position. The file stays the caller's:
// the source never closes it, and it must stay open as long as the source lives.
zip_source_t* make_file_source(int fd, zip_error_t* error);

}  // namespace zip_reader
