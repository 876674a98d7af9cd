// Arbitrary encoder output into splitAnnexB and the access-unit packer: units must stay inside
// the input, the packed data must be a clean walk of length-prefixed units with no parameter
// set or delimiter, keyframes carry exactly SPS then PPS, and the viewer's Annex B rebuild
// must give back the same units.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "media/access_unit_packer.hpp"
#include "media/annex_b.hpp"
#include "wire/video_frame.hpp"

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

void checkSplit(std::span<const uint8_t> bytes) {
    size_t end = 0;
    for (const ov::NalUnitSpan& s : ov::splitAnnexB(bytes)) {
        check(s.offset >= end + 3);  // behind a start code, after the previous unit
        check(s.offset <= bytes.size() && s.length <= bytes.size() - s.offset);
        end = s.offset + s.length;
    }
}

void checkPacked(const ov::EncodedFrame& frame, bool keyframe) {
    std::vector<ov::Bytes> units = frame.parameterSets;
    check(units.empty() || (keyframe && units.size() == 2 && ov::nalType(units[0]) == 7 &&
                            ov::nalType(units[1]) == 8));
    size_t i = 0;
    const ov::Bytes& d = frame.data;
    while (i < d.size()) {
        check(d.size() - i >= ov::kNalLengthSize);
        const size_t n =
            size_t(d[i]) << 24 | size_t(d[i + 1]) << 16 | size_t(d[i + 2]) << 8 | d[i + 3];
        i += ov::kNalLengthSize;
        check(n > 0 && n <= d.size() - i);
        const uint8_t type = d[i] & 0x1F;
        check(type != 7 && type != 8 && type != 9);
        units.emplace_back(d.begin() + ptrdiff_t(i), d.begin() + ptrdiff_t(i + n));
        i += n;
    }
    // Units ending in zero bytes lose them to the next start code, so compare only the rest.
    const ov::Bytes annexB = ov::toAnnexB(frame);
    const std::vector<ov::NalUnitSpan> back = ov::splitAnnexB(annexB);
    check(back.size() == units.size());
    for (size_t k = 0; k < units.size(); ++k) {
        check(back[k].length <= units[k].size());
        check(std::equal(annexB.begin() + ptrdiff_t(back[k].offset),
                         annexB.begin() + ptrdiff_t(back[k].offset + back[k].length),
                         units[k].begin()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // First byte: flags; the rest is split at the first 0xFF 0xFF 0xFF into two encoder
    // outputs fed one after the other, so the cache carries over.
    const bool cleanPoint = data[0] & 1;
    const bool useHeader = data[0] & 2;
    std::span<const uint8_t> rest(data + 1, size - 1);
    size_t cut = rest.size();
    for (size_t i = 0; i + 3 <= rest.size(); ++i) {
        if (rest[i] == 0xFF && rest[i + 1] == 0xFF && rest[i + 2] == 0xFF) {
            cut = i;
            break;
        }
    }
    const std::span<const uint8_t> first = rest.first(cut);
    const std::span<const uint8_t> second = rest.subspan(cut == rest.size() ? cut : cut + 3);

    checkSplit(rest);
    ov::AccessUnitPacker packer;
    ov::EncodedFrame frame;
    const ov::AccessUnitPacker::SequenceHeader header = [&] {
        return ov::Bytes(second.begin(), second.end());
    };
    for (std::span<const uint8_t> out : {first, second}) {
        const bool key = packer.pack(out, cleanPoint, frame, useHeader ? header : nullptr);
        checkPacked(frame, key);
    }
    return 0;
}
