/*
 * Runs whole installations and checks what they leave on disk. The usual path is to build a
 * package entry by entry, often with deliberate damage, prepare a Plugins folder in a scratch
 * folder, call install_rbz, then compare the returned outcome or error text and the complete
 * folder tree with what is expected. Failing packages are held to the strictest rule: the tree
 * after the call must equal the one recorded before it. The file-creation mask, the descriptor
 * count and the phase hook belong to the whole process, so tests that change them put them back,
 * and limits or memory peaks are measured in forked children.
 */
#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zip.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "base/text.hpp"
#include "install/install.hpp"
#include "install/internal/extract.hpp"
#include "support/file_tree.hpp"
#include "support/sandbox.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_maker.hpp"
#include "zip/archive.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, std::string>;

// Everything under root, links shown as links and never followed.
Tree tree(const fs::path& root) {
    Tree out;
    // A missing root gives the same empty map as an empty folder, so a test that needs to know the
    // difference has to ask for existence itself.
    if (!fs::exists(fs::symlink_status(root))) {
        return out;
    }
    // The recursive iterator does not descend into linked folders unless told to, so a link to a
    // folder is one entry and nothing behind it is listed.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = it->path().lexically_relative(root).string();
        const fs::file_status st = it->symlink_status();
        if (fs::is_symlink(st)) {
            out[name] = "link:" + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(st)) {
            out[name] = "folder";
        } else {
            // Whatever is neither a link nor a folder is read as a file. The test that puts a pipe
            // in place therefore lists the Plugins folder only after the installation has replaced
            // the pipe.
            out[name] = "file:" + read_file(it->path());
        }
    }
    return out;
}

mode_t permissions_of(const fs::path& path) {
    struct stat st {};
    // lstat describes a link itself instead of its target, so a link left where a file belongs
    // cannot pass with the target's mode.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // The mask keeps the set-user-id, set-group-id and sticky bits beside the nine permission
    // bits: a mode of 0104755 gives 04755, not 0755, so a special bit that slipped through is
    // noticed.
    return st.st_mode & 07777;
}

// How many files this process has open: no folder the extraction opened may stay open.
std::size_t open_descriptors() {
    // Listing the folder takes a descriptor of its own, which is counted as well. The number is
    // therefore meant for comparing two calls of this function, where the extra one cancels out.
    const auto all = fs::directory_iterator("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(fs::begin(all), fs::end(all)));
}

// Sets the process's file-creation mask for one scope.
class ScopedUmask {
  public:
    // umask sets the new mask and returns the old one in a single call. The mask belongs to the
    // process, so the installer's worker threads work under it too, and the object has to live
    // until the installation has returned.
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    // Restoring in the destructor also covers a failed ASSERT, which returns from the test early;
    // otherwise later tests would run under the wrong mask.
    ~ScopedUmask() { ::umask(previous_); }

  private:
    mode_t previous_;
};

// A path below Korva of exactly `bytes` bytes, in parts of at most 255 bytes.
std::string path_of_bytes(std::size_t bytes) {
    std::string path = "Korva";
    while (path.size() < bytes) {
        // The 1 taken off is the slash put in front of the part. For 1,024 bytes the length goes
        // 5, 261, 517, 773, and the last part is 1024 - 773 - 1 = 250 letters long. For 1,025 it
        // is 251, still within the limit for one part, so only the total is too long.
        const std::size_t part = std::min<std::size_t>(255, bytes - path.size() - 1);
        path += "/" + std::string(std::max<std::size_t>(part, 1), 'n');
    }
    return path;
}

// A Deflate (method 8) entry with its true size and CRC-32.
RawEntry deflated_entry(std::string name, const std::string& data) {
    // The stored entry already carries the size and checksum of the plain data. Below, only the
    // packed bytes and the method number are replaced, because ZIP records both values for the
    // unpacked content.
    RawEntry e = stored_entry(std::move(name), data);
    z_stream z{};
    // A negative window size asks zlib for raw Deflate data without its own header and trailer,
    // which is the form a ZIP entry holds.
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the largest size the packed data can reach, so one deflate call with
    // Z_FINISH has room to end the stream. With a smaller buffer the call could return before
    // Z_STREAM_END.
    e.stored.assign(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(e.stored.data());
    z.avail_out = static_cast<uInt>(e.stored.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    e.stored.resize(z.total_out);
    deflateEnd(&z);
    e.method = 8;
    return e;
}

// A Deflate entry of `size` zero bytes, made a mebibyte at a time (a few MB once deflated).
RawEntry deflated_zeros(std::string name, std::uint64_t size) {
    const std::string chunk(1u << 20, '\0');
    // The entry starts out with empty data, so its size and checksum describe nothing yet and are
    // set by hand at the end, from what was fed to the packer.
    RawEntry e = stored_entry(std::move(name), "");
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(1u << 16, '\0');
    uLong crc = crc32(0, nullptr, 0);
    // Each round hands over at most one mebibyte of the same zero-filled chunk and then drains the
    // output, so memory grows with the packed size only. For 1 GiB that makes 1,024 rounds.
    for (std::uint64_t left = size; left > 0 || z.avail_in > 0;) {
        if (z.avail_in == 0 && left > 0) {
            const auto take = static_cast<uInt>(std::min<std::uint64_t>(left, chunk.size()));
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
            z.avail_in = take;
            crc = crc32(crc, z.next_in, take);
            left -= take;
        }
        // A completely filled output buffer means zlib may hold more, so the call is repeated.
        // Room left over means that this input is used up or, with Z_FINISH, that the stream has
        // ended.
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            // The count of bytes left is lowered before this call, so it is already 0 while the
            // last chunk is being packed, and that same chunk is the one that finishes the stream.
            deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            e.stored.append(out.data(), out.size() - z.avail_out);
        } while (z.avail_out == 0);
        if (left == 0 && z.avail_in == 0) {
            break;
        }
    }
    deflateEnd(&z);
    e.method = 8;
    e.crc32 = static_cast<std::uint32_t>(crc);
    e.size = size;
    return e;
}

// Each test gets its own scratch folder with a package path and a Plugins path in it. Neither
// exists at the start: a test that wants an old installation makes one, and the others also check
// that the folder is created. Tests that loop over cases use a fresh TempDir for each round, so
// that no case sees what another left.
class InstallRbz : public ::testing::Test {
  protected:
    // This has to stay the first member: members are initialised in the order of their
    // declaration, and both paths below are built from it.
    TempDir tmp;
    const fs::path package = tmp / "korva.rbz";
    const fs::path plugins = tmp / "Plugins";
};

}  // namespace

// Each package is tried twice, over an old installation and where no Plugins folder exists, and
// must give the same message both times. Several of them have a sound Korva.rb ahead of the bad
// entry, so a refusal that came only after the first files were put in place would show up as a
// changed tree.
TEST_F(InstallRbz, RefusalsLeaveThePluginsFolderUntouched) {
    struct Case {
        std::string label;
        std::function<void(const TempDir&, const fs::path&)> make;
        std::string message;
    };
    // Expected when no entry counts as Korva content. The name as spelt in the package matters
    // here: ./Korva.rb is not enough, while Korva/../Korva.rb is accepted in a later test.
    // Korva.rb as a folder is refused with the same words, even beside a proper Korva folder.
    const std::string no_korva = "安装包内容不是 Korva 插件（缺少 Korva.rb / Korva 目录）";
    // The inner function keeps its own copy of the entries, because it runs in the loop below,
    // long after this call's argument is gone.
    auto raw = [](std::vector<RawEntry> entries) {
        return [entries](const TempDir&, const fs::path& p) { write_file(p, raw_zip(entries)); };
    };
    // The hidden names must be refused in each spelling that could meet them on a file system that
    // folds names: the Kelvin sign folds to k, the long s to s, full-width letters have plain
    // counterparts, and a soft hyphen may be ignored. Names are also settled first, so
    // ./x/../.Korva-upgrading/j counts as the hidden folder. The messages quote the entry's name
    // as it was given, with control characters written as \x1b and the like. The explicit length
    // 12 keeps the bytes behind the NUL in the name.
    const std::vector<Case> cases = {
        {"a climbing name after valid entries",
         raw({stored_entry("Korva.rb", "new"), stored_entry("Korva/a.rb", "a"),
              stored_entry("../evil.rb", "evil")}),
         "安装包内含非法路径：../evil.rb"},
        {"an absolute name", raw({stored_entry("Korva.rb", "new"), stored_entry("/tmp/x", "x")}),
         "安装包内含非法路径：/tmp/x"},
        {"a name holding NUL",
         raw({stored_entry("Korva.rb", "new"), stored_entry(std::string("Korva/a\0b.rb", 12), "")}),
         "安装包内含非法路径：Korva/a\\x00b.rb"},
        {"a name holding control characters",
         raw({stored_entry("Korva.rb", "new"), stored_entry("Korva/\x1b[2J\r\n/../../../x", "")}),
         "安装包内含非法路径：Korva/\\x1b[2J\\x0d\\x0a/../../../x"},
        {"another top folder only",
         raw({stored_entry("Other/", ""), stored_entry("Other/main.rb", "x")}), no_korva},
        {"./Korva.rb only", raw({stored_entry("./Korva.rb", "x")}), no_korva},
        {"sub/Korva.rb only", raw({stored_entry("sub/Korva.rb", "x")}), no_korva},
        {"an empty archive", raw({}), no_korva},
        {"an encrypted entry",
         [](const TempDir&, const fs::path& p) {
             // Only the second entry is encrypted. The first could be unpacked without a password,
             // yet the package has to be refused as a whole.
             make_zip(p,
                      {{"Korva.rb", "new", ZIP_CM_DEFLATE, std::nullopt, 0},
                       {"Korva/secret.rb", "s", ZIP_CM_DEFLATE, std::nullopt, ZIP_EM_TRAD_PKWARE}});
         },
         "安装包损坏：文件已加密，需要密码"},
        {"an Implode entry",
         [](const TempDir&, const fs::path& p) {
             RawEntry e = stored_entry("Korva.rb", compressible_text(50'000, 1));
             // Only the method number changes; the bytes stay plain text. The refusal must
             // therefore come from the number and not from a decoder that stumbled over the data.
             e.method = 6;
             write_file(p, raw_zip({e}));
         },
         "安装包损坏：不支持这种压缩方式"},
        {"a damaged local header",
         [](const TempDir&, const fs::path& p) {
             std::string bytes = raw_zip({stored_entry("Korva.rb", "new")});
             // Turns the PK at the start of the first local header into PQ. The list of entries at
             // the end of the archive is intact, so the package still opens and the damage is
             // found only when the entry's own header is read.
             bytes[1] = 'Q';
             write_file(p, bytes);
         },
         "安装包损坏：文件头无效"},
        {"no ZIP at all", [](const TempDir&, const fs::path& p) { write_file(p, "<html>"); },
         "安装包不是有效的 RBZ：不是 ZIP 文件"},
        {"no package file", [](const TempDir&, const fs::path&) {},
         "无法打开安装包：文件或文件夹不存在（No such file or directory, os error 2）"},
        {"the hidden folder of an upgrade",
         raw({stored_entry("Korva.rb", "new"), stored_entry(".Korva-upgrading/Korva.rb", "x")}),
         "安装包内含非法路径：.Korva-upgrading/Korva.rb"},
        {"the hidden folder of an upgrade as a folder entry",
         raw({stored_entry("Korva.rb", "new"), stored_entry(".Korva-upgrading/", "")}),
         "安装包内含非法路径：.Korva-upgrading/"},
        {"the hidden folder of a finished upgrade",
         raw({stored_entry("Korva.rb", "new"), stored_entry(".Korva-upgraded", "x")}),
         "安装包内含非法路径：.Korva-upgraded"},
        {"the lock file", raw({stored_entry(".Korva-lock", "x"), stored_entry("Korva.rb", "new")}),
         "安装包内含非法路径：.Korva-lock"},
        {"a hidden name reached through a dot and a climb",
         raw({stored_entry("Korva.rb", "new"), stored_entry("./x/../.Korva-upgrading/j", "x")}),
         "安装包内含非法路径：./x/../.Korva-upgrading/j"},
        {"a hidden name in other letter case",
         raw({stored_entry("Korva.rb", "new"), stored_entry(".korva-UPGRADING/Korva.rb", "x")}),
         "安装包内含非法路径：.korva-UPGRADING/Korva.rb"},
        {"the lock file with a Kelvin sign for its k",
         raw({stored_entry("Korva.rb", "new"), stored_entry(".\u212Aorva-lock", "x")}),
         "安装包内含非法路径：.\u212Aorva-lock"},
        {"the work folder with a Kelvin sign in upper case",
         raw({stored_entry("Korva.rb", "new"), stored_entry(".\u212AORVA-INSTALL/new/x", "x")}),
         "安装包内含非法路径：.\u212AORVA-INSTALL/new/x"},
        {"the work folder with a long s",
         raw({stored_entry("Korva.rb", "new"), stored_entry(".Korva-in\u017Ftall/new/x", "x")}),
         "安装包内含非法路径：.Korva-in\u017Ftall/new/x"},
        {"the lock file in full-width letters",
         raw({stored_entry("Korva.rb", "new"), stored_entry(".\uFF2Borva-\uFF4Cock", "x")}),
         "安装包内含非法路径：.\uFF2Borva-\uFF4Cock"},
        {"the lock file with a soft hyphen inside",
         raw({stored_entry("Korva.rb", "new"), stored_entry(".Korva-lo\u00ADck", "x")}),
         "安装包内含非法路径：.Korva-lo\u00ADck"},
        // Long names are shortened in the middle: 79 characters, "…", the last 80.
        {"a path of 1,025 bytes",
         raw({stored_entry("Korva.rb", "new"), stored_entry(path_of_bytes(1025), "x")}),
         "安装包内含非法路径：" + path_of_bytes(1025).substr(0, 79) + "…" + std::string(80, 'n')},
        {"a folder path of 1,025 bytes",
         raw({stored_entry("Korva.rb", "new"), stored_entry(path_of_bytes(1025) + "/", "")}),
         "安装包内含非法路径：" + path_of_bytes(1025).substr(0, 79) + "…" + std::string(79, 'n') +
             "/"},
        {"a name part of 256 bytes",
         raw({stored_entry("Korva.rb", "new"),
              stored_entry("Korva/" + std::string(256, 'p') + "/a.rb", "x")}),
         "安装包内含非法路径：Korva/" + std::string(73, 'p') + "…" + std::string(75, 'p') +
             "/a.rb"},
        {"Korva.rb as a folder entry", raw({stored_entry("Korva.rb/", "")}), no_korva},
        {"Korva.rb as a folder beside Korva",
         raw({stored_entry("Korva/main.rb", "m"), stored_entry("Korva.rb/inside.rb", "x")}),
         no_korva},
        {"Korva.rb made a folder by a settled path",
         raw({stored_entry("Korva/main.rb", "m"), stored_entry("x/../Korva.rb/./a", "x")}),
         no_korva},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir t;
        const fs::path pkg = t / "korva.rbz";
        c.make(t, pkg);

        const fs::path existing = t / "Plugins";
        install_old_version(existing);
        // Taken after the old installation is in place and before the call, so the comparison
        // covers the old files as well as anything new.
        const Tree before = tree(existing);
        auto result = install::install_rbz(pkg, existing, "1.0.0");
        ASSERT_FALSE(result);
        // For the name with a part of 256 bytes the shortened text adds up like this: "Korva/" and
        // 73 letters make the 79 characters in front of the ellipsis, and 75 letters with "/a.rb"
        // make the 80 behind it.
        EXPECT_EQ(result.error(), c.message);
        EXPECT_EQ(tree(existing), before);

        const fs::path absent = t / "Library/SketchUp 2024/Plugins";
        result = install::install_rbz(pkg, absent, std::nullopt);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.message);
        // Asks for the topmost missing folder rather than for Plugins, so that an empty parent
        // left behind also counts as a failure.
        EXPECT_FALSE(fs::exists(t / "Library"));
    }
}

// A package with so many top-level names that the commit's journal would pass the bound a
// recovery reads back is refused before the first rename: nothing visible changes.
TEST_F(InstallRbz, ACommitWhoseJournalWouldBeTooLargeForARecoveryIsNotBegun) {
    std::vector<RawEntry> entries = {stored_entry("Korva.rb", "new")};
    // Each name is 203 bytes plus its number, so the names alone come to 5,000 * 203 + 18,890 =
    // 1,033,890 bytes. All of them lie directly in the Plugins folder; in one common folder they
    // would add a single top-level name.
    for (int i = 0; i < 5'000; ++i) {
        entries.push_back(stored_entry(std::to_string(i) + std::string(200, 'n') + ".rb", ""));
    }
    TempDir t;
    write_file(t / "korva.rbz", raw_zip(entries));
    const fs::path existing = t / "Plugins";
    install_old_version(existing);
    const Tree before = tree(existing);
    const auto result = install::install_rbz(t / "korva.rbz", existing, "1.0.0");
    ASSERT_FALSE(result);
    // Only the system's text for "file too large" is looked for, so the words around it may change
    // without breaking this test.
    EXPECT_NE(result.error().find(text::os_error(EFBIG)), std::string::npos) << result.error();
    EXPECT_EQ(tree(existing), before);
}

TEST_F(InstallRbz, UnpacksEveryEntryAndCountsFiles) {
    struct Case {
        std::string label;
        std::vector<RawEntry> entries;
        Tree expected;
        std::uint64_t files_written;
    };
    // files_written counts file entries, not files on disk: with two spellings of Korva.rb and one
    // Korva/a.rb the count is 3 although two files remain. Folder entries add nothing. A name that
    // ends in a backslash is a folder entry too, and the backslash stays part of the folder's
    // name.
    const std::vector<Case> cases = {
        {"the entry file alone",
         {stored_entry("Korva.rb", "entry")},
         {{"Korva.rb", "file:entry"}},
         1},
        {"a file under Korva without a folder entry",
         {stored_entry("Korva/main.rb", "main")},
         {{"Korva", "folder"}, {"Korva/main.rb", "file:main"}},
         1},
        {"folder entries are not counted",
         {stored_entry("Korva/", ""), stored_entry("Korva/a.rb", "a"),
          stored_entry("Korva.rb", "entry")},
         {{"Korva", "folder"}, {"Korva/a.rb", "file:a"}, {"Korva.rb", "file:entry"}},
         2},
        {"a climb back inside lands where it points, without the folder it left",
         {stored_entry("Korva/../Korva.rb", "entry")},
         {{"Korva.rb", "file:entry"}},
         1},
        {"dots and doubled slashes are settled before writing",
         {stored_entry("Korva/./a//b/../c.rb", "c"), stored_entry("./docs/", "")},
         {{"Korva", "folder"},
          {"Korva/a", "folder"},
          {"Korva/a/c.rb", "file:c"},
          {"docs", "folder"}},
         1},
        {"two spellings of one file: the later wins",
         {stored_entry("Korva.rb", "first"), stored_entry("Korva/../Korva.rb", "second"),
          stored_entry("x/./../Korva/a.rb", "a")},
         {{"Korva", "folder"}, {"Korva/a.rb", "file:a"}, {"Korva.rb", "file:second"}},
         3},
        {"other top-level entries land beside it",
         {stored_entry("Korva.rb", "entry"), stored_entry("README.txt", "read me"),
          stored_entry("docs/", ""), stored_entry("docs/guide.txt", "guide")},
         {{"Korva.rb", "file:entry"},
          {"README.txt", "file:read me"},
          {"docs", "folder"},
          {"docs/guide.txt", "file:guide"}},
         3},
        {"a later entry of the same name wins; both count",
         {stored_entry("Korva.rb", "first"), stored_entry("Korva.rb", "second")},
         {{"Korva.rb", "file:second"}},
         2},
        {"Korva.rbx counts as Korva content",
         {stored_entry("Korva.rbx", "x")},
         {{"Korva.rbx", "file:x"}},
         1},
        {"a backslash is part of the name",
         {stored_entry("Korva\\main.rb", "main"), stored_entry("Korva\\", "")},
         {{"Korva\\main.rb", "file:main"}, {"Korva\\", "folder"}},
         1},
        {"an empty file", {stored_entry("Korva.rb", "")}, {{"Korva.rb", "file:"}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir t;
        write_file(t / "korva.rbz", raw_zip(c.entries));
        const fs::path target = t / "Library/SketchUp 2024/Plugins";  // created with its parents
        const auto outcome = install::install_rbz(t / "korva.rbz", target, std::nullopt);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->plugins_dir, target);
        // The installer is given no previous version here and must report none, rather than an
        // empty string.
        EXPECT_EQ(outcome->previous_version, std::nullopt);
        EXPECT_EQ(outcome->files_written, c.files_written);
        EXPECT_EQ(tree(target), c.expected);
    }
}

TEST_F(InstallRbz, AnUpgradeReplacesTheWholeOldInstallation) {
    install_old_version(plugins);
    const std::string big = compressible_text(2'000'000, 3);
    make_zip(package, {{"Korva/", "", ZIP_CM_STORE, std::nullopt, 0},
                       {"Korva/main.rb", big, ZIP_CM_DEFLATE, std::nullopt, 0},
                       {"Korva.rb", "new entry", ZIP_CM_DEFLATE, std::nullopt, 0}});
    const auto outcome = install::install_rbz(package, plugins, "1.2.0");
    ASSERT_TRUE(outcome) << outcome.error();
    // The version comes back just as the caller passed it in. The old files were made by a helper
    // and the test does not tie them to this number.
    EXPECT_EQ(outcome->previous_version, "1.2.0");
    EXPECT_EQ(outcome->files_written, 2u);
    // The old files inside Korva do not appear, because the folder is replaced as a whole and not
    // merged. Other.rb belongs to another plug-in and has to stay.
    const Tree expected = {{"Korva", "folder"},
                           {"Korva/main.rb", "file:" + big},
                           {"Korva.rb", "file:new entry"},
                           {"Other.rb", "file:another plug-in"}};
    // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both trees, each with
    // two million characters of text.
    EXPECT_TRUE(tree(plugins) == expected);
}

TEST_F(InstallRbz, RemovesLinksWithoutFollowingThem) {
    // A link standing at Korva and at Korva.rb, and a link inside an old Korva folder.
    write_file(tmp / "elsewhere/keep.rb", "keep");
    write_file(tmp / "outside.rb", "outside");
    write_file(tmp / "shared/lib.rb", "shared");
    fs::create_directories(plugins);
    // Deleting the old Korva by walking through this link would take elsewhere/keep.rb with it,
    // and writing Korva/main.rb through it would put the file outside. Only the link itself may
    // go.
    fs::create_directory_symlink(tmp / "elsewhere", plugins / "Korva");
    fs::create_symlink(tmp / "outside.rb", plugins / "Korva.rb");
    const Tree outside_before = {{"elsewhere", "folder"},
                                 {"elsewhere/keep.rb", "file:keep"},
                                 {"outside.rb", "file:outside"},
                                 {"shared", "folder"},
                                 {"shared/lib.rb", "file:shared"}};

    write_file(package,
               raw_zip({stored_entry("Korva/main.rb", "main"), stored_entry("Korva.rb", "entry")}));
    auto outcome = install::install_rbz(package, plugins, std::nullopt);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(
        tree(plugins),
        (Tree{{"Korva", "folder"}, {"Korva/main.rb", "file:main"}, {"Korva.rb", "file:entry"}}));

    // The second round has the link one level down, inside a real Korva folder. Removing that
    // folder must drop the link and leave shared/lib.rb alone.
    fs::create_directory_symlink(tmp / "shared", plugins / "Korva/lib");
    outcome = install::install_rbz(package, plugins, std::nullopt);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(
        tree(plugins),
        (Tree{{"Korva", "folder"}, {"Korva/main.rb", "file:main"}, {"Korva.rb", "file:entry"}}));

    // Links whose targets are gone are removed too, rather than written through.
    fs::remove_all(plugins);
    fs::create_directories(plugins);
    fs::create_directory_symlink(tmp / "gone", plugins / "Korva");
    fs::create_symlink(tmp / "gone.rb", plugins / "Korva.rb");
    outcome = install::install_rbz(package, plugins, std::nullopt);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(
        tree(plugins),
        (Tree{{"Korva", "folder"}, {"Korva/main.rb", "file:main"}, {"Korva.rb", "file:entry"}}));
    // Writing through a link whose target is missing would create the target. That neither name
    // has come into being shows that the links were removed first.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "gone")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "gone.rb")));

    Tree outside = tree(tmp.path());
    for (auto it = outside.begin(); it != outside.end();) {
        // The scratch folder also holds the package and the Plugins folder, which are dropped
        // here. The prefix "outside" is what keeps outside.rb, and erase returns the next
        // position, so the walk goes on safely after a removal.
        it = it->first.starts_with("elsewhere") || it->first.starts_with("outside") ||
                     it->first.starts_with("shared")
                 ? std::next(it)
                 : outside.erase(it);
    }
    EXPECT_EQ(outside, outside_before);
}

TEST_F(InstallRbz, ModesAreReducedByTheMaskAndNeverGiveOthersWriteAccess) {
    struct Case {
        std::string label;
        std::uint8_t system;
        std::uint32_t attributes;
        mode_t expected_022;  // under umask 022
        mode_t expected_077;  // under umask 077
    };
    // For Unix the mode sits in the upper 16 bits of the attributes, hence the shift. Umask 022
    // turns 0777 into 0755 and 0666 into 0644; umask 077 turns them into 0700 and 0600. Set-id and
    // sticky bits are dropped. A link's mode, missing attributes and an unknown system all fall
    // back to 0666 before the mask, and the MS-DOS read-only bit, the lowest one, gives 0444.
    const std::vector<Case> cases = {
        {"Unix 0755", 3, 0100755u << 16, 0755, 0700},
        {"Unix 0777", 3, 0100777u << 16, 0755, 0700},
        {"Unix 0666", 3, 0100666u << 16, 0644, 0600},
        {"Unix 0600", 3, 0100600u << 16, 0600, 0600},
        {"Unix 0444", 3, 0100444u << 16, 0444, 0400},
        {"Unix set-user-id, set-group-id and sticky", 3, 0107777u << 16, 0755, 0700},
        {"Unix permission bits without a type", 3, 0777u << 16, 0755, 0700},
        {"a link's mode", 3, 0120777u << 16, 0644, 0600},
        {"MS-DOS read-only", 0, 0x21, 0444, 0400},
        {"MS-DOS writable", 0, 0x20, 0644, 0600},
        {"no attributes", 3, 0, 0644, 0600},
        {"another system", 10, 0x20, 0644, 0600},
    };
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        for (const Case& c : cases) {
            // The mask is a number, so printing it directly would show 022 as 18. Choosing the
            // decimal 22 or 77 puts the familiar octal digits behind the 0.
            SCOPED_TRACE(c.label + ", umask 0" + std::to_string(mask == 022 ? 22 : 77));
            TempDir t;
            RawEntry file = stored_entry("Korva.rb", "entry");
            file.system = c.system;
            file.external_attributes = c.attributes;
            RawEntry folder = stored_entry("Korva/", "");
            folder.system = 3;
            folder.external_attributes = 040700u << 16;  // a folder's mode is not applied
            RawEntry open_folder = stored_entry("Korva/shared/", "");
            open_folder.system = 3;
            open_folder.external_attributes = 041777u << 16;
            write_file(t / "korva.rbz", raw_zip({folder, open_folder, file}));
            // Set only after the package has been written, and alive until the end of this round,
            // so it covers the installation itself.
            const ScopedUmask scoped(mask);
            const auto outcome = install::install_rbz(t / "korva.rbz", t / "Plugins", std::nullopt);
            ASSERT_TRUE(outcome) << outcome.error();
            EXPECT_EQ(permissions_of(t / "Plugins/Korva.rb"),
                      mask == 022 ? c.expected_022 : c.expected_077);
            // Folders get the plain default, 0755 under umask 022 and 0700 under 077, whether the
            // package has an entry for them or, like Plugins, they are made along the way. The
            // 040700 and 041777 in the package must leave no trace.
            EXPECT_EQ(permissions_of(t / "Plugins/Korva"), 0777 & ~mask);
            EXPECT_EQ(permissions_of(t / "Plugins/Korva/shared"), 0777 & ~mask);
            EXPECT_EQ(permissions_of(t / "Plugins"), 0777 & ~mask);
        }
    }
}

TEST_F(InstallRbz, PathsUpToTheLimitsAreInstalled) {
    // The counterpart of the refusals at 1,025 and 256 bytes: 1,024 bytes for a path and 255 for
    // one part are still allowed. A change to either limit has to be made in both tests.
    const std::string longest = path_of_bytes(1024);
    const std::string widest = "Korva/" + std::string(255, 'w');
    write_file(package, raw_zip({stored_entry("Korva.rb", "new"), stored_entry(longest, "l"),
                                 stored_entry(widest + "/", "")}));
    const auto outcome = install::install_rbz(package, plugins, std::nullopt);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(read_file(plugins / longest), "l");
    EXPECT_TRUE(fs::is_directory(plugins / widest));
}

TEST_F(InstallRbz, AnOldFolderNamedKorvaRbGoesLikeTheOldKorvaFolder) {
    struct Case {
        std::string label;
        std::vector<RawEntry> entries;
        bool entry_file_after;
    };
    const std::vector<Case> cases = {
        {"replaced by the new entry file",
         {stored_entry("Korva.rb", "new entry"), stored_entry("Korva/main.rb", "main")},
         true},
        {"removed when the package has none", {stored_entry("Korva/main.rb", "main")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir t;
        const fs::path target = t / "Plugins";
        install_old_version(target);
        // The old entry file has to go before the next line, which needs the same name for a
        // folder.
        fs::remove(target / "Korva.rb");
        write_file(target / "Korva.rb/inside/deep.rb", "x");
        write_file(t / "korva.rbz", raw_zip(c.entries));
        const auto outcome = install::install_rbz(t / "korva.rbz", target, "1.0.0");
        ASSERT_TRUE(outcome) << outcome.error();
        // Without an entry file in the package, Korva.rb must be missing altogether. The old
        // folder of that name belongs to the old installation and may not survive because nothing
        // replaced it.
        Tree expected = {{"Korva", "folder"},
                         {"Korva/main.rb", "file:main"},
                         {"Other.rb", "file:another plug-in"}};
        if (c.entry_file_after) {
            expected["Korva.rb"] = "file:new entry";
        }
        EXPECT_EQ(tree(target), expected);
    }
}

TEST_F(InstallRbz, ABadChecksumPutsTheOldInstallationBack) {
    install_old_version(plugins);
    const FileTree before = snapshot(plugins);
    const std::string data = compressible_text(600'000, 4);
    RawEntry bad = stored_entry("Korva/bad.rb", data);
    // One flipped bit in the recorded checksum leaves the data itself sound. The entry unpacks to
    // its full length and fails only at the final comparison, which is the latest moment an entry
    // can fail.
    bad.crc32 ^= 1;
    write_file(package, raw_zip({stored_entry("Korva.rb", "new entry"), bad,
                                 stored_entry("Korva/after.rb", "after")}));
    const auto outcome = install::install_rbz(package, plugins, "1.0.0");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(),
              "写入 " + (plugins / "Korva/bad.rb").string() + " 失败：数据损坏（CRC-32 不符）");
    // The new entry file and the file written whole before the check failed are gone again.
    EXPECT_EQ(snapshot(plugins), before);
}

TEST_F(InstallRbz, ReportsEachFailingStepWithTheSystemError) {
    struct Case {
        std::string label;
        // Called with the full path of the Plugins folder before the installation, to put the
        // obstacle in place. The first case works on the parent of that path and makes it a file.
        std::function<void(const fs::path& plugins)> prepare;
        std::string plugins_name;  // relative to the scratch folder
        std::vector<RawEntry> entries;
        std::string message;  // {P} stands for the Plugins folder
    };
    // The path in a message is the one the failing step worked on. For docs/guide.txt below a file
    // named docs it is the folder docs that cannot be made, so guide.txt is not mentioned. The
    // entry docs/ keeps its slash in the message. The error numbers are those of Linux.
    const std::vector<Case> cases = {
        {"the Plugins folder sits under a file",
         [](const fs::path& p) { write_file(p.parent_path(), "a file"); },
         "file/Plugins",
         {stored_entry("Korva.rb", "x")},
         "无法创建插件目录 {P}：路径中有一项不是文件夹（Not a directory, os error 20）"},
        {"a file named Korva",
         [](const fs::path& p) { write_file(p / "Korva", "a file"); },
         "Plugins",
         {stored_entry("Korva.rb", "x")},
         "无法删除旧版本目录 {P}/Korva：路径中有一项不是文件夹（Not a directory, os error 20）"},
        {"a file entry where a folder is",
         [](const fs::path& p) { fs::create_directories(p / "README"); },
         "Plugins",
         {stored_entry("Korva.rb", "x"), stored_entry("README", "r")},
         "无法写入 {P}/README：是一个文件夹（Is a directory, os error 21）"},
        {"a file entry under a file",
         [](const fs::path& p) { write_file(p / "docs", "file"); },
         "Plugins",
         {stored_entry("Korva.rb", "x"), stored_entry("docs/guide.txt", "g")},
         "无法创建目录 {P}/docs：已存在（File exists, os error 17）"},
        {"a folder entry where a file is",
         [](const fs::path& p) { write_file(p / "docs", "file"); },
         "Plugins",
         {stored_entry("Korva.rb", "x"), stored_entry("docs/", "")},
         "无法创建目录 {P}/docs/：已存在（File exists, os error 17）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir t;
        const fs::path target = t / c.plugins_name;
        c.prepare(target);
        write_file(t / "korva.rbz", raw_zip(c.entries));
        const auto outcome = install::install_rbz(t / "korva.rbz", target, std::nullopt);
        ASSERT_FALSE(outcome);
        std::string expected = c.message;
        // The 3 is the length of "{P}", and one occurrence is replaced. A new case without the
        // marker would make find return npos and replace throw.
        expected.replace(expected.find("{P}"), 3, target.string());
        EXPECT_EQ(outcome.error(), expected);
    }
}

TEST_F(InstallRbz, AFailedInstallRemovesOnlyWhatItCreated) {
    // Beside the old installation: a folder the package also writes into, and a file it overwrites.
    struct Case {
        std::string label;
        bool with_old_version;
    };
    const ScopedUmask mask(022);
    for (const Case& c : {Case{"fresh", false}, Case{"upgrade", true}}) {
        SCOPED_TRACE(c.label);
        TempDir t;
        const fs::path target = t / "Plugins";
        if (c.with_old_version) {
            install_old_version(target);
        }
        // The docs folder exists beforehand and the package also writes into it. Undoing must take
        // away docs/ours but neither docs nor theirs.txt, and shared.txt has to read "before"
        // again.
        write_file(target / "docs/theirs.txt", "theirs");
        write_file(target / "shared.txt", "before");
        const FileTree before = snapshot(target);
        RawEntry bad = stored_entry("Korva/z.rb", "zzz");
        bad.crc32 ^= 1;
        write_file(
            t / "korva.rbz",
            raw_zip({stored_entry("Korva.rb", "new entry"), stored_entry("Korva/a/b.rb", "b"),
                     stored_entry("README.txt", "read me"), stored_entry("docs/", ""),
                     stored_entry("docs/ours/guide.txt", "guide"),
                     stored_entry("shared.txt", "after"), stored_entry("x/../y.txt", "y"), bad}));
        const auto outcome = install::install_rbz(t / "korva.rbz", target, std::nullopt);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(),
                  "写入 " + (target / "Korva/z.rb").string() + " 失败：数据损坏（CRC-32 不符）");
        // Files that were there before, the package's names among them, are as they were.
        EXPECT_EQ(snapshot(target), before);
    }
}

TEST_F(InstallRbz, TheNextInstallFinishesOrUndoesWhatAKilledOneLeft) {
    const fs::path upgrading = plugins / install::kUpgradingName;
    const fs::path upgraded = plugins / install::kUpgradedName;
    RawEntry bad = stored_entry("Korva/z.rb", "zzz");
    bad.crc32 ^= 1;
    // A package that fails by itself lets the recovery be seen alone: this run adds nothing
    // lasting, so whatever differs afterwards comes from finishing or undoing the earlier one.
    const std::string damaged = raw_zip({stored_entry("Korva.rb", "newer"), bad});
    const std::string good =
        raw_zip({stored_entry("Korva.rb", "newer"), stored_entry("Korva/main.rb", "main"),
                 stored_entry("NOTES.txt", "notes")});

    // Killed while writing the new version: the old one waits in the hidden folder, with the
    // journal of other names the new version made. A record cut short is not acted on.
    const ScopedUmask mask(022);
    install_old_version(plugins);
    const FileTree old = snapshot(plugins);
    // The state of a killed run is built by hand: the old files are moved to the hidden folder,
    // the journal is written there, and half of a new version is put in their place.
    fs::create_directories(upgrading);
    fs::rename(plugins / "Korva", upgrading / "Korva");
    fs::rename(plugins / "Korva.rb", upgrading / "Korva.rb");
    // Each record is a name closed by a NUL. The 16 bytes are README.txt with its NUL, 11 bytes,
    // and the 5 letters of Other without one. README.txt is therefore removed by the recovery,
    // while Other is the record cut short.
    write_file(upgrading / "created-names", std::string("README.txt\0Other", 16));
    write_file(plugins / "Korva/partial.rb", "part");
    write_file(plugins / "Korva.rb", "new entry");
    write_file(plugins / "README.txt", "read me");
    write_file(package, damaged);
    auto outcome = install::install_rbz(package, plugins, std::nullopt);
    ASSERT_FALSE(outcome);
    // Korva and Korva.rb are back from the hidden folder, and the partial file and README.txt are
    // gone. Since the damaged package failed too, its newer Korva.rb may not appear either.
    EXPECT_EQ(snapshot(plugins), old);

    write_file(package, good);
    outcome = install::install_rbz(package, plugins, std::nullopt);
    ASSERT_TRUE(outcome) << outcome.error();
    const FileTree installed = snapshot(plugins);
    EXPECT_EQ(installed.size(), 5u);  // Korva, its main.rb, Korva.rb, NOTES.txt and Other.rb
    EXPECT_EQ(installed.at("Korva/main.rb"), "file 0644 main");
    EXPECT_EQ(installed.at("Other.rb"), "file 0644 another plug-in");

    // Killed while upgrading an installation that had only Korva.rb: the new Korva folder was
    // noted as made by the killed run, and goes.
    fs::remove_all(plugins);
    write_file(plugins / "Korva.rb", "only the entry file");
    write_file(plugins / "Other.rb", "another plug-in");
    const FileTree entry_file_only = snapshot(plugins);
    fs::create_directories(upgrading);
    fs::rename(plugins / "Korva.rb", upgrading / "Korva.rb");
    // The length 6 takes in the NUL behind the five letters, which completes the record. With 5
    // the name would count as cut short, and the recovery would have no order to remove the new
    // Korva folder.
    write_file(upgrading / "created-names", std::string("Korva\0", 6));
    write_file(plugins / "Korva/partial.rb", "part");
    write_file(package, damaged);
    outcome = install::install_rbz(package, plugins, std::nullopt);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(snapshot(plugins), entry_file_only);
    write_file(package, good);
    outcome = install::install_rbz(package, plugins, std::nullopt);
    ASSERT_TRUE(outcome) << outcome.error();
    // The result equals that of the first good installation, whose starting point was different:
    // nothing of the older files decides what a complete upgrade looks like.
    EXPECT_EQ(snapshot(plugins), installed);

    // Killed after the new version was complete: the old copy is only deleted.
    fs::create_directories(upgraded / "Korva");
    write_file(upgraded / "Korva.rb", "old entry");
    write_file(package, damaged);
    outcome = install::install_rbz(package, plugins, std::nullopt);
    ASSERT_FALSE(outcome);
    // The failed run must leave the new version as it was. "old entry" coming back would mean that
    // a finished upgrade had been undone.
    EXPECT_EQ(snapshot(plugins), installed);
}

// The extraction writes entries on several workers; what they leave must be what one worker going
// through the entries in order would leave, whatever finishes first.
TEST_F(InstallRbz, ManyEntriesLandAsIfWrittenInOrder) {
    // Korva/dup.rb appears three times: first with 900,000 characters, then as "second" in the
    // middle, then as "third" near the end. A worker still busy with the first copy when the
    // others are done must not have the last word.
    std::vector<RawEntry> entries = {stored_entry("Korva/", ""),
                                     deflated_entry("Korva/dup.rb", compressible_text(900'000, 1))};
    Tree expected = {{"Korva", "folder"}};
    std::uint64_t files = 1;
    for (int i = 0; i < 120; ++i) {
        // The remainder spreads the files over part0 to part5. The first six rounds also add the
        // folder entry, each ahead of the first file in that folder.
        const std::string folder = "Korva/part" + std::to_string(i % 6) + "/";
        const std::string name = folder + "f" + std::to_string(i) + ".rb";
        // Sizes run from 100 to 4,503 bytes, and packed and stored entries take turns, so the
        // workers finish in changing order.
        const std::string data = compressible_text(static_cast<std::size_t>(100 + 37 * i), i);
        if (i < 6) {
            entries.push_back(stored_entry(folder, ""));
            expected[folder.substr(0, folder.size() - 1)] = "folder";
        }
        entries.push_back(i % 2 == 0 ? deflated_entry(name, data) : stored_entry(name, data));
        expected[name] = "file:" + data;
        ++files;
        if (i == 60) {
            // The same name again, small: written long before the first copy would be done.
            entries.push_back(stored_entry("Korva/dup.rb", "second"));
            ++files;
        }
    }
    entries.push_back(deflated_entry("Korva/dup.rb", "third"));
    entries.push_back(stored_entry("Korva.rb", "entry"));
    expected["Korva/dup.rb"] = "file:third";
    expected["Korva.rb"] = "file:entry";
    // The count ends at 124: the first dup.rb, 120 numbered files, the second dup.rb, and these
    // two. All three writes of dup.rb count although one file is left.
    files += 2;
    write_file(package, raw_zip(entries));
    const std::size_t descriptors = open_descriptors();
    // Repeated because the order in which workers finish changes from run to run. From the second
    // round on, the package is also installed over its own result. The descriptor count must
    // return to the number taken before the first round.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const auto outcome = install::install_rbz(package, plugins, std::nullopt);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->files_written, files);
        EXPECT_TRUE(tree(plugins) == expected);
        EXPECT_EQ(open_descriptors(), descriptors);
    }
}

TEST_F(InstallRbz, OfTwoDamagedEntriesTheEarlierIsReported) {
    // Damage that shows at once and damage that shows only after a long entry was decoded: the
    // third entry must be reported even when the tenth fails first.
    auto bad_crc = [](RawEntry e) {
        e.crc32 ^= 1;
        return e;
    };
    // Keeps the length, so the archive stays consistent, and spoils only the content. The first
    // bits of 0xFF name a block type that Deflate does not define, so decoding fails at the very
    // start.
    auto garbage = [](RawEntry e) {
        e.stored.assign(e.stored.size(), '\xFF');
        return e;
    };
    struct Case {
        std::string label;
        RawEntry third;
        RawEntry tenth;
        std::string message;
    };
    // Long enough that a checksum error in the third entry shows only after millions of bytes have
    // been decoded, while the tenth has failed long before. This makes the order of failures the
    // reverse of the order in the package.
    const std::string long_text = compressible_text(3'000'000, 7);
    const std::vector<Case> cases = {
        {"a long entry with a wrong CRC-32, then a short one with bad data",
         bad_crc(deflated_entry("Korva/third.rb", long_text)),
         garbage(deflated_entry("Korva/tenth.rb", compressible_text(5'000, 8))),
         "写入 {P}/Korva/third.rb 失败：数据损坏（CRC-32 不符）"},
        {"a long entry with bad data, then a short one with a wrong CRC-32",
         garbage(deflated_entry("Korva/third.rb", long_text)),
         bad_crc(stored_entry("Korva/tenth.rb", "short")),
         "写入 {P}/Korva/third.rb 失败：压缩数据损坏"},
    };
    install_old_version(plugins);
    const FileTree before = snapshot(plugins);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<RawEntry> entries = {stored_entry("Korva.rb", "new entry"),
                                         stored_entry("Korva/", ""), c.third};
        // Korva.rb, the folder entry and the third entry take positions 0 to 2, these six take 3
        // to 8, and the next one added is the tenth. The thirty after it give the workers
        // something to have begun when the error is found.
        for (int i = 3; i < 9; ++i) {
            entries.push_back(stored_entry("Korva/f" + std::to_string(i) + ".rb", "ok"));
        }
        entries.push_back(c.tenth);
        for (int i = 10; i < 40; ++i) {
            entries.push_back(stored_entry("Korva/g" + std::to_string(i) + ".rb", "after"));
        }
        write_file(package, raw_zip(entries));
        // Which worker fails first may differ between runs, but the message must not, so each case
        // is tried three times.
        for (int round = 0; round < 3; ++round) {
            const auto outcome = install::install_rbz(package, plugins, "1.0.0");
            ASSERT_FALSE(outcome);
            std::string message = c.message;
            message.replace(message.find("{P}"), 3, plugins.string());
            EXPECT_EQ(outcome.error(), message);
            // Whatever any worker wrote, also past the third entry, is gone again.
            EXPECT_EQ(snapshot(plugins), before);
        }
    }
}

namespace {

// A Plugins folder with links that lead out of it: to a folder and to a file outside, and one
// under a real folder. Returns the scratch folder's tree, the outside included.
FileTree make_linked_world(const fs::path& scratch, const fs::path& plugins) {
    write_file(scratch / "outside/keep.rb", "keep");
    write_file(scratch / "outside.rb", "outside");
    install_old_version(plugins);
    fs::create_directory_symlink(scratch / "outside", plugins / "Shared");
    fs::create_symlink(scratch / "outside.rb", plugins / "Linked.rb");
    fs::create_directories(plugins / "docs");
    fs::create_directory_symlink(scratch / "outside", plugins / "docs/lib");
    // The snapshot starts at the scratch folder and not at Plugins, so the targets of the links
    // are part of every later comparison.
    return snapshot(scratch);
}

}  // namespace

TEST_F(InstallRbz, NothingIsWrittenThroughALinkInThePluginsFolder) {
    struct Case {
        std::string label;
        std::string name;  // refused with the Korva entry file beside it
    };
    // Settling Shared/../x.rb as text would give a harmless x.rb, but the file system follows
    // Shared first and ends up beside the outside folder, so the climb is refused. Linked.rb is
    // refused as well, unlike a link at Korva or Korva.rb, which is replaced. The entries that
    // reach a link through dots or a climb show that the check is made on the settled path.
    const std::vector<Case> cases = {
        {"a climb after a link", "Shared/../x.rb"},
        {"a file under a link", "Shared/x.rb"},
        {"a folder under a link", "Shared/sub/"},
        {"a link as a folder entry", "Shared/"},
        {"a link to a file as the file's name", "Linked.rb"},
        {"a link under a real folder", "docs/lib/x.rb"},
        {"a link reached through dots", "docs/./x/../lib/x.rb"},
        {"a link reached after a climb", "x/../Shared/y.rb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir t;
        // The package lives in a scratch folder of its own, so the snapshot of the other one holds
        // only the Plugins folder and the link targets.
        const TempDir elsewhere;
        const fs::path target = t / "Plugins";
        const FileTree before = make_linked_world(t.path(), target);
        write_file(elsewhere / "korva.rbz",
                   raw_zip({stored_entry("Korva.rb", "new"), stored_entry("Korva/a.rb", "a"),
                            stored_entry(c.name, "data")}));
        const auto outcome = install::install_rbz(elsewhere / "korva.rbz", target, "1.0.0");
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "安装包内含非法路径：" + c.name);
        EXPECT_EQ(snapshot(t.path()), before);
    }

    // Beside the links, and the Plugins folder itself reached through a link: all is written.
    TempDir t;
    const FileTree outside = make_linked_world(t.path(), t / "Plugins");
    // A link on the way to the Plugins folder is the caller's choice and is followed. The rule
    // against links applies below that folder.
    fs::create_directory_symlink(t / "Plugins", t / "PluginsLink");
    write_file(package, raw_zip({stored_entry("Korva/../Korva.rb", "new"),
                                 stored_entry("docs/guide.txt", "guide"),
                                 stored_entry("docs/x/../y.txt", "y")}));
    const auto outcome = install::install_rbz(package, t / "PluginsLink", "1.0.0");
    ASSERT_TRUE(outcome) << outcome.error();
    // The tree from before, without the old Korva content, is the basis: the links, their targets
    // and Other.rb all have to be unchanged.
    FileTree expected = outside;
    expected.erase("Plugins/Korva");
    expected.erase("Plugins/Korva/old.rb");
    expected.erase("Plugins/Korva/sub");
    expected.erase("Plugins/Korva/sub/deep.rb");
    const FileTree after = snapshot(t.path());
    // The new files' values are copied from the result, so for them the comparison proves that
    // they exist and that nothing else was added; at throws when one is missing. The content of
    // Korva.rb is checked by the last line of the test.
    expected["Plugins/Korva.rb"] = after.at("Plugins/Korva.rb");
    expected["Plugins/docs/guide.txt"] = after.at("Plugins/docs/guide.txt");
    expected["Plugins/docs/y.txt"] = after.at("Plugins/docs/y.txt");
    expected["PluginsLink"] = after.at("PluginsLink");
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(after.at("Plugins/Korva.rb").ends_with(" new"));
}

// Another account that may write the Plugins folder swaps a link in for the installer's folders
// (or for a name just put in place) at each phase: with a package that fails and with one that
// installs, nothing outside the Plugins folder changes, and the next start leaves nothing hidden.
TEST_F(InstallRbz, LinksSwappedInAtAnyPhaseLeadNowhere) {
    const std::vector<std::string> phases = {"staging", "written", "placing", "placed"};
    // The first three are the installer's work folder, the new version in it and that version's
    // Korva. The last two are names in the Plugins folder itself, which stand there both as old
    // content and as newly placed content.
    const std::vector<std::string> targets = {".Korva-install", ".Korva-install/new",
                                              ".Korva-install/new/Korva", "Korva", "docs"};
    RawEntry bad = stored_entry("Korva/z.rb", "zzz");
    bad.crc32 ^= 1;
    const std::vector<RawEntry> good = {stored_entry("Korva.rb", "new"),
                                        stored_entry("Korva/a.rb", "a"),
                                        stored_entry("docs/guide.txt", "guide")};
    std::vector<RawEntry> failing = good;
    failing.push_back(bad);
    int swapped = 0;
    for (const auto& [label, entries] :
         {std::pair{"a package that installs", good}, std::pair{"a package that fails", failing}}) {
        for (const std::string& phase : phases) {
            for (const std::string& target : targets) {
                SCOPED_TRACE(std::string(label) + ", " + target + " swapped at " + phase);
                TempDir t;
                const TempDir elsewhere;
                const fs::path plugins_dir = t / "Plugins";
                install_old_version(plugins_dir);
                write_file(plugins_dir / "docs/theirs.txt", "theirs");
                write_file(t / "outside/keep.rb", "keep");
                // Gives the outside a Korva of its own, so a step that followed a swapped link
                // would find a folder it could empty or write into, and the damage would be
                // visible.
                write_file(t / "outside/Korva/x.rb", "x");
                const FileTree outside = snapshot(t / "outside");
                write_file(elsewhere / "korva.rbz", raw_zip(entries));
                // The installer calls this hook with the name of the phase it has reached. The
                // function holds references to this round's variables, so the hook must be cleared
                // before they go out of scope.
                install::phase_seam = [&](std::string_view reached) {
                    const fs::path at = plugins_dir / target;
                    // Not every name exists at every phase, and then nothing is swapped.
                    // symlink_status is used so that a link counts as present even if its target
                    // is missing.
                    if (reached != phase || !fs::exists(fs::symlink_status(at))) {
                        return;
                    }
                    fs::rename(at, plugins_dir / ".moved");
                    fs::create_directory_symlink(t / "outside", at);
                    ++swapped;
                };
                (void)install::install_rbz(elsewhere / "korva.rbz", plugins_dir, "1.0.0");
                install::phase_seam = nullptr;
                EXPECT_EQ(snapshot(t / "outside"), outside);
                // The next start: whatever was left is finished or undone, still confined.
                install::finish_interrupted(plugins_dir);
                EXPECT_EQ(snapshot(t / "outside"), outside);
                // Asked without following links, so that a swapped-in link still standing under
                // the work folder's name is also found.
                EXPECT_FALSE(fs::exists(fs::symlink_status(plugins_dir / install::kWorkName)));
            }
        }
    }
    // There are 2 * 4 * 5 = 40 combinations, some of which find nothing to swap. The count guards
    // against a renamed phase or folder, with which the loop would pass without testing anything.
    EXPECT_GT(swapped, 20);
}

TEST_F(InstallRbz, AStopPutsThePreviousInstallationBack) {
    std::vector<RawEntry> entries = {stored_entry("Korva.rb", "new entry"),
                                     stored_entry("Korva/", ""), stored_entry("NOTES.txt", "n")};
    // The 4,000 files are spread over 40 folders by remainder, so f20.rb lies in part20, and
    // f60.rb as well.
    for (int i = 0; i < 4'000; ++i) {
        entries.push_back(
            stored_entry("Korva/part" + std::to_string(i % 40) + "/f" + std::to_string(i) + ".rb",
                         compressible_text(1'500, static_cast<unsigned>(i))));
    }
    write_file(package, raw_zip(entries));
    struct Case {
        std::string label;
        bool during;  // requested from another thread once files are being written
    };
    for (const Case& c : {Case{"requested before the call", false},
                          Case{"requested during the extraction", true}}) {
        SCOPED_TRACE(c.label);
        TempDir t;
        const fs::path target = t / "Plugins";
        install_old_version(target);
        const FileTree before = snapshot(target);
        const std::size_t descriptors = open_descriptors();
        // Declared ahead of the thread that uses it. Destruction runs the other way round, so the
        // thread is joined while the stop source still exists.
        std::stop_source source;
        std::jthread stopper;
        if (c.during) {
            stopper = std::jthread([&source, &target](std::stop_token own) {
                // Well inside the package, long before its end.
                while (!own.stop_requested() &&
                       !fs::exists(target / ".Korva-install/new/Korva/part20/f20.rb")) {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
                source.request_stop();
            });
        } else {
            // The token is already set when the call begins, so this case must give the same
            // message and the same untouched folder without a second thread.
            source.request_stop();
        }
        const auto outcome = install::install_rbz(package, target, "1.0.0", source.get_token());
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "安装已取消。");
        EXPECT_EQ(snapshot(target), before);
        // Checked after a stop as well, because workers that give up halfway still have to close
        // the folders and files they had open.
        EXPECT_EQ(open_descriptors(), descriptors);
    }
}

// A stop in the middle of one large entry is seen within that entry: the installation is undone
// instead of finishing the entry and committing it.
TEST_F(InstallRbz, AStopInsideOneLargeEntryUndoesTheInstallation) {
    write_file(package, raw_zip({stored_entry("Korva.rb", "new entry"),
                                 deflated_zeros("Korva/big.bin", std::uint64_t{1} << 30)}));
    install_old_version(plugins);
    const FileTree before = snapshot(plugins);
    const fs::path staged = plugins / ".Korva-install/new/Korva/big.bin";
    std::stop_source source;
    std::jthread stopper([&source, &staged](std::stop_token own) {
        std::error_code ignored;
        while (!own.stop_requested() && fs::file_size(staged, ignored) < (1u << 20)) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        source.request_stop();
    });
    const auto outcome = install::install_rbz(package, plugins, "1.0.0", source.get_token());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "安装已取消。");
    // Korva.rb lies ahead of the large entry and is complete by itself, but it too must be gone: a
    // stopped installation keeps none of its entries.
    EXPECT_EQ(snapshot(plugins), before);
}

namespace {

// Makes `levels` nested folders named `name` below `top` with a file at the bottom, holding one
// descriptor at a time, so that the tree may be deeper than any path the system takes whole.
void make_deep_tree(const fs::path& top, const std::string& name, int levels) {
    fs::create_directories(top);
    // Each step names one folder relative to this descriptor, so no call is given a long path. A
    // thousand levels of "old" add 4,000 bytes, which together with the folders above comes close
    // to what Linux accepts in one path.
    int at = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The ASSERT macros leave the function with a plain return, which is why this helper returns
    // void and hands back no result.
    ASSERT_GE(at, 0);
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(::mkdirat(at, name.c_str(), 0777), 0);
        // The child folder is opened through its parent's descriptor, so the parent can be closed
        // only after this call. For that moment two are open, whatever the depth.
        const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        ASSERT_GE(next, 0);
        at = next;
    }
    const int file = ::openat(at, "old.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    ::close(file);
    ::close(at);
}

// Runs an installation in a child process that may have `files` descriptors open; its result
// line, or how the child ended.
std::string install_with_descriptor_limit(const fs::path& package, const fs::path& plugins,
                                          rlim_t files) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    // A descriptor limit holds for the whole process and, once the hard limit is lowered, cannot
    // normally be raised again. In a child it ends with the installation.
    const pid_t child = ::fork();
    if (child == 0) {
        const struct rlimit limit { files, files };
        ::setrlimit(RLIMIT_NOFILE, &limit);
        const auto outcome = install::install_rbz(package, plugins, "1.0.0");
        // The result goes through the pipe as text, since the parent cannot see the child's
        // memory. The child then ends with _exit, so no destructor runs there, above all none that
        // would delete the scratch folder the parent is still using.
        const std::string line = outcome ? "ok" : outcome.error();
        (void)!::write(pipe_fds[1], line.data(), line.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string line;
    char buffer[4096];
    // read returns 0 only when no write end is open any more. That is why the parent closes its
    // own copy first; the child's closes when it ends. Reading before waiting also means the child
    // cannot be stuck on a full pipe.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child exits with 0 even when the installation failed, because the failure is in the
    // text. Any other status means that it crashed or was killed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "child ended with status " + std::to_string(status);
    }
    return line;
}

}  // namespace

TEST_F(InstallRbz, DeepTreesAreWrittenAndRemovedWithFewDescriptors) {
    // As deep as the path limit allows: 511 folders of one letter below Korva.
    std::string deepest = "Korva";
    // The 2 is the next "/d" and the 5 is the closing "/f.rb". Starting from 5 bytes, 507 steps
    // lead to 1,019, and the file name then brings the path to exactly 1,024.
    while (deepest.size() + 2 + 5 <= 1024) {
        deepest += "/d";
    }
    deepest += "/f.rb";
    ASSERT_LE(deepest.size(), 1024u);
    // Takes 1024 - 16 = 1,008 characters behind "Korva", which are 504 whole "/d" parts. With
    // "Shared" in front that makes 1,014 bytes, and "/new.txt" brings it to 1,022, still within
    // the limit.
    const std::string shared = "Shared" + deepest.substr(5, deepest.size() - 5 - 5 - 6);
    write_file(package, raw_zip({stored_entry("Korva.rb", "new"), stored_entry(deepest, "deep"),
                                 stored_entry(shared + "/new.txt", "n")}));
    struct Case {
        std::string label;
        std::function<void(const fs::path&)> before;
    };
    const std::vector<Case> cases = {
        {"fresh", [](const fs::path&) {}},
        {"over an old Korva 1,000 folders deep",
         [](const fs::path& p) {
             write_file(p / "Korva.rb", "old");
             make_deep_tree(p / "Korva", "old", 1000);
         }},
        {"into an old shared folder as deep as the package's",
         [&shared](const fs::path& p) {
             write_file(p / shared / "old.txt", "kept");
             write_file(p / "Shared/d/old.txt", "kept");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir t;
        const fs::path target = t / "Plugins";
        c.before(target);
        // With 128 descriptors and more than 500 levels, neither writing nor removing can keep one
        // folder open per level. The result is compared with "ok", so a failure shows the
        // installer's own message.
        EXPECT_EQ(install_with_descriptor_limit(package, target, 128), "ok");
        EXPECT_EQ(read_file(target / deepest), "deep");
        EXPECT_EQ(read_file(target / shared / "new.txt"), "n");
        EXPECT_FALSE(fs::exists(target / "Korva/old"));
        // Only the third case puts this file there. It stands near the top and decides whether the
        // old file at the bottom of the shared folder must still be present with its content.
        if (fs::exists(target / "Shared/d/old.txt")) {
            EXPECT_EQ(read_file(target / shared / "old.txt"), "kept");
        }
        const std::vector<std::string> hidden = {install::kWorkName, install::kUpgradingName,
                                                 install::kUpgradedName};
        for (const std::string& name : hidden) {
            EXPECT_FALSE(fs::exists(target / name)) << name;
        }
    }
}

namespace {

// An LZMA (method 14) entry of `size` zero bytes whose header claims a 4 GiB dictionary, so that
// the decoder takes as much as the entry is long.
RawEntry lzma_zeros_entry(std::string name, std::size_t size) {
    lzma_options_lzma options;
    // The data is packed with a dictionary of 1 MiB, which keeps the encoder small. The size the
    // decoder sees is a different one, written into the header further down.
    lzma_lzma_preset(&options, 0);
    options.dict_size = 1 << 20;
    // liblzma takes a list of filters, and the entry with LZMA_VLI_UNKNOWN marks its end. The raw
    // encoder writes no header, so the one ZIP needs is put together by hand below.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_encoder(&stream, filters), LZMA_OK);
    std::string data(size, '\0');
    // Zeros pack so well that a 64th of the size plus 64 KiB is ample: for 127 MiB that is
    // 2,146,304 bytes. The single lzma_code call must reach the end of the stream within this
    // room.
    std::string packed(size / 64 + 65'536, '\0');
    stream.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
    stream.avail_in = data.size();
    stream.next_out = reinterpret_cast<std::uint8_t*>(packed.data());
    stream.avail_out = packed.size();
    EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
    packed.resize(packed.size() - stream.avail_out);
    lzma_end(&stream);
    std::string properties(5, '\0');
    EXPECT_EQ(
        lzma_properties_encode(&filters[0], reinterpret_cast<std::uint8_t*>(properties.data())),
        LZMA_OK);
    // Of the five property bytes the first holds the coding parameters and the other four the
    // dictionary size. Only these four are overwritten, so the data still decodes correctly.
    properties.replace(1, 4, "\xFF\xFF\xFF\xFF");
    RawEntry e;
    e.name = std::move(name);
    e.method = 14;
    e.flags = 2;  // the data ends with an end marker
    e.size = size;
    e.crc32 = static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    // In front of the packed data stand four bytes, of which the last two are the length of the
    // properties, 5, with the low byte first. The explicit length 4 keeps the NUL at the end of
    // the literal.
    e.stored = std::string("\x09\x14\x05\x00", 4) + properties + packed;
    return e;
}

}  // namespace

// Decoders whose dictionaries take 127 MiB each share the extraction's 256 MiB: they decode one
// after the other, never two at once, however many workers there are.
TEST_F(InstallRbz, LargeDictionariesAreDecodedFewAtATime) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own bookkeeping hides the decoders' memory";
#endif
    // The call may also return 0 when the number is not known, and the test is skipped then too.
    if (std::thread::hardware_concurrency() < 2) {
        GTEST_SKIP() << "one worker decodes one entry at a time anyway";
    }
    constexpr std::size_t size = std::size_t{127} << 20;
    write_file(package,
               raw_zip({stored_entry("Korva.rb", "new"), lzma_zeros_entry("Korva/a.bin", size),
                        lzma_zeros_entry("Korva/b.bin", size)}));
    // The child keeps the measurement apart from this process, which has itself held two buffers
    // of 127 MiB while it built the package.
    const pid_t child = ::fork();
    if (child == 0) {
        const auto outcome = install::install_rbz(package, plugins, std::nullopt);
        ::_exit(outcome ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    // wait4 hands back the resource usage of this one child, where getrusage would combine all
    // children waited for so far, those of other tests included.
    ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(fs::file_size(plugins / "Korva/b.bin"), size);
    // Linux gives ru_maxrss in KiB, so this division yields MiB. The limits leave a clear gap: one
    // dictionary takes 127 MiB and two would take 254, so a peak below 200 rules out two at once.
    // The lower limit shows that a decoder's memory was in the measurement at all.
    const long peak_mib = usage.ru_maxrss / 1024;
    EXPECT_GT(peak_mib, 127);  // one dictionary at least
    EXPECT_LT(peak_mib, 200);  // never two
}

namespace {

// The inode number tells whether a name still leads to the same file, the link count whether that
// file has another name somewhere, and the mode holds the file type as well as the permissions.
struct FileId {
    ino_t ino = 0;
    nlink_t links = 0;
    mode_t mode = 0;
};

FileId id_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {st.st_ino, st.st_nlink, st.st_mode};
}

}  // namespace

// An upgrade keeps an old file that holds exactly what the package writes there (the same file,
// now under the new version's name) and writes every other one anew; nothing that could be
// someone else's, or that a link leads to, is taken over, and nothing outside is changed.
TEST_F(InstallRbz, AnUnchangedOldFileIsKeptAndAnythingElseIsWrittenAgain) {
    const std::string same = compressible_text(5000, 7);
    const fs::path outside = tmp / "outside";
    struct Case {
        std::string label;
        std::function<void(const fs::path& old)> tweak;  // the old Korva/a.rb
        std::string new_content;
        // Whether the file after the upgrade must be the very same one, told by its inode number,
        // and not merely one with equal content.
        bool kept;
    };
    // Three bytes replaced at position 4,000 keep the size at 5,000, so a look at the size or the
    // first part is not enough. A file with a second name must be written anew, because keeping it
    // would tie the installation to a file outside. The link case has the right bytes only if the
    // link is followed. Opening a pipe for reading can wait for a writer that never comes, so this
    // case would also show an installer that hangs.
    const std::vector<Case> cases = {
        {"unchanged", [](const fs::path&) {}, same, true},
        {"same size, other bytes", [](const fs::path&) {},
         std::string(same).replace(4000, 3, "XYZ"), false},
        {"longer old file", [&](const fs::path& old) { write_file(old, same + "x"); }, same, false},
        {"writable by others", [](const fs::path& old) { fs::permissions(old, fs::perms(0666)); },
         same, false},
        {"a second name outside",
         [&](const fs::path& old) { fs::create_hard_link(old, outside / "second"); }, same, false},
        {"a link to a file with the same bytes",
         [&](const fs::path& old) {
             write_file(outside / "target", same);
             fs::remove(old);
             fs::create_symlink(outside / "target", old);
         },
         same, false},
        {"a pipe",
         [](const fs::path& old) {
             fs::remove(old);
             ASSERT_EQ(::mkfifo(old.c_str(), 0644), 0);
         },
         same, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(plugins);
        fs::remove_all(outside);
        fs::create_directories(outside);
        write_file(package,
                   raw_zip({stored_entry("Korva.rb", "v1"), deflated_entry("Korva/a.rb", same)}));
        // The first version is put in place by the installer itself, so in the unchanged case the
        // old file has the mode and content that an installation gives it.
        ASSERT_TRUE(install::install_rbz(package, plugins, std::nullopt));
        const fs::path old = plugins / "Korva/a.rb";
        c.tweak(old);
        // Read after the change, so for the link and the pipe this is the inode number of what now
        // stands at the name.
        const FileId before = id_of(old);
        const Tree outside_before = tree(outside);

        write_file(package, raw_zip({stored_entry("Korva.rb", "v2"),
                                     deflated_entry("Korva/a.rb", c.new_content)}));
        const auto outcome = install::install_rbz(package, plugins, "1");
        ASSERT_TRUE(outcome) << outcome.error();
        // A kept file counts like a written one, so the number reported does not depend on how
        // much was taken over.
        EXPECT_EQ(outcome->files_written, 2u);
        EXPECT_EQ(tree(plugins), (Tree{{"Korva", "folder"},
                                       {"Korva.rb", "file:v2"},
                                       {"Korva/a.rb", "file:" + c.new_content}}));
        const FileId after = id_of(old);
        EXPECT_EQ(after.ino == before.ino, c.kept);
        // One name is left in every case: a kept file has lost its second name from the work
        // folder, and a new file is not tied to the one outside.
        EXPECT_EQ(after.links, 1u);
        // Korva.rb was written in the same run and serves as the measure, which keeps the test
        // independent of the mask it runs under. In the case with mode 0666 this shows that the
        // old mode is not carried over.
        EXPECT_EQ(after.mode & 07777, permissions_of(plugins / "Korva.rb"));
        EXPECT_EQ(tree(outside), outside_before);
    }
}

// A kept file is only a second name until the commit: an installation that fails afterwards
// leaves the old file as it was, with no other name.
TEST_F(InstallRbz, AFailedUpgradeLeavesAKeptFileAsItWas) {
    const std::string same = compressible_text(5000, 3);
    write_file(package,
               raw_zip({stored_entry("Korva.rb", "v1"), deflated_entry("Korva/a.rb", same)}));
    ASSERT_TRUE(install::install_rbz(package, plugins, std::nullopt));
    const FileId before = id_of(plugins / "Korva/a.rb");
    const Tree old_tree = tree(plugins);

    // Korva/a.rb can be kept and stands ahead of this damaged entry, so the installation fails
    // with a package that has both.
    RawEntry bad = stored_entry("Korva/z.rb", "damaged");
    bad.crc32 ^= 1;
    write_file(package,
               raw_zip({stored_entry("Korva.rb", "v2"), deflated_entry("Korva/a.rb", same), bad}));
    ASSERT_FALSE(install::install_rbz(package, plugins, "1"));
    EXPECT_EQ(tree(plugins), old_tree);
    const FileId after = id_of(plugins / "Korva/a.rb");
    // Equal content would also be found after a copy was put back. The same inode number shows
    // that the old file was left in place or moved, and the link count of 1 that its second name
    // was removed again.
    EXPECT_EQ(after.ino, before.ino);
    EXPECT_EQ(after.links, 1u);
}
