// SHA-256 of a package file, read in large blocks through OpenSSL.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/files.hpp"
#include "base/text.hpp"
#include "install/install.hpp"
#include "words/words.hpp"

namespace install {
namespace {

constexpr std::size_t read_buffer_size = 1024 * 1024;

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string openssl_failure() {
    char text[256] = "SHA-256 unavailable";
    if (const unsigned long code = ERR_get_error(); code != 0) {
        ERR_error_string_n(code, text, sizeof text);
    }
    ERR_clear_error();
    return words::package_read_failed(text);
}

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
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::unexpected(openssl_failure());
    }
    // No larger than the file, and not filled in first: a plug-in-sized package would otherwise
    // spend more on a megabyte of fresh pages than on its digest.
    struct stat st;
    const std::size_t size = ::fstat(fd, &st) == 0 && st.st_size >= 0 &&
                                     static_cast<std::uint64_t>(st.st_size) < read_buffer_size
                                 ? static_cast<std::size_t>(st.st_size) + 1
                                 : read_buffer_size;
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(size);
    // From the start whatever the descriptor's position, which stays as it was.
    off_t at = 0;
    while (true) {
        // One attempt per read: an interrupted read ends the digest like any other failure.
        const ssize_t n = ::pread(fd, buffer.get(), size, at);
        if (n < 0) {
            return std::unexpected(words::package_read_failed(text::os_error(errno)));
        }
        if (n == 0) {
            break;
        }
        at += n;
        if (EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(n)) != 1) {
            return std::unexpected(openssl_failure());
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return std::unexpected(openssl_failure());
    }
    return text::hex_lower({digest, length});
}

}  // namespace install
