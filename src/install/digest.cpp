// SHA-256 of a package file through OpenSSL's SHA-256 routines.
//
// The plain SHA256_* calls run the same code as the EVP interface's default provider (with the
// CPU's SHA extensions where there are any) but need no library context: EVP's first use sets up
// providers and reads the configuration, which cost a plug-in-sized installation more than the
// digest itself, and undoing it at exit cost again. The build links them from OpenSSL's static
// library where it has one, so that checking a package never loads libcrypto.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <fcntl.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "base/files.hpp"
#include "base/text.hpp"
#include "install/install.hpp"
#include "words/words.hpp"

namespace install {
namespace {

// Small enough to stay in the cache and to be the same few pages for every read of a large
// package, large enough that the calls cost nothing beside the digest.
constexpr std::size_t read_buffer_size = 64 * 1024;

}  // namespace

std::expected<std::string, std::string> sha256_file(const std::filesystem::path& file) {
    const files::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        const int error = errno;
        return std::unexpected(
            words::package_unreadable(text::shown_path(file), text::os_error(error)));
    }
    return sha256_open_file(fd.get());
}

std::expected<std::string, std::string> sha256_open_file(int fd) {
    SHA256_CTX context;
    if (SHA256_Init(&context) != 1) {
        return std::unexpected(words::package_read_failed("SHA-256 unavailable"));
    }
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(read_buffer_size);
    // From the start whatever the descriptor's position, which stays as it was.
    off_t at = 0;
    while (true) {
        // One attempt per read: an interrupted read ends the digest like any other failure.
        const ssize_t n = ::pread(fd, buffer.get(), read_buffer_size, at);
        if (n < 0) {
            return std::unexpected(words::package_read_failed(text::os_error(errno)));
        }
        if (n == 0) {
            break;
        }
        at += n;
        SHA256_Update(&context, buffer.get(), static_cast<std::size_t>(n));
    }
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256_Final(digest.data(), &context);
    return text::hex_lower({digest.data(), digest.size()});
}

}  // namespace install
