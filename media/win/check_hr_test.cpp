#include "media/win/check_hr.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ov {
namespace {

TEST(CheckHr, SuccessCodesDoNotThrow) {
    EXPECT_NO_THROW(checkHr(0, "S_OK"));
    EXPECT_NO_THROW(checkHr(1, "S_FALSE"));
    EXPECT_NO_THROW(checkHr(0x7FFFFFFF, "largest success"));
}

TEST(CheckHr, FailureTextNamesStepAndCode) {
    struct Case {
        uint32_t code;
        const char* what;
        const char* text;
    };
    // Codes as DXGI and Media Foundation report them.
    const Case cases[] = {
        {0x80004001, "DuplicateOutput", "DuplicateOutput failed (0x80004001)"},
        {0x887A0027, "AcquireNextFrame", "AcquireNextFrame failed (0x887A0027)"},
        {0xC00D6D72, "encoder ProcessOutput", "encoder ProcessOutput failed (0xC00D6D72)"},
        {0x80040154, "H.264 encoder", "H.264 encoder failed (0x80040154)"},
        {0xFFFFFFFF, "EnumOutputs (no monitor on this GPU?)",
         "EnumOutputs (no monitor on this GPU?) failed (0xFFFFFFFF)"},
        {0x80000000, "", " failed (0x80000000)"},
    };
    for (const Case& c : cases) {
        const int32_t code = int32_t(c.code);
        EXPECT_EQ(hrFailureText(c.what, code), c.text);
        try {
            checkHr(code, c.what);
            ADD_FAILURE() << "no exception for " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

}  // namespace
}  // namespace ov
