// The reader's errors: their kinds and fixed text forms.
#pragma once

#include <string>

namespace zip_reader {

// The kinds of failure the reader reports; each has a fixed text form.
enum class ErrorKind {
    Io,               // "i/o error"
    Invalid,          // "invalid Zip archive: {detail}"
    Unsupported,      // "unsupported Zip archive: {detail}"
    FileNotFound,     // "specified file not found in archive"
    InvalidPassword,  // "provided password is incorrect"
};

struct Error {
    ErrorKind kind = ErrorKind::Io;
    std::string detail;

    // The text shown to the user.
    std::string text() const;
};

Error io_error();
Error invalid(std::string detail);
Error unsupported(std::string detail);

}  // namespace zip_reader
