/*
 * Lays out a throwaway home, temporary folder and fake pgrep under one directory, so that the
 * engine or a whole program can run without touching the user's own files.
 */
#include "support/sandbox.hpp"

#include <chrono>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace testing_support {

engine::Environment sandbox_environment(const fs::path& dir, bool sketchup_runs) {
    engine::Environment env;
    // A loopback address, so a test that sets no endpoint of its own contacts no outside host.
    env.endpoint.base_url = "https://127.0.0.1:1";
    env.endpoint.connect_timeout = std::chrono::seconds(2);
    env.endpoint.overall_timeout = std::chrono::seconds(5);
    env.roots.home = dir / "home";
    env.roots.applications = dir / "Applications";
    env.pgrep = dir / "pgrep";
    env.temp_root = dir / "tmp";
    set_sketchup_running(dir, sketchup_runs);
    return env;
}

void set_sketchup_running(const fs::path& dir, bool running) {
    const fs::path script = dir / "pgrep";
    // Imitates pgrep: a process number and status 0 for a match, status 1 for none.
    write_file(script, running ? "#!/bin/sh\necho 4242\n" : "#!/bin/sh\nexit 1\n");
    fs::permissions(script, fs::perms::owner_all);
}

std::map<std::string, std::optional<std::string>> sandbox_variables(const fs::path& dir) {
    fs::create_directories(dir / "tmp");
    return {
        {"HOME", (dir / "home").string()},
        {"TMPDIR", (dir / "tmp").string()},
        {"XDG_STATE_HOME", std::nullopt},
    };
}

void install_old_version(const fs::path& plugins) {
    write_file(plugins / "Korva.rb", "old entry");
    write_file(plugins / "Korva/old.rb", "old code");
    write_file(plugins / "Korva/sub/deep.rb", "old deep code");
    write_file(plugins / "Other.rb", "another plug-in");
    // Distinct modes, so that a lost or altered permission can be noticed.
    fs::permissions(plugins / "Korva/old.rb", fs::perms(0750));
    fs::permissions(plugins / "Korva/sub", fs::perms(0700));
}

}  // namespace testing_support
