#include "zip/error.hpp"

#include <zip.h>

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

Error from_libzip(int code) {
    switch (code) {
        case ZIP_ER_NOZIP:
            return invalid("Not a zip archive");
        case ZIP_ER_INCONS:
            return invalid("Zip archive inconsistent");
        case ZIP_ER_CRC:
            return invalid("CRC-32 mismatch");
        case ZIP_ER_EOF:
            return invalid("Premature end of file");
        case ZIP_ER_ZLIB:
        case ZIP_ER_COMPRESSED_DATA:
            return invalid("Compressed data invalid");
        case ZIP_ER_MULTIDISK:
            return unsupported("Multi-disk archives are not supported");
        case ZIP_ER_COMPNOTSUPP:
            return unsupported("Compression method not supported");
        case ZIP_ER_ENCRNOTSUPP:
            return unsupported("Encryption method not supported");
        case ZIP_ER_NOPASSWD:
            return unsupported("Password required to decrypt file");
        case ZIP_ER_WRONGPASSWD:
            return Error{ErrorKind::InvalidPassword, {}};
        case ZIP_ER_NOENT:
            return Error{ErrorKind::FileNotFound, {}};
        default:
            // Reading, seeking, memory and the library's internal states: nothing about the
            // archive itself is known to be wrong.
            return io_error();
    }
}

Error from_libzip(const zip_error_t* error) {
    return from_libzip(error == nullptr ? ZIP_ER_INTERNAL : zip_error_code_zip(error));
}

}  // namespace zip_reader
