// The text forms of the reader's errors.
#include "zip/error.hpp"

#include "base/text.hpp"

namespace zip_reader {
namespace {

// Words an error in two ways from the same three values: text() builds fixed English, with this
// function naming the fault, and message() takes its wording from the words and text helpers. The
// kind decides which of the other two values counts: the fault for Invalid and Unsupported, the
// error number for Io. The three functions at the end build errors that keep to that split.
std::string_view english(Fault fault) {
    using enum Fault;
    switch (fault) {
        case not_zip:
            return "Not a zip archive";
        case truncated:
            return "Premature end of file";
        case inconsistent:
            return "Zip archive inconsistent";
        case entries_overlap:
            return "Entries overlap";
        case entry_overlaps_directory:
            return "Entry overlaps the central directory";
        case bad_local_header:
            return "Invalid local file header";
        case local_name_differs:
            return "Local file name differs from the central directory";
        case data_longer:
            return "Entry data longer than its recorded size";
        case data_shorter:
            return "Entry data shorter than its recorded size";
        case compressed_data_ends_early:
            return "Compressed data ends early";
        case compressed_data_invalid:
            return "Compressed data invalid";
        case crc_mismatch:
            return "CRC-32 mismatch";
        case lzma_properties_invalid:
            return "LZMA properties invalid";
        case ppmd_parameters_invalid:
            return "PPMd parameters invalid";
        case multi_disk:
            return "Multi-disk archives are not supported";
        case needs_too_much_memory:
            return "Compressed data needs too much memory";
        case lzma_settings_unsupported:
            return "LZMA settings not supported";
        case zstd_window_too_large:
            return "Zstandard window too large";
        case ppmd_restoration_unsupported:
            return "PPMd restoration method not supported";
        case encrypted:
            return "Password required to decrypt file";
        case method_unsupported:
            return "Compression method not supported";
    }
    // The switch has no default, so a compiler that checks enum switches can point out a Fault
    // added without a case. A value that matches none ends here and reads like inconsistent.
    return "Zip archive inconsistent";
}

}  // namespace

// An Io error reads the same whatever its number; only message() shows the system's reason.
std::string Error::text() const {
    switch (kind) {
        case ErrorKind::Io:
            return "i/o error";
        case ErrorKind::Invalid:
            return "invalid Zip archive: " + std::string(english(fault));
        case ErrorKind::Unsupported:
            return "unsupported Zip archive: " + std::string(english(fault));
        case ErrorKind::FileNotFound:
            return "specified file not found in archive";
        case ErrorKind::InvalidPassword:
            return "provided password is incorrect";
    }
    return "i/o error";
}

// Invalid and Unsupported share one wording here, since the fault alone picks the text; text() is
// the one that tells the two kinds apart by prefix.
std::string Error::message() const {
    switch (kind) {
        case ErrorKind::Io:
            // 0 means no system call failed, so there is no system text to show and the general
            // read failure is used.
            return error_number != 0 ? text::os_error(error_number)
                                     : std::string(words::kArchiveReadFailed);
        case ErrorKind::Invalid:
        case ErrorKind::Unsupported:
            return std::string(words::archive_fault_text(fault));
        case ErrorKind::FileNotFound:
            return std::string(words::kArchiveEntryMissing);
        case ErrorKind::InvalidPassword:
            return std::string(words::kArchiveWrongPassword);
    }
    return std::string(words::kArchiveReadFailed);
}

// The fault is only a filler: neither text() nor message() looks at it for Io, and code that tests
// an error's fault must check its kind first.
Error io_error(int error_number) {
    return Error{ErrorKind::Io, Fault::not_zip, error_number};
}
Error invalid(Fault fault) {
    return Error{ErrorKind::Invalid, fault, 0};
}
Error unsupported(Fault fault) {
    return Error{ErrorKind::Unsupported, fault, 0};
}

}  // namespace zip_reader
