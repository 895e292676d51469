/*
 * Checks install::sha256_file on real files written to a temporary folder. Expected digests come
 * from fixed test vectors for short and very long inputs, and from OpenSSL for sizes around the
 * read buffer, so a fault in splitting the input shows up against a hash made in one call. The
 * last test pins the exact error texts.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "install/install.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_maker.hpp"

using namespace testing_support;

namespace {

// OpenSSL's one-shot digest, as an independent reference.
std::string one_shot_sha256(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        // High half first, so the byte 0xe3 becomes "e3"; the lowercase digits matter because
        // digests are compared as text.
        out += hex[b >> 4];
        out += hex[b & 0x0F];
    }
    return out;
}

}  // namespace

TEST(Sha256File, MatchesTheStandardTestVectors) {
    struct Case {
        std::string label;
        std::string content;
        std::string digest;
    };
    const std::vector<Case> cases = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"one million a", std::string(1'000'000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        // The label doubles as the file name, so labels must be unique and hold no slash.
        write_file(tmp / c.label, c.content);
        const auto digest = install::sha256_file(tmp / c.label);
        ASSERT_TRUE(digest) << digest.error();
        EXPECT_EQ(*digest, c.digest) << c.label;
    }
}

TEST(Sha256File, HashesEveryByteAroundTheBufferSize) {
    // The file is read 64 KiB at a time: exactly one read, one more byte, one short of two,
    // several, and a size that is no multiple of it.
    const std::size_t block = 64 * 1024;
    TempDir tmp;
    // The last size is 200929 bytes: three full blocks and a tail of 4321.
    for (const std::size_t size : {block, block + 1, 2 * block - 1, 16 * block, 3 * block + 4321}) {
        const std::string content = random_bytes(size, static_cast<unsigned>(size));
        const auto file = tmp / std::to_string(size);
        write_file(file, content);
        const auto digest = install::sha256_file(file);
        ASSERT_TRUE(digest) << digest.error();
        EXPECT_EQ(*digest, one_shot_sha256(content)) << size;
    }
}

TEST(Sha256File, ReportsFilesThatCannotBeRead) {
    TempDir tmp;
    // The byte FF is never valid UTF-8, so the message must show U+FFFD (EF BF BD) in its place.
    const auto missing = install::sha256_file(tmp / "no-such\xFF.rbz");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "无法读取 " + (tmp / "no-such").string() +
                  "\xEF\xBF\xBD.rbz：文件或文件夹不存在（No such file or directory, os error 2）");

    std::filesystem::create_directories(tmp / "folder");
    // Linux lets a folder be opened for reading and fails only at the read, hence a different
    // message, without the path.
    const auto folder = install::sha256_file(tmp / "folder");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "读取安装包失败：是一个文件夹（Is a directory, os error 21）");
}
