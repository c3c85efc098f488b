// libFuzzer target: whatever bytes a peer sends, the frame decoder and the
// argument decoding of a call either give values or throw TWireError.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/Wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vl::TFrameDecoder decoder;
    try {
        // Split the input in two reads, as the network may.
        size_t half = size / 2;
        decoder.Feed(reinterpret_cast<const char*>(data), half);
        decoder.Feed(reinterpret_cast<const char*>(data) + half, size - half);
        for (vl::json message; decoder.Next(message);) {
            const vl::json args = message.value("args", vl::json::array());
            try {
                using Sig =
                    vl::TMethodSig<bool(const std::string&, int&, double, bool&, vl::TBlob&)>;
                auto values = Sig::Decode(args);
                (void)Sig::EncodeVars(values);
            } catch (const vl::TWireError&) {
            }
        }
    } catch (const vl::TWireError&) {
    }
    return 0;
}
