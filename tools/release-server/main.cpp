// korva-release-server: the local release service as a program, for development and demos.
//
//   korva-release-server --package korva.rbz [--port 8443] [--version 1.2.3] [--notes "…"]
//                        [--file-name korva.rbz] [--cert server.pem --key server.key]
//                        [--throttle BYTES_PER_SECOND] [--drop-after N | --stall-after N]
//                        [--signing-key KEY.pem] [--unsigned | --expired | --older |
//                         --product NAME]
//
// The certificate and key default to the development ones made in the build folder, and so does
// the key that signs every release answer. Port 0 picks a free port. Prints its base URL on one
// line once it listens, and serves until SIGTERM or SIGINT. The package is served at the throttled
// rate when asked; --drop-after and --stall-after break the first download after N bytes (dropping
// the connection, or going silent), so that the installer's resume can be watched. Range requests
// are answered. The release document carries serial 2; the last four switches make it one the
// installer refuses: without its signature, past its expiry, for another product, or (--older) the
// publication before, serial 1, as a replay would bring it back to an installer that saw serial 2.
#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "release_service.hpp"

namespace {

int usage() {
    std::fputs(
        "usage: korva-release-server --package FILE [--port N] [--version TEXT] [--notes TEXT]\n"
        "                            [--file-name NAME] [--cert FILE --key FILE]\n"
        "                            [--throttle BYTES_PER_SECOND] [--drop-after N | --stall-after "
        "N]\n"
        "                            [--signing-key KEY.pem] [--unsigned | --expired | --older |\n"
        "                             --product NAME]\n",
        stderr);
    return 2;
}

// A whole decimal number; nothing when the text is not one.
std::optional<std::uint64_t> number(const char* text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || *text == '-') {
        return std::nullopt;
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cert = KORVA_DEV_CA_DIR "/server.pem";
    std::string key = KORVA_DEV_CA_DIR "/server.key";
    int port = 8443;
    release_service::Package package;
    package.file_name.clear();
    std::optional<std::uint64_t> throttle;
    std::optional<release_service::Delivery> first_break;
    std::string signing_key = KORVA_DEV_CA_DIR "/release-signing.pem";
    std::string_view refusal;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--unsigned" || option == "--expired" || option == "--older") {
            if (!refusal.empty()) {
                return usage();
            }
            refusal = option;
            continue;
        }
        if (i + 1 >= argc) {
            return usage();
        }
        const char* value = argv[++i];
        if (option == "--cert") {
            cert = value;
        } else if (option == "--key") {
            key = value;
        } else if (option == "--port") {
            char* end = nullptr;
            const long number = std::strtol(value, &end, 10);
            if (end == value || *end != '\0' || number < 0 || number > 65535) {
                return usage();
            }
            port = static_cast<int>(number);
        } else if (option == "--package") {
            package.file = value;
        } else if (option == "--signing-key") {
            signing_key = value;
        } else if (option == "--product") {
            if (!refusal.empty()) {
                return usage();
            }
            refusal = option;
            package.product = value;
        } else if (option == "--version") {
            package.version = value;
        } else if (option == "--notes") {
            package.notes = value;
        } else if (option == "--file-name") {
            package.file_name = value;
        } else if (option == "--throttle") {
            throttle = number(value);
            if (!throttle || *throttle == 0) {
                return usage();
            }
        } else if (option == "--drop-after" || option == "--stall-after") {
            const auto after = number(value);
            if (!after || first_break) {
                return usage();
            }
            const auto bytes = static_cast<std::size_t>(*after);
            first_break = option == "--drop-after"
                              ? release_service::Delivery(release_service::CutOff{.after = bytes})
                              : release_service::Delivery(release_service::Stall{.after = bytes});
        } else {
            return usage();
        }
    }
    if (cert.empty() || key.empty() || package.file.empty() || signing_key.empty()) {
        return usage();
    }
    if (package.file_name.empty()) {
        package.file_name = package.file.filename().string();
    }

    // Block the stop signals before the server's threads start, so that they inherit the mask and
    // only sigwait below sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        release_service::Server server(cert, key, port);
        server.set_signing_key(release_signing::SigningKey::from_file(signing_key));
        if (refusal == "--expired") {
            package.expires = "2020-01-01T00:00:00Z";
        }
        // The publication before this one, as a replay would bring it back.
        package.serial = refusal == "--older" ? 1 : 2;
        if (refusal == "--unsigned") {
            server.set_fault(release_service::Route::query,
                             {.signature_headers = std::vector<std::string>()});
        }
        server.set_package(package);
        release_service::Fault steady;
        if (throttle) {
            steady.delivery =
                release_service::Throttle{.bytes_per_second = static_cast<std::size_t>(*throttle)};
        }
        std::vector<release_service::Fault> faults;
        if (first_break) {
            faults.push_back(release_service::Fault{.delivery = *first_break});
        }
        faults.push_back(steady);
        server.set_faults(release_service::Route::package, std::move(faults));
        std::printf("%s\n", server.base_url().c_str());
        std::fflush(stdout);
        int received = 0;
        sigwait(&stop_signals, &received);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "korva-release-server: %s\n", error.what());
        return 1;
    }
    return 0;
}
