// The tokenizer's single pass over the text, the token position of the parsers and the SQL
// parameter list.
#include "engine/sql/lexer.h"

#include <atomic>

#include "engine/sql/errors.h"

namespace vex::sql {

// Test indexes this array with a token's TokenType, so the names must stay in the same order as
// the enumerators.
const std::array<std::string_view, 12> TokenTypeNames = {
    "tktNone",  "tktString",       "tktQuotedString", "tktBracketedString", "tktInt",
    "tktFloat", "tktReservedWord", "tktParameter",    "tktLeftParenthesis", "tktRightParenthesis",
    "tktComma", "tktDot"};

// Passing rwNone asks for a reserved word of whatever kind. Quoted texts and backquoted names fail
// the test even when their text spells a keyword, because their type is not tktReservedWord.
bool IsReservedWord(const TToken& token, TReservedWord reservedWord) {
    return token.TokenType == tktReservedWord &&
           (reservedWord == rwNone || token.ReservedWord == reservedWord);
}

namespace {

// Folds only a to z, without a locale, so "Id" equals "ID" while letters outside ASCII must match
// byte for byte.
bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The walk over the text: the character at I with its line and column. Columns count
// characters, so the continuation bytes of a UTF-8 sequence take no column of their own.
struct TScanner {
    std::string_view S;
    // A byte offset, not a character count; Tokenize uses it to index FSQL directly.
    size_t I = 0;
    int32_t Line = 1;
    int32_t Column = 1;

    bool AtEnd() const { return I >= S.size(); }
    // Past the end this gives '\0', which a zero byte in the text gives too; callers that must
    // tell them apart also ask Has or AtEnd.
    char Peek(size_t ahead = 0) const { return I + ahead < S.size() ? S[I + ahead] : '\0'; }
    bool Has(size_t ahead) const { return I + ahead < S.size(); }
    // Must not be called at the end, since S[I] is read unchecked. A '\r' takes no column and only
    // '\n' begins a line, so "\r\n" counts as one line break.
    void Advance() {
        const char c = S[I++];
        if (c == '\n') {
            ++Line;
            Column = 1;
        } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++Column;
        }
    }
};

}  // namespace

// Throws for a bad index instead of returning null. The list keeps ownership, so the pointer is
// good only until that entry is replaced or the list is cleared.
TVexSQLParam* TVexSQLParams::GetValue(int32_t index) const {
    if (index < 0 || index >= Count()) throw EVexException(err::ParameterIndexOutOfRange, index);
    return FParamList[static_cast<size_t>(index)].get();
}

// Destroys the parameter that was at this index, so pointers to it obtained earlier become
// dangling. The new one may carry another name, hence the new names version.
void TVexSQLParams::SetValue(int32_t index, std::unique_ptr<TVexSQLParam> value) {
    if (index < 0 || index >= Count()) throw EVexException(err::ParameterIndexOutOfRange, index);
    FParamList[static_cast<size_t>(index)] = std::move(value);
    NamesChanged();
}

// The entries are held through unique_ptr, so the returned pointer stays valid when the vector
// grows; the list owns the object.
TVexSQLParam* TVexSQLParams::AddCreated() {
    FParamList.push_back(std::make_unique<TVexSQLParam>());
    NamesChanged();
    return FParamList.back().get();
}

void TVexSQLParams::Clear() {
    FParamList.clear();
    NamesChanged();
}

// The comparison is exact, so a change of case alone also yields a new version, although lookups
// by name ignore case. A name set past this method would leave the version stale.
void TVexSQLParams::SetName(TVexSQLParam& param, std::string_view name) {
    if (param.FName == name) return;
    param.FName = name;
    NamesChanged();
}

// One counter serves all lists in the process, so no two changes, even in different lists, get the
// same number. It is atomic because separate lists may change on separate threads.
void TVexSQLParams::NamesChanged() {
    static std::atomic<uint64_t> versions{0};
    FNamesVersion = ++versions;
}

TVexSQLParam* TVexSQLParams::GetParamByName(std::string_view name) const {
    const int32_t i = IndexOfName(name);
    return i < 0 ? nullptr : FParamList[static_cast<size_t>(i)].get();
}

// A linear search that ignores ASCII case. With duplicate names the lowest index wins, and -1
// means not found.
int32_t TVexSQLParams::IndexOfName(std::string_view name) const {
    for (size_t i = 0; i < FParamList.size(); ++i)
        if (AsciiEqualNoCase(FParamList[i]->FName, name)) return static_cast<int32_t>(i);
    return -1;
}

// All the text is tokenized here, so syntax errors such as an unclosed comment are thrown from the
// constructor.
TVexLexer::TVexLexer(std::string_view sqlScript, const TVexSQLParams* sqlParams, bool noParams)
    : FSQL(sqlScript), FSQLParams(sqlParams), FNoParams(noParams) {
    Tokenize();
    // AddCommand left the last command current. Starting at -1 makes the first GetNextCommand land
    // on command 0, and until that call no token can be read.
    CurrentCommandNo = -1;
    for (auto& c : Commands) c.CurrentTokenNo = 0;
}

// For each character the main loop decides whether it starts a token, extends the open one or
// separates tokens. Types are provisional while a token is open: names, parameters and keywords
// all begin as tktString and numbers as tktInt, and finishToken settles them. For "a>=5", the '>'
// closes "a", startToken takes ">=" whole and closes it, and "5" stays open until endCommand.
void TVexLexer::Tokenize() {
    TScanner sc{FSQL};
    bool commandOpen = false;
    bool tokenOpen = false;
    bool backquoted = false;  // the open token is a backquoted name
    int32_t depth = 0;
    // The character consumed last; it tells an exponent's sign from an operator.
    char previous = ' ';
    // Never reset between commands, so the "?" markers are numbered through the whole script.
    int32_t positionalCount = 0;
    int32_t leftLine = 0, leftColumn = 0, rightLine = 0, rightColumn = 0;
    int32_t quoteLine = 0, quoteColumn = 0;
    bool unterminated = false;

    auto token = [&]() -> TToken& { return Commands.back().Tokens.back(); };

    // Settles the type of the open token; calling it with none open does nothing. It must run
    // before another token is pushed, because token() refers to the last one.
    auto finishToken = [&] {
        if (!tokenOpen) return;
        tokenOpen = false;
        TToken& t = token();
        // "1e-5" and ".5" arrive here as tktInt and become tktFloat; "12" stays tktInt.
        if (t.TokenType == tktInt && t.Text.find_first_of(".eE") != std::string::npos) {
            t.TokenType = tktFloat;
        } else if (t.TokenType == tktString) {
            // With FNoParams set, ":x" and "?" remain plain strings and no value is looked up.
            if (!FNoParams && !t.Text.empty() && (t.Text[0] == ':' || t.Text[0] == '?')) {
                t.TokenType = tktParameter;
                const TVexVariant* value = nullptr;
                if (t.Text[0] == ':') {
                    t.Text.erase(0, 1);
                    if (FSQLParams != nullptr) value = FSQLParams->GetParamByName(t.Text);
                } else if (FSQLParams != nullptr) {
                    // GetValue throws when there are more markers than parameters. The first "?"
                    // gets ParamPosition 0 but the text "Param1", as the count is raised in
                    // between.
                    value = FSQLParams->GetValue(positionalCount);
                    t.ParamPosition = positionalCount;
                    ++positionalCount;
                    t.Text = "Param" + std::to_string(positionalCount);
                } else {
                    t.Text.clear();
                }
                // Reached for a name not in the list, and for either marker form when there is no
                // list at all.
                if (value == nullptr) throw EVexException(err::ParameterValueNotFound, t.Text);
                // The token gets a variant object of its own instead of a pointer into the
                // parameter list, so it does not depend on the list's lifetime.
                auto copy = std::make_shared<TVexVariant>();
                copy->Assign(*value, true);
                t.ParamValue = std::move(copy);
            } else if (!backquoted) {
                const int32_t rw = FindReservedWord(t.Text);
                if (rw >= 0) {
                    t.TokenType = tktReservedWord;
                    t.ReservedWord = static_cast<TReservedWord>(rw);
                }
            }
        }
        backquoted = false;
    };

    // Without an open command this does nothing, so ";;" or a text of only comments adds no empty
    // command.
    auto endCommand = [&] {
        finishToken();
        if (!commandOpen) return;
        commandOpen = false;
        // Only the net count of parentheses is tested, and the position reported is that of the
        // last one of its kind in the command.
        if (depth > 0) throw EVexException(err::MissingRightParenthesis, leftLine, leftColumn);
        if (depth < 0) throw EVexException(err::UnexpectedRightParenthesis, rightLine, rightColumn);
        previous = ' ';
        if (unterminated) throw EVexException(err::UnterminatedString, quoteLine, quoteColumn);
    };

    // Reads a quoted text from just after its opening quote up to and past closer.
    auto readQuoted = [&](char closer, bool backslashEscapes) {
        TToken& t = token();
        quoteLine = t.LineNum;
        quoteColumn = t.ColumnNum;
        // Stays set when the text runs out before the closer; endCommand then throws with the
        // position where the token began.
        unterminated = true;
        while (!sc.AtEnd()) {
            char c = sc.Peek();
            if (backslashEscapes && c == '\\' && sc.Has(1)) {
                sc.Advance();
                c = sc.Peek();
            }
            if (c == closer) {
                // A doubled closer stands for one such character: 'it''s' gives it's, and [a]]b]
                // gives a]b.
                if (sc.Peek(1) == closer && sc.Has(1)) {
                    t.Text += c;
                    sc.Advance();
                    sc.Advance();
                    continue;
                }
                sc.Advance();
                unterminated = false;
                break;
            }
            t.Text += c;
            sc.Advance();
        }
    };

    auto startToken = [&](char c) {
        // Commands are created by their first token, which is also where the parenthesis count
        // starts again from zero.
        if (!commandOpen) {
            AddCommand();
            NumCommands = static_cast<int32_t>(Commands.size());
            commandOpen = true;
            depth = 0;
        }
        TToken t;
        t.TokenType = tktString;
        t.Text.assign(1, c);
        t.LineNum = sc.Line;
        t.ColumnNum = sc.Column;
        auto& cmd = Commands.back();
        cmd.Tokens.push_back(std::move(t));
        cmd.NumTokens = static_cast<int32_t>(cmd.Tokens.size());
        tokenOpen = true;
        TToken& tok = token();
        const char next = sc.Peek(1);
        // Recognizes a parameter name in quotes or brackets, such as :"my name", which may then
        // contain spaces.
        const bool colonQuote =
            c == ':' && sc.Has(1) && (next == '\'' || next == '"' || next == '[');
        if (c == '\'' || c == '"' || c == '[' || c == '`' || colonQuote) {
            char closer = c;
            if (c == '\'' || c == '"') {
                tok.TokenType = tktQuotedString;
                tok.Text.clear();
            } else if (c == '[') {
                tok.TokenType = tktBracketedString;
                tok.Text.clear();
                closer = ']';
            } else if (c == '`') {
                tok.Text.clear();
                backquoted = true;
            } else {
                tok.Text = ":";
                sc.Advance();  // the colon; the quote is passed below
                closer = next == '[' ? ']' : next;
                backquoted = true;
            }
            sc.Advance();
            readQuoted(closer, c == '`');
            // Quoted and bracketed texts are final as they stand. They skip finishToken, so '?' or
            // 'select' in quotes becomes neither a parameter nor a keyword.
            if (tok.TokenType != tktString) {
                tokenOpen = false;
                backquoted = false;
            } else {
                // A backquoted name is never a keyword; the colon form becomes a parameter.
                if (c == ':') backquoted = false;
                // finishToken clears backquoted, so its value has to be saved before the call.
                const bool keep = backquoted;
                finishToken();
                if (keep && tok.TokenType == tktString) tok.ReservedWord = rwNone;
            }
            return;
        }
        sc.Advance();
        switch (c) {
            case '(':
                tok.TokenType = tktLeftParenthesis;
                // A parenthesis is complete after one character, so it is closed at once and the
                // next character is judged afresh.
                tokenOpen = false;
                ++depth;
                leftLine = tok.LineNum;
                leftColumn = tok.ColumnNum;
                return;
            case ')':
                tok.TokenType = tktRightParenthesis;
                tokenOpen = false;
                --depth;
                rightLine = tok.LineNum;
                rightColumn = tok.ColumnNum;
                return;
            case '.':
                // Left open on purpose: a digit right after it turns the dot into the start of a
                // number such as ".5", while in "t.a" the letter starts a new token.
                tok.TokenType = tktDot;
                return;
            case ',':
                tok.TokenType = tktComma;
                tokenOpen = false;
                return;
            default:
                if (IsDigit(c)) {
                    tok.TokenType = tktInt;
                    return;
                }
                break;
        }
        // Operators keep the type tktString unless finishToken finds their text among the reserved
        // words. Closing them here keeps "a=-1" from joining '=' and '-'.
        switch (c) {
            case '-':
            case '+':
            case '*':
            case '/':
            case '=':
                finishToken();
                return;
            // An operator ends after its second character or without one, so "a>b" and "a=>b"
            // do not glue the operator to the name after it.
            case '|':
                if (sc.Peek() == '|' && !sc.AtEnd()) {
                    tok.Text += '|';
                    sc.Advance();
                }
                finishToken();
                return;
            case '<':
                if (!sc.AtEnd() && (sc.Peek() == '=' || sc.Peek() == '>')) {
                    tok.Text += sc.Peek();
                    sc.Advance();
                }
                finishToken();
                return;
            case '>':
                if (!sc.AtEnd() && sc.Peek() == '=') {
                    tok.Text += '=';
                    sc.Advance();
                }
                finishToken();
                return;
            default:
                return;
        }
    };

    while (!sc.AtEnd()) {
        const char c = sc.Peek();
        // Seen only outside quotes and comments, since those are read to their end elsewhere; a
        // semicolon inside them does not split the command.
        if (c == ';') {
            endCommand();
            sc.Advance();
            continue;
        }
        if (c == '-' && sc.Peek(1) == '-' && sc.Has(1)) {
            // A comment ends the token before it, so "5--x" and a next line "1" stay two numbers.
            finishToken();
            while (!sc.AtEnd() && sc.Peek() != '\n') sc.Advance();
            if (!sc.AtEnd()) sc.Advance();
            previous = '\n';
            continue;
        }
        if (c == '/' && sc.Peek(1) == '*' && sc.Has(1)) {
            finishToken();
            const int32_t line = sc.Line, column = sc.Column;
            sc.Advance();
            sc.Advance();
            bool closed = false;
            while (!sc.AtEnd()) {
                if (sc.Peek() == '*' && sc.Peek(1) == '/' && sc.Has(1)) {
                    sc.Advance();
                    sc.Advance();
                    closed = true;
                    break;
                }
                sc.Advance();
            }
            if (!closed) throw EVexException(err::UnterminatedComment, line, column);
            previous = '/';
            continue;
        }
        bool starts;
        if (!tokenOpen) {
            starts = !IsWhite(c);
        } else {
            const TTokenType open = token().TokenType;
            switch (c) {
                case '>':
                case '<':
                case '=':
                case '(':
                case ')':
                case ',':
                case '/':
                case '*':
                case ':':
                case '?':
                case '|':
                    starts = true;
                    break;
                case '.':
                    // Inside a number the dot is a decimal point, so "1.5" stays one token; after
                    // a name it starts a token of its own.
                    starts = open != tktInt;
                    break;
                default:
                    starts = false;
                    break;
            }
            // A sign splits a name, so "a-b" gives three tokens. In a number it splits unless the
            // character before was an E: "5-3" gives three tokens, "1e-5" one.
            if (!starts) {
                if (open == tktDot)
                    starts = !IsDigit(c);
                else if (open == tktString)
                    starts = c == '+' || c == '-';
                else if (open == tktInt)
                    starts = (c == '+' || c == '-') && previous != 'E' && previous != 'e';
            }
        }
        // The old token must be settled before startToken pushes the next, or its keyword,
        // parameter or float type would never be assigned.
        if (tokenOpen && (IsWhite(c) || starts)) finishToken();
        if (starts) {
            startToken(c);
            // startToken may have consumed several characters, as for ">=" or a quoted text, so
            // the last one is taken from the text itself.
            previous = FSQL[sc.I - 1];
            continue;
        }
        if (tokenOpen && !IsWhite(c)) {
            TToken& t = token();
            if (t.TokenType == tktInt) {
                // A number must be followed by a separator or an operator: "12ab" throws at the
                // "a". A sign gets this far only right after an E.
                if (!(IsDigit(c) || c == '.' || c == 'E' || c == 'e' || c == '+' || c == '-')) {
                    // The character itself, whole when it is the lead byte of a UTF-8 sequence.
                    size_t len = 1;
                    while (sc.I + len < FSQL.size() &&
                           (static_cast<unsigned char>(FSQL[sc.I + len]) & 0xC0) == 0x80 &&
                           (static_cast<unsigned char>(c) & 0x80) != 0 && len < 4)
                        ++len;
                    throw EVexException(err::InvalidNumericSymbol, FSQL.substr(sc.I, len), sc.Line,
                                        sc.Column);
                }
            } else if (t.TokenType == tktDot && IsDigit(c)) {
                // The dot already in the text makes finishToken turn this into tktFloat.
                t.TokenType = tktInt;
            }
            t.Text += c;
        }
        previous = c;
        sc.Advance();
    }
    // The last command needs no semicolon. An unclosed quote is reported here as well, because it
    // swallowed the rest of the text.
    endCommand();
}

// Gives nullptr both before the first GetNextCommand and after the last command, which the token
// methods treat as having no token.
const TSQLCommand* TVexLexer::CurrentCommand() const {
    if (CurrentCommandNo < 0 || CurrentCommandNo >= NumCommands) return nullptr;
    return &Commands[static_cast<size_t>(CurrentCommandNo)];
}

bool TVexLexer::GetNextCommand() {
    ++CurrentCommandNo;
    return CurrentCommandNo < NumCommands;
}

// On failure only the type is set to tktNone and the other fields keep their old content, whereas
// LookNextToken also clears the text.
bool TVexLexer::GetCurrentToken(TToken& token) const {
    const TSQLCommand* c = CurrentCommand();
    if (c != nullptr && c->CurrentTokenNo >= 0 && c->CurrentTokenNo < c->NumTokens) {
        token = c->Tokens[static_cast<size_t>(c->CurrentTokenNo)];
        return true;
    }
    token.TokenType = tktNone;
    return false;
}

// Looks one past the current position without moving. A position of -1 is allowed and makes token
// 0 the next one.
bool TVexLexer::LookNextToken(TToken& token) const {
    const TSQLCommand* c = CurrentCommand();
    if (c != nullptr && c->CurrentTokenNo + 1 >= 0 && c->CurrentTokenNo + 1 < c->NumTokens) {
        token = c->Tokens[static_cast<size_t>(c->CurrentTokenNo + 1)];
        return true;
    }
    token.TokenType = tktNone;
    token.Text.clear();
    return false;
}

// Moves even when it returns false, so the current token is then gone too. With 3 tokens the
// position can rise to 4 and stops there. Since a command starts at position 0, its first token
// comes from GetCurrentToken, not from here.
bool TVexLexer::GetNextToken(TToken& token) {
    const bool found = LookNextToken(token);
    if (CurrentCommandNo >= 0 && CurrentCommandNo < NumCommands) {
        TSQLCommand& c = Commands[static_cast<size_t>(CurrentCommandNo)];
        // Never further than one past the end, so a parser stuck at the end cannot overflow it.
        if (c.CurrentTokenNo <= c.NumTokens) ++c.CurrentTokenNo;
    }
    return found;
}

// The 0 returned without a current command looks the same as the position of a first token.
int32_t TVexLexer::GetCurrentTokenNo() const {
    const TSQLCommand* c = CurrentCommand();
    return c == nullptr ? 0 : c->CurrentTokenNo;
}

bool TVexLexer::SetCurrentTokenNo(int32_t tokenNo, TToken& token) {
    SetCurrentTokenNo(tokenNo);
    return GetCurrentToken(token);
}

// The position is stored even when it is out of range; the result only tells whether a token is
// there. This allows going back to a number saved from GetCurrentTokenNo.
bool TVexLexer::SetCurrentTokenNo(int32_t tokenNo) {
    if (CurrentCommandNo < 0 || CurrentCommandNo >= NumCommands) return false;
    TSQLCommand& c = Commands[static_cast<size_t>(CurrentCommandNo)];
    c.CurrentTokenNo = tokenNo;
    return tokenNo >= 0 && tokenNo < c.NumTokens;
}

// The search begins after the current token, which is not tested itself. tokenTypes is a mask of
// TokenTypeBit values. On a match the position is on the token found; if none follows, it stays on
// the last token and token is set to tktNone.
bool TVexLexer::GetNextSpecifiedToken(TToken& token, uint32_t tokenTypes) {
    for (;;) {
        if (!LookNextToken(token)) return false;
        GetNextToken(token);
        if ((tokenTypes & TokenTypeBit(token.TokenType)) != 0) return true;
    }
}

// The new command becomes the current one. The vector may move its elements, so pointers from
// CurrentCommand do not survive this call.
void TVexLexer::AddCommand() {
    Commands.emplace_back();
    NumCommands = static_cast<int32_t>(Commands.size());
    CurrentCommandNo = NumCommands - 1;
}

// Appends to the current command, which need not be the last, and makes the new token current. If
// commands exist already, one must be selected first, since CurrentCommandNo is used as an index
// without a check.
void TVexLexer::AddToken(const TToken& token) {
    if (Commands.empty()) AddCommand();
    TSQLCommand& c = Commands[static_cast<size_t>(CurrentCommandNo)];
    c.Tokens.push_back(token);
    c.NumTokens = static_cast<int32_t>(c.Tokens.size());
    c.CurrentTokenNo = c.NumTokens - 1;
}

// A text dump with commands numbered from 1. The first argument is ignored; without details each
// token gives just its text on a line.
std::string TVexLexer::Test(bool, bool details) const {
    std::string s = "Number of commands: " + std::to_string(NumCommands);
    for (int32_t i = 0; i < NumCommands; ++i) {
        s += "\r\nCommand #" + std::to_string(i + 1) + ":\r\n";
        for (const TToken& t : Commands[static_cast<size_t>(i)].Tokens) {
            s += t.Text + "\r\n";
            if (!details) continue;
            s += "Type = " + std::string(TokenTypeNames[t.TokenType]) + "\r\n";
            if (t.ReservedWord == rwNone)
                s += "ReservedWord = None\r\n";
            else
                s += "ReservedWord = " + std::string(ReservedWords[t.ReservedWord]) + "\r\n";
            s += "Line = " + std::to_string(t.LineNum) + "\r\n";
            s += "Column = " + std::to_string(t.ColumnNum) + "\r\n\r\n";
        }
    }
    return s;
}

}  // namespace vex::sql
