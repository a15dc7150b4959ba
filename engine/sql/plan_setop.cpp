// The set-operation operator: column pairing, the sort asked of both inputs, and the merge.
// A value that appears m times on the left and n times on the right comes out of INTERSECT
// ALL m times when n > 0, and out of EXCEPT ALL m times when n = 0, else not at all: every left
// copy is tested against the right input on its own.
#include "engine/sql/plan_setop.h"

#include "engine/components/table.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/sql/errors.h"
#include "engine/sql/expression.h"

namespace vex::sql {

namespace {

struct OutputColumn {
    int32_t LinkNo;
    std::string Name;
};

// The columns an input shows, in their order, by the names the user sees.
std::vector<OutputColumn> OutputColumns(const TVexAOBase& ao) {
    std::vector<OutputColumn> columns;
    auto add = [&](int32_t no) {
        const TVexFieldLink& l = ao.FFieldLinks[no];
        columns.push_back({no, l.DisplayName.empty() ? l.FieldName : l.DisplayName});
    };
    if (!ao.FResultFieldsOrder.empty()) {
        for (int32_t no : ao.FResultFieldsOrder) add(no);
    } else {
        for (int32_t i = 0; i < ao.FieldCount(); ++i)
            if (!ao.FFieldLinks[i].IsHidden) add(i);
    }
    return columns;
}

const char* OperationName(TVexUnionType type) {
    switch (type) {
        case autUnion:
            return "UNION";
        case autIntersect:
            return "INTERSECT";
        case autExcept:
            return "EXCEPT";
    }
    return "?";
}

}  // namespace

// One input as the merge sees it: where each paired column is stored, and its current values.
struct TVexAOUnion::Side {
    TVexAOBase* AO = nullptr;
    std::vector<int32_t> Links;          // the input's column numbers of the pairs
    std::vector<TVexDataSet*> Datasets;  // where they are stored once the input has run
    std::vector<int32_t> FieldNos;
    std::vector<std::unique_ptr<TVexVariant>> Values;

    void Locate() {
        Datasets.clear();
        FieldNos.clear();
        Values.clear();
        for (int32_t no : Links) {
            TVexDataSet* ds = nullptr;
            int32_t fieldNo = no;
            if (!AO->GetFieldDatasetAndFieldNo(ds, fieldNo))
                throw EVexException(err::InvalidFieldLink, AO->FTableName, no);
            Datasets.push_back(ds);
            FieldNos.push_back(fieldNo);
            Values.push_back(std::make_unique<TVexVariant>(bftUnknown));
        }
    }
    bool Eof() { return AO->GetEof(); }
    void Read() {
        if (Eof()) return;
        for (size_t k = 0; k < Links.size(); ++k)
            Datasets[k]->GetFieldValue(*Values[k], FieldNos[k], true);
    }
    void First() {
        AO->First();
        Read();
    }
    void Next() {
        AO->Next();
        Read();
    }
};

TVexAOUnion::TVexAOUnion(std::unique_ptr<TVexAOBase> leftChild,
                         std::unique_ptr<TVexAOBase> rightChild, TVexUnionType unionType,
                         bool isCorresponding, bool bDistinct,
                         const std::vector<std::string>* correspondingBy)
    : TVexAOBase(std::move(leftChild), std::move(rightChild), "", "") {
    FIsMaterialized = false;
    FUnionType = unionType;
    FAll = !bDistinct;
    if (unionType != autUnion && unionType != autIntersect && unionType != autExcept)
        throw EVexException(err::InvalidUnionType, static_cast<int32_t>(unionType));
    const std::vector<OutputColumn> left = OutputColumns(*FLeftAO);
    const std::vector<OutputColumn> right = OutputColumns(*FRightAO);
    const bool sorted = !(unionType == autUnion && FAll);
    const char* operation = OperationName(unionType);
    auto find = [](const std::vector<OutputColumn>& columns, const std::string& name) {
        for (const auto& c : columns)
            if (AsciiUpperCase(c.Name) == AsciiUpperCase(name)) return &c;
        return static_cast<const OutputColumn*>(nullptr);
    };
    std::string leftSort, rightSort;
    auto addPair = [&](const OutputColumn& l, const OutputColumn& r) {
        const TVexFieldLink& ll = FLeftAO->FFieldLinks[l.LinkNo];
        const TVexFieldLink& rl = FRightAO->FFieldLinks[r.LinkNo];
        if (sorted)
            for (const auto* side : {&ll, &rl})
                if (!IsConvertibleAdvancedFieldType(side->FieldType))
                    throw EVexException(err::SetOpIncomparableColumn, side == &ll ? l.Name : r.Name,
                                        AdvancedFieldTypeToString(side->FieldType), operation);
        TVexFieldLink out;
        out.FieldName = l.Name;
        out.DisplayName = l.Name;
        out.FieldType = ll.FieldType;
        if (IsAutoIncAdvancedFieldType(out.FieldType))
            out.FieldType =
                BaseFieldTypeToAdvancedFieldType(AdvancedFieldTypeToBaseFieldType(out.FieldType));
        out.FieldSize = std::max(ll.FieldSize, rl.FieldSize);
        out.FieldPrecision = ll.FieldPrecision;
        out.BLOBCompressionAlgorithm = ll.BLOBCompressionAlgorithm;
        out.BLOBCompressionMode = ll.BLOBCompressionMode;
        out.BLOBBlockSize = ll.BLOBBlockSize;
        FFieldLinks.push_back(std::move(out));
        FFields1.push_back(l.LinkNo);
        FFields2.push_back(r.LinkNo);
        leftSort += (leftSort.empty() ? "" : ";") + FLeftAO->GetFieldName(l.LinkNo, true);
        rightSort += (rightSort.empty() ? "" : ";") + FRightAO->GetFieldName(r.LinkNo, true);
    };
    if (correspondingBy != nullptr) {
        if (correspondingBy->empty())
            throw EVexException(err::EmptyCorrespondingList,
                                static_cast<int32_t>(correspondingBy->size()));
        for (const std::string& name : *correspondingBy) {
            const OutputColumn* l = find(left, name);
            const OutputColumn* r = find(right, name);
            if (l != nullptr && r != nullptr) addPair(*l, *r);
        }
    } else if (isCorresponding) {
        for (const auto& l : left)
            if (const OutputColumn* r = find(right, l.Name)) addPair(l, *r);
    } else {
        // Never cut to the shorter input: a column left over is a mistake in the query.
        if (left.size() != right.size())
            throw EVexException(err::SetOpColumnCounts, operation,
                                static_cast<int32_t>(left.size()),
                                static_cast<int32_t>(right.size()));
        for (size_t i = 0; i < left.size(); ++i) addPair(left[i], right[i]);
    }
    if (FFields1.size() != FFields2.size())
        throw EVexException(err::SetOpListLengths, static_cast<int32_t>(FFields1.size()),
                            static_cast<int32_t>(FFields2.size()));
    if (FFields1.empty()) throw EVexException(err::SetOpNoColumnPairs, 0);
    MakeUniqueFieldNames();
    // The output shows every pair in order (ORDER BY may name a column by its position).
    for (int32_t i = 0; i < FieldCount(); ++i) {
        FFieldLinks[i].DisplayName = FFieldLinks[i].FieldName;
        FResultFieldsOrder.push_back(i);
    }
    if (sorted) {
        FLeftAO->SetIndex(leftSort, "", "");
        FRightAO->SetIndex(rightSort, "", "");
    }
    // Without ALL the rows come out in the order of every paired column, so a duplicate
    // always follows its first copy: the merge drops it, and the copy needs no unique index.
}

TVexAOUnion::~TVexAOUnion() {
    // The row sequence refers to the inputs: it ends before they go.
    FSteps = TVexRowSteps();
}

void TVexAOUnion::Execute(bool isRootAO, vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) {
    FIsRootAO = isRootAO;
    if (FFilterExpr) FFilterExpr->AssignAO(this, parentQueryAO, parentCursor);
    FLeftAO->Execute(false, parentQueryAO, parentCursor);
    FRightAO->Execute(false, parentQueryAO, parentCursor);
    FLeftSide = std::make_unique<Side>();
    FLeftSide->AO = FLeftAO.get();
    FLeftSide->Links = FFields1;
    FLeftSide->Locate();
    FRightSide = std::make_unique<Side>();
    FRightSide->AO = FRightAO.get();
    FRightSide->Links = FFields2;
    FRightSide->Locate();
    Show(*FLeftSide);
    Materialize();
    FSteps = TVexRowSteps();
    ApplyResultIndex(true);
}

void TVexAOUnion::Show(const Side& side) {
    for (size_t k = 0; k < FFieldLinks.size(); ++k) {
        FFieldLinks[k].AO = nullptr;
        FFieldLinks[k].Dataset = side.Datasets[k];
        FFieldLinks[k].FieldNo = side.FieldNos[k];
    }
}

TVexCompareResult TVexAOUnion::CompareRows() {
    for (size_t k = 0; k < FFields1.size(); ++k) {
        TVexCompareResult c;
        try {
            // Two NULLs are equal and a NULL is below every value, as the inputs are sorted.
            c = FLeftSide->Values[k]->Compare(*FRightSide->Values[k], false, false, false);
        } catch (const std::exception& e) {
            throw EVexException(err::SetOpCannotCompare, FLeftAO->GetFieldName(FFields1[k], false),
                                FRightAO->GetFieldName(FFields2[k], false),
                                MessageWithoutNativeError(e));
        }
        if (c != cmprEqual) return c;
    }
    return cmprEqual;
}

void TVexAOUnion::InternalFirst() {
    FSteps = Rows();
    FEof = !FSteps.Next();
}

void TVexAOUnion::InternalNext() {
    if (!FEof) FEof = !FSteps.Next();
}

bool TVexAOUnion::RepeatsLastRow(const Side& side) {
    if (FAll) return false;
    bool same = FHasLastRow;
    for (size_t k = 0; k < side.Values.size() && same; ++k)
        same = FLastRow[k]->Compare(*side.Values[k], false, false, false) == cmprEqual;
    if (same) return true;
    for (size_t k = 0; k < side.Values.size(); ++k) FLastRow[k]->Assign(*side.Values[k], true);
    FHasLastRow = true;
    return false;
}

TVexRowSteps TVexAOUnion::Rows() {
    Side& l = *FLeftSide;
    Side& r = *FRightSide;
    FLastRow.clear();
    for (size_t k = 0; k < FFields1.size(); ++k)
        FLastRow.push_back(std::make_unique<TVexVariant>(bftUnknown));
    FHasLastRow = false;
    l.First();
    r.First();
    switch (FUnionType) {
        case autUnion:
            if (FAll) {
                Show(l);
                for (; !l.Eof(); l.Next()) co_yield 0;
                Show(r);
                for (; !r.Eof(); r.Next()) co_yield 0;
                break;
            }
            // Both in one order, so that equal rows meet.
            while (!l.Eof() || !r.Eof()) {
                const bool takeLeft = r.Eof() || (!l.Eof() && CompareRows() != cmprGreater);
                Side& s = takeLeft ? l : r;
                if (!RepeatsLastRow(s)) {
                    Show(s);
                    co_yield 0;
                }
                s.Next();
            }
            break;
        case autIntersect:
        case autExcept:
            Show(l);
            for (; !l.Eof(); l.Next()) {
                TVexCompareResult c = cmprLower;
                while (!r.Eof() && (c = CompareRows()) == cmprGreater) r.Next();
                const bool partner = !r.Eof() && c == cmprEqual;
                if (partner == (FUnionType == autIntersect) && !RepeatsLastRow(l)) co_yield 0;
            }
            break;
    }
}

}  // namespace vex::sql
