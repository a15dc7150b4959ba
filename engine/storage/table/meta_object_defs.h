// The common part of table metadata: one definition (name, object ID, schema) and the owning list
// of definitions with lookups by name and object ID. Stream forms are little-endian and are read
// back byte for byte; every count and length read is bounded by the bytes the stream still holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/core/exception.h"

namespace vex {

class TVexStream;

// Longest name a definition keeps, in bytes.
inline constexpr size_t MaxShortStringLength = 255;

// The longest prefix of s of at most maxBytes bytes that does not cut a character in two.
std::string CutName(std::string_view s, size_t maxBytes = MaxShortStringLength);

// Names compared as definitions compare them: upper-cased with the locale's case mapping.
bool SameName(std::string_view a, std::string_view b);

// Bytes the stream still holds past its position.
int64_t BytesLeft(TVexStream& stream);
// Raises MetadataDamaged naming what when count is negative or above limit.
void CheckStreamCount(int64_t count, int64_t limit, const char* what);

// Short-string helpers of the stream forms: UInt8 length and the bytes.
void SaveShortString(TVexStream& stream, const std::string& s, const TVexError& lengthError,
                     const TVexError& dataError);
std::string LoadShortString(TVexStream& stream, const TVexError& lengthError,
                            const TVexError& dataError);

class TVexMetaObjectDefs;

// One definition. Definitions are plain objects owned by the list that holds them; copies are
// made with Assign.
class TVexMetaObjectDef {
  public:
    TVexMetaObjectDef() = default;
    TVexMetaObjectDef(const TVexMetaObjectDef&) = delete;
    TVexMetaObjectDef& operator=(const TVexMetaObjectDef&) = delete;
    virtual ~TVexMetaObjectDef() = default;

    // Header: name, object ID and the schema fields.
    virtual void Assign(const TVexMetaObjectDef& source);
    // Header form: UInt8 name length L, L bytes, Int32 object ID.
    virtual void LoadFromStream(TVexStream& stream);
    virtual void SaveToStream(TVexStream& stream) const;

    // Stores name cut to 255 bytes.
    void SetName(std::string_view name) {
        FName = CutName(name);
        Changed();
    }
    // Moves the holding list's generation on. Every write of a definition in a list that an
    // answer kept by the list may rest on (the field layout: offsets and data sizes) calls it.
    void Changed();

    std::string FName;  // at most 255 bytes
    int32_t FObjectID = -1;
    std::string FSchemaName;  // never stored
    int32_t FSchemaID = -1;   // never stored

  private:
    friend class TVexMetaObjectDefs;
    // The list that holds the definition, set when the list takes it.
    TVexMetaObjectDefs* FOwner = nullptr;
};

// An owning list of definitions in list order. Positions run from 0 to GetCount() - 1.
class TVexMetaObjectDefs {
  public:
    TVexMetaObjectDefs() = default;
    TVexMetaObjectDefs(const TVexMetaObjectDefs&) = delete;
    TVexMetaObjectDefs& operator=(const TVexMetaObjectDefs&) = delete;
    virtual ~TVexMetaObjectDefs() = default;

    virtual int32_t GetCount() const { return static_cast<int32_t>(FDefsList.size()); }
    // Appends def (owned from now on); returns its position.
    virtual int32_t InternalAdd(std::unique_ptr<TVexMetaObjectDef> def);
    // A new empty definition of the list's own kind, appended. The base raises 30339.
    virtual TVexMetaObjectDef* InternalAddCreated();
    // Clear, then the Int32 count into FLoadedItemCount (bounded by the bytes left).
    virtual void LoadFromStream(TVexStream& stream);
    // The Int32 count.
    virtual void SaveToStream(TVexStream& stream) const;
    // Clear, then a copy of every definition of source; a name already in the list raises
    // 10424 "Duplicate field name %s".
    virtual void Assign(const TVexMetaObjectDefs& source);
    virtual void Delete(int32_t index);
    virtual void Insert(int32_t index, std::unique_ptr<TVexMetaObjectDef> def);
    virtual void Move(int32_t curIndex, int32_t newIndex);
    virtual void Clear();

    // The definition at a position; out of range raises the list index error. Inline: record
    // conversion asks for every field of every row.
    TVexMetaObjectDef* GetDef(int32_t index) const {
        if (static_cast<size_t>(index) >= FDefsList.size()) CheckIndex(index);
        return FDefsList[static_cast<size_t>(index)].get();
    }
    // Frees the definition at a position and puts def there.
    void SetDef(int32_t index, std::unique_ptr<TVexMetaObjectDef> def);

    int32_t GetDefNumberByName(std::string_view name) const;
    TVexMetaObjectDef* GetDefByName(std::string_view name) const;
    int32_t GetDefNumberByObjectId(int32_t id) const;
    TVexMetaObjectDef* GetDefByObjectId(int32_t id) const;

    // Moves on with every change of the list and of a definition's layout in it (see Changed):
    // an answer computed from the list holds while the number stands.
    uint64_t Generation() const { return FGeneration; }
    void Changed() { ++FGeneration; }

    int32_t FLoadedItemCount = 0;

  protected:
    // The class name used in messages.
    virtual const char* ClassName() const { return "TVexMetaObjectDefs"; }
    void CheckIndex(int32_t index) const;
    // Appends def as InternalAdd does; returns it.
    TVexMetaObjectDef* Adopt(std::unique_ptr<TVexMetaObjectDef> def);

    std::vector<std::unique_ptr<TVexMetaObjectDef>> FDefsList;

  private:
    uint64_t FGeneration = 0;
};

}  // namespace vex
