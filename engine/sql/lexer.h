// The tokenizer: a whole SQL text split into commands at ";" and each command into tokens with
// their line and column, parameters resolved to copies of their values. Parsers walk a command's
// tokens through a current-token position, forwards and back. Also the SQL parameter list the
// query component fills.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/values/variant.h"
#include "engine/sql/reserved_words.h"

namespace vex::sql {

enum TTokenType : uint8_t {
    tktNone,
    tktString,  // a word: name, operator or punctuation; also a backquoted name
    tktQuotedString,
    tktBracketedString,
    tktInt,
    tktFloat,
    tktReservedWord,
    tktParameter,
    tktLeftParenthesis,
    tktRightParenthesis,
    tktComma,
    tktDot,
};

extern const std::array<std::string_view, 12> TokenTypeNames;

struct TToken {
    TTokenType TokenType = tktNone;
    TReservedWord ReservedWord = rwNone;
    std::string Text;
    // A parameter's value; shared by the copies of one token, never changed after tokenizing.
    std::shared_ptr<const TVexVariant> ParamValue;
    // A '?' parameter's place in the parameter list; -1 for a named one.
    int32_t ParamPosition = -1;
    int32_t LineNum = 0;
    int32_t ColumnNum = 0;
};

// True for a keyword token; with a keyword other than rwNone only for that keyword.
bool IsReservedWord(const TToken& token, TReservedWord reservedWord = rwNone);

struct TSQLCommand {
    std::vector<TToken> Tokens;
    int32_t NumTokens = 0;
    int32_t CurrentTokenNo = 0;
};

class TVexSQLParam : public TVexVariant {
  public:
    TVexSQLParam() : TVexVariant(bftUnknown) {}
    const std::string& Name() const { return FName; }

  private:
    friend class TVexSQLParams;
    std::string FName;
};

class TVexSQLParams {
  public:
    int32_t Count() const { return static_cast<int32_t>(FParamList.size()); }
    // ParameterIndexOutOfRange outside the list.
    TVexSQLParam* GetValue(int32_t index) const;
    void SetValue(int32_t index, std::unique_ptr<TVexSQLParam> value);
    TVexSQLParam* AddCreated();
    void Clear();
    void SetName(TVexSQLParam& param, std::string_view name);
    // First parameter of that name (ASCII letters without case); nullptr for none.
    TVexSQLParam* GetParamByName(std::string_view name) const;
    // The place of GetParamByName's answer; -1 for none.
    int32_t IndexOfName(std::string_view name) const;
    // Changes whenever a name may have moved to another place, and is never the same for two
    // lists: a place found by name stays right while this holds.
    uint64_t NamesVersion() const { return FNamesVersion; }

  private:
    void NamesChanged();
    std::vector<std::unique_ptr<TVexSQLParam>> FParamList;
    uint64_t FNamesVersion = 0;
};

class TVexLexer {
  public:
    // Tokenizes the whole text; a tokenizing error leaves by exception. sqlParams may be nullptr
    // (then any parameter is an error); with noParams parameters are not recognised at all.
    TVexLexer(std::string_view sqlScript, const TVexSQLParams* sqlParams, bool noParams);

    bool GetNextCommand();
    bool GetCurrentToken(TToken& token) const;
    bool LookNextToken(TToken& token) const;
    bool GetNextToken(TToken& token);
    int32_t GetCurrentTokenNo() const;
    bool SetCurrentTokenNo(int32_t tokenNo, TToken& token);
    bool SetCurrentTokenNo(int32_t tokenNo);
    bool GetNextSpecifiedToken(TToken& token, uint32_t tokenTypes);
    void AddCommand();
    void AddToken(const TToken& token);
    // A diagnostic dump of the commands and tokens; details add type, keyword, line and column.
    std::string Test(bool unused, bool details) const;

    // Direct access for the parsers: the current command's tokens (nullptr before the first
    // GetNextCommand or after the last).
    const TSQLCommand* CurrentCommand() const;

    int32_t NumCommands = 0;
    std::vector<TSQLCommand> Commands;
    int32_t CurrentCommandNo = -1;

  private:
    void Tokenize();

    std::string FSQL;
    const TVexSQLParams* FSQLParams;
    bool FNoParams;
};

// A set of token types for GetNextSpecifiedToken.
constexpr uint32_t TokenTypeBit(TTokenType t) {
    return 1u << t;
}

}  // namespace vex::sql
