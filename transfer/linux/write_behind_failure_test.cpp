// A disk that refuses every write (/dev/full): the writer's thread meets the error, and the
// caller hears of it at a later piece and at close.
#include <gtest/gtest.h>

#include <vector>

#include "transfer/write_behind.hpp"

namespace ov {
namespace {

TEST(WriteBehindFailure, AFailedRunRefusesLaterPiecesAndTheClose) {
    WriteBehind writer(TransferFile::open("/dev/full", "wb"));
    ASSERT_TRUE(writer);
    const std::vector<uint8_t> piece(1100, 0x5a);
    // Once more runs than may be in flight have been handed over, the first has been
    // written, so the refusal must have come by the end of these 4 MB.
    bool refused = false;
    for (uint64_t offset = 0; offset < 4'000'000 && !refused; offset += piece.size()) {
        refused = !writer.writeAt(offset, piece.data(), piece.size());
    }
    EXPECT_TRUE(refused);
    EXPECT_FALSE(writer.close());
}

}  // namespace
}  // namespace ov
