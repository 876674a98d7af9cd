#include "media/win/transform_drive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace ov {
namespace {

constexpr int32_t kFail = int32_t(0x80004005);  // E_FAIL

struct Output {
    int32_t result = 0;
    bool sample = true;
    bool gives = true;  // what takeSample answers for it
};

// A transform answering from a script; the calls it saw, in order.
class ScriptedTransform : public TransformPort {
  public:
    std::deque<int32_t> inputs;
    std::deque<Output> outputs;
    Output repeat{kMfNeedMoreInput};  // the answer once the script is used up
    std::vector<std::string> log;

    int32_t processInput() override {
        log.push_back("input");
        const int32_t r = inputs.empty() ? 0 : inputs.front();
        if (!inputs.empty())
            inputs.pop_front();
        return r;
    }
    int32_t processOutput(bool& sampleReturned) override {
        log.push_back("output");
        current_ = repeat;
        if (!outputs.empty()) {
            current_ = outputs.front();
            outputs.pop_front();
        }
        sampleReturned = current_.sample;
        return current_.result;
    }
    void changeOutputType() override { log.push_back("change"); }
    bool takeSample() override {
        log.push_back("take");
        return current_.gives;
    }

  private:
    Output current_;
};

using Log = std::vector<std::string>;

TEST(TransformDrive, EncoderDrainTakesEverySampleUntilTheTransformNeedsInput) {
    ScriptedTransform t;
    t.outputs = {{0}, {0}, {kMfNeedMoreInput}};
    EXPECT_EQ(drainTransform(t, kEncoderDrain), 2);
    EXPECT_EQ(t.log, (Log{"output", "take", "output", "take", "output"}));
}

TEST(TransformDrive, StreamChangeSetsTheNewOutputTypeAndGoesOn) {
    // What a decoder answers to the first picture of a stream whose size it did not know.
    for (const DrainRule& rule : {kEncoderDrain, kDecoderDrain}) {
        ScriptedTransform t;
        t.outputs = {{kMfStreamChange, false}, {0}};
        EXPECT_EQ(drainTransform(t, rule), 1);
        EXPECT_EQ(t.log, (Log{"output", "change", "output", "take", "output"}));
    }
}

TEST(TransformDrive, DecoderDrainEndsAfterEightPasses) {
    for (const Output& endless : {Output{0}, Output{kMfStreamChange, false}}) {
        ScriptedTransform t;
        t.repeat = endless;
        drainTransform(t, kDecoderDrain);
        EXPECT_EQ(std::count(t.log.begin(), t.log.end(), "output"), kDecoderDrainPasses);
    }
}

TEST(TransformDrive, EncoderOutputFailureThrowsItsStep) {
    ScriptedTransform t;
    t.outputs = {{0}, {kFail}};
    try {
        drainTransform(t, kEncoderDrain);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "encoder ProcessOutput failed (0x80004005)");
    }
}

TEST(TransformDrive, DecoderOutputFailureOnlyEndsTheDrain) {
    ScriptedTransform t;
    t.outputs = {{0}, {kFail}, {0}};
    EXPECT_EQ(drainTransform(t, kDecoderDrain), 1);
    EXPECT_EQ(t.log, (Log{"output", "take", "output"}));
}

TEST(TransformDrive, NoSampleEndsTheDrain) {
    ScriptedTransform t;
    t.outputs = {{0, false}, {0}};
    EXPECT_EQ(drainTransform(t, kEncoderDrain), 0);
    EXPECT_EQ(t.log, (Log{"output"}));
}

TEST(TransformDrive, SamplesThatGiveNothingAreNotCounted) {
    ScriptedTransform t;
    t.outputs = {{0, true, false}, {0, true, true}};
    EXPECT_EQ(drainTransform(t, kDecoderDrain), 1);
}

TEST(TransformDrive, FullTransformIsDrainedThenFedOnceMore) {
    ScriptedTransform t;
    t.inputs = {kMfNotAccepting, 0};
    t.outputs = {{0}, {kMfNeedMoreInput}};
    const FeedResult fed = feedTransform(t, kDecoderDrain);
    EXPECT_EQ(fed.result, 0);
    EXPECT_EQ(fed.taken, 1);
    EXPECT_EQ(t.log, (Log{"input", "output", "take", "output", "input"}));
}

TEST(TransformDrive, InputIsTriedAtMostTwice) {
    ScriptedTransform t;
    t.inputs = {kMfNotAccepting, kMfNotAccepting, 0};
    EXPECT_EQ(feedTransform(t, kDecoderDrain).result, kMfNotAccepting);
    EXPECT_EQ(t.log, (Log{"input", "output", "input"}));
}

TEST(TransformDrive, OtherInputFailuresAreNotRetried) {
    for (const int32_t failure : {kFail, kMfNeedMoreInput}) {
        ScriptedTransform t;
        t.inputs = {failure};
        const FeedResult fed = feedTransform(t, kEncoderDrain);
        EXPECT_EQ(fed.result, failure);
        EXPECT_EQ(fed.taken, 0);
        EXPECT_EQ(t.log, (Log{"input"}));
    }
}

TEST(TransformDrive, OutputTypeSearch) {
    using enum TypeOffer;
    struct Case {
        std::vector<TypeOffer> offers;
        int found;
        size_t asked;
    };
    const Case cases[] = {
        {{Wanted, Other}, 0, 1},
        {{Other, Other, Wanted, Wanted}, 2, 3},
        {{Other, None, Wanted}, -1, 2},
        {{None}, -1, 1},
    };
    for (const Case& c : cases) {
        size_t asked = 0;
        const int found = findOutputType([&](uint32_t index) {
            ++asked;
            return index < c.offers.size() ? c.offers[index] : None;
        });
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(asked, c.asked);
    }
}

}  // namespace
}  // namespace ov
