// The text forms of the reader's errors.
#include "zip/error.hpp"

namespace zip_reader {

std::string Error::text() const {
    switch (kind) {
        case ErrorKind::Io:
            return "i/o error";
        case ErrorKind::Invalid:
            return "invalid Zip archive: " + detail;
        case ErrorKind::Unsupported:
            return "unsupported Zip archive: " + detail;
        case ErrorKind::FileNotFound:
            return "specified file not found in archive";
        case ErrorKind::InvalidPassword:
            return "provided password is incorrect";
    }
    return "i/o error";
}

Error io_error() {
    return Error{ErrorKind::Io, {}};
}
Error invalid(std::string detail) {
    return Error{ErrorKind::Invalid, std::move(detail)};
}
Error unsupported(std::string detail) {
    return Error{ErrorKind::Unsupported, std::move(detail)};
}

}  // namespace zip_reader
