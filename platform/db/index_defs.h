#pragma once

// TIndexDefs: the index definitions a dataset reports (name, ";"-separated field list, the
// descending and case-insensitive subsets, options). Update() asks the owning dataset
// (UpdateIndexDefs) to re-read them while they are marked out of date.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace db {

class TDataSet;

enum TIndexOption : uint8_t {
    ixPrimary = 0x01,
    ixUnique = 0x02,
    ixDescending = 0x04,
    ixCaseInsensitive = 0x08,
    ixExpression = 0x10,
    ixNonMaintained = 0x20,
};
using TIndexOptions = uint8_t;

class TIndexDef {
  public:
    TIndexDef() = default;
    TIndexDef(std::string name, std::string fields, TIndexOptions options)
        : FName(std::move(name)), FFields(std::move(fields)), FOptions(options) {}

    const std::string& Name() const { return FName; }
    void SetName(std::string value) { FName = std::move(value); }
    const std::string& Fields() const { return FFields; }
    void SetFields(std::string value) { FFields = std::move(value); }
    const std::string& DescFields() const { return FDescFields; }
    void SetDescFields(std::string value) { FDescFields = std::move(value); }
    const std::string& CaseInsFields() const { return FCaseInsFields; }
    void SetCaseInsFields(std::string value) { FCaseInsFields = std::move(value); }
    const std::string& Expression() const { return FExpression; }
    void SetExpression(std::string value) { FExpression = std::move(value); }
    TIndexOptions Options() const { return FOptions; }
    void SetOptions(TIndexOptions value) { FOptions = value; }
    void Assign(const TIndexDef& source) { *this = source; }

  private:
    std::string FName;
    std::string FFields;
    std::string FDescFields;
    std::string FCaseInsFields;
    std::string FExpression;
    TIndexOptions FOptions = 0;
};

class TIndexDefs {
  public:
    explicit TIndexDefs(TDataSet* dataset) : FDataSet(dataset) {}
    TIndexDefs(const TIndexDefs&) = delete;
    TIndexDefs& operator=(const TIndexDefs&) = delete;

    TDataSet* DataSet() const { return FDataSet; }
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    TIndexDef* Items(int32_t index) const;
    TIndexDef* operator[](int32_t index) const { return Items(index); }

    TIndexDef* AddIndexDef();
    TIndexDef* Add(std::string name, std::string fields, TIndexOptions options);
    // Positions and lookups compare names ignoring ASCII case.
    int32_t IndexOf(std::string_view name) const;
    // Raises "Index '%s' not found".
    TIndexDef* Find(std::string_view name) const;
    // The index over exactly these fields (names compared ignoring case), else the first whose
    // field list starts with them; descending and expression indexes are not taken, and with
    // caseInsensitive only case-insensitive ones. nullptr when none.
    TIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive) const;
    // As GetIndexForFields (case-sensitive); raises "No index for fields '%s'" when none.
    TIndexDef* FindIndexForFields(std::string_view fields) const;
    void Clear() { FItems.clear(); }
    void Assign(const TIndexDefs& source);

    bool Updated() const { return FUpdated; }
    void SetUpdated(bool value) { FUpdated = value; }
    // Runs the dataset's UpdateIndexDefs.
    void Update();

  private:
    TDataSet* FDataSet;
    std::vector<std::unique_ptr<TIndexDef>> FItems;
    bool FUpdated = false;
};

}  // namespace db
