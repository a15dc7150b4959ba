// The table list over a real file, and two processes changing it under the tables lock.
#include "engine/storage/catalog/table_list.h"

#include "engine/storage/errors.h"
#include "fixtures/db_file_test.h"
#include "fixtures/largest_allocation.h"
#include "fixtures/vex_test.h"

namespace vex {
namespace {

using test::ErrorOf;
constexpr int32_t kSys = SystemSessionID;

class TableListTest : public test::DBFileTest {
  protected:
    // A new file with an empty, committed table list; returns the list's first page.
    int32_t CreateList() {
        auto m = Create();
        TVexTableListFile list(*m);
        const int32_t first = list.CreateFile();
        m->ApplyChanges(kSys);
        return first;
    }
    std::vector<std::string> Names(TVexTableListFile& list) {
        std::vector<std::string> names;
        list.GetTablesList(names);
        return names;
    }
    // One committed change under the tables lock, as the store makes it.
    template <class F>
    void Change(TVexDiskPageManager& m, TVexTableListFile& list, F&& f) {
        TVexTablesLock lock(m);
        f();
        list.Save();
        m.ApplyChanges(kSys);
    }
};

TEST_F(TableListTest, AddOpenRemoveRename) {
    const int32_t first = CreateList();
    auto m = Open(false);
    TVexTableListFile list(*m);
    list.OpenFile(first);
    EXPECT_EQ(ErrorOf([&] { list.OpenFile(first); }), err::TableListAlreadyOpened.Code);
    Change(*m, list, [&] {
        list.AddTable(10, "Cuentas", 20, 21, 22);
        list.AddTable(11, "Correo", 30, 31, 32);
        list.AddTable(12, "Bloqueados", 40, 41, 42);
    });
    EXPECT_EQ(ReadRaw(PageOffset(first, 128) + 41, 4), (std::vector<uint8_t>{0x30, 3, 0, 0}));

    TVexTableListFile fresh(*m);
    fresh.OpenFile(first);
    EXPECT_EQ(Names(fresh), (std::vector<std::string>{"Cuentas", "Correo", "Bloqueados"}));
    int32_t id = 0, meta = 0, most = 0, locks = 0;
    fresh.OpenTable("CORREO", id, meta, most, locks);
    EXPECT_EQ(std::vector<int32_t>({id, meta, most, locks}),
              std::vector<int32_t>({11, 30, 31, 32}));

    Change(*m, list, [&] { list.RemoveTable("cuentas"); });
    EXPECT_EQ(Names(fresh), (std::vector<std::string>{"Correo", "Bloqueados"}));
    Change(*m, list, [&] { list.RenameTable("correo", "Mensajes"); });
    EXPECT_TRUE(fresh.TableExists("MENSAJES"));
    EXPECT_FALSE(fresh.TableExists("Correo"));

    EXPECT_EQ(ErrorOf([&] { list.AddTable(13, "BLOQUEADOS", 1, 2, 3); }),
              err::TableListTableExists.Code);
    EXPECT_EQ(ErrorOf([&] { list.OpenTable("nada", id, meta, most, locks); }),
              err::TableListOpenMissing.Code);
    EXPECT_EQ(ErrorOf([&] { list.RemoveTable("nada"); }), err::TableListRemoveMissing.Code);
    EXPECT_EQ(ErrorOf([&] { list.RenameTable("nada", "x"); }), err::TableListRenameMissing.Code);
}

// One folding rule for every lookup: the collation's, for letters beyond ASCII too.
TEST_F(TableListTest, NamesFoldOneWayAndAreCutWhole) {
    EXPECT_TRUE(SameTableName("CUMPLEAÑOS", "cumpleaños"));
    EXPECT_TRUE(SameTableName("Calendario", "CALENDARIO"));
    EXPECT_FALSE(SameTableName("Calendario", "Calendarios"));
    EXPECT_FALSE(SameTableName("resume", "résumé"));

    const int32_t first = CreateList();
    auto m = Open(false);
    TVexTableListFile list(*m);
    list.OpenFile(first);
    const std::string longName = std::string(254, 'a') + "é";  // 256 bytes
    Change(*m, list, [&] {
        list.AddTable(1, "CUMPLEAÑOS", 1, 2, 3);
        list.AddTable(2, longName, 1, 2, 3);
    });
    EXPECT_EQ(ErrorOf([&] { list.AddTable(3, "cumpleaños", 1, 2, 3); }),
              err::TableListTableExists.Code);
    EXPECT_TRUE(list.TableExists("Cumpleaños"));
    EXPECT_EQ(list.Items()[1].TableName, std::string(254, 'a'));
}

// A change always starts from the list in the file: a rolled-back change is gone, and another
// process's new table is not erased by a copy loaded before it was made.
TEST_F(TableListTest, ChangesStartFromTheFile) {
    const int32_t first = CreateList();
    auto m = Open();
    TVexTableListFile list(*m);
    list.OpenFile(first);
    Change(*m, list, [&] { list.AddTable(1, "T0", 1, 2, 3); });

    list.AddTable(2, "Gone", 1, 2, 3);
    list.Save();
    m->CancelChanges(kSys);
    EXPECT_FALSE(list.TableExists("Gone"));

    test::Pipe done;
    const pid_t child = test::Spawn([&] {
        auto other = Open();
        TVexTableListFile theirs(*other);
        theirs.OpenFile(first);
        Change(*other, theirs, [&] { theirs.AddTable(3, "T1", 1, 2, 3); });
        done.Send('d');
        return 0;
    });
    ASSERT_EQ(done.Receive(), 'd');
    ASSERT_EQ(test::Wait(child), 0);
    Change(*m, list, [&] { list.AddTable(4, "T2", 1, 2, 3); });
    EXPECT_EQ(Names(list), (std::vector<std::string>{"T0", "T1", "T2"}));
    Change(*m, list, [&] { list.RemoveTable("t1"); });
    EXPECT_EQ(Names(list), (std::vector<std::string>{"T0", "T2"}));
}

// A list stored compressed (as a file may hold it) reads as the plain one. A damaged header that
// claims another size before compression ends in 20189, and a claim of 1.44 GB costs no memory
// beyond what the stored bytes really decode to (found by the fuzz target).
TEST_F(TableListTest, CompressedListAndItsClaimedSize) {
    const int32_t first = CreateList();
    auto m = Open(false);
    TVexTableListFile list(*m);
    list.OpenFile(first);
    Change(*m, list, [&] {
        for (int32_t i = 0; i < 6; ++i)
            list.AddTable(i, "Tabla" + std::to_string(i), 10 * i, 10 * i + 1, 10 * i + 2);
    });
    const std::vector<std::string> names = Names(list);
    TVexInternalDBTransactedAccessFile file(*m, ptTableList);
    file.OpenFile(first);
    const std::vector<uint8_t> content = file.ReadContent(kSys, true);
    ASSERT_EQ(content.size(), 6u * TableListItemSize);
    const int64_t header = PageOffset(first, 128) + DiskPageHeaderSize;

    for (const TVexCompressionAlgorithm algorithm : {acaZLIB, acaBZIP, acaPPM}) {
        SCOPED_TRACE(CompressionAlgorithmNames[algorithm]);
        file.WriteFile(kSys, content.data(), static_cast<int32_t>(content.size()), algorithm, 1);
        m->ApplyChanges(kSys);
        ASSERT_EQ(ReadRaw(header + 9, 1)[0], algorithm);
        EXPECT_EQ(Names(list), names);

        const int32_t real = RawInt32(header + 5);
        for (const int32_t claim : {1440000000, real + 1, real - 1}) {
            PatchInt32(header + 5, claim);
            auto reader = Open(false);
            TVexTableListFile damaged(*reader);
            damaged.OpenFile(first);
            const test::TLargestAllocation largest;
            EXPECT_EQ(ErrorOf([&] { Names(damaged); }), err::InternalFileDecompression.Code)
                << claim;
            EXPECT_LT(largest.Bytes(), size_t{16} << 20) << claim;
        }
        PatchInt32(header + 5, real);
        EXPECT_EQ(Names(list), names);
    }
}

}  // namespace
}  // namespace vex
