// BLOB and memo fields: every value goes through a stream of the dataset.

#include <cstring>
#include <fstream>

#include "platform/db/dataset.h"
#include "platform/db/field.h"
#include "platform/db/variant_convert.h"
#include "platform/rtl/format.h"
#include "platform/rtl/text.h"

namespace db {

// Moves BLOB values between a field and strings, variants, files or other fields, using streams
// that the dataset creates. OpenStream is the common gate: it checks the dataset and rejects a
// missing stream, and each caller owns the result for one call. Reads of the value as bytes end in
// GetAsBytes, and in-memory writes in SetBlobData. The wide memo overrides only add conversion
// between UTF-16 units and bytes on top of those two.
TBlobField::TBlobField(TFieldType dataType) : TField(dataType, 0) {}

std::unique_ptr<TStream> TBlobField::OpenStream(TBlobStreamMode mode) const {
    CheckDataSet();
    // The cast lets const readers such as BlobSize and SaveToStream share this path, since the
    // dataset is handed a non-const field.
    std::unique_ptr<TStream> stream =
        DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), mode);
    if (!stream)
        DatabaseError(rtl::Format("Field '%s' has no BLOB stream", DisplayName()), DataSet());
    return stream;
}

int64_t TBlobField::BlobSize() const {
    if (IsNull()) return 0;
    // The temporary stream lives until Size returns and is freed at the end of the statement.
    return OpenStream(bmRead)->Size();
}

void TBlobField::LoadFromStream(TStream& source) {
    std::unique_ptr<TStream> stream = OpenStream(bmWrite);
    stream->CopyFrom(source, 0);
}

void TBlobField::SaveToStream(TStream& dest) const {
    std::unique_ptr<TStream> stream = OpenStream(bmRead);
    stream->SetPosition(0);
    const int64_t size = stream->Size();
    // An empty value must not reach CopyFrom, where a count of 0 asks for the whole source, as in
    // LoadFromStream.
    if (size > 0) dest.CopyFrom(*stream, size);
}

void TBlobField::LoadFromFile(const std::string& fileName) {
    std::ifstream file(fileName, std::ios::binary);
    if (!file) throw EStreamError(rtl::Format("Cannot open file \"%s\"", fileName));
    std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) throw EStreamError(rtl::Format("Cannot read file \"%s\"", fileName));
    // The file is fully in memory before the field's write stream opens, so a failed open or read
    // leaves the value untouched.
    TMemoryStream source(std::move(data));
    LoadFromStream(source);
}

void TBlobField::SaveToFile(const std::string& fileName) const {
    TMemoryStream data;
    // Fetching the value before opening the file matters: the open truncates, so an error here
    // leaves an existing file intact.
    SaveToStream(data);
    std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
    if (!file) throw EStreamError(rtl::Format("Cannot create file \"%s\"", fileName));
    file.write(data.Data().data(), static_cast<std::streamsize>(data.Data().size()));
    if (!file) throw EStreamError(rtl::Format("Cannot write file \"%s\"", fileName));
}

void TBlobField::SetBlobData(const void* data, size_t size) {
    std::unique_ptr<TStream> stream = OpenStream(bmWrite);
    stream->WriteBuffer(data, static_cast<int64_t>(size));
}

std::string TBlobField::GetAsBytes() const {
    if (IsNull()) return {};
    std::unique_ptr<TStream> stream = OpenStream(bmRead);
    stream->SetPosition(0);
    return stream->ReadAll();
}

void TBlobField::Clear() {
    SetData(nullptr);
}

void TBlobField::Assign(const TField& source) {
    if (source.IsNull()) {
        Clear();
        return;
    }
    if (source.IsBlob()) {
        // The buffer lets the source's read stream close before this field's write stream opens,
        // which also covers assigning a field to itself.
        TMemoryStream data;
        static_cast<const TBlobField&>(source).SaveToStream(data);
        SetBlobData(data.Data().data(), data.Data().size());
        return;
    }
    TField::Assign(source);
}

rtl::Variant TBlobField::GetAsVariant() const {
    const std::string bytes = GetAsBytes();
    return rtl::Variant::FromBytes(bytes.data(), bytes.size());
}

void TBlobField::SetVarValue(const rtl::Variant& value) {
    const std::string bytes = VarToBytes(value);
    SetBlobData(bytes.data(), bytes.size());
}

rtl::Variant TMemoField::GetAsVariant() const {
    return rtl::Variant::FromString(GetAsBytes());
}

// ---- TWideMemoField ------------------------------------------------------------------------

std::u16string TWideMemoField::GetAsWideString() const {
    const std::string bytes = GetAsBytes();
    // Halving rounds down, so an odd last byte is dropped: 5 bytes give 2 units, and 4 bytes are
    // copied.
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    return text;
}

void TWideMemoField::SetAsWideStringImpl(const std::u16string& value) {
    // The size is in bytes and no terminator is stored: 3 units write 6 bytes.
    SetBlobData(value.data(), value.size() * 2);
}

std::string TWideMemoField::GetAsString() const {
    return rtl::Utf16ToUtf8(GetAsWideString());
}

void TWideMemoField::SetAsStringImpl(const std::string& value) {
    SetAsWideStringImpl(rtl::Utf8ToUtf16(value));
}

rtl::Variant TWideMemoField::GetAsVariant() const {
    return rtl::Variant::FromOleStr(GetAsWideString());
}

void TWideMemoField::SetVarValue(const rtl::Variant& value) {
    SetAsWideStringImpl(VarToWideStr(value));
}

}  // namespace db
