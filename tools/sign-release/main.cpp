// korva-sign-release: the Korva-Signature header value of a release document.
//
//   korva-sign-release KEY.pem < document.json
//
// KEY.pem is the publisher's PKCS#8 PEM Ed25519 private key (openssl genpkey -algorithm ed25519).
// The document is read from standard input as it will be sent, byte for byte; the header value
// "keyid=<16 hex digits>, sig=<base64>" is printed on one line.
#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <string>

#include "release_signing.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: korva-sign-release KEY.pem < document.json\n", stderr);
        return 2;
    }
    try {
        const auto key = release_signing::SigningKey::from_file(argv[1]);
        const std::string body{std::istreambuf_iterator<char>(std::cin),
                               std::istreambuf_iterator<char>()};
        if (std::cin.bad()) {
            std::fputs("korva-sign-release: cannot read standard input\n", stderr);
            return 1;
        }
        const std::string header = key.header_value(body) + "\n";
        if (std::fputs(header.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
            std::fputs("korva-sign-release: cannot write standard output\n", stderr);
            return 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "korva-sign-release: %s\n", error.what());
        return 1;
    }
    return 0;
}
