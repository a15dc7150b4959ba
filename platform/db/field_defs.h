#pragma once

// TFieldDefs: the column definitions a dataset describes its records with. Definitions are
// numbered from 1 in order (FieldNo); names are unique ignoring ASCII case. Update() asks the
// owning dataset to (re)read them once until they are marked out of date again.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/field_type.h"

namespace db {

class TDataSet;
class TField;

// Attribute bits of a field definition.
enum TFieldAttribute : uint8_t {
    faHiddenCol = 0x01,
    faReadonly = 0x02,
    faRequired = 0x04,
    faLink = 0x08,
    faUnNamed = 0x10,
    faFixed = 0x20,
};
using TFieldAttributes = uint8_t;

class TFieldDefs;

class TFieldDef {
  public:
    TFieldDef(TFieldDefs* owner, std::string name, TFieldType dataType, int32_t size, bool required,
              int32_t fieldNo);

    const std::string& Name() const { return FName; }
    void SetName(std::string value);
    TFieldType DataType() const { return FDataType; }
    void SetDataType(TFieldType value);
    int32_t Size() const { return FSize; }
    void SetSize(int32_t value);
    int32_t Precision() const { return FPrecision; }
    void SetPrecision(int32_t value) { FPrecision = value; }
    TFieldAttributes Attributes() const { return FAttributes; }
    void SetAttributes(TFieldAttributes value);
    bool Required() const { return (FAttributes & faRequired) != 0; }
    void SetRequired(bool value);
    bool InternalCalcField() const { return FInternalCalcField; }
    void SetInternalCalcField(bool value) { FInternalCalcField = value; }
    // 1-based position in the list.
    int32_t FieldNo() const { return FFieldNo; }
    int32_t Index() const { return FFieldNo - 1; }

    // A default field for this definition, added to dataset's fields and bound to it.
    TField* CreateField(TDataSet& dataset) const;
    void Assign(const TFieldDef& source);

  private:
    friend class TFieldDefs;
    void Changed();

    TFieldDefs* FOwner;
    std::string FName;
    TFieldType FDataType;
    int32_t FSize;
    int32_t FPrecision = 0;
    TFieldAttributes FAttributes = 0;
    bool FInternalCalcField = false;
    int32_t FFieldNo;
};

class TFieldDefs {
  public:
    explicit TFieldDefs(TDataSet* dataset) : FDataSet(dataset) {}
    TFieldDefs(const TFieldDefs&) = delete;
    TFieldDefs& operator=(const TFieldDefs&) = delete;

    TDataSet* DataSet() const { return FDataSet; }
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    TFieldDef* Items(int32_t index) const;
    TFieldDef* operator[](int32_t index) const { return Items(index); }

    // Appends a definition; a name already in the list raises "Duplicate field name '%s'".
    TFieldDef* Add(std::string name, TFieldType dataType, int32_t size = 0, bool required = false);
    // -1 when absent (names compared ignoring ASCII case).
    int32_t IndexOf(std::string_view name) const;
    // nullptr when absent.
    TFieldDef* FindDef(std::string_view name) const;
    // Raises "Field '%s' not found" when absent.
    TFieldDef* Find(std::string_view name) const;
    void Clear();
    void Assign(const TFieldDefs& source);

    bool Updated() const { return FUpdated; }
    void SetUpdated(bool value) { FUpdated = value; }
    // Reads the definitions through the dataset's InitFieldDefs when they are out of date.
    void Update();

  private:
    friend class TFieldDef;
    void Changed();

    TDataSet* FDataSet;
    std::vector<std::unique_ptr<TFieldDef>> FItems;
    bool FUpdated = false;
};

// Splits a ";"-separated name list one name at a time: the name starting at pos, with the
// blanks around it removed; pos moves past the separator.
std::string ExtractFieldName(std::string_view fields, size_t& pos);
bool SameName(std::string_view a, std::string_view b);  // ASCII case ignored

}  // namespace db
