#include "crypto/secure_channel.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "crypto/aead.hpp"

namespace ov {
namespace {

SessionKeys fixedKeys() {
    SessionKeys keys;
    for (size_t i = 0; i < 32; ++i) {
        keys.clientToHost[i] = static_cast<uint8_t>(0x10 + i);
        keys.hostToClient[i] = static_cast<uint8_t>(0x80 + i);
    }
    return keys;
}

uint64_t sequenceOf(const Bytes& datagram) {
    uint64_t s = 0;
    for (size_t i = 4; i < kSealedHeaderSize; ++i)
        s = (s << 8) | datagram[i];
    return s;
}

// A client sealing towards a host, with helpers that put any sequence number on the wire.
class Channel : public ::testing::Test {
  protected:
    Bytes sealAt(uint64_t sequence, const Bytes& packet = {0x4F, 0x56, 0x01, 0x05}) {
        client.sendCounter = sequence;
        return sealPacket(client, packet);
    }
    bool accepts(const Bytes& datagram) { return openPacket(host, datagram).has_value(); }

    SessionKeys keys = fixedKeys();
    SecureChannel client = SecureChannel::forClient(keys);
    SecureChannel host = SecureChannel::forHost(keys);
};

TEST_F(Channel, DirectionsUseTheirOwnKeys) {
    EXPECT_EQ(client.sendKey, keys.clientToHost);
    EXPECT_EQ(client.receiveKey, keys.hostToClient);
    EXPECT_EQ(host.sendKey, keys.hostToClient);
    EXPECT_EQ(host.receiveKey, keys.clientToHost);

    const Bytes toHost = sealPacket(client, Bytes{1, 2, 3});
    const Bytes toClient = sealPacket(host, Bytes{4, 5});
    EXPECT_EQ(openPacket(host, toHost), Bytes({1, 2, 3}));
    EXPECT_EQ(openPacket(client, toClient), Bytes({4, 5}));
    // A datagram reflected back to its sender does not open.
    EXPECT_FALSE(openPacket(client, sealPacket(client, Bytes{1})).has_value());
}

TEST_F(Channel, FirstDatagramsCarrySequenceZeroAndOne) {
    const Bytes packet = {0x4F, 0x56, 0x01, 0x04};
    const Bytes first = sealPacket(client, packet);
    const Bytes second = sealPacket(client, packet);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 12),
              Bytes({0x4F, 0x56, 0x01, 0x22, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(second.begin(), second.begin() + 12),
              Bytes({0x4F, 0x56, 0x01, 0x22, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(second.size(), 12 + packet.size() + 16);
    EXPECT_EQ(client.sendCounter, 2u);

    // The rest is the AEAD of the packet under nonce 00000000 || sequence, with the header as AAD.
    const Nonce12 nonce = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const std::vector<uint8_t> aad(second.begin(), second.begin() + 12);
    EXPECT_EQ(Bytes(second.begin() + 12, second.end()),
              aeadSeal(keys.clientToHost, nonce, aad, packet.data(), packet.size()));
}

TEST_F(Channel, SequenceIsBigEndian) {
    const Bytes datagram = sealAt(0x0102030405060708);
    EXPECT_EQ(Bytes(datagram.begin() + 4, datagram.begin() + 12), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(accepts(datagram));
    EXPECT_EQ(host.highestReceived, 0x0102030405060708u);
}

TEST_F(Channel, ShortestDatagramIsAnEmptyPacket) {
    const Bytes empty = sealPacket(client, Bytes{});
    ASSERT_EQ(empty.size(), kMinSealedSize);
    const std::optional<Bytes> opened = openPacket(host, empty);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->empty());

    const Bytes longer = sealPacket(client, Bytes{});
    EXPECT_FALSE(openPacket(host, longer.data(), 27).has_value());
    EXPECT_FALSE(openPacket(host, longer.data(), 0).has_value());
    EXPECT_FALSE(openPacket(host, nullptr, 0).has_value());
    EXPECT_EQ(host.highestReceived, 0u);
}

TEST_F(Channel, ReplayedDatagramOpensOnce) {
    const Bytes datagram = sealPacket(client, Bytes{9});
    EXPECT_TRUE(accepts(datagram));
    EXPECT_FALSE(accepts(datagram));
}

struct Step {
    uint64_t sequence;
    bool accepted;
};

TEST_F(Channel, WindowAcceptsEachSequenceOnceWithin64) {
    const Step steps[] = {
        {100, true}, {100, false},  // highest 100
        {37, true},  {37, false},   // 100 - 63: the oldest place in the window
        {36, false},                // 100 - 64: too old
        {99, true},  {98, true},   {99, false}, {101, true}, {100, false}, {37, false},
    };
    for (const Step& step : steps)
        EXPECT_EQ(accepts(sealAt(step.sequence)), step.accepted) << "sequence " << step.sequence;
    EXPECT_EQ(host.highestReceived, 101u);
}

TEST_F(Channel, FarJumpLeavesOnlyTheNewSequence) {
    ASSERT_TRUE(accepts(sealAt(100)));
    ASSERT_TRUE(accepts(sealAt(37)));
    ASSERT_TRUE(accepts(sealAt(200)));
    EXPECT_EQ(host.highestReceived, 200u);
    EXPECT_EQ(host.receivedMask, 1u);
    EXPECT_FALSE(accepts(sealAt(100)));  // 200 - 100 >= 64
    EXPECT_TRUE(accepts(sealAt(137)));   // 200 - 63, never seen
}

TEST_F(Channel, ShiftsAtTheEdgeOfTheWindow) {
    ASSERT_TRUE(accepts(sealAt(100)));
    ASSERT_TRUE(accepts(sealAt(163)));  // shift by 63 keeps 100 in the top bit
    EXPECT_EQ(host.receivedMask, (uint64_t{1} << 63) | 1);
    EXPECT_FALSE(accepts(sealAt(100)));
    ASSERT_TRUE(accepts(sealAt(227)));  // shift by 64 clears everything
    EXPECT_EQ(host.receivedMask, 1u);
    EXPECT_FALSE(accepts(sealAt(163)));  // now too old
    EXPECT_TRUE(accepts(sealAt(164)));
}

TEST_F(Channel, WindowStartsAtTheFirstAcceptedSequence) {
    EXPECT_TRUE(accepts(sealAt(5)));
    EXPECT_EQ(host.receivedMask, 1u);
    EXPECT_TRUE(accepts(sealAt(3)));
    EXPECT_TRUE(accepts(sealAt(0)));
    EXPECT_FALSE(accepts(sealAt(5)));
    EXPECT_EQ(host.receivedMask, 0b100101u);  // bits 0, 2 and 5: sequences 5, 3 and 0
}

TEST_F(Channel, ForgedTagLeavesTheWindowUnchanged) {
    Bytes forged = sealAt(5);
    forged.back() ^= 0x80;
    EXPECT_FALSE(accepts(forged));
    EXPECT_FALSE(host.windowStarted);
    EXPECT_TRUE(accepts(sealAt(5)));

    Bytes forgedAhead = sealAt(1000);  // would push 5 out of the window if it counted
    forgedAhead[20] ^= 0x01;
    EXPECT_FALSE(accepts(forgedAhead));
    EXPECT_EQ(host.highestReceived, 5u);
    EXPECT_EQ(host.receivedMask, 1u);
    EXPECT_TRUE(accepts(sealAt(1000)));
}

TEST_F(Channel, AnyChangeOfTheHeaderFailsAuthentication) {
    const Bytes good = sealAt(7, Bytes(40, 0x33));
    for (size_t i = 0; i < kSealedHeaderSize; ++i) {
        for (uint8_t flip : {0x01, 0x80, 0xFF}) {
            Bytes bad = good;
            bad[i] ^= flip;
            EXPECT_FALSE(accepts(bad)) << "byte " << i << " ^ " << int(flip);
        }
    }
    EXPECT_FALSE(host.windowStarted);
    EXPECT_TRUE(accepts(good));
}

TEST_F(Channel, AnyChangeOfCiphertextOrTagFailsAuthentication) {
    const Bytes good = sealAt(7, Bytes(40, 0x33));
    for (size_t i = kSealedHeaderSize; i < good.size(); ++i) {
        Bytes bad = good;
        bad[i] ^= 0x04;
        EXPECT_FALSE(accepts(bad)) << "byte " << i;
    }
    Bytes truncated(good.begin(), good.end() - 1);
    EXPECT_FALSE(accepts(truncated));
    Bytes extended = good;
    extended.push_back(0);
    EXPECT_FALSE(accepts(extended));
    EXPECT_TRUE(accepts(good));
}

TEST_F(Channel, ArbitraryBytesNeverOpen) {
    Bytes junk(64);
    for (size_t size = 0; size <= junk.size(); ++size) {
        for (size_t i = 0; i < size; ++i)
            junk[i] = static_cast<uint8_t>(i * 31 + size);
        EXPECT_FALSE(openPacket(host, junk.data(), size).has_value());
    }
    EXPECT_FALSE(host.windowStarted);
}

// Several threads seal on one channel while its peer's loop thread opens; the peer's own
// senders share the opener's lock at the same time.
TEST_F(Channel, ConcurrentSealersAndOneOpenerAcceptEveryPacketOnce) {
    constexpr int kSealers = 4;
    constexpr int kPerSealer = 1000;
    constexpr int kHostSenders = 2;
    constexpr uint64_t kTotal = uint64_t{kSealers} * kPerSealer;

    std::mutex wireLock;
    std::condition_variable wireReady;
    std::vector<Bytes> wire;
    int sealersDone = 0;

    std::vector<std::thread> threads;
    for (int t = 0; t < kSealers; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerSealer; ++i) {
                Bytes datagram = sealPacket(client, Bytes{uint8_t(t), uint8_t(i >> 8), uint8_t(i)});
                std::lock_guard<std::mutex> guard(wireLock);
                wire.push_back(std::move(datagram));
                wireReady.notify_one();
            }
            std::lock_guard<std::mutex> guard(wireLock);
            ++sealersDone;
            wireReady.notify_one();
        });
    }
    std::vector<std::vector<Bytes>> hostSent(kHostSenders);
    for (int t = 0; t < kHostSenders; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerSealer; ++i)
                hostSent[t].push_back(sealPacket(host, Bytes{uint8_t(i)}));
        });
    }

    // Senders may overtake each other by more than the window while the test runs on a busy
    // machine, so the opener delivers in sequence order; the window logic itself is covered above.
    std::vector<int> seen(kTotal, 0);
    int replaysAccepted = 0;
    std::thread opener([&] {
        std::map<uint64_t, Bytes> pending;
        uint64_t next = 0;
        for (bool more = true; more && next < kTotal;) {
            {
                std::unique_lock<std::mutex> guard(wireLock);
                wireReady.wait(guard, [&] { return !wire.empty() || sealersDone == kSealers; });
                more = !wire.empty();
                for (Bytes& d : wire)
                    pending.emplace(sequenceOf(d), std::move(d));
                wire.clear();
            }
            for (auto it = pending.find(next); it != pending.end(); it = pending.find(next)) {
                const std::optional<Bytes> packet = openPacket(host, it->second);
                if (packet && packet->size() == 3) {
                    const int index =
                        (*packet)[0] * kPerSealer + ((*packet)[1] << 8 | (*packet)[2]);
                    ++seen[index];
                }
                if (openPacket(host, it->second))
                    ++replaysAccepted;
                pending.erase(it);
                ++next;
            }
        }
    });
    for (std::thread& t : threads)
        t.join();
    opener.join();

    EXPECT_EQ(replaysAccepted, 0);
    for (uint64_t i = 0; i < kTotal; ++i)
        ASSERT_EQ(seen[i], 1) << "packet " << i;
    EXPECT_EQ(client.sendCounter, kTotal);
    EXPECT_EQ(host.highestReceived, kTotal - 1);

    // The host's concurrent senders each got distinct sequence numbers.
    EXPECT_EQ(host.sendCounter, uint64_t{kHostSenders} * kPerSealer);
    std::map<uint64_t, const Bytes*> bySequence;
    for (const auto& list : hostSent) {
        for (const Bytes& d : list) {
            EXPECT_TRUE(bySequence.emplace(sequenceOf(d), &d).second)
                << "sequence " << sequenceOf(d) << " used twice";
        }
    }
    for (const auto& [s, d] : bySequence)
        ASSERT_TRUE(openPacket(client, *d).has_value()) << s;
}

TEST(ChannelFromHandshake, TalksBothWays) {
    const Identity hostIdentity = generateIdentity();
    const EphemeralKeyPair pair = makeEphemeralKeyPair();
    const HandshakeAnswer answer = answerHandshake(hostIdentity, pair.publicKey);
    const HandshakeResult result = finishHandshake(pair, answer.reply, hostIdentity.id);
    SecureChannel client = SecureChannel::forClient(result.keys);
    SecureChannel host = SecureChannel::forHost(answer.keys);
    const Bytes auth = {0x4F, 0x56, 0x01, 0x07, 6, '1', '2', '3', '4', '5', '6'};
    EXPECT_EQ(openPacket(host, sealPacket(client, auth)), auth);
    const Bytes result1 = {0x4F, 0x56, 0x01, 0x08, 1, 0, 0};
    EXPECT_EQ(openPacket(client, sealPacket(host, result1)), result1);
}

}  // namespace
}  // namespace ov
