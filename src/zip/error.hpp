// The reader's errors: their kinds, the fault behind them, their own text forms and the Chinese
// one messages show.
#pragma once

#include <string>

#include "words/archive_fault.hpp"

namespace zip_reader {

// The kinds of failure the reader reports; each has a fixed text form of its own.
enum class ErrorKind {
    Io,               // "i/o error"
    Invalid,          // "invalid Zip archive: {fault}"
    Unsupported,      // "unsupported Zip archive: {fault}"
    FileNotFound,     // "specified file not found in archive"
    InvalidPassword,  // "provided password is incorrect"
};

using Fault = words::ArchiveFault;

struct Error {
    ErrorKind kind = ErrorKind::Io;
    Fault fault = Fault::not_zip;  // Invalid and Unsupported only
    int error_number = 0;          // Io only: the failed call's error, 0 when there was none

    // The reader's own English wording.
    std::string text() const;
    // The {error} of a user's message: the fault in Chinese, or the system error of a failed read.
    std::string message() const;
};

// A failed read; with the error number of the failed call when there was one.
Error io_error(int error_number = 0);
Error invalid(Fault fault);
Error unsupported(Fault fault);

}  // namespace zip_reader
