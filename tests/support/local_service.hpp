#pragma once

#include <filesystem>
#include <memory>

#include "net/api.hpp"
#include "release-server/release_service.hpp"

namespace testing_support {

// The throwaway development CA made at configure time: ca.pem, server.pem, server.key.
std::filesystem::path dev_ca_dir();

// The development release-signing key made beside it, which the development programs pin.
release_signing::SigningKey dev_signing_key();

// A local release service on an ephemeral loopback port, serving with the development server
// certificate and signing its release answers with the development key. It stops when the
// pointer goes away.
std::unique_ptr<release_service::Server> start_local_service();

// An endpoint for that service that trusts the development CA and nothing else, with the
// program's usual time limits and no pinned release key.
net::Endpoint local_endpoint(const release_service::Server& server);

}  // namespace testing_support
