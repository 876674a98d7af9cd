#include "media/win/transform_drive.hpp"

#include "media/win/check_hr.hpp"

namespace ov {

int drainTransform(TransformPort& port, const DrainRule& rule) {
    int taken = 0;
    for (int pass = 0; rule.maxPasses == 0 || pass < rule.maxPasses; ++pass) {
        bool sampleReturned = false;
        const int32_t result = port.processOutput(sampleReturned);
        if (result == kMfNeedMoreInput)
            break;
        if (result == kMfStreamChange) {
            port.changeOutputType();
            continue;
        }
        if (result < 0) {
            if (rule.failureStep)
                throwHrFailure(rule.failureStep, result);
            break;
        }
        if (!sampleReturned)
            break;
        if (port.takeSample())
            ++taken;
    }
    return taken;
}

FeedResult feedTransform(TransformPort& port, const DrainRule& rule) {
    FeedResult fed;
    fed.result = port.processInput();
    if (fed.result == kMfNotAccepting) {
        fed.taken = drainTransform(port, rule);
        fed.result = port.processInput();
    }
    return fed;
}

int findOutputType(const std::function<TypeOffer(uint32_t index)>& offer) {
    for (uint32_t index = 0;; ++index) {
        switch (offer(index)) {
            case TypeOffer::None:
                return -1;
            case TypeOffer::Wanted:
                return int(index);
            case TypeOffer::Other:
                break;
        }
    }
}

}  // namespace ov
