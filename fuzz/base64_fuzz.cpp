// Fuzzes Base64 decoding: any text decodes without fault, and bytes survive encoding and
// decoding unchanged (both for the input itself and for whatever the input decodes to).
#include <string>

#include "engine/foundation/core/string_formats.h"
#include "fuzz/fuzz_support.h"

using vex::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vex::TStringFormat_MIME64 b64;
    const auto n = static_cast<int32_t>(size);

    const std::string encoded = b64.StrTo(data, n);
    Check(encoded.size() == (size + 2) / 3 * 4, "encoded length");
    Check(b64.ToStr(encoded.data(), int32_t(encoded.size())) ==
              std::string(reinterpret_cast<const char*>(data), size),
          "bytes round trip");

    std::string decoded;
    try {
        decoded = b64.ToStr(data, n);
    } catch (const vex::EStringFormat&) {
        return 0;
    }
    Check(decoded.size() <= size * 3 / 4 + 3, "decoded length");
    const std::string again = b64.StrTo(decoded.data(), int32_t(decoded.size()));
    Check(b64.ToStr(again.data(), int32_t(again.size())) == decoded, "decoded round trip");
    return 0;
}
