// CopyFieldToField: one data-set field's value into another field of possibly another type,
// through the data-set framework (BLOBs through the data sets' BLOB streams).

#include <cstring>
#include <memory>
#include <string>

#include "engine/components/field_copy.h"
#include "platform/db/dataset.h"
#include "platform/db/field.h"
#include "platform/rtl/text.h"

namespace vex {

namespace {

// Word 1, Word $0100, Int32 = size - 8: the header a graphic BLOB may start with.
constexpr size_t GraphicHeaderSize = 8;

// True for a BLOB of 108 bytes that begins 01 00 00 01 64 00 00 00 on a little-endian machine, as
// 0x64 is 100 = 108 - 8. The length must match, so ordinary data that happens to begin with the
// same two words is kept whole. The first test also keeps the subtraction from wrapping below
// zero.
bool HasGraphicHeader(const std::string& bytes) {
    if (bytes.size() < GraphicHeaderSize) return false;
    uint16_t w1, w2;
    int32_t size;
    std::memcpy(&w1, bytes.data(), 2);
    std::memcpy(&w2, bytes.data() + 2, 2);
    std::memcpy(&size, bytes.data() + 4, 4);
    return w1 == 1 && w2 == 0x0100 &&
           static_cast<int64_t>(size) == static_cast<int64_t>(bytes.size() - GraphicHeaderSize);
}

// Raises when the dataset gives no stream, so callers use the result without a test.
std::unique_ptr<db::TStream> OpenBlob(db::TField* field, db::TBlobStreamMode mode) {
    std::unique_ptr<db::TStream> stream = field->DataSet()->CreateBlobStream(field, mode);
    if (!stream)
        db::DatabaseError("Field '" + field->DisplayName() + "' has no BLOB stream",
                          field->DataSet());
    return stream;
}

// Rewinds first, so the whole content is read wherever the new stream stands.
std::string ReadBlob(db::TField* field) {
    std::unique_ptr<db::TStream> stream = OpenBlob(field, db::bmRead);
    stream->SetPosition(0);
    return stream->ReadAll();
}

void WriteBlob(db::TField* field, const void* data, size_t size) {
    std::unique_ptr<db::TStream> stream = OpenBlob(field, db::bmWrite);
    stream->WriteBuffer(data, static_cast<int64_t>(size));
}

}  // namespace

// The first matching rule wins, and the special types stand before the general ones: moving a rule
// changes which conversion a pair of types gets.
void CopyFieldToField(db::TField* source, db::TField* dest) {
    const db::TFieldType from = source->DataType();
    const db::TFieldType to = dest->DataType();

    // Stands before the NULL rule, so a NULL here travels as a value. An equal value is not set
    // again.
    if (from == db::ftVarBytes) {
        const rtl::Variant value = source->Value();
        if (!(dest->Value() == value)) dest->SetValue(value);
        return;
    }
    // Every other rule: a NULL source clears dest.
    if (source->IsNull()) {
        dest->Clear();
        return;
    }
    if (from == db::ftLargeint) {
        if (to == db::ftLargeint)
            dest->SetAsLargeInt(source->AsLargeInt());
        else
            dest->Assign(*source);
        return;
    }
    // Taken before the BLOB rules, so the text is passed on as wide text and not as raw stream
    // bytes.
    if (from == db::ftWideMemo) {
        dest->SetValue(rtl::Variant::FromOleStr(source->AsWideString()));
        return;
    }
    if (source->IsBlob() && dest->IsBlob()) {
        // The source bytes are read as UTF-8; copied raw they would be misread as UTF-16.
        if (to == db::ftWideMemo) {
            dest->SetAsWideString(rtl::Utf8ToUtf16(source->AsString()));
            return;
        }
        const std::string bytes = ReadBlob(source);
        // The header is left behind: of the 108 bytes above, the 100 from offset 8 are written.
        const size_t skip = HasGraphicHeader(bytes) ? GraphicHeaderSize : 0;
        WriteBlob(dest, bytes.data() + skip, bytes.size() - skip);
        return;
    }
    // Stored as UTF-16 units without a terminator: "abc" becomes 6 bytes.
    if (from == db::ftWideString && dest->IsBlob()) {
        const std::u16string text = source->AsWideString();
        WriteBlob(dest, text.data(), text.size() * 2);
        return;
    }
    if (to == db::ftWideString && source->IsBlob()) {
        const std::string bytes = ReadBlob(source);
        // Two bytes make one unit, so an odd last byte is dropped: 7 bytes give 3 units.
        std::u16string text(bytes.size() / 2, u'\0');
        std::memcpy(text.data(), bytes.data(), text.size() * 2);
        dest->SetValue(rtl::Variant::FromOleStr(std::move(text)));
        return;
    }
    if (to == db::ftLargeint) {
        dest->SetAsLargeInt(source->AsInteger());
        return;
    }
    dest->Assign(*source);
}

}  // namespace vex
