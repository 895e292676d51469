// The release document as fetch_release reads it: the body (and status) of the service's answer,
// served by the local release service over HTTPS on loopback. The parsing sits inside
// fetch_release, so this is the way in. First input byte: the status code, from a short list.
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "api.hpp"
#include "release_service.hpp"

#ifndef KORVA_DEV_CA_DIR
#error "KORVA_DEV_CA_DIR must name the development CA folder"
#endif

namespace {

struct Service {
    std::filesystem::path ca = KORVA_DEV_CA_DIR;
    release_service::Server server{ca / "server.pem", ca / "server.key"};
    api::Endpoint endpoint = [this] {
        api::Endpoint e;
        e.base_url = server.base_url();
        std::ifstream in(ca / "ca.pem");
        e.trusted_roots.assign(std::istreambuf_iterator<char>(in), {});
        return e;
    }();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Service service;
    if (size == 0) {
        return 0;
    }
    static constexpr int statuses[] = {200, 200, 200, 200, 429, 500, 404, 204};
    release_service::Fault fault;
    fault.status = statuses[data[0] % std::size(statuses)];
    fault.body = std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
    fault.content_type = "application/json";
    service.server.set_fault(release_service::Route::query, fault);
    const auto release = api::fetch_release("ins-0123456789abcdef", service.endpoint);
    if (release) {
        if (release->download_url.empty() || release->sha256.size() != 64 || release->size == 0) {
            std::abort();  // a release that the checks should have refused
        }
    } else if (release.error().empty()) {
        std::abort();
    }
    return 0;
}
