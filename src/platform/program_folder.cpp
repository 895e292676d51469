// The running program's own folder, where the programs and modules it starts sit beside it.
#include <array>
#include <filesystem>
#include <optional>
#include <string>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#include <stdlib.h>

#include <cstdint>
#include <memory>
#else
#include <unistd.h>
#endif

#include "platform/platform.hpp"

namespace platform {

std::optional<std::filesystem::path> program_folder() {
#ifdef __APPLE__
    // The path the program was started by, with its links resolved: inside a bundle,
    // Contents/MacOS.
    std::uint32_t size = 0;
    (void)::_NSGetExecutablePath(nullptr, &size);
    std::string started(size, '\0');
    if (size == 0 || ::_NSGetExecutablePath(started.data(), &size) != 0) {
        return std::nullopt;
    }
    const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(started.c_str(), nullptr),
                                                            &::free);
    if (!resolved) {
        return std::nullopt;
    }
    std::filesystem::path program(resolved.get());
#else
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return std::nullopt;
    }
    std::filesystem::path program(std::string(buffer.data(), static_cast<std::size_t>(length)));
#endif
    if (!program.is_absolute()) {
        return std::nullopt;
    }
    return program.parent_path();
}

}  // namespace platform
