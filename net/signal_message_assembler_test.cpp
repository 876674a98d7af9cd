#include "net/signal_message_assembler.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

constexpr bool kText = true;
constexpr bool kBinary = false;
constexpr bool kLast = true;
constexpr bool kMore = false;

TEST(SignalMessageAssemblerTest, WholeTextMessagePassesStraightThrough) {
    SignalMessageAssembler assembler;
    EXPECT_EQ(assembler.add("{\"type\":\"ready\"}", kText, kLast), "{\"type\":\"ready\"}");
    EXPECT_EQ(assembler.add("", kText, kLast), "");  // an empty message is still a message
}

TEST(SignalMessageAssemblerTest, FragmentsAreJoinedIntoOneMessage) {
    SignalMessageAssembler assembler;
    EXPECT_FALSE(assembler.add("ab", kText, kMore));
    EXPECT_FALSE(assembler.add("cd", kText, kMore));
    EXPECT_EQ(assembler.add("ef", kText, kLast), "abcdef");
    EXPECT_EQ(assembler.add("next", kText, kLast), "next");  // nothing carried over
}

TEST(SignalMessageAssemblerTest, NonTextPiecesDiscardWhatWasGathered) {
    SignalMessageAssembler assembler;
    EXPECT_FALSE(assembler.add("bin", kBinary, kMore));
    EXPECT_FALSE(assembler.add("ary", kBinary, kLast));
    EXPECT_FALSE(assembler.add("half", kText, kMore));
    EXPECT_FALSE(assembler.add("x", kBinary, kLast));
    EXPECT_EQ(assembler.add("whole", kText, kLast), "whole");
}

TEST(SignalMessageAssemblerTest, OversizedMessageIsDroppedToItsEnd) {
    SignalMessageAssembler assembler;
    const std::string chunk(kMaxSignalMessageBytes / 2, 'x');
    EXPECT_FALSE(assembler.add(chunk, kText, kMore));
    EXPECT_FALSE(assembler.add(chunk, kText, kMore));  // exactly at the limit: still kept
    EXPECT_FALSE(assembler.add("y", kText, kMore));    // one byte over
    EXPECT_FALSE(assembler.add("tail", kText, kLast));
    EXPECT_EQ(assembler.add("fine", kText, kLast), "fine");

    const std::string limit(kMaxSignalMessageBytes, 'z');
    EXPECT_EQ(assembler.add(limit, kText, kLast), limit);
}

}  // namespace
}  // namespace ov
