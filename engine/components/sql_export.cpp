// The SQL script of a table: structure from the component-level definitions, rows from an open
// dataset. Numbers are written with "." whatever the process's format settings say, and text
// stays UTF-8, so the script reads back as it was.
#include "engine/components/sql_export.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>

#include "engine/components/adv_defs.h"
#include "engine/components/table.h"
#include "engine/foundation/values/sql_field_types.h"
#include "platform/db/dataset.h"
#include "platform/db/field.h"
#include "platform/db/stream.h"
#include "platform/rtl/collation.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/format.h"

namespace vex {

namespace {

// The static is built on first use, so a lookup can be installed during static initialisation
// elsewhere. QuoteSqlName and SetSqlKeywordLookup share this one object through the returned
// reference.
TVexKeywordLookup& KeywordLookup() {
    static TVexKeywordLookup lookup;
    return lookup;
}

// Doubles each single quote inside the text, so that none can end the literal early: O'Brien
// becomes 'O''Brien', and empty text becomes ''.
std::string QuoteLiteral(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// Packs three bytes into a 24-bit number and writes it as four 6-bit indexes into the alphabet. A
// short tail is padded with "=": "Man" gives TWFu, "Ma" gives TWE= and "M" gives TQ==.
std::string Base64(std::string_view bytes) {
    static constexpr char Alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // The bound is written as an addition because size() is unsigned: size() - 2 would wrap round
    // for inputs shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Each byte passes through uint8_t first. Where char is signed, a byte of 0x80 or more
        // would otherwise sign-extend and overwrite the bits of its neighbours.
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 |
                           uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += {Alphabet[v >> 18], Alphabet[(v >> 12) & 63], Alphabet[(v >> 6) & 63],
                Alphabet[v & 63]};
    }
    // The loop leaves zero, one or two bytes. With none left, neither branch applies and no
    // padding is written.
    if (i + 1 == bytes.size()) {
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        out += {Alphabet[v >> 18], Alphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += {Alphabet[v >> 18], Alphabet[(v >> 12) & 63], Alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

// std::to_chars ignores the locale and gives the shortest text that reads back as the same double,
// so 0.1 stays 0.1. It writes no terminating zero, hence the length taken from r.ptr.
std::string Number(double value) {
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

bool IsStringType(TVexAdvancedFieldType t) {
    return t == aftChar || t == aftString || t == aftWideChar || t == aftWideString || t == aftGuid;
}
// Differs from IsStringType at both ends: a GUID is quoted as text but takes no length, while byte
// columns take a length but are not text.
bool IsSizedType(TVexAdvancedFieldType t) {
    return t == aftChar || t == aftString || t == aftWideChar || t == aftWideString ||
           t == aftBytes || t == aftVarBytes;
}
bool IsBlobType(TVexAdvancedFieldType t) {
    return t == aftBlob || t == aftGraphic || t == aftMemo || t == aftFormattedMemo ||
           t == aftWideMemo;
}
bool IsFloatType(TVexAdvancedFieldType t) {
    return t == aftSingle || t == aftDouble || t == aftExtended || t == aftCurrency;
}
// A range test that relies on the order of the enumeration: a type inserted between these two
// enumerators counts as an integer here and is written unquoted by ValueText.
bool IsIntegerType(TVexAdvancedFieldType t) {
    return (t >= aftShortint && t <= aftAutoIncCardinal);
}

const char* CompressionName(TCompressionAlgorithm a) {
    switch (a) {
        case caZLIB:
            return "ZLIB";
        case caBZIP:
            return "BZIP";
        case caPPM:
            return "PPM";
        default:
            return "NONE";
    }
}

// A DEFAULT, MINVALUE or MAXVALUE value.
std::string BoundText(const TVexVariant& v, TVexAdvancedFieldType type) {
    return IsStringType(type) ? QuoteLiteral(v.AsAnsiString()) : v.AsAnsiString();
}

// The text a string column's default stands for. A text that would read as an expression is
// stored as a string literal of the default-value expressions ("1+2", quotes inside doubled);
// the script gives its text, which CREATE TABLE stores that way again.
std::string DefaultText(const TVexVariant& v, TVexAdvancedFieldType type) {
    const std::string stored = v.AsAnsiString();
    // The length test comes first, because a text of one double quote would otherwise serve as
    // both opening and closing quote.
    if (!IsStringType(type) || stored.size() < 2 || stored.front() != '"' || stored.back() != '"')
        return BoundText(v, type);
    std::string text;
    // Walks only what lies between the outer quotes. Stored "a""b" yields 'a"b', whereas "a" + "b"
    // meets a lone quote after the first a and is returned whole through BoundText.
    for (size_t i = 1; i + 1 < stored.size(); ++i) {
        // The i + 2 test keeps the closing quote from being taken as the second half of a pair.
        if (stored[i] == '"') {
            // A lone quote: more than one literal, an expression to keep as it is.
            if (i + 2 >= stored.size() || stored[i + 1] != '"') return BoundText(v, type);
            ++i;
        }
        text += stored[i];
    }
    return QuoteLiteral(text);
}

bool InList(const TVexStrings& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& s) {
        return rtl::UpperCaseUtf8(s) == rtl::UpperCaseUtf8(name);
    });
}

// The order of the tests matters: NULL comes before any typed read, and the two plain memo types
// are caught with the strings, since the default branch would write them as Base64.
std::string ValueText(db::TField& field, TVexAdvancedFieldType type) {
    if (field.IsNull()) return "NULL";
    if (IsStringType(type) || type == aftMemo || type == aftWideMemo)
        return QuoteLiteral(field.AsString());
    if (IsIntegerType(type)) return field.AsString();
    if (IsFloatType(type)) return Number(field.AsFloat());
    int32_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    switch (type) {
        case aftDate:
            rtl::DecodeDate(field.AsDateTime(), y, mo, d);
            return rtl::Format("'%.4d-%.2d-%.2d'", y, mo, d);
        case aftTime:
            // The mask matches the three zero-padded numbers, so five past nine is written as
            // ToDate('09:05:00','HH24:NN:SS').
            rtl::DecodeTime(field.AsDateTime(), h, mi, s, ms);
            return rtl::Format("ToDate('%.2d:%.2d:%.2d','HH24:NN:SS')", h, mi, s);
        case aftDateTime:
        case aftTimeStamp:
            rtl::DecodeDate(field.AsDateTime(), y, mo, d);
            rtl::DecodeTime(field.AsDateTime(), h, mi, s, ms);
            return rtl::Format("'%.4d-%.2d-%.2d %.2d:%.2d:%.2d'", y, mo, d, h, mi, s);
        case aftBoolean:
            return field.AsBoolean() ? "True" : "False";
        default:
            // BLOBs and byte columns: Base64 of the bytes, which the dialect decodes.
            return "MimeToBin('" + Base64(field.AsBytes()) + "')";
    }
}

}  // namespace

// Replaces the lookup for the whole process. While it is empty, QuoteSqlName puts every name in
// brackets.
void SetSqlKeywordLookup(TVexKeywordLookup lookup) {
    KeywordLookup() = std::move(lookup);
}

// A name stays bare only if it is made of letters, digits and underscores, does not start with a
// digit and is known not to be a keyword. Otherwise it is bracketed with "]" doubled: Order
// Details becomes [Order Details], and a]b becomes [a]]b].
std::string QuoteSqlName(std::string_view name) {
    const auto plainChar = [](char c) {
        // std::isalnum is undefined for negative values other than EOF, which bytes of UTF-8 text
        // can be when char is signed; hence the cast.
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    };
    // The order protects the later operands: name[0] is read only when the name is not empty, and
    // the lookup is called only once it is known to be set.
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), plainChar) &&
                       std::isdigit(static_cast<unsigned char>(name[0])) == 0 && KeywordLookup() &&
                       !KeywordLookup()(name);
    if (plain) return std::string(name);
    std::string out = "[";
    for (const char c : name) {
        out += c;
        if (c == ']') out += ']';
    }
    return out + "]";
}

// Appends to out and never clears it, so a caller still holds the finished part if reading a row
// throws. Structure and Data work independently, and a null rows simply gives no inserts. The
// dataset's fields must stand in the same order as the definitions, because values are paired with
// types by index.
void ExportTableToSql(const std::string& tableName, const TVexAdvFieldDefs& fields,
                      const TVexAdvIndexDefs& indexes, db::TDataSet* rows,
                      const TVexExportToSqlOptions& options, std::string& out) {
    const std::string table = QuoteSqlName(tableName);
    if (options.Structure) {
        // A missing table is no error for the script: the drop says IF EXISTS.
        if (options.AddDropTable) out += "DROP TABLE IF EXISTS " + table + ";\r\n";
        out += "CREATE TABLE " + table + " (\r\n";
        for (int32_t i = 0; i < fields.Count(); ++i) {
            const TVexAdvFieldDef& f = *fields.Defs(i);
            if (i > 0) out += ",\r\n";
            out += "  " + QuoteSqlName(f.FName);
            out += f.FDataType == aftString ? " VARCHAR"
                                            : " " + AdvancedFieldTypeToString(f.FDataType);
            if (IsSizedType(f.FDataType)) out += "(" + std::to_string(f.FSize) + ")";
            if (options.BlobSettings && IsBlobType(f.FDataType))
                out += " BLOBBlockSize " + std::to_string(f.FBLOBBlockSize) +
                       " BLOBCompressionAlgorithm " + CompressionName(f.FBLOBCompressionAlgorithm) +
                       " BLOBCompressionMode " + std::to_string(f.FBLOBCompressionMode);
            if (!f.FDefaultValue.IsNull())
                out += " DEFAULT " + DefaultText(f.FDefaultValue, f.FDataType);
            if (f.FRequired) out += " NOT NULL";
            if (!f.FMinValue.IsNull()) out += " MINVALUE " + BoundText(f.FMinValue, f.FDataType);
            if (!f.FMaxValue.IsNull()) out += " MAXVALUE " + BoundText(f.FMaxValue, f.FDataType);
        }
        for (int32_t i = 0; i < indexes.Count(); ++i) {
            const TVexAdvIndexDef& x = *indexes.Defs(i);
            out += ", \r\n";
            // The primary flag is tested first, so an index carrying both flags becomes the
            // PRIMARY KEY.
            out += (x.FOptions & db::ixPrimary) != 0  ? "  PRIMARY KEY"
                   : (x.FOptions & db::ixUnique) != 0 ? "  UNIQUE INDEX"
                                                      : "  INDEX";
            if (!x.FName.empty()) out += " " + QuoteSqlName(x.FName);
            // Direction and case handling are matched by column name, not by position: columns A
            // and B with B in the descending list give A, then B DESC.
            TVexStrings columns, desc, caseIns;
            SplitFieldNames(columns, x.FFields);
            SplitFieldNames(desc, x.FDescFields);
            SplitFieldNames(caseIns, x.FCaseInsFields);
            out += " (";
            for (size_t c = 0; c < columns.size(); ++c) {
                if (c > 0) out += ", ";
                out += QuoteSqlName(columns[c]);
                if (InList(desc, columns[c])) out += " DESC";
                if (InList(caseIns, columns[c])) out += " NOCASE";
            }
            out += ")";
        }
        out += "\r\n);\r\n";
    }
    if (options.Data && rows != nullptr) {
        // The part common to all inserts is built once, before the rows are walked.
        std::string head = "INSERT INTO " + table + " ";
        if (options.FieldNamesInInserts) {
            head += "(";
            for (int32_t i = 0; i < fields.Count(); ++i)
                head += (i > 0 ? ", " : "") + QuoteSqlName(fields.Defs(i)->FName);
            head += ") values (";
        } else {
            head += "values (";
        }
        // Starts from the first row wherever the cursor stood, and leaves it at the end.
        for (rows->First(); !rows->Eof(); rows->Next()) {
            out += head;
            for (int32_t i = 0; i < fields.Count(); ++i) {
                if (i > 0) out += ", ";
                out += ValueText(*rows->Fields()[i], fields.Defs(i)->FDataType);
            }
            out += ");\r\n";
        }
    }
    out += "\r\n";
}

}  // namespace vex

// ---------------------------------------------------------------------------------------------
// The table component's export: the table opened for it and closed again, also on a failure.

namespace vex {

void TVexTable::ExportToSQL(db::TStream& stream) {
    // Stands outside the try block, so a failure here neither writes to the stream nor closes the
    // table.
    CheckInactive();
    std::string script;
    try {
        Open();
        ExportTableToSql(FTableName, FAdvFieldDefs, FAdvIndexDefs, this, FExportToSqlOptions,
                         script);
    } catch (...) {
        // What was written before the failure stays in the target.
        try {
            // A std::exception raised in this cleanup is swallowed, so that the caller receives
            // the original failure from the rethrow below.
            stream.WriteBuffer(script.data(), static_cast<int64_t>(script.size()));
            Close();
        } catch (const std::exception&) {
        }
        throw;
    }
    // Closing comes before writing, so a stream that fails leaves the table closed.
    Close();
    stream.WriteBuffer(script.data(), static_cast<int64_t>(script.size()));
}

void TVexTable::ExportToSQL(const std::string& fileName) {
    // Checked before the file is opened, because trunc would already have emptied an existing
    // file. Binary mode keeps the script's CR LF pairs unchanged.
    CheckInactive();
    std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
    if (!file) throw db::EStreamError(rtl::Format("Cannot create file \"%s\"", fileName));
    db::TMemoryStream script;
    try {
        ExportToSQL(script);
    } catch (...) {
        // The stream overload has put the partial script into memory before rethrowing, so the
        // file receives it too.
        file.write(script.Data().data(), static_cast<std::streamsize>(script.Data().size()));
        throw;
    }
    file.write(script.Data().data(), static_cast<std::streamsize>(script.Data().size()));
    // Closing flushes the buffered data, so the state is tested afterwards to catch a write that
    // fails only then.
    file.close();
    if (!file) throw db::EStreamError(rtl::Format("Cannot write file \"%s\"", fileName));
}

// On failure the exception is all the caller gets; the partial script is lost with the local
// stream.
std::string TVexTable::ExportToSQL() {
    db::TMemoryStream script;
    ExportToSQL(script);
    return script.Data();
}

}  // namespace vex
