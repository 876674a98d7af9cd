#pragma once
// Turns an H.264 encoder's Annex B output into the ov::EncodedFrame the host sends: the
// sequence and picture parameter sets are kept aside and attached to every keyframe,
// access-unit delimiters are dropped, and every other NAL unit is stored behind a 4-byte
// big-endian length. Shared by the encoders of every platform.

#include <cstdint>
#include <functional>
#include <span>

#include "wire/byte_codec.hpp"
#include "wire/video_frame.hpp"

namespace ov {

constexpr size_t kNalLengthSize = 4;  // big-endian length in front of each stored unit

class AccessUnitPacker {
  public:
    // Gives the encoder's out-of-band sequence header (Annex B, may be empty); asked for only
    // when a keyframe finds no SPS or PPS in the cache.
    using SequenceHeader = std::function<Bytes()>;

    // Replaces frame's parameter sets and data with the access unit in annexB and returns
    // whether it is a keyframe: it holds an IDR slice, or the encoder marked it as a clean
    // point. A keyframe carries [SPS, PPS] when both are known, else no parameter sets.
    bool pack(std::span<const uint8_t> annexB, bool cleanPoint, EncodedFrame& frame,
              const SequenceHeader& sequenceHeader = {});

    // Caches the SPS and PPS found in an Annex B sequence header.
    void cacheParameterSets(std::span<const uint8_t> annexB);

    const Bytes& sps() const { return sps_; }
    const Bytes& pps() const { return pps_; }

  private:
    // True when unit was a parameter set and went to the cache.
    bool cache(std::span<const uint8_t> unit);

    Bytes sps_;  // latest sequence parameter set seen, without start code
    Bytes pps_;  // latest picture parameter set seen
};

}  // namespace ov
