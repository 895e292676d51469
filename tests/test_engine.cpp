/*
 * Checks the channel that carries values between threads and the text form of install ids. The
 * channel tests send from other threads, join them and then drain the queue, so an empty try_recv
 * really means the end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "engine/channel.hpp"
#include "engine/install_id.hpp"

using namespace engine;
using namespace std::chrono_literals;

TEST(Channel, KeepsEachSendersOrderAcrossThreadsAndRefusesAfterTheReceiverIsGone) {
    auto [tx, rx] = make_channel<std::pair<int, int>>();
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        // Each thread owns a copy of the sender.
        producers.emplace_back([tx = tx, p] {
            for (int i = 0; i < 1000; ++i) {
                ASSERT_TRUE(tx.send({p, i}));
            }
        });
    }
    for (auto& t : producers) {
        t.join();
    }
    // next[p] is the number expected from producer p. Values of different producers may interleave
    // freely, but each producer's own must count up from 0.
    std::vector<int> next(4, 0);
    int received = 0;
    while (auto v = rx.try_recv()) {
        EXPECT_EQ(v->second, next[v->first]++);
        ++received;
    }
    EXPECT_EQ(received, 4000);
    EXPECT_FALSE(rx.try_recv().has_value());

    auto [tx2, rx2] = make_channel<int>();
    { auto gone = std::move(rx2); }
    // The receiver was destroyed with the block above, so the value is refused.
    EXPECT_FALSE(tx2.send(1));
}

// The window's wake: each value reaches the callback as it is queued, from the sending thread,
// until the receiver lets go of it.
TEST(Channel, CallsOnSendWithEachValueUntilTheReceiverLetsGo) {
    auto [tx, rx] = make_channel<int>();
    std::vector<int> seen;  // written under the channel's lock
    rx.on_send([&seen](const int& value) { seen.push_back(value); });
    std::thread sender([tx = tx] {
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(tx.send(i));
        }
    });
    sender.join();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
        EXPECT_EQ(rx.try_recv(), i);  // the callback takes nothing from the queue
    }
    rx.on_send(nullptr);
    // Removing the callback does not close the channel: the value is still accepted.
    EXPECT_TRUE(tx.send(100));
    EXPECT_EQ(seen.size(), 100u);

    auto [tx2, rx2] = make_channel<int>();
    int calls = 0;
    rx2.on_send([&calls](const int&) { ++calls; });
    { auto gone = std::move(rx2); }
    EXPECT_FALSE(tx2.send(1));
    EXPECT_EQ(calls, 0);
}

TEST(InstallId, IsLowerCaseHexOfNanosecondsSinceTheEpoch) {
    using std::chrono::system_clock;
    // Times before the epoch clamp to zero, and the hex digits are not padded. One second and 255
    // ns is 1000000255, hex 3b9acaff.
    const struct {
        system_clock::time_point at;
        const char* id;
    } cases[] = {
        {system_clock::time_point{}, "ins-0"},
        {system_clock::time_point{} - 1s, "ins-0"},
        {system_clock::time_point{} + 1s + 255ns, "ins-3b9acaff"},
        {system_clock::time_point{} + 1'765'000'000s + 123'456'789ns, "ins-187e8a2613ec4d15"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(make_install_id(c.at), c.id);
    }
}
