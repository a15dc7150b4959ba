// Fuzzes the tokenizer and the expression grammar (parse only): any text ends in a tree or an
// engine error, within a time that grows with the text, never in a crash, a hang or another
// exception.
#include <chrono>
#include <cstdlib>
#include <string>

#include "engine/sql/expression.h"
#include "engine/sql/lexer.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/sql_seeds.h"

namespace {

using vex::fuzz::Check;

void Parse(const std::string& text, uint8_t mode) {
    try {
        vex::sql::TVexLexer lexer(text, nullptr, (mode & 4) != 0);
        while (lexer.GetNextCommand()) {
            vex::sql::TVexExpression e;
            if (mode & 1)
                e.ParseForValueExpression(nullptr, &lexer);
            else
                e.ParseForBooleanExpression(nullptr, &lexer);
            // The lexer stays within its command.
            Check(lexer.GetCurrentTokenNo() <= lexer.CurrentCommand()->NumTokens,
                  "token position beyond the command");
        }
    } catch (const vex::EVexException&) {
    }
    vex::sql::TVexExpression filter;
    try {
        filter.ParseForFilter(nullptr, text, (mode & 2) != 0, (mode & 8) != 0);
    } catch (const vex::EVexException&) {
    }
    vex::sql::TVexExpression value;
    (void)value.ParseForDefaultValueExpression(text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vex::fuzz::StartEngine();
    if (const char* dir = std::getenv("VEXOR_FUZZ_SEED")) vex::fuzz::WriteSqlSeeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vex::fuzz::TInput in(data, size);
    const uint8_t mode = in.Byte();
    const std::string text(in.Rest());
    const auto start = std::chrono::steady_clock::now();
    Parse(text, mode);
    // Linear time: far below a second per input of the fuzzer's sizes.
    Check(std::chrono::steady_clock::now() - start < std::chrono::seconds(2),
          "parsing took more than two seconds");
    return 0;
}
