// A receiver whose disk fills up: a file-size limit in a child process stands in for a full
// disk, so the engines write real files and meet the real errors of write and close.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "transfer/transfer_engine.hpp"
#include "transfer/transfer_test_fixture.hpp"

namespace ov {
namespace {

using test::Events;
using test::FakeClock;
using test::TempFolder;
using test::TestLink;

constexpr rlim_t kFileLimit = 8192;  // bytes any file of the child may hold

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += line + ";";
    }
    return out;
}

// Sends source from engine A to engine B, which saves into inbox, in a child process limited
// to files of kFileLimit bytes; returns what both engines reported and what is left in the
// inbox.
std::string transferUnderTheLimit(const std::string& source, const TempFolder& inbox) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return "pipe failed";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails with EFBIG instead
        const rlimit limit{kFileLimit, kFileLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        FakeClock clock;
        Events eventsA;
        Events eventsB;
        TestLink link(clock, {}, 1);
        TransferEngine a(link.sender(0), eventsA.callbacks(nullptr), clock.function(), 0x10);
        TransferEngine b(link.sender(1), eventsB.callbacks(&inbox), clock.function(), 0x20);
        link.attach(a, b);
        a.sendFile(source);
        link.runUntil([&] { return a.outgoingCount() == 0 && b.incomingCount() == 0; }, 60'000);
        const std::string report = "sent " + joined(eventsA.sent) + " errors " +
                                   joined(eventsA.errors) + " | received " +
                                   joined(eventsB.received) + " errors " + joined(eventsB.errors) +
                                   " | inbox " + joined(inbox.list());
        const ssize_t written = ::write(fds[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "child failed: " + report;
    }
    return report;
}

TEST(TransferWriteFailure, FileThatCannotBeWrittenIsRefusedRemovedAndReported) {
    struct Case {
        size_t size;
        bool fits;
    };
    // 11,000 bytes fail when the last buffer is flushed at close; 300,000 while streaming.
    for (const Case c : {Case{8000, true}, Case{11000, false}, Case{300000, false}}) {
        TempFolder outbox;
        TempFolder inbox;
        const std::string name = "data-" + std::to_string(c.size) + ".bin";
        const std::string source = outbox.file(name);
        const std::string bytes = test::randomBytes(c.size, 7);
        test::writeAll(source, bytes);  // before the limit: the source is larger than it
        const std::string report = transferUnderTheLimit(source, inbox);
        if (c.fits) {
            EXPECT_EQ(report, "sent " + name + "; errors  | received " + inbox.file(name) +
                                  "; errors  | inbox " + name + ";");
            EXPECT_TRUE(test::readAll(inbox.file(name)) == bytes);
        } else {
            EXPECT_EQ(report, "sent  errors " + name + " was refused by the other side; | " +
                                  "received  errors Cannot write " + inbox.file(name) +
                                  "; | inbox ");
        }
    }
}

}  // namespace
}  // namespace ov
