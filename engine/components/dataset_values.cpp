// The dataset component's field values (native forms both ways, calculated fields, typed values
// for the SQL engine), filters, Locate and Lookup, and BLOB streams.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/components/blob_stream.h"
#include "engine/components/database.h"
#include "engine/components/dataset.h"
#include "engine/components/errors.h"
#include "engine/foundation/core/memory_manager.h"
#include "engine/foundation/values/date_routines.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/storage/file/database_file_format.h"
#include "engine/storage/session/local_blob_stream.h"
#include "engine/storage/table/cursor.h"
#include "platform/rtl/format.h"
#include "platform/rtl/text.h"

namespace vex {

namespace {

// Returns its argument so that a caller can check and use the cursor in one expression, as
// SetSQLFilter does. The caller passes the error of its own operation, so the exception tells what
// was tried while no cursor was open.
TVexCursor* Need(TVexCursor* cursor, const TVexError& error) {
    if (cursor == nullptr) throw EVexException(error);
    return cursor;
}

// The copy goes through memcpy because p may point at any byte of a record buffer: reading it
// through a T pointer would be undefined for a misaligned address. T must be trivially copyable,
// and sizeof(T) bytes must be readable at p.
template <class T>
T Load(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void Store(void* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Column types whose engine form differs from the framework's native form beyond what the
// cursor's field copy converts.
bool NeedsNativeConversion(TVexAdvancedFieldType type) {
    // Keep this list in step with the two switches below. A type listed here without a case in
    // EngineToNative would make GetFieldData return true with the caller's buffer unwritten;
    // without one in NativeToEngine, SetFieldData would store zeros.
    switch (type) {
        case aftByte:
        case aftAutoInc:
        case aftAutoIncShortint:
        case aftAutoIncSmallint:
        case aftAutoIncInteger:
        case aftAutoIncByte:
        case aftAutoIncWord:
        case aftAutoIncCardinal:
        case aftCurrency:
        case aftDateTime:
        case aftTimeStamp:
            return true;
        default:
            return false;
    }
}

// The auto-increment types all widen to a 32-bit native integer, and the type read decides the
// sign: the byte 0xFF gives -1 for aftAutoIncShortint and 255 for aftAutoIncByte. The native
// buffer must have room for the wider form, which may be larger than the engine's.
void EngineToNative(TVexAdvancedFieldType type, const uint8_t* engine, void* native) {
    switch (type) {
        case aftByte:
            Store<uint16_t>(native, engine[0]);
            break;
        case aftAutoIncShortint:
            Store<int32_t>(native, Load<int8_t>(engine));
            break;
        case aftAutoIncSmallint:
            Store<int32_t>(native, Load<int16_t>(engine));
            break;
        case aftAutoIncByte:
            Store<int32_t>(native, engine[0]);
            break;
        case aftAutoIncWord:
            Store<int32_t>(native, Load<uint16_t>(engine));
            break;
        case aftAutoIncCardinal:
            Store<int32_t>(native, static_cast<int32_t>(Load<uint32_t>(engine)));
            break;
        case aftAutoInc:
        case aftAutoIncInteger:
            Store<int32_t>(native, Load<int32_t>(engine));
            break;
        case aftCurrency:
            Store<double>(native, Load<double>(engine));
            break;
        case aftDateTime: {
            const auto v = Load<TVexDateTime>(engine);
            // The native form is one count of milliseconds: Date 2 with Time 1000 gives 2 *
            // 86400000 + 1000 = 172801000. The cast to double comes before the multiplication
            // because 25 days of milliseconds already exceed a 32-bit integer.
            Store<double>(native, static_cast<double>(v.Date) * rtl::MSecsPerDay + v.Time);
            break;
        }
        case aftTimeStamp:
            Store(native,
                  db::DateTimeToSQLTimeStamp(VexDateTimeToTDateTime(Load<TVexDateTime>(engine))));
            break;
        default:
            break;
    }
}

// The inverse of EngineToNative. The narrowing casts keep just the low bits (300 would go into a
// byte as 44), so SetFieldData checks the value against NarrowRange before it calls this.
void NativeToEngine(TVexAdvancedFieldType type, const void* native, uint8_t* engine) {
    switch (type) {
        case aftByte:
            engine[0] = static_cast<uint8_t>(Load<uint16_t>(native));
            break;
        case aftAutoIncShortint:
            Store<int8_t>(engine, static_cast<int8_t>(Load<int32_t>(native)));
            break;
        case aftAutoIncSmallint:
            Store<int16_t>(engine, static_cast<int16_t>(Load<int32_t>(native)));
            break;
        case aftAutoIncByte:
            engine[0] = static_cast<uint8_t>(Load<int32_t>(native));
            break;
        case aftAutoIncWord:
            Store<uint16_t>(engine, static_cast<uint16_t>(Load<int32_t>(native)));
            break;
        case aftAutoIncCardinal:
            Store<uint32_t>(engine, static_cast<uint32_t>(Load<int32_t>(native)));
            break;
        case aftAutoInc:
        case aftAutoIncInteger:
            Store<int32_t>(engine, Load<int32_t>(native));
            break;
        // As an example, 1.23456 is scaled to 12345.6, rounded to 12346 and stored as 1.2346.
        case aftCurrency:
            // The engine keeps the amount as a double (what its comparisons, indexes and SQL
            // read), rounded to four decimals.
            Store<double>(engine, std::round(Load<double>(native) * 10000.0) / 10000.0);
            break;
        case aftDateTime: {
            const double msecs = Load<double>(native);
            // Rounding down, not toward zero, keeps the time part from going negative for moments
            // before day 0. With -1000 milliseconds, days is -1 and the time is -1000 + 86400000 =
            // 86399000; truncation would give day 0 and a time of -1000.
            const double days = std::floor(msecs / rtl::MSecsPerDay);
            Store(engine, TVexDateTime{static_cast<int32_t>(days),
                                       static_cast<int32_t>(msecs - days * rtl::MSecsPerDay)});
            break;
        }
        case aftTimeStamp:
            Store(engine, TDateTimeToVexDateTime(
                              db::SQLTimeStampToDateTime(Load<db::TSQLTimeStamp>(native))));
            break;
        default:
            break;
    }
}

// The range of a column whose stored form is narrower than the framework's native one; false for
// the others.
bool NarrowRange(TVexAdvancedFieldType type, int64_t& low, int64_t& high) {
    // Types are listed here by range, not by whether this file converts them: aftShortint and
    // aftCardinal are checked although the cursor's own copy converts them. When the result is
    // false, low and high are left as they were.
    switch (type) {
        case aftShortint:
        case aftAutoIncShortint:
            low = INT8_MIN, high = INT8_MAX;
            return true;
        case aftByte:
        case aftAutoIncByte:
            low = 0, high = UINT8_MAX;
            return true;
        case aftAutoIncSmallint:
            low = INT16_MIN, high = INT16_MAX;
            return true;
        case aftAutoIncWord:
            low = 0, high = UINT16_MAX;
            return true;
        case aftCardinal:
            low = 0, high = UINT32_MAX;
            return true;
        default:
            return false;
    }
}

// The native integer a narrow column is given.
int64_t NativeInteger(TVexAdvancedFieldType type, const void* native) {
    // The width read must match what the field hands over for the type, or bytes beyond the value
    // would be taken in or part of it lost. The default covers the narrow auto-increment types,
    // whose native form is 32 bits. Call it just for types that NarrowRange accepts.
    switch (type) {
        case aftShortint:
            return Load<int16_t>(native);
        case aftByte:
            return Load<uint16_t>(native);
        case aftCardinal:
            return Load<int64_t>(native);
        default:
            return Load<int32_t>(native);
    }
}

// The states in which SetFieldData accepts a value. They go beyond edit and insert because key
// values, calculated fields and filter handlers also write through fields; Lookup relies on this
// when it calculates fields in dsCalcFields.
bool EditingState(db::TDataSetState s) {
    switch (s) {
        case db::dsEdit:
        case db::dsInsert:
        case db::dsSetKey:
        case db::dsCalcFields:
        case db::dsFilter:
        case db::dsNewValue:
        case db::dsInternalCalc:
            return true;
        default:
            return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Field data in native forms

bool TVexDataSet::GetFieldData(db::TField* field, void* buffer) {
    // StateBuffer picks the record that field access means at this moment, which during a Lookup
    // is the spare buffer. False stands for no record and no cursor as well as for a field without
    // a value, so callers cannot tell these apart.
    db::TRecordBuffer record = StateBuffer();
    if (record == nullptr || !IsCursorOpen()) return false;
    // Fields that are not stored columns have no definition in the cursor; their values lie in the
    // calculated part of the record buffer. The test must come before CursorFieldNo, which would
    // turn a field number of 0 into index -1.
    if (field->FieldKind() != db::fkData || field->FieldNo() <= 0)
        return GetCalcFieldData(field, buffer);
    const int32_t fieldNo = CursorFieldNo(field);
    const TVexAdvancedFieldType type =
        FHandle->View.FVisibleFieldDefs->GetDef(fieldNo)->FAdvancedFieldType;
    // With no buffer there is nothing to convert into, so the question goes straight to the
    // cursor.
    if (buffer == nullptr || !NeedsNativeConversion(type))
        return FHandle->GetFieldData(fieldNo, buffer, record);
    // The engine value is read into a local buffer first because its width can differ from the
    // native one: a 1-byte auto-increment value becomes 4 bytes. If the cursor returns false, the
    // caller's buffer has not been touched.
    alignas(8) uint8_t engine[16] = {};
    if (!FHandle->GetFieldData(fieldNo, engine, record)) return false;
    EngineToNative(type, engine, buffer);
    return true;
}

void TVexDataSet::SetFieldData(db::TField* field, const void* buffer) {
    if (!EditingState(State())) throw EVexException(err::SetFieldDataNotEditing);
    // While a key is being set, just the fields of the index may take values. With an empty index
    // field map this test lets through any field whose number is not negative.
    if (State() == db::dsSetKey &&
        (field->FieldNo() < 0 || (!FIndexFieldMap.empty() && !GetIsIndexField(field))))
        throw EVexException(err::FieldNotInIndex, field->DisplayName());
    Need(FHandle, err::NoCursorSetFieldData);
    if (field->FieldKind() != db::fkData || field->FieldNo() <= 0) {
        // The vector is one unit longer than the declared size and filled with zeros, so the
        // copied text is terminated whatever its length. The incoming text must itself end with a
        // zero or hold at least Size() + 1 units, since the unit after the last one kept is
        // examined too.
        if (buffer != nullptr && field->DataType() == db::ftWideString) {
            // Cut to the declared size, never between the two halves of a surrogate pair.
            std::vector<char16_t> text(static_cast<size_t>(field->Size()) + 1, 0);
            const auto* in = static_cast<const char16_t*>(buffer);
            size_t n = 0;
            while (n < static_cast<size_t>(field->Size()) && in[n] != 0) ++n;
            // With a size of 3 and the text "ab" followed by a surrogate pair, n stops at 3 with
            // the first half of the pair as its last unit. The next unit is not zero, so n drops
            // to 2 and "ab" is stored.
            if (n > 0 && n == static_cast<size_t>(field->Size()) && in[n] != 0 &&
                in[n - 1] >= 0xD800 && in[n - 1] <= 0xDBFF)
                --n;
            std::memcpy(text.data(), in, n * sizeof(char16_t));
            SetCalcFieldData(field, text.data());
        } else {
            SetCalcFieldData(field, buffer);
        }
    } else {
        db::TRecordBuffer record = StateBuffer();
        // With no record to write to, the call ends silently: no validation, no change event.
        if (record == nullptr) return;
        // Validation runs before anything is written, so a validator that throws leaves the record
        // unchanged.
        field->Validate(buffer);
        const int32_t fieldNo = CursorFieldNo(field);
        const TVexAdvancedFieldType type =
            FHandle->View.FVisibleFieldDefs->GetDef(fieldNo)->FAdvancedFieldType;
        // A value the stored form cannot hold is refused, not wrapped around.
        int64_t low = 0, high = 0;
        if (buffer != nullptr && NarrowRange(type, low, high)) {
            const int64_t v = NativeInteger(type, buffer);
            if (v < low || v > high)
                db::DatabaseError(
                    rtl::Format(db::msg::FieldRangeError, std::to_string(v), field->DisplayName(),
                                std::to_string(low), std::to_string(high)),
                    this);
        }
        // A null buffer skips both the range check and the conversion, since neither has a value
        // to load, and is passed on to the cursor as it is.
        if (buffer != nullptr && NeedsNativeConversion(type)) {
            alignas(8) uint8_t engine[16] = {};
            NativeToEngine(type, buffer, engine);
            FHandle->SetFieldData(fieldNo, engine, record);
        } else {
            FHandle->SetFieldData(fieldNo, buffer, record);
        }
    }
    // In these three states the value is being worked out rather than edited, so no field change
    // is announced. The other states that EditingState allows do raise the event, for calculated
    // fields as well as stored ones.
    if (State() != db::dsCalcFields && State() != db::dsFilter && State() != db::dsNewValue)
        DataEvent(db::deFieldChange, reinterpret_cast<intptr_t>(field));
}

// ---------------------------------------------------------------------------------------------
// Typed values

void TVexDataSet::GetFieldValue(TVexVariant& value, int32_t fieldNo, bool directAccess) {
    TVexCursor* cursor = Need(FHandle, err::NoCursorGetFieldValue);
    // The cursor's typed access works on its current record buffer, not on a parameter, so that
    // buffer must be set to the active record before each call. It stays set afterwards.
    cursor->Buffers.FCurrentRecordBuffer = StateBuffer();
    const TVexFieldDef* def = directAccess ? cursor->Layout.FFieldDefs->GetDef(fieldNo)
                                           : cursor->View.FVisibleFieldDefs->GetDef(fieldNo);
    if (!IsBlobBaseFieldType(def->FBaseFieldType)) {
        cursor->GetFieldValue(value, fieldNo, directAccess);
        return;
    }
    // The dataset field that shows it.
    db::TField* field = nullptr;
    // Dataset fields are numbered from 1 over the visible columns, while a direct field number
    // counts the table's own columns from 0. If table column 4 is shown as visible column 1, the
    // field wanted has FieldNo 2. If a column is shown more than once, the last one is taken.
    int32_t visibleNo = fieldNo;
    if (directAccess) {
        visibleNo = -1;
        for (int32_t v = 0; v < cursor->View.FVisibleFieldDefs->GetCount(); ++v)
            if (cursor->View.FVisibleFieldDefs->GetDef(v)->FFieldNoReference == fieldNo) visibleNo = v;
    }
    for (int32_t i = 0; i < FieldCount() && field == nullptr; ++i)
        if (Fields().Fields(i)->FieldNo() == visibleNo + 1) field = Fields().Fields(i);
    // The value is cleared with the column's type first, so the early returns below leave it
    // cleared but typed. An empty BLOB therefore gives the same result as one that could not be
    // opened, whose stream reports size 0.
    value.Clear(def->FBaseFieldType);
    if (field == nullptr) return;
    TVexBLOBStream stream(field, db::bmRead);
    const int64_t size = stream.GetSize();
    if (size <= 0) return;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    stream.Seek(0, soBeginning);
    const int32_t read = stream.Read(bytes.data(), static_cast<int32_t>(size));
    // The length is the count actually read, so a short read does not add the vector's unused zero
    // bytes to the value.
    value.SetData(bytes.data(), read, def->FBaseFieldType, true);
}

void TVexDataSet::SetFieldValue(TVexVariant& value, int32_t fieldNo, bool directAccess) {
    TVexCursor* cursor = Need(FHandle, err::NoCursorSetFieldValue);
    // A number outside the field list leaves field null, and the call falls through to the cursor
    // at the end. Null values take that way too, also for BLOB columns, because the branch below
    // handles just values that hold data.
    db::TField* field = fieldNo >= 0 && fieldNo < FieldCount() ? Fields().Fields(fieldNo) : nullptr;
    if (field != nullptr && field->IsBlob() && !value.IsNull()) {
        // Opening with bmWrite already empties the BLOB and marks it modified, so an empty text or
        // value still replaces the old content although nothing is written. The stream's
        // destructor closes the BLOB and announces the change, on the early returns as well.
        TVexBLOBStream stream(field, db::bmWrite);
        // A text goes in as its characters: the zero that ends its buffer is no part of it. A
        // memo of the other width (a MEMO's value into a WIDEMEMO) is text too, never raw bytes
        // of the other encoding.
        const bool clob = value.DataType() == bftClob || value.DataType() == bftWideClob;
        const bool memo = field->DataType() == db::ftMemo || field->DataType() == db::ftFmtMemo ||
                          field->DataType() == db::ftWideMemo;
        if (value.IsStringDataType() || (clob && memo)) {
            if (field->DataType() == db::ftWideMemo) {
                const std::u16string text = value.AsWideString();
                // Stream counts are bytes and a UTF-16 unit takes two: "abc" is written as 6
                // bytes.
                if (!text.empty()) stream.Write(text.data(), static_cast<int32_t>(text.size() * 2));
            } else {
                const std::string text = value.AsAnsiString();
                if (!text.empty()) stream.Write(text.data(), static_cast<int32_t>(text.size()));
            }
            return;
        }
        // The value's own bytes: its buffer may be larger than the value.
        if (value.DataSize() > 0) stream.Write(value.pData(), value.DataSize());
        return;
    }
    // Byte columns take the bytes of a BLOB value (MIMETOBIN's): no type converts to bytes, and
    // without this a byte value could not be written from SQL at all.
    if (field != nullptr && !value.IsNull() && value.DataType() == bftBlob &&
        (field->DataType() == db::ftBytes || field->DataType() == db::ftVarBytes)) {
        // A value longer than the column is refused, not cut. The lower bound of 0 on the length
        // below keeps a negative size from turning into a huge unsigned one.
        if (value.DataSize() > field->Size()) throw EVexException(err::BufferSizeExceeded);
        field->SetAsBytes(std::string(reinterpret_cast<const char*>(value.pData()),
                                      static_cast<size_t>(std::max(value.DataSize(), 0))));
        return;
    }
    cursor->Buffers.FCurrentRecordBuffer = StateBuffer();
    cursor->SetFieldValue(value, fieldNo, directAccess, nullptr);
}

void TVexDataSet::CopyFieldValue(int32_t srcFieldNo, bool useDirectFieldAccess, int32_t destFieldNo,
                                 TVexDataSet* destDataset) {
    // Both cursors and the target dataset are checked before either buffer is set, so a failed
    // check changes nothing. The value then goes from cursor to cursor without a TVexVariant in
    // between, each side working on its own dataset's active record.
    TVexCursor* cursor = Need(FHandle, err::NoCursorCopyFieldValue);
    if (destDataset == nullptr) throw EVexException(err::NoDestDatasetCopyFieldValue);
    TVexCursor* dest = Need(destDataset->FHandle, err::NoDestCursorCopyFieldValue);
    cursor->Buffers.FCurrentRecordBuffer = StateBuffer();
    dest->Buffers.FCurrentRecordBuffer = destDataset->StateBuffer();
    cursor->CopyFieldValue(srcFieldNo, useDirectFieldAccess, destFieldNo, dest);
}

void TVexDataSet::SetSQLFilter(TVexExpression* filterExpr, TVexAO* parentQueryAO,
                               TVexCursor* parentCursor) {
    Need(FHandle, err::NoCursorSetSQLFilter)->SetSQLFilter(filterExpr, parentQueryAO, parentCursor);
}

void TVexDataSet::ApplyProjection(const TVexStrings& fieldNamesList, const TVexStrings& aliasList) {
    TVexCursor* cursor = Need(FHandle, err::NoCursorApplyProjection);
    cursor->ApplyProjection(fieldNamesList, aliasList);
    cursor->View.FSettingProjection = true;
    cursor->Position.FirstPosition = true;
    // The same cursor is carried through a close and a reopen, so that the dataset's fields are
    // built anew from the projected columns. It must survive Close, because it is put back into
    // FHandle right after; FExternalHandle marks it for that. The flag is set again before Open so
    // that it holds there whatever Close did to it.
    FExternalHandle = true;
    try {
        Close();
        FHandle = cursor;
        FExternalHandle = true;
        Open();
    } catch (...) {
        cursor->View.FSettingProjection = false;
        FExternalHandle = false;
        throw;
    }
    // The cursor's table is given the session of the database the dataset holds after the reopen.
    if (FDatabase != nullptr && FDatabase->Handle() != nullptr)
        cursor->Table.FSession = FDatabase->Handle();
    cursor->View.FSettingProjection = false;
    FExternalHandle = false;
}

// ---------------------------------------------------------------------------------------------
// Filters

bool TVexDataSet::InternalFilterRecord(uint8_t* buffer) {
    // True means that the record is accepted, so without filtering or without a handler each
    // record passes.
    if (!Filtered() || !OnFilterRecord()) return true;
    // The framework runs the handler in the filter state with Accept set to True first.
    return RunFilterRecord(buffer);
}

// The filter text and the handler are two separate filters on the cursor, and each is either
// installed or removed here, so the method can be called again after any change to bring the
// cursor in line with the properties. The text is dealt with first: if it does not parse, the
// exception leaves the callback as it was. The callback captures this, so it must not be called
// once the dataset is gone.
void TVexDataSet::ActivateFilters() {
    TVexCursor* cursor = Need(FHandle, err::NoCursorActivateFilters);
    if (!Filter().empty())
        cursor->ActivateFilters(Filter(), (FilterOptions() & db::foCaseInsensitive) != 0,
                                (FilterOptions() & db::foNoPartialCompare) == 0);
    else
        cursor->DeactivateFilters();
    if (OnFilterRecord())
        cursor->View.FilterRecord = [this](uint8_t* buffer, TVexDataSetServices*) {
            return InternalFilterRecord(buffer);
        };
    else
        cursor->View.FilterRecord = nullptr;
}

void TVexDataSet::DeactivateFilters() {
    TVexCursor* cursor = Need(FHandle, err::NoCursorDeactivateFilters);
    cursor->DeactivateFilters();
    cursor->View.FilterRecord = nullptr;
}

void TVexDataSet::SetFilterText(const std::string& value) {
    if (Active()) {
        Need(FHandle, err::NoCursorSetFilterData);
        CheckBrowseMode();
    }
    // Kept because ActivateFilters reads the text from the property: the new text has to be stored
    // before it can be tried, and the old one put back before the cursor's filter can be restored.
    const std::string old = Filter();
    db::TDataSet::SetFilterText(value);
    if (Active() && Filtered()) {
        try {
            ActivateFilters();
        } catch (...) {
            // A text that does not parse leaves the filter as it was.
            db::TDataSet::SetFilterText(old);
            ActivateFilters();
            throw;
        }
        // The current row may not pass the new filter, so the dataset starts again at the first
        // row that does.
        First();
    }
}

void TVexDataSet::SetFilterOptions(db::TFilterOptions value) {
    if (Active()) {
        Need(FHandle, err::NoCursorSetFilterData);
        CheckBrowseMode();
    }
    db::TDataSet::SetFilterOptions(value);
    if (Active() && Filtered()) {
        ActivateFilters();
        First();
    }
}

void TVexDataSet::SetFiltered(bool value) {
    // On a closed dataset there is no cursor to filter, so just the property is stored.
    if (!Active()) {
        db::TDataSet::SetFiltered(value);
        return;
    }
    Need(FHandle, err::NoCursorSetFiltered);
    CheckBrowseMode();
    if (value != Filtered()) {
        db::TDataSet::SetFiltered(value);
        try {
            if (value)
                ActivateFilters();
            else
                DeactivateFilters();
        } catch (...) {
            // The base class's setter is used to undo the property; this override would start
            // filtering and positioning again.
            db::TDataSet::SetFiltered(!value);
            throw;
        }
    }
    // Turning the filter on may hide the current row, so the dataset goes to the first one.
    // Turning it off hides no row, so a refresh is enough to show the rows around it. This part
    // runs even when the value did not change.
    if (value)
        First();
    else
        Refresh();
}

void TVexDataSet::SetOnFilterRecord(db::TFilterRecordEvent value) {
    if (!Active()) {
        db::TDataSet::SetOnFilterRecord(std::move(value));
        return;
    }
    Need(FHandle, err::NoCursorSetOnFilterRecord);
    CheckBrowseMode();
    const bool had = static_cast<bool>(OnFilterRecord());
    db::TDataSet::SetOnFilterRecord(std::move(value));
    // The cursor's callback looks up the handler when it runs, so exchanging one handler for
    // another needs no new callback. The cursor is touched just when a handler appears or goes
    // away.
    if (had != static_cast<bool>(OnFilterRecord())) {
        if (Filtered())
            ActivateFilters();
        else
            DeactivateFilters();
    }
    if (Filtered()) First();
}

bool TVexDataSet::FindRecord(bool restart, bool goForward) {
    CheckBrowseMode();
    if (BeforeScroll) BeforeScroll(*this);
    TVexCursor* cursor = Need(FHandle, err::NoCursorFindRecord);
    // The cursor is brought to the current row first, since without restart the search goes on
    // from there.
    UpdateCursorPos();
    CursorPosChanged();
    // An unfiltered dataset is filtered just for the search. The property must be set as well as
    // the cursor's filters, because InternalFilterRecord accepts each record while Filtered is
    // false; the base setter is used since the override would move to the first row.
    const bool temporary = !Filtered();
    if (temporary) {
        db::TDataSet::SetFiltered(true);
        ActivateFilters();
    }
    // The search reads into a buffer of its own, so the rows the dataset holds stay intact when
    // nothing is found.
    uint8_t* scratch = cursor->AllocateRecordBuffer();
    bool found = false;
    try {
        if (goForward) {
            if (restart) cursor->InternalFirst();
            found = GetRecord(scratch, db::gmNext, false) == db::grOK;
        } else {
            if (restart) cursor->InternalLast();
            found = GetRecord(scratch, db::gmPrior, false) == db::grOK;
        }
    } catch (...) {
        cursor->FreeRecordBuffer(scratch);
        if (temporary) {
            DeactivateFilters();
            db::TDataSet::SetFiltered(false);
        }
        throw;
    }
    cursor->FreeRecordBuffer(scratch);
    if (temporary) {
        DeactivateFilters();
        db::TDataSet::SetFiltered(false);
    }
    if (found) {
        // By now a temporary filter is gone, so the rows loaded around the found one are
        // unfiltered again. The cursor still stands on the found record, which is what the resync
        // starts from.
        Resync(db::rmExact | db::rmCenter);
        if (AfterScroll) AfterScroll(*this);
    }
    return found;
}

// ---------------------------------------------------------------------------------------------
// Locate and Lookup

bool TVexDataSet::LocateRecord(const std::string& keyFields, const rtl::Variant& keyValues,
                               db::TLocateOptions options) {
    if (FHandle == nullptr) throw EVexException(err::LocateOnClosedDataset);
    CheckBrowseMode();
    CursorPosChanged();
    // The cursor's search fills its current record buffer, so the spare buffer is put in its place
    // for the call. The dataset's active record is not overwritten, and the old pointer comes back
    // on success, failure and exception alike.
    uint8_t* saved = FHandle->Buffers.FCurrentRecordBuffer;
    FHandle->Buffers.FCurrentRecordBuffer = TempBuffer();
    bool found = false;
    try {
        found = FHandle->Locate(keyFields, keyValues, (options & db::loCaseInsensitive) != 0,
                                (options & db::loPartialKey) != 0);
    } catch (...) {
        FHandle->Buffers.FCurrentRecordBuffer = saved;
        throw;
    }
    if (found) {
        // The found record's ID and a flag are added so that the spare buffer looks like a fetched
        // row. With a bookmark offset of 100, the 6-byte ID takes bytes 100 to 105 and the flag
        // byte 106.
        FHandle->Position.CurrentRecordID.StoreTo(TempBuffer() + FHandle->Layout.FBookmarkOffset);
        TempBuffer()[FHandle->Layout.FBookmarkOffset + TVexPageItemID::StoredSize] = db::bfCurrent;
    }
    FHandle->Buffers.FCurrentRecordBuffer = saved;
    return found;
}

bool TVexDataSet::Locate(const std::string& keyFields, const rtl::Variant& keyValues,
                         db::TLocateOptions options) {
    CheckBrowseMode();
    // This event fires before the search and so also when nothing is found; AfterScroll follows
    // just a successful move.
    if (BeforeScroll) BeforeScroll(*this);
    const bool found = LocateRecord(keyFields, keyValues, options);
    if (found) {
        Resync(db::rmExact | db::rmCenter);
        if (AfterScroll) AfterScroll(*this);
    }
    return found;
}

rtl::Variant TVexDataSet::Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                                 const std::string& resultFields) {
    rtl::Variant result = rtl::Variant::Null();
    if (!LocateRecord(keyFields, keyValues, 0)) return result;
    db::TRecordBuffer spare = TempBuffer();
    // The spare buffer holds the stored columns alone, so calculated fields are worked out there
    // before the result is read. The dsCalcFields state lets the handler assign fields without
    // change events, and FOverrideBuffer directs field reads to the found row. Both must be undone
    // on each way out, or the dataset would go on reading the spare buffer.
    const db::TDataSetState old = SetTempState(db::dsCalcFields);
    FOverrideBuffer = spare;
    try {
        if (CalcFieldsSize() > 0 || OnCalcFields) CalculateFields(spare);
        result = FieldValues(resultFields);
    } catch (...) {
        FOverrideBuffer = nullptr;
        RestoreState(old);
        throw;
    }
    FOverrideBuffer = nullptr;
    RestoreState(old);
    return result;
}

// ---------------------------------------------------------------------------------------------
// BLOB streams

std::unique_ptr<db::TStream> TVexDataSet::CreateBlobStream(db::TField* field,
                                                           db::TBlobStreamMode mode) {
    if (mode != db::bmRead && FReadOnly) throw EVexException(err::CreateBlobStreamReadOnly);
    auto stream = std::make_unique<TVexBLOBStream>(field, mode);
    // A BLOB that could not be opened leads to a refresh of the dataset. FIsRefreshing stops the
    // recursion that would arise if the refresh itself asked for a BLOB stream that does not open.
    if (!stream->Opened() && !FIsRefreshing) {
        FIsRefreshing = true;
        try {
            Refresh();
        } catch (...) {
            FIsRefreshing = false;
            throw;
        }
        FIsRefreshing = false;
    }
    // Ownership of the stream passes to the handle, whose destructor deletes it.
    return std::make_unique<TVexBLOBStreamHandle>(stream.release());
}

void TVexDataSet::CloseBlob(db::TField* field) {
    TVexCursor* cursor = Need(FHandle, err::NoCursorCloseBlob);
    uint8_t* saved = cursor->Buffers.FCurrentRecordBuffer;
    cursor->Buffers.FCurrentRecordBuffer = StateBuffer();
    try {
        // With no active record there is nothing to close, and the call does nothing.
        if (cursor->Buffers.FCurrentRecordBuffer != nullptr)
            cursor->InternalCloseBLOB(CursorFieldNo(field));
    } catch (...) {
        cursor->Buffers.FCurrentRecordBuffer = saved;
        throw;
    }
    cursor->Buffers.FCurrentRecordBuffer = saved;
}

TVexBLOBStream::TVexBLOBStream(db::TField* field, db::TBlobStreamMode mode)
    : FField(field), FDataSet(static_cast<TVexDataSet*>(field->DataSet())) {
    const bool writing = mode != db::bmRead;
    if (writing && FDataSet->FReadOnly) throw EVexException(err::BlobStreamReadOnly);
    TVexCursor* cursor = Need(FDataSet->FHandle, err::NoCursorCloseBlob);
    const db::TDataSetState state = FDataSet->State();
    if (writing && state != db::dsEdit && state != db::dsInsert)
        throw EVexException(err::BlobStreamNotEditing);
    const TVexBLOBOpenMode openMode = mode == db::bmRead    ? bomRead
                                      : mode == db::bmWrite ? bomWrite
                                                            : bomReadWrite;
    uint8_t* saved = cursor->Buffers.FCurrentRecordBuffer;
    db::TRecordBuffer record = FDataSet->StateBuffer();
    cursor->Buffers.FCurrentRecordBuffer = record;
    TVexStream* engine = nullptr;
    try {
        if (record != nullptr) {
            // The dataset's active record need not be the one the cursor stands on, so the cursor
            // is moved for the opening to the record ID kept in the buffer's bookmark. The first
            // and last marks are dropped because they described the old position. The old position
            // is restored and its copy freed also when the opening throws.
            void* position = cursor->SavePosition();
            cursor->Position.CurrentRecordID = TVexPageItemID::LoadFrom(record + cursor->Layout.FBookmarkOffset);
            cursor->Position.FirstPosition = false;
            cursor->Position.LastPosition = false;
            try {
                engine = cursor->InternalCreateBlobStream(
                    state == db::dsInsert, state == db::dsEdit, FDataSet->CursorFieldNo(field),
                    openMode, state == db::dsBrowse);
            } catch (...) {
                cursor->RestorePosition(position);
                cursor->FreePosition(position);
                throw;
            }
            cursor->RestorePosition(position);
            cursor->FreePosition(position);
        } else {
            // With no record there is no bookmark to position on, so the BLOB is requested as for
            // an insert.
            engine = cursor->InternalCreateBlobStream(true, false, FDataSet->CursorFieldNo(field),
                                                      openMode, false);
        }
    } catch (...) {
        cursor->Buffers.FCurrentRecordBuffer = saved;
        throw;
    }
    cursor->Buffers.FCurrentRecordBuffer = saved;
    FBLOBStream = static_cast<TVexLocalBLOBStream*>(engine);
    // The object stays usable without an engine stream: its methods check for this and return 0 or
    // do nothing.
    if (FBLOBStream == nullptr) return;
    FBlockSize = FBLOBStream->BlockSize();
    FBLOBStream->FUserBLOBStream = this;
    // Writing replaces the whole content, so the old bytes go at once. The mark is set here
    // because emptying the BLOB is a change even if no byte follows.
    if (mode == db::bmWrite) {
        FBLOBStream->SetSize(0);
        FBLOBStream->SetModified(true);
    }
}

TVexBLOBStream::~TVexBLOBStream() {
    // The handle must forget the stream, or its destructor would delete it a second time.
    if (FHandle != nullptr) FHandle->FStream = nullptr;
    if (FBLOBStream == nullptr) return;
    // The flag is read before CloseBlob, after which the engine stream may no longer exist.
    const bool modified = FBLOBStream->Modified();
    FModified = modified;
    FBLOBStream->FUserBLOBStream = nullptr;
    try {
        FDataSet->CloseBlob(FField);
        if (modified) {
            if (auto* blob = dynamic_cast<db::TBlobField*>(FField)) blob->SetModified(true);
            FDataSet->DataEvent(db::deFieldChange, reinterpret_cast<intptr_t>(FField));
        }
    } catch (...) {
        // An exception leaving a destructor would end the program, so errors from closing or from
        // change handlers are given to the application's handler instead.
        db::HandleApplicationException(std::current_exception());
    }
}

int32_t TVexBLOBStream::Read(void* buffer, int32_t count) {
    return FBLOBStream != nullptr ? FBLOBStream->Read(buffer, count) : 0;
}

int32_t TVexBLOBStream::Write(const void* buffer, int32_t count) {
    if (FBLOBStream == nullptr) return 0;
    const int32_t written = FBLOBStream->Write(buffer, count);
    if (written > 0) FBLOBStream->SetModified(true);
    return written;
}

int64_t TVexBLOBStream::Seek(int64_t offset, TSeekOrigin origin) {
    return FBLOBStream != nullptr ? FBLOBStream->Seek(offset, origin) : 0;
}

int64_t TVexBLOBStream::GetSize() {
    return FBLOBStream != nullptr ? FBLOBStream->GetSize() : 0;
}

void TVexBLOBStream::SetSize(int64_t newSize) {
    if (FBLOBStream == nullptr) return;
    FBLOBStream->SetSize(newSize);
    // The mark is set just when the engine stream really has the requested size, so a resize that
    // did not take effect does not count as a change.
    if (FBLOBStream->GetSize() == newSize) FBLOBStream->SetModified(true);
}

// Stream and handle point at each other, and whichever is destroyed first clears the other's
// pointer. A handle that has lost its stream reads, writes and seeks with a result of 0.
TVexBLOBStreamHandle::TVexBLOBStreamHandle(TVexBLOBStream* stream) : FStream(stream) {
    FStream->FHandle = this;
}

TVexBLOBStreamHandle::~TVexBLOBStreamHandle() {
    if (FStream == nullptr) return;
    // The link is cut before the delete so that the stream's destructor does not write into a
    // handle that is itself being destroyed.
    FStream->FHandle = nullptr;
    delete FStream;
}

int32_t TVexBLOBStreamHandle::Read(void* buffer, int32_t count) {
    return FStream != nullptr ? FStream->Read(buffer, count) : 0;
}

int32_t TVexBLOBStreamHandle::Write(const void* buffer, int32_t count) {
    return FStream != nullptr ? FStream->Write(buffer, count) : 0;
}

int64_t TVexBLOBStreamHandle::Seek(int64_t offset, db::TSeekOrigin origin) {
    return FStream != nullptr ? FStream->Seek(offset, static_cast<TSeekOrigin>(origin)) : 0;
}

int64_t TVexBLOBStreamHandle::GetSize() {
    return FStream != nullptr ? FStream->GetSize() : 0;
}

void TVexBLOBStreamHandle::SetSize(int64_t newSize) {
    if (FStream != nullptr) FStream->SetSize(newSize);
}

}  // namespace vex
