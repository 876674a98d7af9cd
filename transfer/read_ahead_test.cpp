#include "transfer/read_ahead.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "transfer/transfer_test_fixture.hpp"

namespace ov {
namespace {

using test::TempFolder;

struct Read {
    uint64_t offset;
    size_t capacity;
};

// Whatever the order of the reads (in order, resent behind, far back, far ahead, across the
// runs read ahead, past the end), each gives what the file holds there, as a plain read does.
TEST(ReadAhead, EveryReadGivesTheFilesBytesAtItsOffset) {
    constexpr size_t kSize = 3'000'000;
    std::vector<Read> reads;
    for (uint64_t offset = 0; offset < kSize; offset += 1100) {
        reads.push_back({offset, 1100});
        if (offset % 110'000 == 0 && offset >= 300'000) {
            reads.push_back({offset - 250'000, 1100});  // a resend inside the send window
        }
        if (offset == 1'100'000) {
            reads.push_back({offset, 1'500'000});  // beyond all that is read ahead
        }
        if (offset == 2'200'000) {
            reads.push_back({1000, 1100});        // far behind what is kept
            reads.push_back({2'900'000, 1100});   // far ahead
            reads.push_back({262'000, 600'000});  // longer than a run
        }
    }
    std::mt19937 rng(9);
    for (int i = 0; i < 200; ++i) {
        reads.push_back({rng() % (kSize + 5000), 1 + rng() % 3000});  // some past the end
    }
    reads.push_back({kSize, 1100});
    reads.push_back({kSize - 10, 1100});

    TempFolder folder;
    const std::string path = folder.file("in.bin");
    const std::string bytes = test::randomBytes(kSize, 21);
    test::writeAll(path, bytes);
    ReadAhead ahead(TransferFile::open(path, "rb"));
    ASSERT_TRUE(ahead);
    for (const Read& r : reads) {
        std::vector<uint8_t> got(r.capacity);
        const size_t n = ahead.readAt(r.offset, got.data(), got.size());
        const size_t available = r.offset < kSize ? kSize - r.offset : 0;
        // A read may stop short at the end of the file, never before it.
        ASSERT_EQ(n, std::min(r.capacity, available)) << r.offset << " " << r.capacity;
        ASSERT_EQ(std::memcmp(got.data(), bytes.data() + r.offset, n), 0) << r.offset;
    }
    ahead.close();
    EXPECT_FALSE(ahead);
    uint8_t byte = 0;
    EXPECT_EQ(ahead.readAt(0, &byte, 1), 0u);
}

// A file that shrinks while it is sent: the reads end short of its old size (what was read
// ahead before the cut may still come, all of it the file's bytes), so the sender reports it
// as unreadable and the receiver never completes it.
TEST(ReadAhead, AFileCutShortEndsBeforeItsOldSize) {
    TempFolder folder;
    const std::string path = folder.file("in.bin");
    const std::string bytes = test::randomBytes(4'000'000, 4);
    test::writeAll(path, bytes);
    ReadAhead ahead(TransferFile::open(path, "rb"));
    std::vector<uint8_t> got(1100);
    ASSERT_EQ(ahead.readAt(0, got.data(), got.size()), got.size());
    test::writeAll(path, bytes.substr(0, 100'000));  // truncated and rewritten
    uint64_t offset = 1100;
    for (size_t n; offset < bytes.size(); offset += n) {
        n = ahead.readAt(offset, got.data(), got.size());
        if (n == 0) {
            break;
        }
        ASSERT_EQ(std::memcmp(got.data(), bytes.data() + offset, n), 0) << offset;
    }
    EXPECT_LT(offset, bytes.size());
}

}  // namespace
}  // namespace ov
