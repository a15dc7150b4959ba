// Fuzzes the evaluation of parsed expressions over one fixed row of a real table: conditions
// and values end in a result or an engine error, and a condition gives the same result twice
// and the opposite of its negation.
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/sql/expression.h"
#include "engine/sql/lexer.h"
#include "engine/storage/session/local_cursor.h"
#include "engine/storage/session/local_session.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/sql_seeds.h"

namespace {

using vex::fuzz::Check;

// ID INTEGER, NAME VARCHAR(20), WIDE WIDESTRING(20), AMOUNT DOUBLE, BORN DATE, FLAG BOOLEAN,
// BIG LARGEINT, NOTE MEMO (NULL) in "MEMORY", one row in the cursor's record buffer.
struct TRow {
    TRow() {
        Session.FDatabaseName = "MEMORY";
        Session.SetConnected(true);
        Cursor.Table.FSession = &Session;
        Cursor.Table.FTableName = "SQL_EVAL_FUZZ";
        vex::TVexFieldDefs f;
        vex::TVexIndexDefs i;
        vex::TVexConstraintDefs c;
        auto add = [&](const char* n, vex::TVexAdvancedFieldType t, int32_t size) {
            vex::TVexFieldDef* d = f.AddCreated();
            d->SetName(n);
            d->SetFieldDefDataType(t, size);
        };
        add("ID", vex::aftInteger, 0);
        add("NAME", vex::aftString, 20);
        add("WIDE", vex::aftWideString, 20);
        add("AMOUNT", vex::aftDouble, 0);
        add("BORN", vex::aftDate, 0);
        add("FLAG", vex::aftBoolean, 0);
        add("BIG", vex::aftLargeint, 0);
        add("NOTE", vex::aftMemo, 0);
        Cursor.CreateTable(f, i, c);
        Cursor.OpenTableByFieldDefs(f, i, c);
        Cursor.InternalInitFieldDefs();
        Buffer = Cursor.AllocateRecordBuffer();
        Cursor.Buffers.FCurrentRecordBuffer = Buffer;
        Cursor.InternalInitRecord(Buffer, true);
        auto set = [&](int32_t no, vex::TVexVariant& v) {
            Cursor.SetFieldValue(v, no, true, Buffer);
        };
        vex::TVexVariant id(vex::bftSignedInt32), name(vex::bftVarchar), wide(vex::bftWideVarchar),
            amount(vex::bftDouble), born(vex::bftDate), flag(vex::bftLogical),
            big(vex::bftSignedInt64), note(vex::bftClob);
        id.SetAsInteger(7);
        name.SetAsAnsiString("Zoë");
        wide.SetAsWideString(u"Wïde");
        amount.SetAsDouble(2.5);
        born.SetAsTDate(45322);
        flag.SetAsBoolean(true);
        big.SetAsInt64(5000000000LL);
        set(0, id);
        set(1, name);
        set(2, wide);
        set(3, amount);
        set(4, born);
        set(5, flag);
        set(6, big);
        set(7, note);
    }
    vex::TVexLocalSession Session;
    vex::TVexLocalCursor Cursor;
    uint8_t* Buffer = nullptr;
};

TRow* Row = nullptr;

// The condition's result as 0 (False), 1 (True), 2 (NULL), or -1 for an engine error.
int Evaluate(vex::sql::TVexExpression& e) {
    try {
        e.AssignCursorBuffer(Row->Buffer, false);
        vex::TVexVariant* v = e.GetValue(true);
        if (v == nullptr) return -1;
        if (v->IsNull()) return 2;
        return v->DataType() == vex::bftLogical ? (v->AsBoolean() ? 1 : 0) : -1;
    } catch (const vex::EVexException&) {
        return -1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vex::fuzz::StartEngine();
    Row = new TRow();
    if (const char* dir = std::getenv("VEXOR_FUZZ_SEED")) vex::fuzz::WriteSqlSeeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vex::fuzz::TInput in(data, size);
    const uint8_t mode = in.Byte();
    const std::string text(in.Rest());
    if (text.size() > 4096) return 0;
    const bool ci = (mode & 1) != 0;
    vex::sql::TVexExpression e, negated;
    bool whole = false;  // the condition took every token of the text
    try {
        vex::sql::TVexLexer lexer(text, nullptr, false);
        if (lexer.NumCommands != 1) throw vex::EVexException(0, "not one command");
        lexer.GetNextCommand();
        e.LCursor = &Row->Cursor;
        e.FCaseInsensitive = ci;
        e.ParseForBooleanExpression(nullptr, &lexer);
        vex::sql::TToken rest;
        whole = !lexer.GetCurrentToken(rest);
        if (whole) negated.ParseForFilter(&Row->Cursor, "NOT (" + text + ")", ci, false);
    } catch (const vex::EVexException&) {
        // A value expression instead.
        try {
            vex::sql::TVexLexer lexer(text, nullptr, false);
            if (!lexer.GetNextCommand()) return 0;
            vex::sql::TVexExpression v;
            v.LCursor = &Row->Cursor;
            v.ParseForValueExpression(nullptr, &lexer);
            if (v.Root() != nullptr) {
                v.AssignCursorBuffer(Row->Buffer, false);
                (void)v.GetValue(true);
                (void)v.GetDataType();
                (void)v.GetDataSize();
            }
        } catch (const vex::EVexException&) {
        }
        return 0;
    }
    const bool random =
        text.find("RAND") != std::string::npos || text.find("rand") != std::string::npos;
    const int first = Evaluate(e);
    const int second = Evaluate(e);
    if (!random) Check(first == second, "a condition changed its result on the same row");
    // When the condition took the whole text, NOT (text) is its negation.
    if (!whole) return 0;
    const int opposite = Evaluate(negated);
    if (!random && first >= 0 && opposite >= 0)
        Check(opposite == (first == 2 ? 2 : 1 - first), "NOT of a condition is not its negation");
    return 0;
}
