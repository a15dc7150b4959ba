// The tokenizer: tokens of every kind with their line and column, keywords, numbers, quoted
// forms, comments, parameters, command splitting, its errors and bad input.
#include "engine/sql/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/errors.h"
#include "fixtures/vex_test.h"

namespace vex::test {
namespace {

using namespace vex::sql;

// "text/type/line:column" of every token of every command, commands separated by "|".
std::string Tokens(const std::string& sql, const TVexSQLParams* params = nullptr,
                   bool noParams = false) {
    // The constructor does all the tokenizing, so Commands is complete here and can be walked
    // without GetNextCommand.
    TVexLexer lex(sql, params, noParams);
    std::string out;
    // Empty commands never reach this list: a text of semicolons and comments gives an empty
    // string, with no separators.
    for (const TSQLCommand& c : lex.Commands) {
        if (!out.empty()) out += "|";
        for (const TToken& t : c.Tokens) {
            // No space at the start of a command. Every printed token ends in its column number,
            // so a trailing "|" can only be the separator, even after a || token.
            if (!out.empty() && out.back() != '|') out += " ";
            // substr(3) drops the "tkt" prefix, so tktString prints as String.
            out += t.Text + "/" + std::string(TokenTypeNames[t.TokenType]).substr(3) + "/" +
                   std::to_string(t.LineNum) + ":" + std::to_string(t.ColumnNum);
        }
    }
    return out;
}

TEST(SqlLexer, TokensOfEveryKindWithTheirPositions) {
    // A minus joins a number only as the sign of an exponent: 2e-3 is one Float, but 1-5 and x1e-5
    // each split into three tokens. Operators take the longest known form, so <= stays whole while
    // => falls apart into = and >.
    struct Case {
        const char* sql;
        // Lines and columns count from 1. A quoted token has the position of its opening quote,
        // and its text comes without quotes and with doubled ones reduced: 'it''s' is it's at 1:8.
        // A CR LF pair is one line break, and a tab is one column.
        const char* tokens;
    } cases[] = {
        {"", ""},
        {"  ;; -- only a comment\n /* and a block */ ;", ""},
        {"SELECT 'it''s'", "SELECT/ReservedWord/1:1 it's/QuotedString/1:8"},
        {"[a]]b]", "a]b/BracketedString/1:1"},
        {"\"dq\"", "dq/QuotedString/1:1"},
        {"`select`", "select/String/1:1"},
        {"[select]", "select/BracketedString/1:1"},
        {"select From", "select/ReservedWord/1:1 From/ReservedWord/1:8"},
        {"15 1.5 .5 1e5 1E+5 2e-3",
         "15/Int/1:1 1.5/Float/1:4 .5/Float/1:8 1e5/Float/1:11 1E+5/Float/1:15 2e-3/Float/1:20"},
        {"1-5", "1/Int/1:1 -/String/1:2 5/Int/1:3"},
        {"x1e-5", "x1e/String/1:1 -/String/1:4 5/Int/1:5"},
        {"a<>b a<=b",
         "a/String/1:1 <>/String/1:2 b/String/1:4 a/String/1:6 <=/String/1:7 "
         "b/String/1:9"},
        {"a>=b a||b",
         "a/String/1:1 >=/String/1:2 b/String/1:4 a/String/1:6 ||/String/1:7 "
         "b/String/1:9"},
        {"a=>b", "a/String/1:1 =/String/1:2 >/String/1:3 b/String/1:4"},
        {"a.b", "a/String/1:1 ./Dot/1:2 b/String/1:3"},
        {"a%b", "a%b/String/1:1"},
        {"f(x,y)",
         "f/String/1:1 (/LeftParenthesis/1:2 x/String/1:3 ,/Comma/1:4 y/String/1:5 "
         ")/RightParenthesis/1:6"},
        {"a\n  b\r\n\tc", "a/String/1:1 b/String/2:3 c/String/3:2"},
        {"A;B", "A/String/1:1|B/String/1:3"},
        {"'x' -- c\n'y'", "x/QuotedString/1:1 y/QuotedString/2:1"},
        // Columns count characters, not bytes.
        {"'äö' x", "äö/QuotedString/1:1 x/String/1:6"},
        // A comment ends the word before it.
        {"x = 5--c\n1", "x/String/1:1 =/String/1:3 5/Int/1:5 1/Int/2:1"},
        {"a--x\nFROM", "a/String/1:1 FROM/ReservedWord/2:1"},
        {"a/*c*/b", "a/String/1:1 b/String/1:7"},
    };
    for (const Case& c : cases) EXPECT_EQ(Tokens(c.sql), c.tokens) << c.sql;
}

TEST(SqlLexer, KeywordsAndTheirLookup) {
    // Indexes start at 0, so 292 words end at index 291, which is rwRNDUP below. Adding or moving
    // a word shifts these numbers and fails the checks.
    EXPECT_EQ(ReservedWords.size(), 292u);
    EXPECT_EQ(FindReservedWord("absolute"), rwABSOLUTE);
    EXPECT_EQ(FindReservedWord("End-Exec"), rwEND_EXEC);
    // The spelling in SQL has no underscore, unlike the constant's name.
    EXPECT_EQ(FindReservedWord("LASTAUTOINC"), rwLAST_AUTOINC);
    EXPECT_EQ(FindReservedWord("rndup"), rwRNDUP);
    EXPECT_EQ(rwRNDUP, 291);
    EXPECT_EQ(rwHALFEVEN, 283);
    // The whole word must match, not just its beginning. -1 means not found, for the empty string
    // too.
    EXPECT_EQ(FindReservedWord("selectx"), -1);
    EXPECT_EQ(FindReservedWord(""), -1);
    // Brackets and backquotes turn a keyword into a plain name; only the bare select counts as
    // reserved.
    TVexLexer lex("select [select] `from`", nullptr, false);
    lex.GetNextCommand();
    TToken t;
    ASSERT_TRUE(lex.GetCurrentToken(t));
    EXPECT_TRUE(IsReservedWord(t, rwSELECT));
    // Without a second argument the check accepts any reserved word.
    EXPECT_TRUE(IsReservedWord(t));
    EXPECT_FALSE(IsReservedWord(t, rwFROM));
    ASSERT_TRUE(lex.GetNextToken(t));
    EXPECT_FALSE(IsReservedWord(t));
    ASSERT_TRUE(lex.GetNextToken(t));
    EXPECT_FALSE(IsReservedWord(t));
    EXPECT_EQ(t.ReservedWord, rwNone);
}

TEST(SqlLexer, PositionNavigation) {
    TVexLexer lex("a b; c", nullptr, false);
    TToken t;
    EXPECT_FALSE(lex.GetCurrentToken(t));  // before the first command
    ASSERT_TRUE(lex.GetNextCommand());
    ASSERT_TRUE(lex.GetCurrentToken(t));
    EXPECT_EQ(t.Text, "a");
    // Looking ahead fills t with the next token but does not move, so the token number is still 0
    // afterwards.
    ASSERT_TRUE(lex.LookNextToken(t));
    EXPECT_EQ(t.Text, "b");
    EXPECT_EQ(lex.GetCurrentTokenNo(), 0);
    ASSERT_TRUE(lex.GetNextToken(t));
    // Stepping past the last token returns false, clears t to tktNone and leaves no current token.
    // Setting a token number, counted from 0, brings the position back.
    EXPECT_FALSE(lex.GetNextToken(t));
    EXPECT_EQ(t.TokenType, tktNone);
    EXPECT_FALSE(lex.GetCurrentToken(t));
    EXPECT_TRUE(lex.SetCurrentTokenNo(1, t));
    EXPECT_EQ(t.Text, "b");
    // Moving to the next command also puts the position on its first token.
    ASSERT_TRUE(lex.GetNextCommand());
    ASSERT_TRUE(lex.GetCurrentToken(t));
    EXPECT_EQ(t.Text, "c");
    EXPECT_FALSE(lex.GetNextCommand());

    TVexLexer lexer("x ( y ) , z", nullptr, false);
    lexer.GetNextCommand();
    // The wanted types are passed as a bit mask. The tokens x ( y ) , z are numbered 0 to 5, so
    // the comma is number 4.
    ASSERT_TRUE(lexer.GetNextSpecifiedToken(t, TokenTypeBit(tktComma)));
    EXPECT_EQ(lexer.GetCurrentTokenNo(), 4);
    // The search starts after the current token, so the comma just found is not returned again.
    EXPECT_FALSE(lexer.GetNextSpecifiedToken(t, TokenTypeBit(tktComma)));

    TVexLexer built("", nullptr, false);
    // A command must exist before tokens can be added to it; the empty text above produced none.
    built.AddCommand();
    TToken w;
    w.TokenType = tktString;
    w.Text = "w";
    built.AddToken(w);
    EXPECT_EQ(built.NumCommands, 1);
    EXPECT_EQ(built.Commands[0].NumTokens, 1);
    EXPECT_EQ(built.Test(false, true),
              "Number of commands: 1\r\nCommand #1:\r\nw\r\nType = tktString\r\n"
              "ReservedWord = None\r\nLine = 0\r\nColumn = 0\r\n\r\n");
}

TEST(SqlLexer, ParametersTakeCopiesOfTheirValues) {
    TVexSQLParams params;
    params.AddCreated()->SetAsInteger(1);
    params.AddCreated()->SetAsAnsiString("two");
    TVexSQLParam* x = params.AddCreated();
    // The name is set through the list, and the parameter keeps its third place. Lookup ignores
    // case, so "x" finds it further down.
    params.SetName(*x, "X");
    x->SetAsDouble(3.5);
    // The positional counter runs on over commands and ignores named parameters.
    TVexLexer lex("?; ?; ?", &params, false);
    // The third question mark takes the third entry, 3.5, even though that entry has a name.
    EXPECT_EQ(lex.Commands[2].Tokens[0].Text, "Param3");
    EXPECT_EQ(lex.Commands[2].Tokens[0].ParamValue->AsDouble(), 3.5);
    // The list holds three parameters, so the fourth question mark has no value.
    EXPECT_EQ(ErrorOf([&] { TVexLexer l("? ? ? ?", &params, false); }),
              err::ParameterIndexOutOfRange.Code);
    // :x does not use up a position, so the question mark after it is Param2 with the value "two".
    // The token keeps the name as written in the SQL, x and not X.
    TVexLexer ok("? , :x , ?", &params, false);
    std::vector<std::string> texts;
    for (const TToken& t : ok.Commands[0].Tokens)
        if (t.TokenType == tktParameter)
            texts.push_back(t.Text + "=" + t.ParamValue->AsAnsiString());
    EXPECT_EQ(texts, (std::vector<std::string>{"Param1=1", "x=3.5", "Param2=two"}));
    // Quoted parameter names.
    TVexLexer quoted(":'x' :[X]", &params, false);
    EXPECT_EQ(quoted.Commands[0].Tokens[0].Text, "x");
    EXPECT_EQ(quoted.Commands[0].Tokens[1].TokenType, tktParameter);
    // Without a list every parameter is an error; with NoParams none is recognised.
    EXPECT_EQ(ErrorOf([] { TVexLexer l("a = :p", nullptr, false); }),
              err::ParameterValueNotFound.Code);
    EXPECT_EQ(ErrorOf([&] { TVexLexer l("a = :missing", &params, false); }),
              err::ParameterValueNotFound.Code);
    // The colon then stays part of an ordinary word.
    EXPECT_EQ(Tokens("a = :p", nullptr, true), "a/String/1:1 =/String/1:3 :p/String/1:5");
    EXPECT_EQ(params.GetParamByName("x"), x);
    EXPECT_EQ(params.GetParamByName("y"), nullptr);
}

TEST(SqlLexer, ErrorsNameTheirPosition) {
    // With both a parenthesis and a string left open, the missing parenthesis is the error
    // reported. Openers are named by where they start: column 8 for "SELECT (1", column 3 for the
    // unclosed comment.
    struct Case {
        const char* sql;
        int32_t code;
        const char* message;
    } cases[] = {
        {"SELECT (1", err::MissingRightParenthesis.Code, "Missing symbol ')' at line 1, column 8"},
        {"SELECT 1)", err::UnexpectedRightParenthesis.Code,
         "Unexpected symbol ')' found at line 1, column 9"},
        {"SELECT 'abc", err::UnterminatedString.Code, "Unterminated string at line 1, column 8"},
        {"SELECT ('abc", err::MissingRightParenthesis.Code, "Missing symbol ')'"},
        {"10abc", err::InvalidNumericSymbol.Code, "Invalid numeric symbol 'a' at line 1, column 3"},
        {"x\n [abc", err::UnterminatedString.Code, "at line 2, column 2"},
        {"a /* never closed", err::UnterminatedComment.Code,
         "Unterminated comment at line 1, column 3"},
    };
    for (const Case& c : cases) {
        std::string message;
        // The constructor itself raises these errors, so building the lexer is enough.
        EXPECT_EQ(ErrorOf([&] { TVexLexer l(c.sql, nullptr, false); }, &message), c.code) << c.sql;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

TEST(SqlLexer, BadInputEndsInAnErrorOrTokens) {
    // A 1 MiB statement, deep parentheses, invalid UTF-8 and a NUL byte.
    std::string big = "x = 'a";
    big += std::string(1 << 20, 'b');
    big += "'";
    TVexLexer l1(big, nullptr, false);
    // Token 2 is the string after x and =. It holds the one a and 2^20 times b, hence the extra 1.
    EXPECT_EQ(l1.Commands[0].Tokens[2].Text.size(), (1u << 20) + 1);
    const std::string deep = std::string(10000, '(') + "1" + std::string(10000, ')');
    TVexLexer l2(deep, nullptr, false);
    // 10,000 opening parentheses, the number and 10,000 closing ones. The lexer accepts this
    // depth; it is the expression parser that refuses it.
    EXPECT_EQ(l2.Commands[0].NumTokens, 20001);
    TVexLexer l3(std::string("a = '\xff\xfe' AND b\xc3 = 1"), nullptr, false);
    // The tokens are a, =, the string, AND, b with its stray byte, = and 1. Invalid bytes neither
    // split a word nor end the string.
    EXPECT_EQ(l3.Commands[0].NumTokens, 7);
    // The explicit length keeps the NUL bytes in the text, where a plain literal would stop at the
    // first one.
    TVexLexer l4(std::string("a = 'x\0y' ;\0", 13), nullptr, false);
    EXPECT_EQ(l4.Commands[0].Tokens[2].Text, std::string("x\0y", 3));
    // A NUL byte directly after a digit is treated like the letter in 10abc, not as the end of the
    // text.
    EXPECT_EQ(ErrorOf([] { TVexLexer l(std::string("1\0", 2), nullptr, false); }),
              err::InvalidNumericSymbol.Code);
}

}  // namespace
}  // namespace vex::test
