// Test pieces for driving tables through a local session and local cursors only: a cursor with
// its own record and edit buffers, typed field access over the visible fields (ID INTEGER,
// NAME VARCHAR(40), DATA BLOB), and the components' BLOB stream as the engine sees it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/core/memory_manager.h"
#include "engine/storage/catalog/table_locks_file.h"
#include "engine/storage/session/local_blob_stream.h"
#include "engine/storage/session/local_cursor.h"
#include "engine/storage/session/local_session.h"
#include "engine/storage/session/user_blob_stream.h"
#include "engine/storage/table/record_buffer.h"

namespace vex::test {

inline constexpr int32_t IdNo = 0, NameNo = 1, DataNo = 2;

// ID INTEGER, NAME VARCHAR(40) NOT NULL, DATA BLOB; a unique index on ID when indexed.
inline void MakeTestDefs(TVexFieldDefs& fields, TVexIndexDefs& indexes,
                         TVexConstraintDefs& constraints, bool indexed) {
    auto add = [&](const char* name, TVexAdvancedFieldType type, int32_t size) {
        TVexFieldDef* d = fields.AddCreated();
        d->SetName(name);
        d->SetFieldDefDataType(type, size);
    };
    add("ID", aftInteger, 0);
    add("NAME", aftString, 40);
    add("DATA", aftBlob, 0);
    constraints.AddNotNull()->SetNames("NAME", "", "");
    if (!indexed) return;
    TVexIndexDef* index = indexes.AddCreated();
    index->SetName("BY_ID");
    index->FUnique = true;
    index->SetColumnCount(1);
    index->GetIndexColumn(0)->FFieldName = "ID";
}

// A cursor on one table of a session, with a record buffer and an edit buffer of its own.
class TTestCursor : public TVexLocalCursor {
  public:
    TTestCursor(TVexLocalSession& session, const std::string& tableName) {
        Table.FSession = &session;
        Table.FTableName = tableName;
    }
    ~TTestCursor() override {
        FreeBuffers();
        try {
            CloseTable();
        } catch (const std::exception&) {
        }
    }

    void Create(bool indexed = true) {
        TVexFieldDefs f;
        TVexIndexDefs i;
        TVexConstraintDefs c;
        MakeTestDefs(f, i, c, indexed);
        CreateTable(f, i, c);
    }
    void Open() {
        TVexFieldDefs f;
        TVexIndexDefs i;
        TVexConstraintDefs c;
        OpenTableByFieldDefs(f, i, c);
        InternalInitFieldDefs();
        FreeBuffers();
        FBuffer = AllocateRecordBuffer();
        FEdit = AllocateRecordBuffer();
        Buffers.FCurrentRecordBuffer = FBuffer;
    }
    void Close() {
        FreeBuffers();
        CloseTable();
    }

    void SetId(int32_t id) { SetFieldData(IdNo, &id, Buffers.FCurrentRecordBuffer); }
    int32_t Id() const {
        int32_t id = -1;
        return GetFieldData(IdNo, &id, Buffers.FCurrentRecordBuffer) ? id : -1;
    }
    void SetName(const std::string& name) {
        char text[41] = {};
        std::memcpy(text, name.data(), std::min<size_t>(name.size(), 40));
        SetFieldData(NameNo, text, Buffers.FCurrentRecordBuffer);
    }
    std::string Name() const {
        char text[42] = {};
        return GetFieldData(NameNo, text, Buffers.FCurrentRecordBuffer) ? text : "<null>";
    }

    // Post of a new row; the result code.
    int32_t Insert(int32_t id, const std::string& name) {
        InternalInitRecord(Buffers.FCurrentRecordBuffer, true);
        InternalInsert();
        SetId(id);
        SetName(name);
        InternalPost(true);
        return Buffers.FErrorCode;
    }
    // A read that leaves the record ID in the buffer's bookmark, as the dataset does.
    TVexGetRecordResult Read(TVexGetRecordMode mode) {
        const TVexGetRecordResult r = GetRecordBuffer(mode);
        if (r == grrOK)
            Position.CurrentRecordID.StoreTo(Buffers.FCurrentRecordBuffer + Layout.FBookmarkOffset);
        return r;
    }
    // Moves to the row with the ID (in the current order); false when there is none.
    bool Seek(int32_t id) {
        InternalFirst();
        while (Read(grmNext) == grrOK)
            if (Id() == id) return true;
        return false;
    }
    // Begins an edit of the current row: its values as they were go to the edit buffer.
    int32_t Edit() {
        std::memcpy(FEdit, Buffers.FCurrentRecordBuffer,
                    static_cast<size_t>(Layout.FRecordBufferSize));
        Buffers.FEditRecordBuffer = FEdit;
        InternalEdit();
        return Buffers.FErrorCode;
    }
    int32_t Post() {
        InternalPost(false);
        return Buffers.FErrorCode;
    }
    int32_t Delete() {
        InternalDelete();
        return Buffers.FErrorCode;
    }
    std::vector<int32_t> Ids() {
        std::vector<int32_t> ids;
        InternalFirst();
        while (Read(grmNext) == grrOK) ids.push_back(Id());
        return ids;
    }

    // The DATA of the current row read through a cursor stream.
    std::vector<uint8_t> ReadData() {
        TVexStream* s = InternalCreateBlobStream(false, false, DataNo, bomRead, true);
        EXPECT_NE(s, nullptr);
        std::vector<uint8_t> bytes(static_cast<size_t>(s->Size()));
        if (!bytes.empty()) {
            EXPECT_EQ(s->Read(bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
        }
        InternalCloseBLOB(DataNo);
        return bytes;
    }
    // Writes DATA of the row being inserted or edited as the components do.
    void WriteData(const std::vector<uint8_t>& bytes, bool toInsert) {
        auto* s = static_cast<TVexLocalBLOBStream*>(
            InternalCreateBlobStream(toInsert, !toInsert, DataNo, bomWrite, false));
        ASSERT_NE(s, nullptr);
        auto user = std::make_unique<TUserBLOBStream>(*this, s, DataNo);
        if (!bytes.empty()) user->Write(bytes.data(), int32_t(bytes.size()));
        s->SetModified(true);
        user.release();  // the post closes it through ClearBLOBStreams
    }

    uint8_t* FBuffer = nullptr;
    uint8_t* FEdit = nullptr;

  private:
    void FreeBuffers() {
        if (FBuffer != nullptr) FreeRecordBuffer(FBuffer);
        if (FEdit != nullptr) FreeRecordBuffer(FEdit);
        Buffers.FCurrentRecordBuffer = nullptr;
        Buffers.FEditRecordBuffer = nullptr;
    }
};

// A session of a database file, not connected yet.
inline std::unique_ptr<TVexLocalSession> FileSession(const std::string& fileName,
                                                     bool multiUser = false) {
    auto s = std::make_unique<TVexLocalSession>();
    s->FDatabaseName = "DB";
    s->FDatabaseFileName = fileName;
    s->FPageSize = 4096;
    s->FPageCountInExtent = 8;
    s->FMaxSessionCount = 16;
    s->FMultiUser = multiUser;
    return s;
}

// A session connected to a database name ("MEMORY", "TEMP") for the life of the object.
inline std::unique_ptr<TVexLocalSession> ConnectedSession(const std::string& databaseName) {
    auto s = std::make_unique<TVexLocalSession>();
    s->FDatabaseName = databaseName;
    s->SetConnected(true);
    return s;
}

}  // namespace vex::test
