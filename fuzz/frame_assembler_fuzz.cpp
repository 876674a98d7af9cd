// Arbitrary fragments and tick times into one frame assembler, asked for its NACKs after every
// fragment: it must neither crash nor hold more than its bounds allow. Each step of the input is an
// op byte, a time step, then either a tick's RTT or a fragment header and payload.
#include <algorithm>
#include <cstdlib>

#include "wire/frame_assembler.hpp"

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ov::ByteReader in(data, size);
    ov::FrameAssembler fa;
    uint64_t now = 0;
    uint64_t rtt = 0;
    try {
        while (in.remaining()) {
            const uint8_t op = in.readU8();
            now += uint64_t(in.readU16()) * 1000;  // up to 65 ms a step
            if (op & 1) {
                rtt = uint64_t(in.readU16()) * 10'000;
                const ov::TickResult r = fa.tick(now, rtt);
                for (const ov::NackEntry& n : r.nacks)
                    check(n.missing.size() <= ov::kMaxNackEntryIndices);
            } else {
                ov::VideoHeader h;
                // Mostly IDs close together, so that frames meet; sometimes anywhere.
                h.frameId = op & 2 ? in.readU32() : in.readU8();
                h.fragmentIndex = in.readU16();
                h.fragmentCount = in.readU16();
                h.keyframe = op & 4;
                h.fecGroup = in.readU8();
                const size_t n = std::min<size_t>(in.readU16(), in.remaining());
                uint64_t last = 0;
                for (const ov::AssembledFrame& f : fa.add(h, in.view(n), now)) {
                    check(f.header.frameId >= last);
                    last = f.header.frameId;
                }
                for (const ov::NackEntry& e : fa.nackLost(now, rtt))
                    check(!e.missing.empty() && e.missing.size() <= ov::kMaxNackEntryIndices &&
                          std::is_sorted(e.missing.begin(), e.missing.end()));
            }
            check(fa.slotCount() <= ov::kMaxSlots);
            check(fa.missingCount() <= ov::kMissingSearch);
            check(fa.bufferedBytes() <= ov::kMaxBufferedBytes);
        }
    } catch (const ov::DecodeError&) {
        // the input ran out mid-step
    }
    return 0;
}
