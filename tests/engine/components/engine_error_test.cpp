// Engine result codes turned into the components' database error.
#include <gtest/gtest.h>

#include "engine/components/engine_error.h"

namespace vex {
namespace {

// Feeds CheckEngineResult a table of codes and checks that each of these nonzero codes raises a
// db::EDatabaseError with the exact text, and that the object thrown is an EVexEngineError
// carrying the same code. The detail "abc" is passed with every code, yet only -8 shows it; -14
// and 5 have no text of their own and end after the number and a blank. Zero is tested apart from
// the table, because the loop counts a silent return as a failure.
TEST(EngineErrorTest, EveryResultCodeHasItsMessage) {
    const struct {
        int32_t Code;
        const char* Message;
    } cases[] = {
        {-1, "Vexor Engine Error # -1 Error adding record"},
        {-2, "Vexor Engine Error # -2 Error updating record"},
        {-3, "Vexor Engine Error # -3 Error deleting record"},
        {-4,
         "Vexor Engine Error # -4 Error updating record - record was modified by other process"},
        {-5,
         "Vexor Engine Error # -5 Error deleting record - record was modified by other process"},
        {-6, "Vexor Engine Error # -6 Error updating record - record was deleted by other process"},
        {-7, "Vexor Engine Error # -7 Error deleting record - record was deleted by other process"},
        {-8, "Vexor Engine Error # -8 abc"},
        {-9, "Vexor Engine Error # -9 Cannot update record in temporary mode"},
        {-10, "Vexor Engine Error # -10 Cannot delete record in temporary mode"},
        {-11, "Vexor Engine Error # -11 Cannot cancel operation in temporary mode"},
        {-12, "Vexor Engine Error # -12 Record is locked"},
        {-13, "Vexor Engine Error # -13 Table is locked"},
        {-14, "Vexor Engine Error # -14 "},
        {5, "Vexor Engine Error # 5 "},
    };
    for (const auto& c : cases) {
        try {
            CheckEngineResult(c.Code, "abc");
            ADD_FAILURE() << c.Code << " raised nothing";
        } catch (const db::EDatabaseError& e) {
            EXPECT_STREQ(e.what(), c.Message);
            const auto* engine = dynamic_cast<const EVexEngineError*>(&e);
            // A failed cast has to end the test here, since the next check reads through the
            // pointer.
            ASSERT_NE(engine, nullptr);
            EXPECT_EQ(engine->FErrorCode, c.Code);
        }
    }
    EXPECT_NO_THROW(CheckEngineResult(0, "abc"));
}

}  // namespace
}  // namespace vex
