// Fuzzes loading a typed value from its stream form: damage is refused with the engine's error,
// and a value that loads saves and loads back to the same type, null flag and bytes.
#include <cstring>
#include <string>

#include "engine/foundation/core/exception.h"
#include "engine/foundation/core/streams.h"
#include "engine/foundation/values/variant.h"
#include "fuzz/fuzz_support.h"

using vex::fuzz::Check;

namespace {

std::string Bytes(vex::TVexMemoryStream& s) {
    return {static_cast<const char*>(s.Buffer()), size_t(s.Size())};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vex::fuzz::StartEngine();
    vex::TVexMemoryStream source;
    if (size > 0) source.Write(data, int32_t(size));
    source.Seek(0, vex::soBeginning);

    vex::TVexVariant v;
    try {
        v.LoadFromStream(source);
    } catch (const vex::EVexException&) {
        return 0;
    }
    Check(source.Position() <= int64_t(size), "read past the input");

    vex::TVexMemoryStream saved;
    v.SaveToStream(saved);
    saved.Seek(0, vex::soBeginning);
    vex::TVexVariant back;
    back.LoadFromStream(saved);
    Check(back.DataType() == v.DataType() && back.IsNull() == v.IsNull(), "type and null");
    Check(back.DataSize() == v.DataSize(), "size");
    if (!v.IsNull()) Check(std::memcmp(back.pData(), v.pData(), size_t(v.DataSize())) == 0, "data");
    vex::TVexMemoryStream again;
    back.SaveToStream(again);
    Check(Bytes(again) == Bytes(saved), "stored form");

    // The loaded value must be usable: compared with its copy (equal where no NaN can occur),
    // shown as text.
    if (!v.IsNull()) {
        const auto t = v.DataType();
        const bool exact = (t >= vex::bftSignedInt8 && t <= vex::bftUnsignedInt32) ||
                           t == vex::bftLogical || t == vex::bftDate || t == vex::bftTime;
        try {
            const auto r = v.Compare(back, false, false, false);
            if (exact) Check(r == vex::cmprEqual, "equal to its copy");
        } catch (const std::exception&) {
            Check(!exact, "compare raised for a valid value");
        }
        try {
            (void)v.AsAnsiString();  // a stored date out of the calendar is refused, clearly
        } catch (const rtl::Exception&) {
        }
    }
    return 0;
}
