#include "view/picture_size_policy.hpp"

namespace ov {

bool PictureSizePolicy::halved(int64_t bitsPerSecond, int64_t nowNs) {
    const bool want = halved_ ? bitsPerSecond < kFullPictureFromBitRate
                              : bitsPerSecond < kHalfPictureBelowBitRate;
    if (want != halved_ && (!switched_ || nowNs - switchedAtNs_ >= kPictureSizeHoldNs)) {
        halved_ = want;
        switched_ = true;
        switchedAtNs_ = nowNs;
    }
    return halved_;
}

}  // namespace ov
