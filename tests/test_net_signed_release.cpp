// Signed release documents: the release query against a local release service that signs its
// answers, with pinned keys, the serials remembered in a state file, and without pinned keys.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config.hpp"
#include "net/api.hpp"
#include "net/internal/publication.hpp"
#include "net/internal/release_state.hpp"
#include "net/internal/signature.hpp"
#include "support/local_service.hpp"
#include "support/temp_dir.hpp"
#include "words/words.hpp"

namespace {

using release_service::Fault;
using release_service::Package;
using release_service::Route;
using release_signing::SigningKey;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The "expired" case below spells this same moment out in its expected message as 2020-01-01
// 00:00:00 UTC, so a change here needs the same change there.
const std::string kPast = "2020-01-01T00:00:00Z";

// The cast to unsigned char comes first because std::toupper is undefined for negative values
// other than EOF, which a plain char can hold.
std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Gives each test its own folder, service and endpoint, with the development key pinned. The state
// file does not exist at the start, so a test begins with no serial seen unless it writes one
// itself.
class SignedReleaseTest : public ::testing::Test {
  protected:
    // The body runs after the member initialisers below, so the key, the path and the endpoint
    // already exist here. A test may change the trust settings later, because fetch() passes the
    // endpoint as it stands at the time of the call.
    SignedReleaseTest() {
        endpoint.release_trust.keys = {dev_key.public_key()};
        endpoint.release_trust.state_file = state_file;
    }

    std::expected<Release, std::string> fetch() { return net::fetch_release("ins-5a1e", endpoint); }

    // Serves the package with these publication fields, signed by the service's key.
    void publish(std::uint64_t serial, std::string product = "korva",
                 std::optional<std::string> platform = std::nullopt, std::string expires = "") {
        // Publishing again replaces what the service offers. With the platform left unset the
        // document still names one: the "another product" case expects its refusal to say macos.
        // Tests that leave the expiry empty expect it not to stand in the way of a release.
        server->set_package(Package{.bytes = "PK\x03\x04 signed package",
                                    .version = "3.3.0",
                                    .serial = serial,
                                    .expires = std::move(expires),
                                    .product = std::move(product),
                                    .platform = std::move(platform)});
    }

    // The marker tells a missing file from an empty one, which would come back as an empty string.
    // Tests compare with it to show that a query wrote nothing.
    std::string state() const {
        return std::filesystem::exists(state_file) ? read_file(state_file) : "(none)";
    }

    // Members are initialised in the order they are declared: the state path needs the folder, and
    // the endpoint needs the running service. Destruction goes the other way, so the service is
    // gone before the folder is. Keep this order when adding members.
    TempDir dir;
    const std::filesystem::path state_file = dir / "state" / "korva-installer" / "release-state";
    const SigningKey dev_key = testing_support::dev_signing_key();
    std::unique_ptr<release_service::Server> server = testing_support::start_local_service();
    net::Endpoint endpoint = testing_support::local_endpoint(*server);
};

TEST_F(SignedReleaseTest, SignedFreshDocumentIsTheReleaseAndItsSerialIsKept) {
    publish(7);
    const auto release = fetch();
    ASSERT_TRUE(release.has_value()) << release.error();
    EXPECT_EQ(release->version, "3.3.0");
    EXPECT_EQ(release->sha256, server->package_sha256());
    // The state file holds one line per key: the key id, a space, the highest accepted serial in
    // decimal and a newline.
    EXPECT_EQ(state(), dev_key.key_id() + " 7\n");
    EXPECT_EQ(server->last_request(Route::query)->platform, "macos");

    // An expiry far ahead (past what the system clock's unit can hold) is simply later than now.
    publish(8, "korva", std::nullopt, "9999-12-31T23:59:59Z");
    // A signed 64-bit count of nanoseconds since 1970 ends in the year 2262, so turning the year
    // 9999 into that unit would overflow and could land in the past. Serial 8 follows 7, so the
    // order of serials cannot be what refuses it.
    const auto far = fetch();
    EXPECT_TRUE(far.has_value()) << far.error();
    EXPECT_EQ(state(), dev_key.key_id() + " 8\n");
}

// One query each, on a fresh state: every answer that must not count, what the user reads, and
// that nothing was remembered or downloaded.
TEST_F(SignedReleaseTest, RefusedAnswersNameTheirFault) {
    const SigningKey other_key = SigningKey::generate();
    publish(3);
    // Taken after publish(3), so that it is the text the service really offers. Cases that send a
    // prepared signature also send this body, which keeps the two matched although the loop
    // publishes again before each case.
    const std::string document = server->release_document();
    const std::string dev_signature = dev_key.header_value(document);
    const std::string dev_id = "keyid=" + dev_key.key_id();
    std::string changed = document;
    // Swaps the 64 hex digits of the package hash for 64 letters "a". The length and the form of
    // the document stay valid, so only the signature can give the change away. The hash must occur
    // in the text, since replace throws when find returns npos.
    changed.replace(changed.find(server->package_sha256()), 64, std::string(64, 'a'));

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
    };
    // Messages written out in full check the wording the user reads; those taken from words:: only
    // check that the right refusal was chosen. The lambdas capture the locals above by reference,
    // so the list must not outlive this test.
    const std::vector<Case> cases = {
        {"unsigned",
         [&] {
             // An empty list is set here on purpose, which is different from leaving the field
             // out: the answer then carries no signature header at all.
             server->set_fault(Route::query, {.signature_headers = std::vector<std::string>()});
         },
         "发布信息没有签名，无法确认来源。\n请检查网络后重试。"},
        {"another key", [&] { server->set_signing_key(other_key); },
         "发布信息由未知的密钥（" + other_key.key_id() +
             "）签名，无法确认来源。\n请检查网络后重试。"},
        {"changed after signing",
         [&] {
             // The header is a true signature of the unchanged document, made by the pinned key,
             // so the key id is known and the check fails only on the content.
             server->set_fault(
                 Route::query,
                 {.body = changed, .signature_headers = std::vector<std::string>{dev_signature}});
         },
         words::release_signature_invalid()},
        {"expired", [&] { publish(3, "korva", std::nullopt, kPast); },
         "发布信息已于 2020-01-01 00:00:00 UTC 过期，可能是旧的发布信息被重新发送。\n"
         "请检查网络后重试。"},
        {"another product", [&] { publish(3, "korva-pro"); },
         "发布信息属于其他产品或平台（产品“korva-pro”，平台“macos”）。\n请检查网络后重试。"},
        {"another platform", [&] { publish(3, "korva", "windows"); },
         words::release_not_for_us("korva", "windows")},
        {"no serial", [&] { publish(0); },
         "发布信息的 serial 字段缺失或不合法。\n请检查网络后重试。"},
        {"impossible expiry", [&] { publish(3, "korva", std::nullopt, "2031-02-30T00:00:00Z"); },
         words::release_field_invalid("expires")},
        {"bad base64",
         [&] {
             // A 64-byte signature takes 88 base64 characters, the last two being padding. 86
             // stars and "==" have that length, so the refusal must come from the characters and
             // not from the size.
             server->set_fault(Route::query,
                               {.signature_headers = std::vector<std::string>{
                                    dev_id + ", sig=" + std::string(86, '*') + "=="}});
         },
         words::release_signature_invalid()},
        {"signature of the wrong length",
         [&] {
             // Dropping the first byte leaves 63, which encode to 84 valid characters without
             // padding. The text decodes well, and only the decoded length is wrong.
             server->set_fault(Route::query,
                               {.signature_headers = std::vector<std::string>{
                                    dev_id + ", sig=" +
                                    release_signing::base64(dev_key.sign(document).substr(1))}});
         },
         words::release_signature_invalid()},
        {"two headers",
         [&] {
             // Each header alone would pass for this body. Two of them are refused even though
             // they are identical, so there is no choice to make between them.
             server->set_fault(Route::query, {.body = document,
                                              .signature_headers = std::vector<std::string>{
                                                  dev_signature, dev_signature}});
         },
         words::release_signature_invalid()},
        {"unknown keyid",
         [&] {
             // Only the 16 characters of the id change; the signature still fits the body. The key
             // is therefore looked up by the id the header states, not found by trying the pinned
             // keys in turn.
             std::string header = dev_signature;
             header.replace(header.find(dev_key.key_id()), 16, "0123456789abcdef");
             server->set_fault(
                 Route::query,
                 {.body = document, .signature_headers = std::vector<std::string>{header}});
         },
         words::release_key_unknown("0123456789abcdef")},
        {"no keyid",
         [&] {
             server->set_fault(Route::query,
                               {.body = document,
                                .signature_headers = std::vector<std::string>{
                                    dev_signature.substr(dev_signature.find("sig="))}});
         },
         words::release_signature_invalid()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The faults, the signing key and the package persist on the service between cases, so
        // they are reset first and arrange() runs last to override them. Without this, "another
        // key" would leave its key in place for the cases after it.
        server->clear_faults();
        server->set_signing_key(dev_key);
        publish(3);
        c.arrange();
        const auto release = fetch();
        // Turns both outcomes into one string, so a release that should have been refused shows up
        // as a readable mismatch. It also keeps error() from being called on a result that holds a
        // value, which is undefined.
        EXPECT_EQ(release.has_value() ? "the release " + release->version : release.error(),
                  c.message);
        EXPECT_EQ(state(), "(none)");
    }
    // The count covers the whole loop, so one download in one case is enough to fail here.
    EXPECT_EQ(server->request_count(Route::package), 0u);
}

// Queries one after the other against one state: what each gives and what is then remembered.
TEST_F(SignedReleaseTest, SerialsNeverGoBackPerKey) {
    const SigningKey second_key = SigningKey::generate();
    endpoint.release_trust.keys.push_back(second_key.public_key());
    struct Step {
        const SigningKey* key;
        std::uint64_t serial;
        std::optional<std::string> refusal;  // nothing: the release
        std::map<const SigningKey*, std::uint64_t> seen_after;
    };
    const SigningKey* dev = &dev_key;
    const SigningKey* second = &second_key;
    // The order matters, since each step starts from the state the last one left. An equal serial
    // passes (5 after 5), a lower one is refused and leaves the file alone (4 after 5), and a
    // higher one replaces the number (6 after 5). The second key's 2 passes although the first has
    // reached 6, because a serial is compared only with those of its own key.
    const std::vector<Step> steps = {
        {dev, 5, std::nullopt, {{dev, 5}}},
        {dev, 5, std::nullopt, {{dev, 5}}},  // the same document twice
        {dev, 4, words::release_older(4, 5), {{dev, 5}}},
        {dev,
         1,
         "发布信息比本机见过的旧（序号 1，已见过序号 5），可能是旧的发布信息被重新发送。\n"
         "请检查网络后重试。",
         {{dev, 5}}},
        {dev, 6, std::nullopt, {{dev, 6}}},
        // The second pinned key, after a key change, keeps serials of its own.
        {second, 2, std::nullopt, {{dev, 6}, {second, 2}}},
        {second, 1, words::release_older(1, 2), {{dev, 6}, {second, 2}}},
        {dev, 6, std::nullopt, {{dev, 6}, {second, 2}}},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        server->set_signing_key(*step.key);
        publish(step.serial);
        const auto release = fetch();
        if (step.refusal) {
            ASSERT_FALSE(release.has_value());
            EXPECT_EQ(release.error(), *step.refusal);
        } else {
            EXPECT_TRUE(release.has_value()) << release.error();
        }
        std::map<std::string, std::uint64_t> by_id;  // the file lists keys by id
        // The step's map is ordered by the addresses of the keys, which says nothing about their
        // ids. Going through a map keyed by id puts the expected lines in the file's order.
        for (const auto& [key, serial] : step.seen_after) {
            by_id[key->key_id()] = serial;
        }
        std::string expected;
        for (const auto& [id, serial] : by_id) {
            expected += id + " " + std::to_string(serial) + "\n";
        }
        EXPECT_EQ(state(), expected);
    }
}

// A state file that cannot be read counts as nothing seen and is rewritten; one that reads is
// honoured; one that cannot be written does not stop a verified release.
TEST_F(SignedReleaseTest, StateFileDamagedSeededOrUnwritable) {
    const std::string id = dev_key.key_id();
    // The published serial is 4, so several damaged files mention 9: if a cut-off line or a
    // doubled key were believed, the release would be refused as older. The overlong number is
    // beyond the 64-bit range and must make the file unreadable, not wrap or clamp to some serial.
    const struct {
        const char* name;
        std::optional<std::string> content;  // nothing: a folder in its place
        std::optional<std::string> refusal;
        std::string state_after;
    } cases[] = {
        {"garbage", "\x89PNG\r\n\x1a\n", std::nullopt, id + " 4\n"},
        {"cut off", id + " 9", std::nullopt, id + " 4\n"},
        {"not a number", id + " nine\n", std::nullopt, id + " 4\n"},
        {"too large a serial", id + " 99999999999999999999999\n", std::nullopt, id + " 4\n"},
        {"key twice", id + " 9\n" + id + " 2\n", std::nullopt, id + " 4\n"},
        {"too long", std::string(70'000, '\n'), std::nullopt, id + " 4\n"},
        {"empty", "", std::nullopt, id + " 4\n"},
        {"seen 9", "0000000000000000 50\n" + id + " 9\n", words::release_older(4, 9),
         "0000000000000000 50\n" + id + " 9\n"},
        {"seen 3 of another key", "0000000000000000 50\n" + id + " 3\n", std::nullopt,
         "0000000000000000 50\n" + id + " 4\n"},
    };
    publish(4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the whole folder, not just the file, keeps leftovers of one case out of the
        // next and makes the count of entries below meaningful.
        std::filesystem::remove_all(state_file.parent_path());
        std::filesystem::create_directories(state_file.parent_path());
        write_file(state_file, *c.content);
        const auto release = fetch();
        if (c.refusal) {
            ASSERT_FALSE(release.has_value());
            EXPECT_EQ(release.error(), *c.refusal);
        } else {
            EXPECT_TRUE(release.has_value()) << release.error();
        }
        // A refusal leaves the file exactly as it was. An accepted release changes only the line
        // of its own key: in the last case 3 becomes 4 while the other key's 50 stays.
        EXPECT_EQ(state(), c.state_after);
        // Only the state file itself: no temporary file left beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(state_file.parent_path()),
                                std::filesystem::directory_iterator()),
                  1);
    }

    // Its folder's place taken by a file: nothing can be written, the release still counts.
    std::filesystem::remove_all(state_file.parent_path());
    // The folder has to be removed first, because a file cannot be written where a directory
    // stands. With a plain file there, the state file's path has no folder to live in.
    write_file(state_file.parent_path(), "not a folder");
    const auto release = fetch();
    EXPECT_TRUE(release.has_value()) << release.error();
}

// Statuses other than 200 never give a release: read as they come, signed or not.
TEST_F(SignedReleaseTest, OtherStatusesAreReadAsBefore) {
    // These answers carry no signature although a key is pinned, and the refusal is still the one
    // for the status. The status must therefore be judged before the signature, or the user would
    // read about a missing signature instead.
    server->set_fault(Route::query, {.status = 429,
                                     .body = R"({"success": false})",
                                     .signature_headers = std::vector<std::string>()});
    auto release = fetch();
    ASSERT_FALSE(release.has_value());
    EXPECT_EQ(release.error(), words::kTooManyRequests);

    // For a 404 the service's own message from the body becomes part of what the user reads, even
    // though it is unsigned.
    server->set_fault(Route::query, {.status = 404,
                                     .body = R"({"success": false, "message": "没有此平台"})",
                                     .signature_headers = std::vector<std::string>()});
    release = fetch();
    ASSERT_FALSE(release.has_value());
    EXPECT_EQ(release.error(), words::no_package("没有此平台"));
    EXPECT_EQ(state(), "(none)");
}

// Without pinned keys the document is taken as before: unsigned, expired, for anyone.
TEST_F(SignedReleaseTest, WithoutPinnedKeysNothingIsRequiredOrRemembered) {
    // The state file's path stays set, so the empty key list alone turns off both the checks and
    // the remembering.
    endpoint.release_trust.keys.clear();
    publish(1, "other", "windows", kPast);
    server->set_fault(Route::query, {.signature_headers = std::vector<std::string>()});
    const auto release = fetch();
    ASSERT_TRUE(release.has_value()) << release.error();
    EXPECT_EQ(release->version, "3.3.0");
    EXPECT_EQ(state(), "(none)");
}

// The build's key list: a list that does not decode still requires a signature.
TEST_F(SignedReleaseTest, BuildKeyListNeverTurnsTheCheckOff) {
    const SigningKey second_key = SigningKey::generate();
    // Blanks around an entry are dropped, the empty entry after the last comma adds no key, and
    // the order of the list is kept.
    const auto keys = net::release_keys(" " + dev_key.public_key_base64() + " ," +
                                        second_key.public_key_base64() + ",");
    EXPECT_EQ(keys, (std::vector<std::string>{dev_key.public_key(), second_key.public_key()}));
    EXPECT_TRUE(net::release_keys("").empty());

    const std::string one_byte_short =
        release_signing::base64(dev_key.public_key().substr(1));  // 31 bytes
    for (const std::string& list : {std::string("not base64!"), one_byte_short}) {
        SCOPED_TRACE(list);
        endpoint.release_trust.keys = net::release_keys(list);
        // An entry that does not decode to a key must still count as one. If it were dropped, the
        // list would be empty, which means no check at all. The entry left in its place matches no
        // real key id, so the correctly signed document is refused as coming from an unknown key.
        ASSERT_EQ(endpoint.release_trust.keys.size(), 1u);
        publish(2);
        const auto release = fetch();
        ASSERT_FALSE(release.has_value());
        EXPECT_EQ(release.error(), words::release_key_unknown(dev_key.key_id()));
    }
}

TEST(SignatureHeader, ParsesOnlyTheExactForm) {
    const SigningKey key = SigningKey::generate();
    const std::string sig = release_signing::base64(key.sign("body"));
    const std::string id = key.key_id();
    // The two fields may come in either order, with or without a space after the comma, but
    // nothing may be added, repeated or missing. In the "stray bits" case, 85 characters carry 510
    // of the 512 bits, so the last one before the padding has only two that count; "B" sets a bit
    // below them, which a lenient decoder would ignore.
    const struct {
        std::string value;
        bool parses;
    } cases[] = {
        {"keyid=" + id + ", sig=" + sig, true},
        {"keyid=" + id + ",sig=" + sig, true},
        {"sig=" + sig + ", keyid=" + id, true},
        {"keyid=" + id + ", sig=" + sig + ", alg=ed25519", false},
        {"keyid=" + id + ", keyid=" + id + ", sig=" + sig, false},
        {"keyid=" + upper(id) + ", sig=" + sig, false},
        {"keyid=" + id.substr(1) + ", sig=" + sig, false},
        {"keyid=" + id + ", sig=" + sig.substr(0, sig.size() - 2), false},  // padding missing
        {"keyid=" + id + ", sig=" + sig.substr(0, sig.size() - 3) + "B==", false},  // stray bits
        {"keyid=" + id + ", sig=" + sig.substr(0, 40) + " " + sig.substr(40), false},
        {"keyid=" + id, false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto header = net::signature::parse_header(c.value);
        EXPECT_EQ(header.has_value(), c.parses);
        if (header) {
            EXPECT_EQ(header->key_id, id);
            // Shows that parsing gives back the decoded signature unharmed: it verifies for the
            // signed text and fails once a single space is added.
            EXPECT_TRUE(net::signature::verify(key.public_key(), header->signature, "body"));
            EXPECT_FALSE(net::signature::verify(key.public_key(), header->signature, "body "));
        }
    }
}

TEST(SignatureHeader, ExpiryIsAnExactUtcMoment) {
    using namespace std::chrono;
    // The epoch itself is a valid moment whose value is zero, so failure has to be an empty result
    // and not a zero. 2028 is a leap year and 2027 is not, which is why February 29 passes in one
    // and fails in the other.
    const struct {
        const char* text;
        std::optional<sys_seconds> moment;
    } cases[] = {
        {"2028-02-29T23:59:59Z", sys_days(2028y / 2 / 29) + 23h + 59min + 59s},
        {"1970-01-01T00:00:00Z", sys_seconds()},
        {"9999-12-31T23:59:59Z", sys_days(9999y / 12 / 31) + 23h + 59min + 59s},
        {"0000-01-01T00:00:00Z", sys_days(0y / 1 / 1)},
        {"2027-02-29T00:00:00Z", std::nullopt},
        {"2026-12-31T24:00:00Z", std::nullopt},
        {"2026-12-31T23:60:00Z", std::nullopt},
        {"2026-12-31T23:00:00z", std::nullopt},
        {"2026-12-31 23:00:00Z", std::nullopt},
        {"2026-12-31T23:00:00+00:00", std::nullopt},
        {"2026-1-31T23:00:00Z", std::nullopt},
        {"+026-01-31T23:00:00Z", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto moment = net::publication::parse_utc(c.text);
        // Must be an ASSERT: the comparison below reads the expected moment, which exists only
        // when both sides agree that there is one.
        ASSERT_EQ(moment.has_value(), c.moment.has_value());
        if (moment) {
            EXPECT_EQ(*moment, *c.moment);
        }
    }
}

// Where the serials are kept on this platform (the macOS folder is not built here).
TEST(StateFileLocation, FollowsTheStateFolderOfTheAccountOrTheMachine) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"XDG_STATE_HOME", "HOME"}) {
        // The value is copied into a string at once, because the pointer from getenv may stop
        // being valid when the variable is set or removed below.
        const char* value = std::getenv(name);
        saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    const auto set = [](const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    };
    // A state folder that is unset, empty or relative is passed over in favour of the home folder.
    // When the home folder is unusable too, the result is an empty path, not one relative to the
    // current directory.
    const struct {
        std::optional<std::string> state_home;
        std::optional<std::string> home;
        std::filesystem::path file;
    } cases[] = {
        {"/srv/state", "/home/ann", "/srv/state/korva-installer/release-state"},
        {std::nullopt, "/home/ann", "/home/ann/.local/state/korva-installer/release-state"},
        {"relative/state", "/home/ann", "/home/ann/.local/state/korva-installer/release-state"},
        {"", "/home/ann", "/home/ann/.local/state/korva-installer/release-state"},
        {std::nullopt, std::nullopt, ""},
        {std::nullopt, "relative", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        set("XDG_STATE_HOME", c.state_home);
        set("HOME", c.home);
        EXPECT_EQ(config::release_state_file(), c.file);
        // The location for the whole machine is the same in each case, even with both variables
        // unset.
        EXPECT_EQ(config::release_state_file(true), "/var/lib/korva-installer/release-state");
    }
    // Other tests in this process share the environment, so the old values go back. The loop above
    // uses only EXPECT, which does not leave the test on a failure, so this is reached after a
    // mismatch as well.
    for (const Saved& s : saved) {
        set(s.name, s.value);
    }
}

}  // namespace
