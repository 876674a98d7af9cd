// Frame payloads as they come out of the assembler: parsing either fails with "truncated" or
// gives a frame that serialises back to the same bytes; Annex B conversion takes anything.
#include <cstdlib>
#include <cstring>

#include "wire/video_frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ov::EncodedFrame frame;
    try {
        frame = ov::parseFrame(data, size);
    } catch (const ov::DecodeError& e) {
        if (std::strcmp(e.what(), "truncated") != 0)
            std::abort();
        return 0;
    }
    const ov::Bytes again = ov::serializeFrame(frame);
    if (again.size() != size || (size && std::memcmp(again.data(), data, size) != 0))
        std::abort();
    const ov::Bytes annexB = ov::toAnnexB(frame);
    if (annexB.size() > size - 1 + 2 * frame.parameterSets.size())
        std::abort();  // a start code takes 2 bytes more than a set length, as many as a unit length
    return 0;
}
