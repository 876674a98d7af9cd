#include "transfer/write_behind.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "transfer/transfer_test_fixture.hpp"

namespace ov {
namespace {

using test::TempFolder;

struct Piece {
    size_t offset;
    size_t size;
};

// Pieces of the given size covering total bytes, in order.
std::vector<Piece> inOrder(size_t total, size_t size) {
    std::vector<Piece> pieces;
    for (size_t offset = 0; offset < total; offset += size) {
        pieces.push_back({offset, std::min(size, total - offset)});
    }
    return pieces;
}

// Whatever order the pieces come in, and whether the file is smaller than one run or spans
// many, the file holds the bytes at their offsets once closed.
TEST(WriteBehind, TheFileHoldsEveryPieceAtItsOffset) {
    struct Case {
        const char* name;
        size_t total;
        std::vector<Piece> pieces;
    };
    std::vector<Piece> shuffled = inOrder(700'000, 1100);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    std::vector<Piece> reversed = inOrder(600'000, 1000);
    std::reverse(reversed.begin(), reversed.end());
    std::vector<Piece> resent = inOrder(2'000'000, 1100);
    for (size_t i = 0; i < 400; i += 3) {  // pieces again, as a resend after a lost ack does
        resent.push_back(resent[i * 4]);
    }
    const Case cases[] = {
        {"smaller than a run", 5'000, inOrder(5'000, 1100)},
        {"in order over many runs", 3'000'000, inOrder(3'000'000, 1100)},
        {"pieces larger than a run", 1'000'000, inOrder(1'000'000, 300'000)},
        {"shuffled", 700'000, shuffled},
        {"reversed", 600'000, reversed},
        {"some written twice", 2'000'000, resent},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const std::string path = folder.file("out.bin");
        const std::string bytes = test::randomBytes(c.total, 11);
        bool exists = false;
        WriteBehind writer(TransferFile::createNew(path, exists));
        ASSERT_TRUE(writer) << c.name;
        for (const Piece& p : c.pieces) {
            ASSERT_TRUE(writer.writeAt(
                p.offset, reinterpret_cast<const uint8_t*>(bytes.data()) + p.offset, p.size))
                << c.name;
        }
        EXPECT_TRUE(writer.close()) << c.name;
        EXPECT_TRUE(test::readAll(path) == bytes) << c.name;
    }
}

TEST(WriteBehind, AnEmptyWriterTakesNothingAndClosesQuietly) {
    WriteBehind writer;
    const uint8_t byte = 1;
    EXPECT_FALSE(writer);
    EXPECT_FALSE(writer.writeAt(0, &byte, 1));
    EXPECT_TRUE(writer.close());
}

// Moving a writer over an open one closes the open one first: its bytes reach its file.
TEST(WriteBehind, AssignmentClosesTheFileItReplaces) {
    TempFolder folder;
    const std::string first = folder.file("first.bin");
    const std::string bytes = test::randomBytes(400'000, 5);
    bool exists = false;
    WriteBehind writer(TransferFile::createNew(first, exists));
    ASSERT_TRUE(writer.writeAt(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    writer = WriteBehind(TransferFile::createNew(folder.file("second.bin"), exists));
    EXPECT_TRUE(test::readAll(first) == bytes);
    EXPECT_TRUE(writer.close());
}

}  // namespace
}  // namespace ov
