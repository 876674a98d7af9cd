#include "media/access_unit_packer.hpp"

#include "media/annex_b.hpp"

namespace ov {

bool AccessUnitPacker::cache(std::span<const uint8_t> unit) {
    switch (NalType(nalType(unit))) {
        case NalType::Sps:
            sps_.assign(unit.begin(), unit.end());
            return true;
        case NalType::Pps:
            pps_.assign(unit.begin(), unit.end());
            return true;
        default:
            return false;
    }
}

void AccessUnitPacker::cacheParameterSets(std::span<const uint8_t> annexB) {
    for (const NalUnitSpan& s : splitAnnexB(annexB)) {
        if (s.length > 0)
            cache(annexB.subspan(s.offset, s.length));
    }
}

bool AccessUnitPacker::pack(std::span<const uint8_t> annexB, bool cleanPoint, EncodedFrame& frame,
                            const SequenceHeader& sequenceHeader) {
    frame.parameterSets.clear();
    frame.data.clear();
    bool idr = false;
    for (const NalUnitSpan& s : splitAnnexB(annexB)) {
        if (s.length == 0)
            continue;
        const std::span<const uint8_t> unit = annexB.subspan(s.offset, s.length);
        if (cache(unit))
            continue;
        const uint8_t type = nalType(unit);
        if (type == uint8_t(NalType::AccessUnitDelimiter))
            continue;
        if (type == uint8_t(NalType::IdrSlice))
            idr = true;
        const size_t n = unit.size();
        const uint8_t length[kNalLengthSize] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8),
                                                uint8_t(n)};
        frame.data.insert(frame.data.end(), length, length + kNalLengthSize);
        frame.data.insert(frame.data.end(), unit.begin(), unit.end());
    }

    const bool keyframe = idr || cleanPoint;
    if (keyframe) {
        if ((sps_.empty() || pps_.empty()) && sequenceHeader)
            cacheParameterSets(sequenceHeader());
        if (!sps_.empty() && !pps_.empty())
            frame.parameterSets = {sps_, pps_};
    }
    return keyframe;
}

}  // namespace ov
