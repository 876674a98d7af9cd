#include "app/outgoing_files.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

TEST(OutgoingFiles, TextsOfEachStep) {
    struct Case {
        uint64_t done;
        uint64_t total;
        const char* text;
    };
    const Case cases[] = {
        {0, 1000, "Sending report.pdf: 0 %"},
        {429, 1000, "Sending report.pdf: 42 %"},
        {999, 1000, "Sending report.pdf: 99 %"},  // whole percent, never rounded up to done
        {1000, 1000, "Sending report.pdf: 100 %"},
        {0, 0, "Sending report.pdf: 100 %"},
        {UINT64_MAX / 2, UINT64_MAX, "Sending report.pdf: 50 %"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sendingText("report.pdf", c.done, c.total), c.text) << c.done << "/" << c.total;
    OutgoingFiles files;
    EXPECT_EQ(files.started("/home/u/report.pdf"), "Sending report.pdf: 0 %");
    EXPECT_EQ(files.started("C:\\Users\\u\\notes.txt"), "Sending notes.txt: 0 %");
    EXPECT_EQ(files.sent("report.pdf"), "Sent report.pdf");
    EXPECT_EQ(files.failed("notes.txt was refused by the other side"),
              "notes.txt was refused by the other side");
}

TEST(OutgoingFiles, CountsDownToNoneAsFilesEndEitherWay) {
    OutgoingFiles files;
    EXPECT_EQ(files.pending(), 0u);
    files.started("a");
    files.started("b");
    files.started("c");
    EXPECT_EQ(files.pending(), 3u);
    files.sent("a");
    files.failed("Cannot read b");
    EXPECT_EQ(files.pending(), 1u);
    EXPECT_EQ(files.failedCount(), 1u);
    files.sent("c");
    EXPECT_EQ(files.pending(), 0u);
    files.sent("x");  // not started here: no count below zero
    EXPECT_EQ(files.pending(), 0u);
    EXPECT_EQ(files.startedCount(), 3u);
}

// A lost connection drops every transfer in the session: the files still on their way fail.
TEST(OutgoingFiles, ALostConnectionFailsWhatIsOnItsWay) {
    OutgoingFiles files;
    EXPECT_EQ(files.connectionLost(), "");
    files.started("a");
    EXPECT_EQ(files.connectionLost(), "Connection lost: a file was not sent");
    files.started("b");
    files.started("c");
    files.started("d");
    files.sent("b");
    EXPECT_EQ(files.connectionLost(), "Connection lost: 2 files were not sent");
    EXPECT_EQ(files.pending(), 0u);
    EXPECT_EQ(files.failedCount(), 3u);
    files.sent("c");  // a late report changes nothing
    EXPECT_EQ(files.pending(), 0u);
}

// The window's thread starts files while the loop thread reports them ended.
TEST(OutgoingFiles, StartsAndEndsFromTwoThreads) {
    OutgoingFiles files;
    constexpr int kFiles = 10000;
    for (int i = 0; i < kFiles; ++i)
        files.started("f");
    std::thread loop([&] {
        for (int i = 0; i < kFiles; ++i)
            i % 2 ? files.sent("f") : files.failed("f: the other side stopped answering");
    });
    for (int i = 0; i < kFiles; ++i)
        files.started("g");
    loop.join();
    EXPECT_EQ(files.pending(), size_t(kFiles));
    EXPECT_EQ(files.failedCount(), size_t(kFiles / 2));
}
