// File-system faults met while installing over a previous installation, on real files: each gives
// its own message and leaves the previous installation exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "install/install.hpp"
#include "support/file_tree.hpp"
#include "support/mounts.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_maker.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// A previous installation, with modes of its own, beside another plug-in's file.
void install_old_version(const fs::path& plugins) {
    write_file(plugins / "Korva.rb", "old entry");
    write_file(plugins / "Korva/old.rb", "old code");
    write_file(plugins / "Korva/sub/deep.rb", "old deep code");
    write_file(plugins / "Other.rb", "another plug-in");
    fs::permissions(plugins / "Korva/old.rb", fs::perms(0750));
    fs::permissions(plugins / "Korva/sub", fs::perms(0700));
}

RawEntry damaged(const std::string& name, const std::string& data) {
    RawEntry entry = stored_entry(name, data);
    entry.crc32 ^= 1;
    return entry;
}

// Entries of a plausible package: the entry file and many small files under Korva.
std::vector<RawEntry> many_good_entries(int count) {
    std::vector<RawEntry> entries = {stored_entry("Korva.rb", "new entry"),
                                     stored_entry("Korva/", "")};
    for (int i = 0; i < count; ++i) {
        entries.push_back(stored_entry("Korva/lib/part" + std::to_string(i) + ".rb",
                                       compressible_text(2'000, static_cast<unsigned>(i))));
    }
    return entries;
}

struct Fault {
    std::string label;
    // Makes the world of the fault under the scratch folder: the package and what stands in the
    // Plugins folder. Returns false when the system refused to set it up.
    std::function<bool(const TempDir& t, const fs::path& plugins, const fs::path& package)> make;
    std::string plugins_name;  // relative to the scratch folder
    std::string message;       // {P} stands for the Plugins folder
};

std::string with_plugins(std::string message, const fs::path& plugins) {
    for (std::size_t at; (at = message.find("{P}")) != std::string::npos;) {
        message.replace(at, 3, plugins.string());
    }
    return message;
}

// Runs each fault: its exact message, and afterwards the whole scratch folder, hidden names
// included, is what it was, so nothing of ours is left.
void expect_each_keeps_the_previous_installation(const std::vector<Fault>& faults,
                                                 std::function<void()> after_each) {
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.label);
        TempDir t;
        const TempDir elsewhere;  // the package stays out of the folder compared
        const fs::path plugins = t / fault.plugins_name;
        const fs::path package = elsewhere / "korva.rbz";
        ASSERT_TRUE(fault.make(t, plugins, package)) << "the system refused to set this up";
        const FileTree before = snapshot(t.path());

        const auto outcome = install::install_rbz(package, plugins, "1.0.0");
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), with_plugins(fault.message, plugins));
        EXPECT_EQ(snapshot(t.path()), before);
        after_each();
    }
}

const std::string small_package =
    raw_zip({stored_entry("Korva.rb", "new entry"), stored_entry("Korva/main.rb", "main")});

}  // namespace

TEST(InstallFaults, FaultsOfTheFileSystemKeepThePreviousInstallation) {
    if (const auto reason = private_mounts_unavailable()) {
        GTEST_SKIP() << "needs small file systems mounted by the test: " << *reason;
    }
    // Mounts live as long as their case; the scratch folder outlives them.
    std::vector<std::unique_ptr<TmpfsMount>> mounts;
    auto mount = [&mounts](const fs::path& where, const std::string& options) -> TmpfsMount* {
        mounts.push_back(std::make_unique<TmpfsMount>(where, options));
        return mounts.back()->mounted() ? mounts.back().get() : nullptr;
    };
    const std::vector<Fault> faults = {
        {"a full disk during extraction",
         [&](const TempDir& t, const fs::path& p, const fs::path& pkg) {
             if (mount(t / "disk", "size=1m") == nullptr) {
                 return false;
             }
             install_old_version(p);
             write_file(pkg, raw_zip({stored_entry("Korva.rb", "new entry"),
                                      stored_entry("Korva/big.bin", random_bytes(3'000'000, 7)),
                                      stored_entry("Korva/after.rb", "after")}));
             return true;
         },
         "disk/Plugins", "写入 {P}/Korva/big.bin 失败：No space left on device (os error 28)"},
        {"a file of the package in a read-only folder",
         [&](const TempDir&, const fs::path& p, const fs::path& pkg) {
             install_old_version(p);
             TmpfsMount* docs = mount(p / "docs", "size=64k");
             if (docs == nullptr || !docs->make_read_only()) {
                 return false;
             }
             write_file(pkg, raw_zip({stored_entry("Korva.rb", "new entry"),
                                      stored_entry("Korva/main.rb", "main"),
                                      stored_entry("docs/guide.txt", "guide")}));
             return true;
         },
         "Plugins", "无法写入 {P}/docs/guide.txt：Read-only file system (os error 30)"},
        {"the Plugins folder on a read-only file system",
         [&](const TempDir& t, const fs::path& p, const fs::path& pkg) {
             TmpfsMount* disk = mount(t / "disk", "size=1m");
             if (disk == nullptr) {
                 return false;
             }
             install_old_version(p);
             write_file(pkg, small_package);
             return disk->make_read_only();
         },
         "disk/Plugins",
         "无法删除旧版本目录 {P}/Korva：Read-only file system (os error 30)\n"
         "请确认 SketchUp 已完全退出。"},
        {"a Plugins folder to be made on a read-only file system",
         [&](const TempDir& t, const fs::path&, const fs::path& pkg) {
             write_file(pkg, small_package);
             TmpfsMount* disk = mount(t / "disk", "size=64k");
             return disk != nullptr && disk->make_read_only();
         },
         "disk/Plugins", "无法创建插件目录 {P}：Read-only file system (os error 30)"},
    };
    expect_each_keeps_the_previous_installation(faults, [&mounts] { mounts.clear(); });
}

TEST(InstallFaults, FaultsOfThePluginsFolderKeepThePreviousInstallation) {
    const std::vector<Fault> faults = {
        {"a file of the package where a folder is",
         [&](const TempDir&, const fs::path& p, const fs::path& pkg) {
             install_old_version(p);
             fs::create_directories(p / "README");
             write_file(pkg, raw_zip({stored_entry("Korva.rb", "new entry"),
                                      stored_entry("Korva/main.rb", "main"),
                                      stored_entry("README", "read me")}));
             return true;
         },
         "Plugins", "无法写入 {P}/README：Is a directory (os error 21)"},
        {"a folder of the package under a file",
         [&](const TempDir&, const fs::path& p, const fs::path& pkg) {
             install_old_version(p);
             write_file(pkg, raw_zip({stored_entry("Korva.rb", "new entry"),
                                      stored_entry("Korva/main.rb", "main"),
                                      stored_entry("Other.rb/inside.txt", "x")}));
             return true;
         },
         "Plugins", "无法创建目录 {P}/Other.rb：File exists (os error 17)"},
        {"a file named Korva",
         [&](const TempDir&, const fs::path& p, const fs::path& pkg) {
             write_file(p / "Korva", "a file");
             write_file(p / "Korva.rb", "old entry");
             write_file(pkg, small_package);
             return true;
         },
         "Plugins",
         "无法删除旧版本目录 {P}/Korva：Not a directory (os error 20)\n请确认 SketchUp "
         "已完全退出。"},
        {"a folder named Korva.rb",
         [&](const TempDir&, const fs::path& p, const fs::path& pkg) {
             install_old_version(p);
             fs::remove(p / "Korva.rb");
             write_file(p / "Korva.rb/inside.rb", "x");
             write_file(pkg, small_package);
             return true;
         },
         "Plugins", "无法删除旧入口文件 {P}/Korva.rb：Is a directory (os error 21)"},
        {"a destination whose parent is a file",
         [&](const TempDir&, const fs::path& p, const fs::path& pkg) {
             write_file(p.parent_path(), "a file");
             write_file(pkg, small_package);
             return true;
         },
         "file/Plugins", "无法创建插件目录 {P}：Not a directory (os error 20)"},
        {"a package that is gone when the extraction opens it",
         [&](const TempDir&, const fs::path& p, const fs::path&) {
             install_old_version(p);
             return true;
         },
         "Plugins", "无法打开安装包：No such file or directory (os error 2)"},
        {"a damaged entry after many good ones",
         [&](const TempDir&, const fs::path& p, const fs::path& pkg) {
             install_old_version(p);
             std::vector<RawEntry> entries = many_good_entries(300);
             entries.push_back(stored_entry("NOTES.txt", "notes"));
             entries.push_back(damaged("Korva/lib/last.rb", compressible_text(50'000, 9)));
             write_file(pkg, raw_zip(entries));
             return true;
         },
         "Plugins", "写入 {P}/Korva/lib/last.rb 失败：invalid Zip archive: CRC-32 mismatch"},
    };
    expect_each_keeps_the_previous_installation(faults, [] {});
}
