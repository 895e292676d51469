/*
 * Pairs a local release service with a client endpoint that can reach it, both drawing on the
 * files in one development CA folder.
 */
#include "support/local_service.hpp"

#include "support/temp_dir.hpp"

namespace testing_support {

std::filesystem::path dev_ca_dir() {
    return KORVA_DEV_CA_DIR;
}

release_signing::SigningKey dev_signing_key() {
    return release_signing::SigningKey::from_file(dev_ca_dir() / "release-signing.pem");
}

std::unique_ptr<release_service::Server> start_local_service() {
    auto server = std::make_unique<release_service::Server>(dev_ca_dir() / "server.pem",
                                                            dev_ca_dir() / "server.key");
    server->set_signing_key(dev_signing_key());
    return server;
}

net::Endpoint local_endpoint(const release_service::Server& server) {
    net::Endpoint endpoint;
    endpoint.base_url = server.base_url();
    // Holds the certificate text itself, not its path. The server's certificate has to chain to it
    // for the connection to succeed.
    endpoint.trusted_roots = read_file(dev_ca_dir() / "ca.pem");
    return endpoint;
}

}  // namespace testing_support
