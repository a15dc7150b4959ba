// Database and table data with their constraint and index managers, over the test store: table
// lookup, structure changes, constraint checks of record buffers, indexes and temporary indexes.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/storage/errors.h"
#include "engine/storage/file/ids.h"
#include "engine/storage/table/handle_table.h"
#include "fixtures/vex_test.h"
#include "test_table.h"

namespace vex {
namespace {

using test::ErrorOf;

// The table data names the index first and the index manager the session first: the session's
// own type keeps the two orders from being mixed up.
template <typename... A>
constexpr bool CanEmptyTableIndex = requires(TVexTableData& t, A... a) { t.EmptyIndex(a...); };
// A call that does not fit makes the requires expression false instead of stopping the build, so
// the argument order can be asserted both ways below.
template <typename... A>
constexpr bool CanEmptyIndex = requires(TVexBaseIndexManager& m, A... a) { m.EmptyIndex(a...); };
static_assert(CanEmptyTableIndex<int32_t, TVexSessionID>);
static_assert(!CanEmptyTableIndex<TVexSessionID, int32_t>);
// Two plain integers must be refused too, which holds only while an int32_t does not convert
// implicitly to TVexSessionID.
static_assert(!CanEmptyTableIndex<int32_t, int32_t>);
static_assert(CanEmptyIndex<TVexSessionID, int32_t>);
static_assert(!CanEmptyIndex<int32_t, TVexSessionID>);
static_assert(!CanEmptyIndex<int32_t, int32_t>);

// A three-column table with a two-column primary key, a unique key, a NOT NULL and a CHECK. The
// tests address them by position: fields 0 ID, 1 CODE, 2 QTY; indexes 0 PK, 1 IX_CODE; constraints
// 0 primary, 1 unique, 2 not null, 3 check. Adding or reordering anything in the constructor
// shifts those numbers.
struct KeyedTable {
    TVexFieldDefs fields;
    TVexIndexDefs indexes;
    TVexConstraintDefs constraints;
    std::unique_ptr<test::TTestTable> t;

    KeyedTable() {
        test::AddField(fields, "ID", aftInteger);
        test::AddField(fields, "CODE", aftInteger);
        test::AddField(fields, "QTY", aftInteger);
        TVexIndexDef* pk = indexes.AddCreated();
        pk->SetName("PK");
        pk->FPrimary = true;
        // The three lists run in parallel, one entry per index column.
        pk->AssignByNames({"ID", "CODE"}, {"", ""}, {"", ""});
        TVexIndexDef* code = indexes.AddCreated();
        code->SetName("IX_CODE");
        code->FUnique = true;
        code->AssignByNames({"CODE"}, {""}, {""});
        TVexConstraintDefPrimary* k = constraints.AddPK();
        k->SetName("C_PK");
        k->FIndexName = "PK";
        // The -1 stands in until the table is created; linking then replaces it with the object ID
        // of the named field.
        k->Columns = {{"ID", -1}, {"CODE", -1}};
        TVexConstraintDefUnique* u = constraints.AddUnique();
        u->SetName("C_U");
        u->FIndexName = "IX_CODE";
        // Lower case on purpose: linking must find the field CODE without regard to case.
        u->Columns = {{"code", -1}};
        // No constraint name is set here or on the CHECK, so creating the table has to generate
        // one.
        constraints.AddNotNull()->SetNames("QTY", "", "");
        TVexConstraintDefCheck* c = constraints.AddCheck();
        c->SetNames("QTY", "", "");
        // The upper bound is inclusive: 10 passes and 11 is refused. No lower bound is set.
        c->FMaxValue.SetAsInteger(10);
        t = std::make_unique<test::TTestTable>(fields, indexes, constraints);
    }
    // Runs every constraint against the current buffer with the unique checks on. With raise false
    // a violation comes back as false; with raise true it is thrown.
    bool Check(bool raise = false) {
        return t->Constraints().CheckConstraints(t->Session.FSessionID, t->Buffer, nullptr, true,
                                                 {}, raise, true);
    }
};

TEST(TableData, CreateTableGivesObjectIdsLinksAndNamesConstraints) {
    KeyedTable k;
    // The caller's lists carry the IDs the table stores them under.
    EXPECT_EQ(k.fields.GetDef(0)->FObjectID, k.t->Fields().FFieldDefs.GetDef(0)->FObjectID);
    EXPECT_GT(k.fields.GetDef(2)->FObjectID, 0);
    // Creation also writes the table name back into the caller's own definition.
    EXPECT_EQ(static_cast<TVexConstraintDefNotNull*>(k.constraints.GetDef(2))->FTableName, "T");
    const TVexConstraintDefs& defs = k.t->Constraints().FConstraintDefs;
    auto* pk = static_cast<TVexConstraintDefUnique*>(defs.GetDef(0));
    // Index and columns were given by name; after creation the manager's copy must hold the object
    // IDs that were handed out.
    EXPECT_EQ(pk->FIndexObjectID, k.indexes.GetDef(0)->FObjectID);
    EXPECT_EQ(pk->Columns[1].ColumnObjectID, k.fields.GetDef(1)->FObjectID);
    EXPECT_EQ(static_cast<TVexConstraintDefUnique*>(defs.GetDef(1))->Columns[0].ColumnObjectID,
              k.fields.GetDef(1)->FObjectID);
    // Generated names are built from the kind of constraint, the table and the column.
    EXPECT_EQ(defs.GetDef(2)->FName, "$C_NotNull$T$QTY");
    EXPECT_EQ(defs.GetDef(3)->FName, "$C_Check$T$QTY");
    // The test index derives its root page from the object ID, so this holds only if the ID is
    // assigned before the index is built. An index with ID 4 would get page 104.
    EXPECT_EQ(k.t->Indexes().FIndexDefs.GetIndexDef(0)->FRootPageNo,
              100 + k.indexes.GetDef(0)->FObjectID);
}

// One buffer is changed step by step, so each expectation depends on the values left by the steps
// before it.
TEST(ConstraintChecks, NotNullCheckAndKeysOnRecordBuffers) {
    KeyedTable k;
    test::TTestTable& t = *k.t;
    t.SetInt(0, 1);
    t.SetInt(1, 1);
    EXPECT_FALSE(k.Check());  // QTY NULL: reported without raising
    std::string message;
    EXPECT_EQ(ErrorOf([&] { k.Check(true); }, &message), err::NotNullViolated.Code);
    // The generated name has to appear in the message, since the user has no other name for this
    // constraint.
    EXPECT_NE(message.find("$C_NotNull$T$QTY"), std::string::npos);
    t.SetInt(2, 10);
    EXPECT_TRUE(k.Check(true));
    t.SetInt(2, 11);
    EXPECT_EQ(ErrorOf([&] { k.Check(true); }), err::CheckGreaterViolated.Code);
    t.SetInt(2, 5);
    // Stores the row (1, 1, 5), which puts ID 1 into the primary index and CODE 1 into the unique
    // index.
    t.Insert();
    // Same code again: the unique index refuses it; the primary key test comes first.
    t.SetInt(0, 2);
    // The buffer is now (2, 1, 5). The test index keys on its first column, so ID 2 passes the
    // primary key and CODE 1 is the clash. With ID still 1 the primary key would have refused
    // first.
    EXPECT_EQ(ErrorOf([&] { k.Check(true); }), err::UniqueDuplicate.Code);
    t.SetInt(1, 2);
    EXPECT_TRUE(k.Check(true));
    // One key column with a value passes the null test; both NULL fail naming both.
    t.SetNull(0);
    // The buffer is (NULL, 2, 5): CODE alone satisfies the primary key's null test, and neither
    // key is in its index.
    EXPECT_TRUE(k.Check(true));
    t.SetNull(1);
    EXPECT_EQ(ErrorOf([&] { k.Check(true); }, &message), err::PrimaryKeyNullViolated.Code);
    EXPECT_NE(message.find("ID,CODE"), std::string::npos);
    // Without the unique checks the keys are not looked at.
    EXPECT_TRUE(t.Constraints().CheckConstraints(0, t.Buffer, nullptr, true, {}, true, false));
}

TEST(ConstraintChecks, CheckBoundsAndMissingColumns) {
    TVexFieldDefs fields;
    TVexIndexDefs indexes;
    TVexConstraintDefs constraints;
    test::AddField(fields, "S", aftString, 10);
    TVexConstraintDefCheck* c = constraints.AddCheck();
    c->SetNames("S", "", "");
    c->FMinValue.SetAsAnsiString("b");
    test::TTestTable t(fields, indexes, constraints);
    // Raises on a violation, so a refused value shows up as an error code and not as false.
    auto check = [&] {
        return t.Constraints().CheckConstraints(0, t.Buffer, nullptr, true, {}, true, true);
    };
    EXPECT_TRUE(check());  // NULL passes every CHECK
    TVexVariant v;
    v.SetAsAnsiString("a");
    t.Cursor.SetFieldValue(v, 0, true, nullptr);
    // "a" sorts before the minimum "b".
    EXPECT_EQ(ErrorOf(check), err::CheckLowerViolated.Code);
    v.SetAsAnsiString("bb");
    t.Cursor.SetFieldValue(v, 0, true, nullptr);
    // "bb" sorts after "b", so the lower bound is met; there is no upper bound to test.
    EXPECT_TRUE(check());
    // Points the constraint at an object ID that no field of this one-column table has.
    static_cast<TVexConstraintDefCheck*>(t.Constraints().FConstraintDefs.GetDef(0))
        ->FColumnObjectID = 999;
    // Raising is off here and the error is still thrown: a missing column is a broken definition,
    // not a violation that can be reported as false.
    EXPECT_EQ(ErrorOf([&] {
                  t.Constraints().CheckConstraints(0, t.Buffer, nullptr, true, {}, false, true);
              }),
              err::CheckColumnNotFound.Code);
}

TEST(ConstraintManager, LinkErrorsAndAutoNamesThatStayUnique) {
    TVexFieldDefs fields;
    TVexIndexDefs indexes;
    TVexConstraintDefs constraints;
    const std::string longName(254, 'N');
    test::AddField(fields, longName, aftInteger);
    // Three unnamed constraints of the same kind on the same column all start from the same
    // generated name, so something must be added to tell them apart.
    constraints.AddNotNull()->SetNames(longName, "", "");
    constraints.AddNotNull()->SetNames(longName, "", "");
    constraints.AddNotNull()->SetNames(longName, "", "");
    // Prefix, table and column together would need 11 + 254 + 1 + 254 = 520 characters, so the
    // generated names must be cut to fit 255.
    test::TTestTable t(fields, indexes, constraints, std::string(254, 'T'));
    const TVexConstraintDefs& defs = t.Constraints().FConstraintDefs;
    // Long table and column names: the numeric tails still make the names differ.
    EXPECT_EQ(defs.GetDef(0)->FName.size(), 255u);
    EXPECT_NE(defs.GetDef(1)->FName, defs.GetDef(0)->FName);
    EXPECT_NE(defs.GetDef(2)->FName, defs.GetDef(1)->FName);
    // The first and third names are compared as well, because two neighbouring differences do not
    // rule out that these two are equal.
    EXPECT_NE(defs.GetDef(2)->FName, defs.GetDef(0)->FName);

    // These definitions belong to no table; they are linked directly against the fields and
    // indexes of t.
    TVexConstraintDefs bad;
    bad.AddNotNull()->SetNames("MISSING", "", "");
    EXPECT_EQ(ErrorOf([&] { t.Constraints().LinkObjectId(bad.GetDef(0)); }),
              err::ConstraintFieldNotFound.Code);
    TVexConstraintDefPrimary* pk = bad.AddPK();
    pk->FIndexName = "NOPE";
    EXPECT_EQ(ErrorOf([&] { t.Constraints().LinkObjectId(pk); }),
              err::PrimaryKeyIndexNotFound.Code);
    TVexConstraintDefs unnamedKey;
    // A unique constraint without an index name cannot be linked, and here the failure must
    // surface through table creation itself.
    unnamedKey.AddUnique();
    TVexFieldDefs f2;
    TVexIndexDefs i2;
    test::AddField(f2, "A", aftInteger);
    EXPECT_EQ(ErrorOf([&] { test::TTestTable u(f2, i2, unnamedKey); }),
              err::UniqueIndexNotFound.Code);
}

TEST(TableData, ForeignKeysAreRefusedWhenCreatingTheTable) {
    TVexFieldDefs fields;
    TVexIndexDefs indexes;
    TVexConstraintDefs constraints;
    test::AddField(fields, "A", aftInteger);
    // The definition is created as a unique constraint and then retyped, so table creation meets a
    // foreign key.
    constraints.AddUnique()->FConstraintType = ctFK;
    EXPECT_EQ(ErrorOf([&] { test::TTestTable t(fields, indexes, constraints); }),
              err::TableForeignKeyNotImplemented.Code);
    TVexFieldDefs none;
    TVexConstraintDefs empty;
    // A table without fields is refused even when it has no indexes or constraints.
    EXPECT_EQ(ErrorOf([&] { test::TTestTable t(none, indexes, empty); }),
              err::NoFieldsSpecified.Code);
}

TEST(DatabaseData, TablesAreSharedAndFoundWithoutRegardToCase) {
    KeyedTable k;
    test::TTestCursor other;
    other.Table.FTableName = "t";
    // The other cursor spells the name in lower case and must get the same table data object, not
    // a second one.
    EXPECT_EQ(k.t->Database.FindOrCreateTableData(&other), k.t->Table);
    EXPECT_TRUE(k.t->Database.TableExists("T"));
    EXPECT_FALSE(k.t->Database.TableExists("U"));
    other.Table.FTableName = "U";
    // A plain lookup of an unknown name returns null and adds nothing, which the table list below
    // confirms.
    EXPECT_EQ(k.t->Database.FindTableData(&other), nullptr);
    TVexStrings names;
    k.t->Database.GetTablesList(names);
    EXPECT_EQ(names, TVexStrings{"T"});
    // The first session to connect gets ID 0; tests that pass a literal 0 as session ID rely on
    // this.
    EXPECT_EQ(k.t->Session.FSessionID, 0);
}

TEST(TableData, OpenTablesCannotBeDeletedOrRenamed) {
    KeyedTable k;
    TVexTableData& table = *k.t->Table;
    // Registers the cursor with the table, which is what makes the next two calls fail.
    table.OpenTable(&k.t->Cursor);
    EXPECT_EQ(ErrorOf([&] { table.DeleteTable(nullptr, false); }), err::CannotDeleteOpenTable.Code);
    EXPECT_EQ(ErrorOf([&] { table.RenameTable("X", nullptr); }), err::CannotRenameOpenTable.Code);
    // The refused rename must leave the old name in place.
    EXPECT_EQ(table.FTableName, "T");
    // With the second argument true the delete goes through although a cursor is still open. The
    // table data object itself survives and is used again below.
    table.DeleteTable(nullptr, true);
    table.CloseTable(&k.t->Cursor);
    table.RenameTable("X", nullptr);
    EXPECT_EQ(table.FTableName, "X");
}

TEST(TableData, RenameFieldRenamesIndexColumns) {
    KeyedTable k;
    TVexTableData& table = *k.t->Table;
    EXPECT_EQ(ErrorOf([&] { table.RenameField("NOPE", "X"); }), err::RenameFieldNotFound.Code);
    // The new name collides with QTY although the case differs.
    EXPECT_EQ(ErrorOf([&] { table.RenameField("ID", "qty"); }), err::RenameFieldExists.Code);
    table.RenameField("code", "KEY");
    EXPECT_EQ(k.t->Fields().FFieldDefs.GetDef(1)->FName, "KEY");
    // The index column must follow the field: index code looks fields up by this name, and a stale
    // one would find nothing.
    EXPECT_EQ(k.t->Indexes().FIndexDefs.GetIndexDef(1)->GetIndexColumn(0)->FFieldName, "KEY");
}

TEST(TableData, AddAndDeleteIndexKeepTheirConstraints) {
    KeyedTable k;
    TVexTableData& table = *k.t->Table;
    // A recognisable position, so that the check after AddIndex can tell whether the cursor came
    // back unmoved.
    k.t->Cursor.Position.CurrentRecordID = {7, 1};
    TVexIndexDef qty;
    qty.SetName("IX_QTY");
    qty.FUnique = true;
    qty.AssignByNames({"QTY"}, {""}, {""});
    // Besides building the index this writes the new object ID into qty and, as the index is
    // unique, adds a matching constraint.
    table.AddIndex(&qty, &k.t->Cursor);
    EXPECT_EQ(k.t->Cursor.Position.CurrentRecordID, (TVexPageItemID{7, 1}));
    const TVexConstraintDefs& defs = k.t->Constraints().FConstraintDefs;
    // An assertion that stops the test, because the next line reads the fifth constraint.
    ASSERT_EQ(defs.GetCount(), 5);
    auto* added = static_cast<TVexConstraintDefUnique*>(defs.GetDef(4));
    // A constraint made for a later index gets a name without the table name, unlike those
    // generated at creation.
    EXPECT_EQ(added->FName, "C_Unique$QTY");
    EXPECT_EQ(added->FIndexObjectID, qty.FObjectID);
    EXPECT_EQ(added->Columns[0].ColumnObjectID, k.fields.GetDef(2)->FObjectID);
    // Removes the constraint together with its index, taking the count from 5 back to 4.
    table.DeleteIndex(qty.FObjectID, &k.t->Cursor);
    EXPECT_EQ(defs.GetCount(), 4);
    EXPECT_EQ(ErrorOf([&] { table.DeleteIndex(qty.FObjectID, &k.t->Cursor); }),
              err::IndexNotFound.Code);
    // A failed build leaves the definitions as they were.
    test::TTestIndex::FailBuild = true;
    // The index's own exception must reach the caller unchanged.
    EXPECT_THROW(table.AddIndex(&qty, &k.t->Cursor), std::runtime_error);
    EXPECT_EQ(k.t->Indexes().FIndexDefs.GetCount(), 2);
    test::TTestIndex::FailBuild = false;
    table.DeleteAllIndexes(&k.t->Cursor);
    EXPECT_EQ(k.t->Indexes().FIndexDefs.GetCount(), 0);
    // The primary and unique constraints went with their indexes; NOT NULL and CHECK depend on
    // none and stay.
    EXPECT_EQ(defs.GetCount(), 2);
}

TEST(TableData, FindOrCreateIndexMakesOneTemporaryIndexPerSession) {
    KeyedTable k;
    TVexTableData& table = *k.t->Table;
    const TVexStrings cols{"QTY"}, dirs{"DESC"}, cs{""};
    bool created = false;
    // The last argument reports whether an index was built or an existing one reused.
    const std::string name = table.FindOrCreateIndex(&k.t->Cursor, &cols, &dirs, &cs, created);
    EXPECT_TRUE(created);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(name.rfind("TEMPORARY_INDEX_", 0), 0u);
    EXPECT_EQ(table.FindOrCreateIndex(&k.t->Cursor, &cols, &dirs, &cs, created), name);
    EXPECT_FALSE(created);
    EXPECT_TRUE(table.IndexExists(&k.t->Cursor, &cols, &dirs, &cs));
    // Temporary indexes are no constraints and are not stored.
    EXPECT_EQ(k.t->Constraints().FConstraintDefs.GetCount(), 4);
    TVexIndexDef* temp = k.t->Indexes().FIndexDefs.GetIndexDefByName(name);
    EXPECT_TRUE(temp->FTemporary);
    EXPECT_EQ(temp->FSessionID, 0);
    // Record changes outside the manager make it stale; a rollback rebuilds it.
    k.t->Table->OpenTable(&k.t->Cursor);
    k.t->Table->FRecordManager->FTableState += 1;
    // The counter is shared by all test indexes and is not reset between tests, so only the
    // difference counts.
    const int builds = test::TTestIndex::Builds;
    k.t->Database.Rollback(0);
    // Exactly one rebuild: the temporary index, while the two stored ones are left alone.
    EXPECT_EQ(test::TTestIndex::Builds, builds + 1);
    // The test index's rebuild merely counts, so it is the engine that must bring the recorded
    // state up to date.
    EXPECT_EQ(temp->FTableState, k.t->Table->FRecordManager->FTableState);
    const TVexStrings two{"A", "B"};
    // One column with two directions: lists of unequal length are refused.
    EXPECT_EQ(ErrorOf([&] { table.FindOrCreateIndex(&k.t->Cursor, &cols, &two, &cs, created); }),
              err::FindIndexListLengths1.Code);
    k.t->Table->CloseTable(&k.t->Cursor);
}

TEST(IndexManager, RecordChangesReachEveryIndexAndRereadsUseTheClosestRecord) {
    KeyedTable k;
    test::TTestTable& t = *k.t;
    t.SetInt(0, 1);
    t.SetInt(1, 4);
    t.SetInt(2, 1);
    t.Insert();
    const int32_t codeIndex = k.indexes.GetDef(1)->FObjectID;
    // Storing one record moves the table state from 0 to 1, and the index definition must record
    // the same state.
    EXPECT_EQ(t.Indexes().FIndexDefs.GetIndexDef(1)->FTableState, 1);
    EXPECT_EQ(test::TTestIndex::Store[codeIndex].size(), 1u);
    TVexNavigationInfo nav;
    nav.IndexID = codeIndex;
    // The ID given to the record by the insert; it stays in nav after the record is deleted.
    nav.RecordID = t.Cursor.Position.CurrentRecordID;
    nav.RecordBuffer = t.Buffer;
    t.Indexes().GetRecordBuffer(0, nav, nullptr, 0);
    EXPECT_EQ(test::TTestIndex::LastCall, "GetRecordBuffer");
    TVexCursor* c = &t.Cursor;
    t.Table->DeleteRecord(c);
    EXPECT_TRUE(test::TTestIndex::Store[codeIndex].empty());
    // The same request again, but the record ID no longer exists, so the manager has to fall back
    // to the closest position.
    t.Indexes().GetRecordBuffer(0, nav, nullptr, 0);
    EXPECT_EQ(test::TTestIndex::LastCall, "GetClosestRecordBuffer");
    // Deleting a record that is gone touches no index.
    t.Table->DeleteRecord(c);
    // One for the insert and one for the first delete; the second delete adds nothing.
    EXPECT_EQ(t.Indexes().FIndexDefs.GetIndexDef(1)->FTableState, 2);
}

TEST(DatabaseDataList, FreesADatabaseWhenItsLastSessionLeaves) {
    // The list owns the database; db is a plain pointer to it.
    auto* db = DatabaseDataList().Add(std::make_unique<test::TTestDatabaseData>());
    test::TTestSession session;
    db->ConnectSession(&session);
    EXPECT_FALSE(db->FreeIfNoSessionsConnected());
    EXPECT_TRUE(DatabaseDataList().Contains(db));
    db->DisconnectSession(&session);
    // This destroys the database, so db may afterwards be used only as a value to look up, not
    // dereferenced.
    EXPECT_TRUE(db->FreeIfNoSessionsConnected());
    EXPECT_FALSE(DatabaseDataList().Contains(db));
}

TEST(HandleTable, StaleHandlesFindNothing) {
    TVexHandleTable<int> table;
    // Handle 0 is not given to an entry, so it can serve as "no handle".
    EXPECT_EQ(table.Get(0), nullptr);
    const uint32_t a = table.Add(std::make_unique<int>(1));
    EXPECT_NE(a, 0u);
    EXPECT_EQ(*table.Get(a), 1);
    EXPECT_TRUE(table.Remove(a));
    const uint32_t b = table.Add(std::make_unique<int>(2));
    EXPECT_NE(a, b);  // the slot is reused under a new generation
    EXPECT_EQ(table.Get(a), nullptr);
    // Removing through a stale handle must fail and leave the new entry in the same slot
    // untouched.
    EXPECT_FALSE(table.Remove(a));
    EXPECT_EQ(*table.Get(b), 2);
    EXPECT_EQ(table.Get(b + 1), nullptr);
    table.Clear();
    // Clearing makes outstanding handles stale, just as removing does.
    EXPECT_EQ(table.Get(b), nullptr);
    EXPECT_EQ(table.Count(), 0u);
}

}  // namespace
}  // namespace vex
