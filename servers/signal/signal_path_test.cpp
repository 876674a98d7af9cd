#include "servers/signal/signal_path.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(SignalPath, RoleAndIdFromTheTarget) {
    struct Case {
        const char* target;
        bool valid;
        SignalRole role;
        const char* id;
    };
    const Case cases[] = {
        {"/v1/host/CSM7NBFRCA", true, SignalRole::Host, "CSM7NBFRCA"},
        {"/v1/client/CSM7NBFRCA", true, SignalRole::Client, "CSM7NBFRCA"},
        {"/base/v1/client/CSM7NBFRCA", true, SignalRole::Client, "CSM7NBFRCA"},
        {"/v1/client/CSM7NBFRCA?t=1", true, SignalRole::Client, "CSM7NBFRCA"},
        {"/v1/client/UUUUUUUUUU", true, SignalRole::Client, "UUUUUUUUUU"},  // never online
        {"/v1/host/CSM7NBFRC", false, SignalRole::Host, ""},
        {"/v1/host/CSM7NBFRCAX", false, SignalRole::Host, ""},
        {"/v1/host/csm7nbfrca", false, SignalRole::Host, ""},
        {"/v1/host/CSM7N-BFRC", false, SignalRole::Host, ""},
        {"/v1/host/CSM7NBFRCA/", false, SignalRole::Host, ""},
        {"/v2/host/CSM7NBFRCA", false, SignalRole::Host, ""},
        {"v1/host/CSM7NBFRCA", false, SignalRole::Host, ""},
        {"/v1/hostCSM7NBFRCA", false, SignalRole::Host, ""},
        {"", false, SignalRole::Host, ""},
        {"/", false, SignalRole::Host, ""},
    };
    for (const Case& c : cases) {
        auto path = parseSignalPath(c.target);
        ASSERT_EQ(path.has_value(), c.valid) << c.target;
        if (path) {
            EXPECT_EQ(path->role, c.role) << c.target;
            EXPECT_EQ(path->id, c.id) << c.target;
        }
    }
}

}  // namespace
}  // namespace ov
