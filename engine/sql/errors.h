// The SQL engine's native error numbers, each with its message: raise sites and tests name the
// error, never the number. Numbers and texts are part of what callers see: never change one.
// Parser messages end with the line and column of the token they concern.
#pragma once

#include <string_view>

#include "engine/foundation/core/errors.h"
#include "engine/foundation/core/exception.h"

namespace vex::err {

// --- tokenizer and parameters ---

inline constexpr TVexError MissingRightParenthesis{30059,
                                                   "Missing symbol ')' at line %d, column %d"};
inline constexpr TVexError UnexpectedRightParenthesis{
    30060, "Unexpected symbol ')' found at line %d, column %d"};
// Carries only a position. The string's own text is not a value of this message, so a long
// unclosed literal is never echoed back in it.
inline constexpr TVexError UnterminatedString{30061, "Unterminated string at line %d, column %d"};
inline constexpr TVexError InvalidNumericSymbol{
    30062, "Invalid numeric symbol '%s' at line %d, column %d"};
// Names the parameter and gives no position, because the complaint is about a value that was not
// supplied rather than about a place in the SQL text.
inline constexpr TVexError ParameterValueNotFound{30358, "Value for parameter '%s' not found"};
// Its single value is the index that was refused: 5 gives "List index out of bounds (5)". It
// identifies a parameter by index, where ParameterValueNotFound uses its name.
inline constexpr TVexError ParameterIndexOutOfRange{30606, "List index out of bounds (%d)"};
// A block comment without its "*/": the text after it would be lost silently.
inline constexpr TVexError UnterminatedComment{30600, "Unterminated comment at line %d, column %d"};

// --- expression grammar ---

inline constexpr std::string_view UnexpectedEndText =
    "Unexpected end of SQL command found at line %d, column %d";
// Shared by entries that can name only the word they met, not the one they wanted. The order is
// token, line, column. Like the other text constants here it views a string literal, which lives
// as long as the program, so errors built from it never point at released memory.
inline constexpr std::string_view UnexpectedTokenText =
    "Unexpected token '%s' found at line %d, column %d";
// The value is the word found instead of a condition, followed by its position. Three entries use
// this text, for the start of a condition and for the places after AND and after OR, and their
// numbers keep the three apart.
inline constexpr std::string_view BooleanExpectedText =
    "Boolean expression expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view TokenExpectedText =
    "Token '%s' expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view ArgumentExpectedText =
    "Argument expected for function '%s' at line %d, column %d";
// Has one string more than ArgumentExpectedText: function name, found token, line, column. An
// error moved from one text to the other needs its raise sites changed too, since the values no
// longer match.
inline constexpr std::string_view StringArgumentExpectedText =
    "String argument expected for function '%s', but '%s' found at line %d, column %d";

// Shares its text with the other entries built on UnexpectedEndText, such as those for a
// condition, a value and a row subquery. The message is the same for the caller, so only the
// number shows which part of the grammar ran out of input.
inline constexpr TVexError UnexpectedEndInGrammar{30063, UnexpectedEndText};
inline constexpr TVexError UnexpectedToken{30064, UnexpectedTokenText};
inline constexpr TVexError BooleanExpectedAtStart{30066, BooleanExpectedText};
// Uses the wanted-and-found text, so unlike its neighbours for AND and OR it needs four values,
// the expected keyword first.
inline constexpr TVexError IsTestKeywordExpected{30067, TokenExpectedText};
inline constexpr TVexError BooleanExpectedAfterAnd{30069, BooleanExpectedText};
inline constexpr TVexError BooleanExpectedAfterOr{30070, BooleanExpectedText};
inline constexpr TVexError UnexpectedEndOfCondition{30118, UnexpectedEndText};
inline constexpr TVexError UnexpectedEndOfValue{30136, UnexpectedEndText};
inline constexpr TVexError UnexpectedEndOfRowSubquery{30497, UnexpectedEndText};
// The words are the same as those of MissingRightParenthesis. Number 30492 is what separates this
// case from 30059, so a test that compares only the text would accept either.
inline constexpr TVexError MissingExistsParenthesis{30492,
                                                    "Missing symbol ')' at line %d, column %d"};
// --- subqueries ---

inline constexpr TVexError SubqueryFieldCount{
    20246, "Subquery must have only one result field, but subquery's FieldCount=%d"};
// Covers more than one row, while SubqueryHasNoRow covers none. Neither message takes a value or a
// position.
inline constexpr TVexError SubqueryHasSeveralRows{20247, "Subquery must have only one row"};
inline constexpr TVexError SubqueryHasNoRow{20249,
                                            "Subquery must have one row, but it contains 0 rows"};
// One parenthesis error for the date and time syntax. The text does not fix the symbol, so the
// wanted one is passed as the first value.
inline constexpr TVexError DatetimeParenthesisExpected{30501, TokenExpectedText};
// Needs the position only: the rule, a single character, is written into the text and the rejected
// string is not repeated.
inline constexpr TVexError InvalidEscapeLength{
    20294, "Invalid escape character length (should be a single character) at line %d, column %d"};
// The expected pattern is part of the text, so the values are the string found, the line and the
// column. The inner quotes are escaped for C++ and reach the caller as plain double quotes.
inline constexpr TVexError DateStringExpected{
    20283, "Date string expected \"YYYY-MM-DD\", but found \"%s\" at line %d, column %d"};
// Differs from DateStringExpected in its values as well as its number: this text also asks for the
// expected token, four values against three. The time and timestamp pairs below are divided in the
// same way.
inline constexpr TVexError InvalidDateLiteral{20284, TokenExpectedText};
inline constexpr TVexError TimeStringExpected{
    20285, "Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d"};
inline constexpr TVexError InvalidTimeLiteral{20286, TokenExpectedText};
// Minutes are written NN here because MM already stands for the month in the same pattern.
// TimeStringExpected has no month and writes them MM.
inline constexpr TVexError TimestampStringExpected{
    20287,
    "Timestamp string expected \"YYYY-MM-DD HH:NN:SS\", but found \"%s\" at line %d, column %d"};
inline constexpr TVexError InvalidTimestampLiteral{20288, TokenExpectedText};
// Nesting beyond the parser's fixed depth; refused before the stack runs out.
inline constexpr TVexError ExpressionTooDeep{
    30601, "Expression nested too deeply (more than %d levels) at line %d, column %d"};
// An integer literal that fits no integer type.
inline constexpr TVexError IntegerLiteralOutOfRange{
    30604, "Integer literal '%s' out of range at line %d, column %d"};

// --- built-in function syntax ---

inline constexpr TVexError CastParenthesisExpected{30465, TokenExpectedText};
// The two parentheses of CAST have separate numbers, 30465 for the left and 30076 for the right.
// The numbers are not in syntax order, so do not work out one from the other.
inline constexpr TVexError CastRightParenthesisExpected{30076, TokenExpectedText};
// Gives the type name alone, without a position, unlike the two CAST parenthesis errors beside it.
inline constexpr TVexError CannotConvertToType{
    30077, "Cannot convert an expression to specified type: '%s'"};
// The POS entries follow the call from left to right: parenthesis, first argument, separator,
// second argument, parenthesis, as 30078 to 30082. Both argument errors have the same text, so
// 30079 against 30081 is the only sign of which argument is absent.
inline constexpr TVexError PosLeftParenthesisExpected{30078, TokenExpectedText};
inline constexpr TVexError PosFirstArgumentExpected{30079, ArgumentExpectedText};
inline constexpr TVexError PosSeparatorExpected{30080, TokenExpectedText};
inline constexpr TVexError PosSecondArgumentExpected{30081, ArgumentExpectedText};
inline constexpr TVexError PosRightParenthesisExpected{30082, TokenExpectedText};
inline constexpr TVexError LengthLeftParenthesisExpected{30083, TokenExpectedText};
inline constexpr TVexError LengthRightParenthesisExpected{30084, TokenExpectedText};
// The argument error carries the highest of the three LENGTH numbers, although the argument stands
// between the parentheses. Numeric order says nothing here about the order of parsing.
inline constexpr TVexError LengthArgumentExpected{30085, ArgumentExpectedText};
// These three entries are not tied to one function by their text. MathArgumentExpected takes the
// function's name as a value; the parenthesis errors give only the tokens and the position.
inline constexpr TVexError MathLeftParenthesisExpected{20261, TokenExpectedText};
inline constexpr TVexError MathArgumentExpected{20262, ArgumentExpectedText};
inline constexpr TVexError MathRightParenthesisExpected{20263, TokenExpectedText};
inline constexpr TVexError PowerLeftParenthesisExpected{20264, TokenExpectedText};
inline constexpr TVexError PowerBaseExpected{20265, ArgumentExpectedText};
inline constexpr TVexError PowerRightParenthesisExpected{20266, TokenExpectedText};
inline constexpr TVexError PowerCommaExpected{
    20267, "comma (\",\") expected but not found at line %d, column %d"};
inline constexpr TVexError PowerExponentExpected{20268, ArgumentExpectedText};
inline constexpr TVexError RoundLeftParenthesisExpected{30502, TokenExpectedText};
// The value, the digits and the mode of ROUND each have a number but share one text. A caller who
// reads only the message cannot tell which argument was missing; 30503, 30504 and 30505 can.
inline constexpr TVexError RoundValueExpected{30503, ArgumentExpectedText};
inline constexpr TVexError RoundDigitsExpected{30504, ArgumentExpectedText};
inline constexpr TVexError RoundModeExpected{30505, ArgumentExpectedText};
inline constexpr TVexError RoundRightParenthesisExpected{30506, TokenExpectedText};
inline constexpr TVexError CaseLeftParenthesisExpected{30090, TokenExpectedText};
inline constexpr TVexError CaseRightParenthesisExpected{30091, TokenExpectedText};
// Despite the shared prefix this does not concern a CASE expression: the text asks for a string
// argument of a named function. The errors of the CASE expression begin at CaseInputExpected, with
// WHEN, THEN, ELSE and END entries of their own.
inline constexpr TVexError CaseStringArgumentExpected{30092, StringArgumentExpectedText};
inline constexpr TVexError SubstringLeftParenthesisExpected{30098, TokenExpectedText};
inline constexpr TVexError SubstringStringExpected{30099, ArgumentExpectedText};
inline constexpr TVexError SubstringSeparatorExpected{30100, TokenExpectedText};
inline constexpr TVexError SubstringStartExpected{30101, ArgumentExpectedText};
// The second separator of SUBSTRING, the one before the length, is kept apart from the first:
// 30103 against 30100, both with the same text.
inline constexpr TVexError SubstringLengthSeparatorExpected{30103, TokenExpectedText};
inline constexpr TVexError SubstringRightParenthesisExpected{30104, TokenExpectedText};
inline constexpr TVexError CoalesceLeftParenthesisExpected{20275, TokenExpectedText};
// The function name is written into this text, so only the position is passed.
// CoalesceArgumentExpected asks for the name as a value as well.
inline constexpr TVexError CoalesceArgumentsMissing{
    20276, "COALESCE arguments are missing at line %d, column %d"};
inline constexpr TVexError CoalesceArgumentExpected{
    30607, "Argument expected for function '%s' at line %d, column %d"};
// Belongs to the form of CASE that compares an input expression with values. The searched form has
// conditions instead of an input, and uses the SearchedCase entries from 30473 to 30478.
inline constexpr TVexError CaseInputExpected{
    30467, "Input expression for CASE function expected, but '%s' found at line %d, column %d"};
inline constexpr TVexError CaseWhenExpected{30468, TokenExpectedText};
inline constexpr TVexError CaseWhenValueExpected{
    30469, "When Expression for CASE function expected, but '%s' found at line %d, column %d"};
inline constexpr TVexError CaseThenExpected{30470, TokenExpectedText};
inline constexpr TVexError CaseElseExpected{
    30471,
    "'Else Result Expression' for CASE function expected, but '%s' found at line %d, column %d"};
inline constexpr TVexError CaseEndExpected{30472, TokenExpectedText};
// From here on the searched form repeats the clause steps of the other CASE with its own numbers.
// A new clause error may be needed in both groups, otherwise the two forms would no longer report
// the same mistake separately.
inline constexpr TVexError SearchedCaseWhenExpected{30473, TokenExpectedText};
inline constexpr TVexError SearchedCaseConditionExpected{
    30474, "Search Condition for CASE function expected, but '%s' found at line %d, column %d"};
inline constexpr TVexError SearchedCaseThenExpected{30475, TokenExpectedText};
// The text speaks of a When Expression, word for word as in CaseWhenValueExpected. Tell the two
// apart by 30476 and 30469, not by the message.
inline constexpr TVexError SearchedCaseResultExpected{
    30476, "When Expression for CASE function expected, but '%s' found at line %d, column %d"};
// Same message as CaseElseExpected with a different number, 30477 against 30471, so the caller can
// still learn which form of CASE was being read.
inline constexpr TVexError SearchedCaseElseExpected{
    30477,
    "'Else Result Expression' for CASE function expected, but '%s' found at line %d, column %d"};
inline constexpr TVexError SearchedCaseEndExpected{30478, TokenExpectedText};
inline constexpr TVexError MimeToBinLeftParenthesisExpected{30479, TokenExpectedText};
// Reports a wrong kind of argument, and so needs the function name and the found token before the
// position.
inline constexpr TVexError MimeToBinStringExpected{30480, StringArgumentExpectedText};
inline constexpr TVexError MimeToBinRightParenthesisExpected{30481, TokenExpectedText};
// COUNT over all rows has its own closing-parenthesis number, separate from
// AggregateRightParenthesisExpected, which serves the aggregates that take an argument.
inline constexpr TVexError CountAllRightParenthesisExpected{30073, TokenExpectedText};
inline constexpr TVexError AggregateLeftParenthesisExpected{30074, TokenExpectedText};
inline constexpr TVexError AggregateRightParenthesisExpected{30075, TokenExpectedText};
inline constexpr TVexError AggregateArgumentExpected{30102, ArgumentExpectedText};
inline constexpr TVexError ExtractLeftParenthesisExpected{20277, TokenExpectedText};
// The EXTRACT field has two numbers, 20278 and 20279, behind one text. Both need an expected token
// as the first value and the word found as the second.
inline constexpr TVexError ExtractFieldExpected{20278, TokenExpectedText};
inline constexpr TVexError ExtractUnknownField{20279, TokenExpectedText};
inline constexpr TVexError ExtractFromExpected{20280, TokenExpectedText};
inline constexpr TVexError ExtractArgumentExpected{20281, ArgumentExpectedText};
inline constexpr TVexError ExtractRightParenthesisExpected{20282, TokenExpectedText};
inline constexpr TVexError LastAutoincLeftParenthesisExpected{30086, TokenExpectedText};
inline constexpr TVexError LastAutoincCommaExpected{30334, TokenExpectedText};
inline constexpr TVexError LastAutoincRightParenthesisExpected{30089, TokenExpectedText};
// Shared by the format arguments of ToString and ToDate. It does not name the function, so 30096
// and 30109 are what show which call was wrong.
inline constexpr std::string_view DateFormatExpectedText =
    "Const DateFormat string expected, but '%s' found at line %d, column %d";
inline constexpr TVexError ToStringLeftParenthesisExpected{30093, TokenExpectedText};
inline constexpr TVexError ToStringArgumentExpected{30094, ArgumentExpectedText};
inline constexpr TVexError ToStringCommaExpected{30095, TokenExpectedText};
inline constexpr TVexError ToStringFormatExpected{30096, DateFormatExpectedText};
inline constexpr TVexError ToStringRightParenthesisExpected{30097, TokenExpectedText};
// The ToDate group covers the same steps as ToString, but its numbers put the right parenthesis,
// 30106, before the argument, 30107. Copying the ToString numbering pattern would pair steps and
// numbers wrongly.
inline constexpr TVexError ToDateLeftParenthesisExpected{30105, TokenExpectedText};
inline constexpr TVexError ToDateRightParenthesisExpected{30106, TokenExpectedText};
inline constexpr TVexError ToDateArgumentExpected{30107, ArgumentExpectedText};
inline constexpr TVexError ToDateCommaExpected{30108, TokenExpectedText};
inline constexpr TVexError ToDateFormatExpected{30109, DateFormatExpectedText};
// A format that writes nothing but its own text and reads no date: a mistake, not a format.
inline constexpr TVexError DateFormatWithoutWords{
    30620, "Date format '%s' holds no date or time word at line %d, column %d"};
// A function the expression grammar knows but that the engine does not evaluate here.
inline constexpr TVexError FunctionNotSupported{
    30608, "Function '%s' is not supported in this expression at line %d, column %d"};

// --- expression object ---

inline constexpr TVexError LocateCountMismatch{
    30112, "Count of FieldNames (%d) not equal counts of KeyValues (%d)"};
// Several errors read "Blank SQL command", among them BlankSQLText, BlankCommand and the statement
// entries further down. None takes a value, so the number alone tells which stage refused the
// empty text.
inline constexpr TVexError BlankSQLCommand{30119, "Blank SQL command"};
// The same text also stands behind NoCursorToAssign and AssignedValueIsNull. A caller that has to
// react to one of these cases must test the number.
inline constexpr TVexError EmptyExpressionResult{30110, "Value is Null"};
inline constexpr TVexError NodeIsNotField{30198, "Node is not a field"};

// --- expression nodes ---

inline constexpr TVexError CannotDetermineExpressionType{30283, "Cannot determine expression type"};
// Deliberately distinct only by number from CannotDetermineExpressionType: 30284 here, 30283
// there, one message for both.
inline constexpr TVexError CannotDetermineFieldType{30284, "Cannot determine expression type"};
inline constexpr TVexError DatasetAndAONotAssigned{30196, "Dataset and AO not assigned"};
// The field name is the only value. Whether the search was in the AO or in a cursor shows in 30197
// against 30115, not in the message.
inline constexpr TVexError FieldNotFoundInAO{30197, "Field '%s' not found"};
inline constexpr TVexError FieldNotFoundInCursor{30115, "Field '%s' not found"};
inline constexpr TVexError NoCursorToAssign{30202, "Value is Null"};
// The operator errors in this section take the operator as their one value and give no position.
// Each kind of node has its own number, so 30116 points to the boolean operators and 30117 to the
// comparisons while the caller reads the same words.
inline constexpr TVexError UnknownBooleanOperator{30116, "Unknown operator: '%s'"};
inline constexpr TVexError UnknownComparisonOperator{30117, "Unknown operator: '%s'"};
inline constexpr TVexError NotStringArgument{30120, "Not string argument in function '%s'"};
// "Pointer is nil" is the message a caller receives, and it names nothing. 20055, 20054 and 20254
// separate missing operands, a comparison column and a null-test column.
inline constexpr TVexError ComparisonWithoutOperands{20055, "Pointer is nil"};
inline constexpr TVexError ComparisonColumnWithoutCursor{20054, "Pointer is nil"};
// The comparison and the null test raise the same message with 20057 and 20255. Keep new index
// checks on the side they belong to, since the text will not show a mix-up.
inline constexpr TVexError ComparisonIndexWithoutColumns{20057, "Invalid index for search"};
inline constexpr TVexError NullTestColumnWithoutCursor{20254, "Pointer is nil"};
inline constexpr TVexError NullTestIndexWithoutColumns{20255, "Invalid index for search"};
// The number also says which of two fields was ambiguous: 10404 the first, 10405 the second. The
// value is that field's name, so number and name have to be chosen together.
inline constexpr TVexError AmbiguousFirstField{10404, "Ambiguous field reference to '%s'"};
inline constexpr TVexError AmbiguousSecondField{10405, "Ambiguous field reference to '%s'"};
inline constexpr TVexError UnknownArithmeticOperator{30121, "Unknown operator: '%s'"};
inline constexpr TVexError UnknownStringOperator{30131, "Unknown operator: '%s'"};
// Takes the name of the source type, where CannotConvertToType takes the name of the target type.
inline constexpr TVexError UnsupportedCastSourceType{30466, "Unsupported data type '%s'"};
inline constexpr TVexError AmPmWordExpected{30129, "AM/PM word expected, but '%s' found"};
inline constexpr TVexError UnknownDateOperator{30130, "Unknown operator: '%s'"};
inline constexpr TVexError UnknownDateTypeOperator{30287, "Unknown operator: '%s'"};
// The operator's name is still passed although the number already belongs to SUM. AvgNotNumeric
// has the same text, so the value is what makes the two messages differ.
inline constexpr TVexError SumNotNumeric{30132, "Not numeric argument in numeric operator '%s'"};
inline constexpr TVexError AvgNotNumeric{30133, "Not numeric argument in numeric operator '%s'"};
inline constexpr TVexError UnknownAggregateOperator{30134, "Unknown operator: '%s'"};
inline constexpr TVexError LastAutoincFieldNotFound{30337, "Field '%s' not found"};
inline constexpr TVexError UnknownSystemOperator{30338, "Unknown operator: '%s'"};
// An integer result outside its type: never wrapped.
inline constexpr TVexError IntegerOverflow{30602, "Integer overflow in operation '%s'"};
// Subtraction and date arithmetic on operands they do not apply to.
inline constexpr TVexError InvalidArithmeticOperands{
    30603, "Operator '%s' cannot be applied to '%s' and '%s'"};
// A mathematical function outside its domain or with a result too large.
inline constexpr TVexError MathArgumentOutOfRange{30605, "Argument out of range in function '%s'"};

// --- processor and statements ---

inline constexpr TVexError BlankSQLText{30145, "Blank SQL command"};
inline constexpr TVexError BlankCommand{30146, "Blank SQL command"};
// Shared by CREATE, DROP and ALTER for a word that is no object type. If the command stops there
// instead, the matching EndsCommand entry applies, which needs a position but no found word.
inline constexpr std::string_view ObjectTypeExpectedText =
    "Object type keyword expected, but '%s' found at line %d, column %d";
// Also used by SelectExpected in the SELECT section, so its wording reaches callers through three
// numbers: 30153, 30154 and 30156.
inline constexpr std::string_view SQLTokenExpectedText =
    "SQL token expected, but '%s' found at line %d, column %d";
inline constexpr TVexError CreateObjectTypeExpected{30147, ObjectTypeExpectedText};
inline constexpr TVexError CreateEndsCommand{30148, UnexpectedEndText};
inline constexpr TVexError DropObjectTypeExpected{30149, ObjectTypeExpectedText};
inline constexpr TVexError DropEndsCommand{30150, UnexpectedEndText};
inline constexpr TVexError AlterObjectTypeExpected{30151, ObjectTypeExpectedText};
inline constexpr TVexError AlterEndsCommand{30152, UnexpectedEndText};
// RENAME has only the end-of-text error in this group, with no object type entry like those of
// CREATE, DROP and ALTER.
inline constexpr TVexError RenameEndsCommand{30353, UnexpectedEndText};
inline constexpr TVexError KeywordStartsNoStatement{30153, SQLTokenExpectedText};
inline constexpr TVexError StatementKeywordExpected{30154, SQLTokenExpectedText};
// Checked for every statement, before it runs: a misspelt clause must never be read as an alias.
inline constexpr TVexError EndOfCommandExpected{
    20260, "End of SQL command expected, but '%s' found at line %d, column %d"};
inline constexpr TVexError UnexpectedEndOfCommand{30161, UnexpectedEndText};
inline constexpr TVexError FieldPseudonymExpected{
    30177, "Field pseudonym expected, but '%s' found at line %d, column %d"};
// The dots follow the value directly, so the caller sees an excerpt: 'a + b' becomes "expression
// 'a + b...' found". Pass the expression text without dots of its own.
inline constexpr std::string_view FieldNameExpectedText =
    "Field name expected, but expression '%s...' found at line %d, column %d";
inline constexpr TVexError FieldListTokenUnexpected{10406, UnexpectedTokenText};
// Splits by place in the list: 10407 is for a later field name, 10408 for the first one. The text
// is the same for both.
inline constexpr TVexError LaterFieldNameExpected{10407, FieldNameExpectedText};
inline constexpr TVexError FirstFieldNameExpected{10408, FieldNameExpectedText};
// Spells out the same words as TableNameExpectedText. That constant is declared further down, and
// C++ does not allow a name to be used before its declaration, so it cannot simply be put here.
inline constexpr TVexError TableNameExpected{
    30230, "Table name expected, but '%s' found at line %d, column %d"};
inline constexpr TVexError TableNameAfterMemoryExpected{
    30231, "Table name expected, but '%s' found at line %d, column %d"};
// passwordData is fixed sample wording inside the text. The string value is the word found where
// the quoted password should stand, and it is shown to the caller.
inline constexpr TVexError TablePasswordExpected{
    30238,
    "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column "
    "%d"};
// A statement kind this engine does not run yet: refused before anything is read or changed.
inline constexpr TVexError StatementNotSupported{30621,
                                                 "%s is not supported at line %d, column %d"};

// --- table statements, indexes and transactions ---

inline constexpr std::string_view BlankCommandText = "Blank SQL command";
// Differs from FieldNameExpectedText, which speaks of an expression and adds dots after it. This
// one reports a single found word.
inline constexpr std::string_view NameExpectedText =
    "Field name expected, but '%s' found at line %d, column %d";
// Used wherever a list may either go on or close: column clauses, sizes, the DROP list and the
// index password. Both accepted symbols are fixed in the text, so only the found word and its
// position are passed.
inline constexpr std::string_view ListSymbolExpectedText =
    "')' or ',' symbol expected, but '%s' found at line %d, column %d";
// Serves both a missing integer and one out of range in the autoinc options. The message always
// says "Integer expected", so 30291 is the caller's only hint that a number was there but did not
// fit.
inline constexpr std::string_view IntegerExpectedText =
    "Integer expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view IndexKeywordText =
    "'INDEX' keyword expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view AlterActionText =
    "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d";
// TablePasswordExpected, PasswordExpected and InsertPasswordExpected hold these words in literals
// of their own. An edit here reaches only the two index errors and leaves those three as they are.
inline constexpr std::string_view QuotedPasswordText =
    "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column "
    "%d";
inline constexpr std::string_view NotNullExpectedText =
    "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d";
inline constexpr TVexError StatementTextLeft{30246, UnexpectedTokenText};
// CREATE TABLE and the column grammar.
inline constexpr TVexError CreateTableBlank{30249, BlankCommandText};
// The words after IF are checked one at a time: 30486 for NOT, then 30487 for EXISTS.
// ColumnIfNotExpected and ColumnIfExistsExpected do the same for a column with 30488 and 30489.
inline constexpr TVexError CreateIfNotExpected{30486, TokenExpectedText};
inline constexpr TVexError CreateIfExistsExpected{30487, TokenExpectedText};
inline constexpr TVexError ElementListExpected{30226, TokenExpectedText};
inline constexpr TVexError ElementNameExpected{30227, NameExpectedText};
inline constexpr TVexError IndexKeywordExpected{30267, IndexKeywordText};
inline constexpr TVexError IndexKeywordWrong{30268, IndexKeywordText};
inline constexpr TVexError IndexNameExpected{
    30269, "index name expected, but '%s' found at line %d, column %d"};
inline constexpr TVexError IndexColumnNameExpected{30274, NameExpectedText};
inline constexpr TVexError ColumnIfNotExpected{30488, TokenExpectedText};
inline constexpr TVexError ColumnIfExistsExpected{30489, TokenExpectedText};
inline constexpr TVexError FieldTypeExpected{
    30228, "Field type expected, but '%s' found at line %d, column %d"};
inline constexpr TVexError ColumnClauseTokenUnexpected{30229, ListSymbolExpectedText};
// Two numbers stand behind the NOT NULL text, 2011 and 30237. The first lies far outside the range
// of its neighbours, so code that sorts errors by number range would miss it.
inline constexpr TVexError NullKeywordExpected{2011, NotNullExpectedText};
inline constexpr TVexError NullExpected{30237, NotNullExpectedText};
inline constexpr TVexError UnknownFieldType{30232, "Unknown field type '%s' at line %d, column %d"};
// The parenthesis is part of the text, so three values are passed. TokenExpectedText would ask for
// the symbol as a fourth, placed first.
inline constexpr TVexError SizeParenthesisExpected{
    30233, "'(' symbol expected, but '%s' found at line %d, column %d"};
inline constexpr TVexError SizeExpected{
    30235, "Decimal constant expected, but '%s' found at line %d, column %d"};
inline constexpr TVexError SizeCloseExpected{30236, ListSymbolExpectedText};
// A size no column can have: never cut down to one it can.
inline constexpr TVexError SizeOutOfRange{30640,
                                          "Column size %s is out of range at line %d, column %d"};
inline constexpr TVexError AutoincOptionsEnd{30290, UnexpectedEndText};
inline constexpr TVexError AutoincIntegerOutOfRange{30291, IntegerExpectedText};
inline constexpr TVexError AutoincIntegerExpected{30292, IntegerExpectedText};
inline constexpr TVexError AutoincTokenUnexpected{30294, UnexpectedTokenText};
inline constexpr TVexError AutoincTypeUnsupported{
    30295, "Unsupported Autoinc DataType (%s) found at line %d, column %d"};
inline constexpr TVexError DefaultValueInvalid{
    30297, "Error parsing parameter '%s' at line %d, column %d"};
// Names the column instead of a position, since two declarations are involved and neither is
// singled out.
inline constexpr TVexError DefaultDeclaredTwice{30299,
                                                "default value for column '%s' declared twice"};
// IntoTableExists uses the same number and text, so a caller that handles 30247 covers both CREATE
// TABLE and SELECT ... INTO.
inline constexpr TVexError CreateTableExists{30247,
                                             "Cannot create table. Table '%s' already exists"};
// The value is a string inside quotes, and there is no position. The failures of DROP, TRUNCATE
// and ALTER have the same shape, so they too report the execution of a statement rather than its
// syntax.
inline constexpr TVexError CreateTableFailed{30248, "Error creating table: '%s'"};
// DROP and TRUNCATE TABLE.
inline constexpr TVexError DropTableBlank{30251, BlankCommandText};
inline constexpr TVexError DropIfExistsExpected{30485, TokenExpectedText};
inline constexpr TVexError DropTableFailed{30250, "Error dropping table: '%s'"};
inline constexpr TVexError TruncateBlank{30490, BlankCommandText};
inline constexpr TVexError TruncateFailed{30491, "Error truncating table: '%s'"};
// ALTER and RENAME TABLE.
inline constexpr TVexError AlterTableBlank{30261, BlankCommandText};
// Both ALTER action errors need a found word and a position, as they share one text. 30252 is for
// a wrong word and 30253 for an action that was expected.
inline constexpr TVexError AlterActionWrong{30252, AlterActionText};
inline constexpr TVexError AlterActionExpected{30253, AlterActionText};
// DROP names its columns in parentheses or after COLUMN: never a word passed over.
inline constexpr TVexError AlterDropListExpected{
    30641, "'(' or COLUMN expected, but '%s' found at line %d, column %d"};
inline constexpr TVexError AlterDropListClose{30642, ListSymbolExpectedText};
// The TO of a rename inside ALTER TABLE is 30352, while that of the RENAME statement is 30355.
// Both pass the expected token first.
inline constexpr TVexError AlterRenameToExpected{30352, TokenExpectedText};
// ADD fails when the column is there and MODIFY, in the next entry, when it is not. Each message
// takes the column name alone.
inline constexpr TVexError AlterAddColumnExists{30351, "Field by name '%s' already exists"};
inline constexpr TVexError AlterModifyColumnMissing{30259, "Field '%s' not found"};
inline constexpr TVexError RestructureFailed{30347, "Restructure table error: '%s'"};
inline constexpr TVexError AlterTableFailed{30265, "Error altering table: '%s'"};
inline constexpr TVexError RenameTableBlank{30354, BlankCommandText};
inline constexpr TVexError RenameToExpected{30355, TokenExpectedText};
// CREATE and DROP INDEX.
inline constexpr TVexError CreateIndexBlank{30266, BlankCommandText};
inline constexpr TVexError OnKeywordExpected{
    30270, "'ON' keyword expected, but '%s' found at line %d, column %d"};
inline constexpr TVexError OnKeywordWrong{
    30271, "'ON' keyword expected, but '%s' found at line %d, column %d"};
inline constexpr TVexError IndexColumnsExpected{
    30273, "'(' symbol expected, but '%s' found at line %d, column %d"};
inline constexpr TVexError IndexPasswordExpected{30275, QuotedPasswordText};
inline constexpr TVexError IndexPasswordEnd{30276, ListSymbolExpectedText};
// Built on UnexpectedEndText, unlike the other entries whose names end in Blank. It therefore
// needs a line and a column, where BlankCommandText takes no value.
inline constexpr TVexError DropIndexBlank{30278, UnexpectedEndText};
inline constexpr TVexError DropIndexNameMissing{30281, UnexpectedEndText};
inline constexpr TVexError DropIndexPasswordExpected{30282, QuotedPasswordText};
inline constexpr TVexError DropIndexTableExpected{
    30498, "Table name expected, but '%s' found at line %d, column %d"};
// Transactions.
inline constexpr TVexError QueryDatabaseMissing{30645, "Database is not open"};
// INSERT and UPDATE: a number outside what the integer column holds.
inline constexpr TVexError ValueOutOfColumnRange{30647, "Value out of range for column '%s'"};
inline constexpr TVexError StartBlank{30457, BlankCommandText};
// The opening word of a transaction statement and the word TRANSACTION have separate entries,
// 30458 and 30460, with StartEndsCommand for text that stops too early.
inline constexpr TVexError StartExpected{30458, TokenExpectedText};
inline constexpr TVexError StartEndsCommand{30459, UnexpectedEndText};
inline constexpr TVexError TransactionExpected{30460, TokenExpectedText};
inline constexpr TVexError CommitBlank{30461, BlankCommandText};
inline constexpr TVexError CommitExpected{30462, TokenExpectedText};
inline constexpr TVexError RollbackBlank{30463, BlankCommandText};
inline constexpr TVexError RollbackExpected{30464, TokenExpectedText};

// --- SELECT syntax ---

inline constexpr TVexError SelectBlank{30155, "Blank SQL command"};
// Says "SQL token expected" without naming SELECT, so it takes three values. QuerySelectExpected
// uses the wanted-and-found text and takes four.
inline constexpr TVexError SelectExpected{30156, SQLTokenExpectedText};
// TOP accepts two integers, and each has its number: 30158 for the row count, 30159 for the first
// row. The message is the same for both.
inline constexpr TVexError TopIntegerExpected{
    30158, "Integer expected, but '%s' found at line %d, column %d"};
inline constexpr TVexError TopFirstRowIntegerExpected{
    30159, "Integer expected, but '%s' found at line %d, column %d"};
inline constexpr TVexError SelectExpressionExpected{
    30160, "Expression expected, but '%s' found at line %d, column %d"};
inline constexpr TVexError SelectPseudonymExpected{
    30162, "Field pseudonym expected, but '%s' found at line %d, column %d"};
// Used from here to the end of the file, by FROM, INTO, joins, INSERT and UPDATE. The order is
// found word, line, column; no value says which clause wanted the table.
inline constexpr std::string_view TableNameExpectedText =
    "Table name expected, but '%s' found at line %d, column %d";
inline constexpr TVexError IntoTableNameExpected{30165, TableNameExpectedText};
inline constexpr TVexError IntoTableAfterDotExpected{30166, TableNameExpectedText};
inline constexpr TVexError UsingParenthesisExpected{30167, TokenExpectedText};
// The join keyword errors, CROSS to OUTER, name only the unexpected word. The keyword concerned is
// known from the number alone, for instance 30171 for LEFT. JoinExpected differs: it also takes
// the token it wanted.
inline constexpr TVexError CrossKeywordExpected{30168, UnexpectedTokenText};
inline constexpr TVexError NaturalKeywordExpected{30169, UnexpectedTokenText};
inline constexpr TVexError InnerKeywordExpected{30170, UnexpectedTokenText};
inline constexpr TVexError LeftKeywordExpected{30171, UnexpectedTokenText};
inline constexpr TVexError RightKeywordExpected{30172, UnexpectedTokenText};
inline constexpr TVexError FullKeywordExpected{30173, UnexpectedTokenText};
inline constexpr TVexError OuterKeywordExpected{30174, UnexpectedTokenText};
inline constexpr TVexError JoinExpected{30175, TokenExpectedText};
inline constexpr TVexError JoinTableExpected{30176, TableNameExpectedText};
inline constexpr TVexError PasswordExpected{
    30178,
    "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column "
    "%d"};
inline constexpr TVexError ParenthesisedTableExpected{
    30179, "Field name expected, but '%s' found at line %d, column %d"};
// FROM separates the first table from later ones, and a missing name from an invalid one. That
// makes four numbers, 30180 to 30183, for one text.
inline constexpr TVexError FromTableNameExpected{30180, TableNameExpectedText};
inline constexpr TVexError FromLaterTableNameExpected{30181, TableNameExpectedText};
inline constexpr TVexError FromLaterTableInvalid{30182, TableNameExpectedText};
inline constexpr TVexError FromFirstTableInvalid{30183, TableNameExpectedText};
inline constexpr TVexError FromExpected{30184, TokenExpectedText};
inline constexpr TVexError GroupByExpected{30185, TokenExpectedText};
inline constexpr TVexError OrderByColumnAfterDot{30186, UnexpectedTokenText};
inline constexpr TVexError OrderByFieldNameExpected{
    30187, "Field name expected, but '%s' found at line %d, column %d"};
inline constexpr TVexError OrderByExpected{30188, TokenExpectedText};
inline constexpr TVexError OrderByTokenUnexpected{30189, UnexpectedTokenText};
// 30190 is the later and 30191 the first sort column, in the reverse of the order in which they
// are read.
inline constexpr std::string_view SortColumnExpectedText =
    "Sort column expected, but '%s' found at line %d, column %d";
inline constexpr TVexError LaterSortColumnExpected{30190, SortColumnExpectedText};
inline constexpr TVexError FirstSortColumnExpected{30191, SortColumnExpectedText};
inline constexpr TVexError CorrespondingParenthesisExpected{30193, TokenExpectedText};
inline constexpr TVexError QuerySelectExpected{30194, TokenExpectedText};
// The adjacent literals are joined by the compiler into one text without line breaks; the space at
// the end of the second piece keeps its words apart. The message takes no values.
inline constexpr TVexError UnionWithInto{20272,
                                         "UNION subselect cannot contain INTO caluse. Use SELECT * "
                                         "INTO table FROM (select ... union select ...) instead"};

// --- plan operators ---

inline constexpr TVexError CannotFindField{10305, "Cannot find field %s"};
// The number asked for comes first, the number of fields second: 9 and 4 give "FieldNo = 9,
// FieldCount = 4". Five entries use it, one each for a field's name, value, type, size and
// precision.
inline constexpr std::string_view InvalidFieldNumberText =
    "Invalid field number - FieldNo = %d, FieldCount = %d";
inline constexpr TVexError InvalidFieldNoName{10306, InvalidFieldNumberText};
inline constexpr TVexError InvalidFieldNoValue{10307, InvalidFieldNumberText};
inline constexpr TVexError InvalidFieldNoType{10376, InvalidFieldNumberText};
inline constexpr TVexError InvalidFieldNoSize{10377, InvalidFieldNumberText};
inline constexpr TVexError InvalidFieldNoPrecision{10378, InvalidFieldNumberText};
inline constexpr TVexError NoResultTableForOrder{10308, "Nil pointer occured"};
inline constexpr TVexError InvalidFieldLink{10309,
                                            "Invalid field link: table name = %s, FieldNo = %d"};
// Four values in a strict order: table name, field name, display name, field number. The first
// three are strings, so a swap among them goes unnoticed by their types and only misleads the
// reader.
inline constexpr std::string_view HiddenFieldText =
    "Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d";
inline constexpr TVexError HiddenFieldRead{10310, HiddenFieldText};
inline constexpr TVexError HiddenFieldInOutput{10312, HiddenFieldText};
inline constexpr TVexError HiddenFieldInRootOutput{10314, HiddenFieldText};
// Takes the number written in ORDER BY and not the count it was checked against: 7 gives "Invalid
// field number in ORDER BY clause: 7".
inline constexpr TVexError InvalidOrderByNumber{20243,
                                                "Invalid field number in ORDER BY clause: %d"};
// The table's own error is passed on: its number and text stay what the engine raised.
inline constexpr TVexError CannotOpenQueryTable{
    10303, "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s"};
inline constexpr TVexError InvalidTableInReference{
    30327, "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s"};
// Has the same text as NoResultTableForOrder. 10513 means there was no leaf table, 10308 no result
// table.
inline constexpr TVexError NoLeafTableForOrder{10513, "Nil pointer occured"};

// --- join and set-operation operators ---

inline constexpr std::string_view DifferentListLengthsText =
    "Error - different list lengths. L1 = %d, L2 = %d";
// Two field names and then the text of the underlying error. Joins raise it as 10328, set
// operations as 10335.
inline constexpr std::string_view CannotCompareFieldsText =
    "Cannot compare values for fields: %s, %s. Error: %s";
inline constexpr TVexError JoinCannotCompare{10328, CannotCompareFieldsText};
inline constexpr TVexError JoinListLengths{10330, DifferentListLengthsText};
// The last two values are printed as integers, so the found-or-not flag appears as a number. With
// T, ID, 2 and 0 the end reads "i = 2, FieldExists = 0".
inline constexpr std::string_view InvalidJoinFieldText =
    "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = "
    "%d";
inline constexpr TVexError InvalidJoinField1{10331, InvalidJoinFieldText};
inline constexpr TVexError InvalidJoinField2{10332, InvalidJoinFieldText};
inline constexpr TVexError JoinKeyListLengths{10332, DifferentListLengthsText};
// The fields and their numbers are grouped by kind, not by pair: both names come first, then both
// numbers. Passing name, number, name, number would not fit the placeholders.
inline constexpr TVexError JoinFieldsSameTable{
    10334,
    "Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = %d, No2 = %d."};
inline constexpr TVexError SetOpCannotCompare{10335, CannotCompareFieldsText};
inline constexpr TVexError InvalidUnionType{10336, "Invalid union type = %d"};
// The item count is still passed although the list is called empty. SetOpNoColumnPairs has the
// same text, so 10337 against 10339 tells an empty CORRESPONDING list from a lack of column pairs.
inline constexpr TVexError EmptyCorrespondingList{10337, "Empty field list, item count = %d"};
inline constexpr TVexError SetOpListLengths{10338, DifferentListLengthsText};
inline constexpr TVexError SetOpNoColumnPairs{10339, "Empty field list, item count = %d"};
// Inputs of a set operation are never cut to the shorter one.
inline constexpr TVexError SetOpColumnCounts{
    30690, "The inputs of %s have different numbers of columns: %d and %d"};
// A column that cannot be ordered would be left out of the comparison: refused instead.
inline constexpr TVexError SetOpIncomparableColumn{
    30691, "Column '%s' of type %s cannot be compared in %s"};

// --- grouping and TOP ---

inline constexpr TVexError InvalidGroupByField{
    20245,
    "Invalid field for 'GROUP BY.' Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d"};
// Takes the expression's name and then its display name. The rule it enforces: under GROUP BY, an
// expression that is not an aggregate may use only fields from the group list.
inline constexpr TVexError ExpressionNotGrouped{
    20269,
    "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with GROUP BY. Possibly "
    "expression is not aggregate, but it uses fields not included into group fields"};
// The field comes first and the table second, the reverse of FieldNotGrouped, which starts with
// the table.
inline constexpr TVexError GroupedFieldNotFound{10341, "Cannot find field %s in table %s"};
// The last value is the name of the field that was found, printed next to the name that was asked
// for, so that the reader can compare the two.
inline constexpr TVexError FieldNotGrouped{
    10342,
    "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', "
    "FieldNo = %d, Found field name = '%s'"};
inline constexpr TVexError HavingNotApplicable{20244, "'Having' condition is not applicable"};
// A count of rows is a whole number from 0; a parameter may hold anything.
inline constexpr TVexError TopCountInvalid{
    30630,
    "TOP row number must be a whole number from 0 to 999999999, but '%s' found at line %d, column "
    "%d"};

// --- SELECT planning and execution ---

inline constexpr TVexError SearchConditionNotApplicable{30144,
                                                        "Search condition is not applicable"};
inline constexpr TVexError OnConditionNotApplicable{20270,
                                                    "ON condition for JOIN is not applicable"};
// Reports a column that parsed correctly but has no match, so it names the column and gives no
// position, unlike the OrderBy syntax errors.
inline constexpr TVexError OrderByColumnNotFound{30195,
                                                 "Column '%s' from ORDER BY clause not found"};
// The same words are raised for changes and inserts under 20223 and 20224. This number, 20225,
// belongs to SELECT execution.
inline constexpr TVexError TableIsLocked{20225, "Table is locked"};
// Told apart from CannotUnlockTables by number only: 20226 applies when part of the tables were
// concerned, 20227 otherwise.
inline constexpr TVexError CannotUnlockPartialTables{20226, "Cannot unlock table"};
inline constexpr TVexError CannotUnlockTables{20227, "Cannot unlock table"};
// The text ends with a carriage return and a line feed that belong to it. Code that compares or
// joins this message has to allow for them.
inline constexpr TVexError IntoCopyFailed{
    10403, "Error importing table. Cannot copy data due to error: %s\r\n"};
// SELECT ... INTO never replaces a table: the target is made only once the rows are there.
inline constexpr TVexError IntoTableExists{30247, "Cannot create table. Table '%s' already exists"};

// --- INSERT, UPDATE, DELETE ---

inline constexpr TVexError InsertBlank{30204, "Blank SQL command"};
// The EndsCommand entries of INSERT mark how far the statement got before the text ran out: at its
// start, after the table, the password, the column list or the values. All take only line and
// column.
inline constexpr TVexError InsertEndsCommand{30205, UnexpectedEndText};
inline constexpr TVexError InsertIntoExpected{30206, TokenExpectedText};
inline constexpr TVexError InsertTableNameExpected{30207, TableNameExpectedText};
inline constexpr TVexError InsertMemoryTableNameExpected{30208, TableNameExpectedText};
inline constexpr TVexError InsertTableEndsCommand{30209, UnexpectedEndText};
inline constexpr TVexError InsertPasswordExpected{
    30210,
    "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column "
    "%d"};
inline constexpr TVexError InsertPasswordEndsCommand{30211, UnexpectedEndText};
// Spells out the words of ListSymbolExpectedText in a literal of its own, so a change to that
// constant does not reach this error.
inline constexpr TVexError InsertColumnListTokenExpected{
    30212, "')' or ',' symbol expected, but '%s' found at line %d, column %d"};
inline constexpr TVexError InsertColumnListEndsCommand{30213, UnexpectedEndText};
inline constexpr TVexError InsertValuesParenthesisExpected{
    30214, "'(' symbol expected, but '%s' found at line %d, column %d"};
inline constexpr TVexError InsertValuesEndsCommand{30203, UnexpectedEndText};
// Has the wording of DefaultValueInvalid, which reports a bad DEFAULT in a column definition.
// 30357 marks a value in INSERT.
inline constexpr TVexError InsertValueExpected{
    30357, "Error parsing parameter '%s' at line %d, column %d"};
inline constexpr TVexError InsertDatabaseTableNameExpected{30493, TableNameExpectedText};
inline constexpr TVexError InsertFieldNameExpected{
    2156, "Field name expected, but '%s' found at line %d, column %d"};
inline constexpr TVexError InsertSourceParenthesis{20256,
                                                   "Missing symbol ')' at line %d, column %d"};
inline constexpr TVexError InsertSourceExpected{
    30215, "'(' or SELECT expected, but '%s' found at line %d, column %d"};
// Every row, not only the first: a short row would fill the wrong columns.
inline constexpr TVexError InsertValueCountMismatch{
    20259,
    "Number of field names does not equal the number of field values: %d <> %d. Found at line %d, "
    "column %d"};
// Order: table name, its number of columns, number of values given. For T with 3 columns and 5
// values it reads "Table 'T' has 3 columns, but 5 values are given".
inline constexpr TVexError InsertTooManyValues{
    30662, "Table '%s' has %d columns, but %d values are given"};
inline constexpr TVexError UpdateBlank{30216, "Blank SQL command"};
inline constexpr TVexError UpdateTableNameExpected{30217, TableNameExpectedText};
inline constexpr TVexError UpdateSetExpected{30220, TokenExpectedText};
inline constexpr TVexError UpdateEqualsExpected{30221, TokenExpectedText};
inline constexpr TVexError UpdateCommaExpected{30222, TokenExpectedText};
// For text that stops after a comma between assignments. UpdateCommaExpected is the case where a
// word follows but is not the comma.
inline constexpr TVexError UpdateEndsAfterComma{30223, UnexpectedEndText};
// The row form of UPDATE has its own parenthesis and equals errors. A single assignment uses
// UpdateEqualsExpected, 30221, so the number shows which form was being read.
inline constexpr TVexError UpdateRowParenthesisExpected{30494, TokenExpectedText};
inline constexpr TVexError UpdateRowEqualsExpected{30495, TokenExpectedText};
inline constexpr TVexError DeleteEndsCommand{30224, UnexpectedEndText};
inline constexpr TVexError AssignedValueIsNull{30359, "Value is Null"};
// UPDATE and DELETE are told apart from INSERT by number, 20223 here and 20224 in the next entry.
// Neither message names the table.
inline constexpr TVexError ChangeTableIsLocked{20223, "Table is locked"};
inline constexpr TVexError InsertTableIsLocked{20224, "Table is locked"};
// A change of a join or a derived table would change a temporary copy and be lost.
inline constexpr TVexError ChangeNeedsBaseTable{
    30660, "%s changes one base table only: the rows chosen are not those of a stored table"};
// The statement failed inside a transaction and its earlier rows could not be taken back.
inline constexpr TVexError StatementUndoFailed{
    30661,
    "The statement failed (%s) and its changes could not be undone (%s): roll the transaction "
    "back"};

}  // namespace vex::err
