// Test pieces for the SQL engine: a real table in the "MEMORY" database with a column of each
// common type, filled row by row from typed values, and helpers that parse and evaluate
// expression texts over its rows.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/values/variant.h"
#include "engine/sql/expression.h"
#include "engine/sql/lexer.h"
#include "engine/storage/session/local_cursor.h"
#include "engine/storage/session/local_session.h"

namespace vex::test {

// Columns of the test table, in order.
enum TSqlColumn : int32_t { colId, colName, colWide, colAmount, colBorn, colFlag, colBig, colNote };

// A value for one column of a row; nullopt is NULL.
struct TSqlRow {
    std::optional<int32_t> Id;
    std::optional<std::string> Name;
    std::optional<std::u16string> Wide;
    std::optional<double> Amount;
    std::optional<double> Born;  // a date-time number
    std::optional<bool> Flag;
    std::optional<int64_t> Big;
    std::optional<std::string> Note;
};

// ID INTEGER, NAME VARCHAR(40), WIDE WIDESTRING(20), AMOUNT DOUBLE, BORN DATE, FLAG BOOLEAN,
// BIG LARGEINT, NOTE MEMO; indexes BY_ID (unique) and BY_NAME (case-insensitive).
// Whether BY_ID refuses a second row with the same ID (aggregate tests need repeated IDs).
enum class TIdIndex { Unique, Duplicates };

// A table of the "MEMORY" database with one record buffer that the tests fill and expressions
// read; the derived fixture gives its columns and indexes to Open.
class TMemoryTable {
  public:
    explicit TMemoryTable(const std::string& name) {
        Session = std::make_unique<TVexLocalSession>();
        Session->FDatabaseName = "MEMORY";
        Session->SetConnected(true);
        Cursor = std::make_unique<TVexLocalCursor>();
        Cursor->Table.FSession = Session.get();
        Cursor->Table.FTableName = name;
    }
    ~TMemoryTable() {
        Cursor->View.FilterRecord = nullptr;
        try {
            Cursor->DeactivateFilters();
        } catch (...) {
        }
        Cursor->FreeRecordBuffer(Buffer);
        Cursor->Buffers.FCurrentRecordBuffer = nullptr;
        try {
            Cursor->CloseTable();
            Cursor->DeleteTable();
        } catch (...) {
        }
        Cursor.reset();
        Session->SetConnected(false);
    }
    TMemoryTable(const TMemoryTable&) = delete;
    TMemoryTable& operator=(const TMemoryTable&) = delete;

    std::unique_ptr<TVexLocalSession> Session;
    std::unique_ptr<TVexLocalCursor> Cursor;
    uint8_t* Buffer = nullptr;

  protected:
    void Open(TVexFieldDefs& f, TVexIndexDefs& i, TVexConstraintDefs& c) {
        Cursor->CreateTable(f, i, c);
        Cursor->OpenTableByFieldDefs(f, i, c);
        Cursor->InternalInitFieldDefs();
        Buffer = Cursor->AllocateRecordBuffer();
        Cursor->Buffers.FCurrentRecordBuffer = Buffer;
    }
};

class TSqlTable : public TMemoryTable {
  public:
    explicit TSqlTable(const std::string& name, bool withNote = true,
                       TIdIndex idIndex = TIdIndex::Unique)
        : TMemoryTable(name) {
        TVexFieldDefs f;
        TVexIndexDefs i;
        TVexConstraintDefs c;
        auto add = [&](const char* n, TVexAdvancedFieldType t, int32_t size) {
            TVexFieldDef* d = f.AddCreated();
            d->SetName(n);
            d->SetFieldDefDataType(t, size);
        };
        add("ID", aftInteger, 0);
        add("NAME", aftString, 40);
        add("WIDE", aftWideString, 20);
        add("AMOUNT", aftDouble, 0);
        add("BORN", aftDate, 0);
        add("FLAG", aftBoolean, 0);
        add("BIG", aftLargeint, 0);
        if (withNote) add("NOTE", aftMemo, 0);
        TVexIndexDef* byId = i.AddCreated();
        byId->SetName("BY_ID");
        byId->FUnique = idIndex == TIdIndex::Unique;
        byId->SetColumnCount(1);
        byId->GetIndexColumn(0)->FFieldName = "ID";
        TVexIndexDef* byName = i.AddCreated();
        byName->SetName("BY_NAME");
        byName->SetColumnCount(1);
        byName->GetIndexColumn(0)->FFieldName = "NAME";
        byName->GetIndexColumn(0)->FCaseInsensitive = true;
        Open(f, i, c);
    }

    void Set(int32_t fieldNo, TVexVariant& v) { Cursor->SetFieldValue(v, fieldNo, true, Buffer); }

    // Fills the record buffer with the row (without writing it).
    void Fill(const TSqlRow& r) {
        Cursor->InternalInitRecord(Buffer, true);
        auto put = [&](int32_t no, TVexBaseFieldType t, auto&& setter, bool has) {
            TVexVariant v(t);
            if (has) setter(v);
            Set(no, v);
        };
        put(
            colId, bftSignedInt32, [&](TVexVariant& v) { v.SetAsInteger(*r.Id); },
            r.Id.has_value());
        put(
            colName, bftVarchar, [&](TVexVariant& v) { v.SetAsAnsiString(*r.Name); },
            r.Name.has_value());
        put(
            colWide, bftWideVarchar, [&](TVexVariant& v) { v.SetAsWideString(*r.Wide); },
            r.Wide.has_value());
        put(
            colAmount, bftDouble, [&](TVexVariant& v) { v.SetAsDouble(*r.Amount); },
            r.Amount.has_value());
        put(
            colBorn, bftDate, [&](TVexVariant& v) { v.SetAsTDate(*r.Born); }, r.Born.has_value());
        put(
            colFlag, bftLogical, [&](TVexVariant& v) { v.SetAsBoolean(*r.Flag); },
            r.Flag.has_value());
        put(
            colBig, bftSignedInt64, [&](TVexVariant& v) { v.SetAsInt64(*r.Big); },
            r.Big.has_value());
    }
    // Writes the row; the result code.
    int32_t Insert(const TSqlRow& r) {
        Fill(r);
        Cursor->InternalInsert();
        Cursor->InternalPost(true);
        return Cursor->Buffers.FErrorCode;
    }
    // The IDs of the visible rows in the current order.
    std::vector<int32_t> Ids() {
        std::vector<int32_t> ids;
        Cursor->InternalFirst();
        while (Cursor->GetRecordBuffer(grmNext) == grrOK) {
            int32_t id = -1;
            ids.push_back(Cursor->GetFieldData(colId, &id, Buffer) ? id : -1);
        }
        return ids;
    }
    int32_t CurrentId() const {
        int32_t id = -1;
        return Cursor->GetFieldData(colId, &id, Buffer) ? id : -1;
    }

};

// The text form of a value for comparisons in tests: "NULL", "T"/"F" for Booleans, else the
// value as text prefixed with a type letter: i (integers), d (floating), s (text), D (dates),
// b (BLOB bytes).
inline std::string Show(const TVexVariant* v) {
    if (v == nullptr) return "<none>";
    if (v->IsNull()) return "NULL";
    switch (v->DataType()) {
        case bftLogical:
            return v->AsBoolean() ? "T" : "F";
        case bftSignedInt8:
        case bftSignedInt16:
        case bftSignedInt32:
        case bftSignedInt64:
        case bftUnsignedInt8:
        case bftUnsignedInt16:
        case bftUnsignedInt32:
            return "i" + std::to_string(v->AsInt64());
        case bftSingle:
        case bftDouble:
        case bftExtended:
        case bftCurrency: {
            char text[64];
            std::snprintf(text, sizeof text, "d%.10g", v->AsDouble());
            return text;
        }
        case bftDate:
        case bftDateTime:
        case bftTime: {
            char text[64];
            std::snprintf(text, sizeof text, "D%.8g",
                          v->DataType() == bftTime ? v->AsTTime() : v->AsTDateTime());
            return text;
        }
        case bftBlob:
            return "b" + std::string(static_cast<const char*>(v->pData()),
                                     static_cast<size_t>(v->DataSize()));
        default:
            return "s" + v->AsAnsiString();
    }
}

// Parses text as a value expression over the cursor (nullptr: none) and evaluates it.
inline std::string EvalValue(const std::string& text, TVexCursor* cursor = nullptr) {
    sql::TVexLexer lexer(text, nullptr, false);
    lexer.GetNextCommand();
    sql::TVexExpression e;
    e.LCursor = cursor;
    e.ParseForValueExpression(nullptr, &lexer);
    if (e.Root() == nullptr) return "<none>";
    sql::TToken rest;
    if (lexer.GetCurrentToken(rest)) return "<rest: " + rest.Text + ">";
    if (cursor != nullptr) e.AssignCursorBuffer(cursor->Buffers.FCurrentRecordBuffer, false);
    return Show(e.GetValue(true));
}

// Parses text as a condition over the cursor (nullptr: none) and evaluates it: "T", "F", "NULL".
inline std::string EvalCondition(const std::string& text, TVexCursor* cursor = nullptr,
                                 bool caseInsensitive = false, bool partialKey = false) {
    sql::TVexExpression e;
    e.ParseForFilter(cursor, text, caseInsensitive, partialKey);
    if (cursor != nullptr) e.AssignCursorBuffer(cursor->Buffers.FCurrentRecordBuffer, false);
    return Show(e.GetValue(true));
}

}  // namespace vex::test
