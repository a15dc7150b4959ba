// The join operator: key pairs, the sort its inputs are asked for, the merge over runs of equal
// keys, nested loops without keys, and the rows of either side that found no partner.
#include "engine/sql/plan_join.h"

#include <cstring>

#include "engine/components/table.h"
#include "engine/sql/errors.h"
#include "engine/sql/expression.h"
#include "engine/sql/plan_table.h"

namespace vex::sql {

// One input as the merge sees it: its rows, its key columns and the current row's keys.
struct TVexAOJoin::Side {
    TVexAOBase* AO = nullptr;
    bool IsLeft = true;
    std::vector<int32_t> Keys;       // column numbers in the input
    std::vector<std::string> Names;  // the join's names of the key columns, for errors
    std::vector<std::unique_ptr<TVexVariant>> Values;

    void First() { AO->First(); }
    void Next() { AO->Next(); }
    bool Eof() { return AO->GetEof(); }
    db::TBookmark Mark() { return AO->RowsDataset()->GetBookmark(); }
    void Goto(const db::TBookmark& b) { AO->RowsDataset()->GotoBookmark(b); }
    void ReadKeys() {
        // Overwrites Values in place, so HasNull and CompareKeys see the row that was current at
        // the last ReadKeys call. After a move the keys must be read again.
        for (size_t k = 0; k < Keys.size(); ++k) AO->GetFieldValue(*Values[k], Keys[k], true, true);
    }
    bool HasNull() const {
        // One NULL among several key columns is enough: (1, NULL) equals no other key, so the
        // merge treats such a row as having no partner.
        for (const auto& v : Values)
            if (v->IsNull()) return true;
        return false;
    }
};

namespace {

// Keys without NULLs, compared pair by pair; the first pair that differs decides.
TVexCompareResult CompareKeys(const std::vector<std::unique_ptr<TVexVariant>>& a,
                              const std::vector<std::unique_ptr<TVexVariant>>& b,
                              const std::vector<std::string>& namesA,
                              const std::vector<std::string>& namesB) {
    // The pairs are compared in the order in which the constructor lists them for sorting, which
    // the merge depends on. (1, 5) against (1, 7) ties on the first pair and is lower on the
    // second.
    for (size_t k = 0; k < a.size(); ++k) {
        // Whole numbers of one type, the common join key, as the general comparison orders them.
        const TVexBaseFieldType type = a[k]->DataType();
        // Two integers of different widths do not qualify here and go through the general Compare
        // below.
        if (type == b[k]->DataType() && (type == bftSignedInt32 || type == bftSignedInt64) &&
            !a[k]->IsNull() && !b[k]->IsNull()) {
            int64_t x = 0, y = 0;
            if (type == bftSignedInt32) {
                int32_t v, w;
                std::memcpy(&v, a[k]->pData(), sizeof v);
                std::memcpy(&w, b[k]->pData(), sizeof w);
                x = v;
                y = w;
            } else {
                std::memcpy(&x, a[k]->pData(), sizeof x);
                std::memcpy(&y, b[k]->pData(), sizeof y);
            }
            if (x != y) return x < y ? cmprLower : cmprGreater;
            continue;
        }
        TVexCompareResult c;
        try {
            c = a[k]->Compare(*b[k], false, false, false);
        } catch (const std::exception& e) {
            // Names the column on both sides of the failed pair, so callers must pass namesA and
            // namesB in the same order as a and b.
            throw EVexException(err::JoinCannotCompare, namesA[k], namesB[k],
                                MessageWithoutNativeError(e));
        }
        if (c != cmprEqual) return c;
    }
    return cmprEqual;
}

}  // namespace

// Builds the combined column list first, then resolves the key pairs against it, turns each pair
// so that its left column comes first, and finally asks both inputs for matching sort orders.
TVexAOJoin::TVexAOJoin(std::unique_ptr<TVexAOBase> leftChild,
                       std::unique_ptr<TVexAOBase> rightChild, TVexJoinType joinType,
                       bool isNatural, const TVexJoinFields& fieldList1,
                       const TVexJoinFields& fieldList2,
                       std::unique_ptr<TVexExpression> joinCondition)
    : TVexAOBase(std::move(leftChild), std::move(rightChild), "", "") {
    // Without keys or a condition every pair of rows qualifies, which is a cross join. A natural
    // join is left as it is, because its keys are not known until the column names are compared.
    if (joinType == ajtInner && joinCondition == nullptr && fieldList1.empty() &&
        fieldList2.empty() && !isNatural)
        joinType = ajtCross;
    FJoinType = joinType;
    FJoinCondition = std::move(joinCondition);
    FInnerJoin = joinType == ajtInner;
    FDekart = joinType == ajtCross;
    FOuterJoin = joinType == ajtLeftOuter || joinType == ajtRightOuter || joinType == ajtFullOuter;
    if (!FDekart && !isNatural && fieldList1.size() != fieldList2.size())
        throw EVexException(err::JoinListLengths, static_cast<int32_t>(fieldList1.size()),
                            static_cast<int32_t>(fieldList2.size()));
    // Left columns come first, so a number below leftCount is a left column. FFields1 and FFields2
    // hold numbers in this combined list, not in the inputs' own lists.
    for (TVexAOBase* child : {FLeftAO.get(), FRightAO.get()})
        for (int32_t i = 0; i < child->FieldCount(); ++i) {
            const TVexFieldLink& c = child->FFieldLinks[i];
            TVexFieldLink l;
            l.FieldName = child->GetFieldName(i, false);
            l.FieldType = c.FieldType;
            l.FieldSize = c.FieldSize;
            l.FieldPrecision = c.FieldPrecision;
            l.IsHidden = c.IsHidden;
            l.BLOBCompressionAlgorithm = c.BLOBCompressionAlgorithm;
            l.BLOBCompressionMode = c.BLOBCompressionMode;
            l.BLOBBlockSize = c.BLOBBlockSize;
            l.AO = child;
            l.FieldNo = i;
            FFieldLinks.push_back(std::move(l));
        }
    const int32_t leftCount = FLeftAO->FieldCount();
    if (isNatural) {
        // Key order follows the right input. With left (id, a) and right (a, id), leftCount is 2,
        // and the pairs are 1 with 2 for a, then 0 with 3 for id.
        for (int32_t r = leftCount; r < FieldCount(); ++r)
            for (int32_t l = 0; l < leftCount; ++l) {
                if (AsciiUpperCase(FFieldLinks[l].FieldName) !=
                    AsciiUpperCase(FFieldLinks[r].FieldName))
                    continue;
                FFields1.push_back(l);
                FFields2.push_back(r);
                FFieldLinks[l].IsHidden = false;
                FFieldLinks[r].IsHidden = false;
                std::vector<int32_t> numbers;
                // Called for its unhide argument, which carries the request down to the input. The
                // column numbers it returns are discarded.
                FLeftAO->FieldExists(FFieldLinks[l].FieldName, "", true, numbers, false, false);
                numbers.clear();
                FRightAO->FieldExists(FFieldLinks[r].FieldName, "", true, numbers, false, false);
            }
    } else if (!FDekart) {
        auto lookUp = [&](const TVexJoinFields& list, std::vector<int32_t>& into,
                          const TVexError& error) {
            for (size_t i = 0; i < list.size(); ++i) {
                std::vector<int32_t> numbers;
                const int32_t n =
                    FieldExists(list[i].second, list[i].first, true, numbers, false, false);
                // Zero matches means an unknown column and two or more an ambiguous one. Both are
                // rejected, and the count goes into the error.
                if (n != 1)
                    throw EVexException(error, list[i].first, list[i].second,
                                        static_cast<int32_t>(i), n);
                into.push_back(numbers[0]);
            }
        };
        lookUp(fieldList1, FFields1, err::InvalidJoinField1);
        lookUp(fieldList2, FFields2, err::InvalidJoinField2);
        if (FFields1.size() != FFields2.size())
            throw EVexException(err::JoinKeyListLengths, static_cast<int32_t>(FFields1.size()),
                                static_cast<int32_t>(FFields2.size()));
    }
    std::string leftSort, rightSort;
    for (size_t k = 0; k < FFields1.size(); ++k) {
        const bool firstLeft = FFieldLinks[FFields1[k]].AO == FLeftAO.get();
        const bool secondLeft = FFieldLinks[FFields2[k]].AO == FLeftAO.get();
        if (firstLeft == secondLeft)
            throw EVexException(err::JoinFieldsSameTable, FFieldLinks[FFields1[k]].FieldName,
                                FFieldLinks[FFields2[k]].FieldName, FFields1[k], FFields2[k]);
        // A condition may name the right table first. With two left columns, the pair 3 and 0
        // becomes 0 and 3. From here on FFields1 holds left columns and FFields2 right ones, as
        // InternalFirst expects.
        if (!firstLeft) std::swap(FFields1[k], FFields2[k]);
        const TVexFieldLink& l = FFieldLinks[FFields1[k]];
        const TVexFieldLink& r = FFieldLinks[FFields2[k]];
        // Both lists grow by one column per pair, so the k-th sort column on the left corresponds
        // to the k-th on the right. The merge would miss matches if the two orders differed.
        leftSort += (leftSort.empty() ? "" : ";") + FLeftAO->GetFieldName(l.FieldNo, true);
        rightSort += (rightSort.empty() ? "" : ";") + FRightAO->GetFieldName(r.FieldNo, true);
    }
    if (!leftSort.empty()) FLeftAO->SetIndex(leftSort, "", "");
    if (!rightSort.empty()) FRightAO->SetIndex(rightSort, "", "");
    for (TVexAOBase* child : {FLeftAO.get(), FRightAO.get()})
        if (auto* leaf = dynamic_cast<TVexAOTable*>(child)) leaf->FSortedCopy = true;
    FFieldsLink = !FFields1.empty();
    // Comes after the pairing and lookups above, which work with the column names as the inputs
    // supply them.
    MakeUniqueFieldNames();
    FIsMaterialized = false;
}

TVexAOJoin::~TVexAOJoin() {
    // The row sequence refers to the inputs: it ends before they go.
    FSteps = TVexRowSteps();
}

void TVexAOJoin::Execute(bool isRootAO, vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) {
    FIsRootAO = isRootAO;
    if (FFilterExpr) FFilterExpr->AssignAO(this, parentQueryAO, parentCursor);
    if (FJoinCondition) FJoinCondition->AssignAO(this, parentQueryAO, parentCursor);
    FLeftAO->Execute(false, parentQueryAO, parentCursor);
    FRightAO->Execute(false, parentQueryAO, parentCursor);
    // The counts are taken after both inputs have executed. With 1000 left and 10 right rows the
    // right side drives; a tie leaves the left driving. Left and right outer joins are excluded
    // because the side whose rows must be kept has to be the outer one.
    if (FFieldsLink && (FInnerJoin || FJoinType == ajtFullOuter))
        FRightDrives = FRightAO->GetRecordCount() < FLeftAO->GetRecordCount();
    Materialize();
    FSteps = TVexRowSteps();
    ApplyResultIndex(true);
}

int64_t TVexAOJoin::InternalGetRecordCount() {
    if (FIsMaterialized) return TVexAOBase::InternalGetRecordCount();
    // 3 left and 4 right rows give 12. Other joins answer 0 until they are materialized, since
    // their number of matches depends on the data.
    if (FDekart) return FLeftAO->GetRecordCount() * FRightAO->GetRecordCount();
    return 0;
}

bool TVexAOJoin::ConditionHolds() {
    if (FJoinCondition == nullptr || FJoinCondition->IsEmpty()) return true;
    // The condition must see the real values of both current rows, so neither side may count as
    // missing while it is evaluated. The caller's flags are put back afterwards.
    const bool leftNull = FLeftAONull, rightNull = FRightAONull;
    FLeftAONull = FRightAONull = false;
    const bool holds = FJoinCondition->GetResult();
    FLeftAONull = leftNull;
    FRightAONull = rightNull;
    return holds;
}

void TVexAOJoin::InternalFirst() {
    auto side = [&](TVexAOBase* ao, bool isLeft, const std::vector<int32_t>& keys) {
        Side s;
        s.AO = ao;
        s.IsLeft = isLeft;
        for (int32_t no : keys) {
            // Translates a number in the combined list into the input's own: with two left
            // columns, combined column 3 is column 1 of the right input.
            s.Keys.push_back(FFieldLinks[no].FieldNo);
            s.Names.push_back(FFieldLinks[no].FieldName);
            s.Values.push_back(std::make_unique<TVexVariant>(bftUnknown));
        }
        return s;
    };
    // The old sequence holds references to the two Side objects, so it has to end before they are
    // replaced below.
    FSteps = TVexRowSteps();
    FLeftSide = std::make_unique<Side>(side(FLeftAO.get(), true, FFields1));
    FRightSide = std::make_unique<Side>(side(FRightAO.get(), false, FFields2));
    Side& l = *FLeftSide;
    Side& r = *FRightSide;
    switch (FJoinType) {
        case ajtCross:
            FSteps = LoopRows(l, r, false, false);
            break;
        case ajtInner:
        case ajtFullOuter: {
            const bool full = FJoinType == ajtFullOuter;
            // Swapping the roles does not change which rows come out: a full join keeps the
            // unmatched rows of both sides and an inner join those of neither. IsLeft travels with
            // the Side, so the null flags stay correct.
            Side& outer = FRightDrives ? r : l;
            Side& inner = FRightDrives ? l : r;
            FSteps = FFieldsLink ? MergeRows(outer, inner, full, full)
                                 : LoopRows(outer, inner, full, full);
            break;
        }
        case ajtLeftOuter:
            FSteps = FFieldsLink ? MergeRows(l, r, true, false) : LoopRows(l, r, true, false);
            break;
        case ajtRightOuter:
            // A right outer join is a left outer join with the roles exchanged: the right input
            // drives and its unmatched rows are kept.
            FSteps = FFieldsLink ? MergeRows(r, l, true, false) : LoopRows(r, l, true, false);
            break;
    }
    // Runs the sequence up to its first row, so the join stands on a row or at its end when this
    // returns.
    FEof = !FSteps.Next();
}

void TVexAOJoin::InternalNext() {
    if (!FEof) FEof = !FSteps.Next();
}

// Each step leaves the inputs on the row to copy; the null flags say which side is missing.
TVexRowSteps TVexAOJoin::MergeRows(Side& outer, Side& inner, bool keepOuter, bool keepInner) {
    // Marks s as the only side with a row; the columns of the other side then count as missing.
    auto alone = [&](const Side& s) {
        FLeftAONull = !s.IsLeft;
        FRightAONull = s.IsLeft;
    };
    auto paired = [&] { FLeftAONull = FRightAONull = false; };
    // The key of the current run is a copy, because outer.Values is overwritten as soon as the
    // next outer row is read.
    std::vector<std::unique_ptr<TVexVariant>> runKey;
    for (size_t k = 0; k < outer.Keys.size(); ++k)
        runKey.push_back(std::make_unique<TVexVariant>(bftUnknown));
    std::vector<char> runMatched;  // by position in the run of equal inner keys
    db::TBookmark runStart;
    bool runActive = false;
    auto inRun = [&] {
        // Reads the keys of the current inner row, so it can be asked after each move. A different
        // key or a NULL ends the run.
        inner.ReadKeys();
        return !inner.HasNull() &&
               CompareKeys(inner.Values, runKey, inner.Names, outer.Names) == cmprEqual;
    };
    inner.First();
    for (outer.First(); !outer.Eof(); outer.Next()) {
        outer.ReadKeys();
        // With outer keys 5, 5 and inner keys 5, 5, 6, the first outer row leaves the inner input
        // on 6. The second has the same key, so the inner input returns to the first 5 and both
        // rows are paired again, four pairs in all.
        if (runActive) {
            if (!outer.HasNull() &&
                CompareKeys(outer.Values, runKey, outer.Names, inner.Names) == cmprEqual) {
                inner.Goto(runStart);
            } else {
                runActive = false;
                if (keepInner) {
                    // Inner rows of the run that no outer row took come out alone.
                    inner.Goto(runStart);
                    // This waits until the outer key changes, because a later outer row of the
                    // same key might still have satisfied the condition. It needs the old runKey,
                    // and it leaves the inner input just behind the run, where the search below
                    // continues.
                    for (size_t i = 0; !inner.Eof() && inRun(); ++i, inner.Next())
                        if (i >= runMatched.size() || runMatched[i] == 0) {
                            alone(inner);
                            co_yield 0;
                        }
                }
            }
        }
        if (!runActive) {
            // A NULL key has no partner, so the row is settled without moving the inner input.
            if (outer.HasNull()) {
                if (keepOuter) {
                    alone(outer);
                    co_yield 0;
                }
                continue;
            }
            bool found = false;
            while (!inner.Eof()) {
                inner.ReadKeys();
                // An inner row with a NULL key is handled like one whose key is too low: it is
                // passed over, and comes out alone if inner rows are kept.
                const TVexCompareResult c =
                    inner.HasNull()
                        ? cmprGreater
                        : CompareKeys(outer.Values, inner.Values, outer.Names, inner.Names);
                // Both inputs ascend, so an inner key below the current outer key is also below
                // all later ones and can be dropped for good. With outer 3, 7 and inner 1, 3, 5,
                // 7, row 1 is passed at outer 3 and row 5 at outer 7.
                if (c == cmprGreater) {
                    if (keepInner) {
                        alone(inner);
                        co_yield 0;
                    }
                    inner.Next();
                    continue;
                }
                found = c == cmprEqual;
                break;
            }
            // The inner row stays where it is, since its higher key may still match a later outer
            // row.
            if (!found) {
                if (keepOuter) {
                    alone(outer);
                    co_yield 0;
                }
                continue;
            }
            runActive = true;
            // The bookmark, the key copy and the cleared match flags together describe one run and
            // must be renewed together.
            runStart = inner.Mark();
            for (size_t k = 0; k < runKey.size(); ++k) runKey[k]->Assign(*outer.Values[k], true);
            runMatched.clear();
        }
        bool matched = false;
        for (size_t i = 0; !inner.Eof() && inRun(); ++i, inner.Next()) {
            // The list grows during the first pass over the run; later outer rows with the same
            // key find their entries already there, so a match from any pass is remembered.
            if (i >= runMatched.size()) runMatched.push_back(0);
            paired();
            if (ConditionHolds()) {
                matched = true;
                runMatched[i] = 1;
                co_yield 0;
            }
        }
        // Covers an outer row whose key has partners but whose candidate pairs were all rejected
        // by the condition.
        if (!matched && keepOuter) {
            alone(outer);
            co_yield 0;
        }
    }
    // The last run has no following outer row to close it, so its unmatched inner rows are emitted
    // here, before those behind the run.
    if (runActive && keepInner) {
        inner.Goto(runStart);
        for (size_t i = 0; !inner.Eof() && inRun(); ++i, inner.Next())
            if (i >= runMatched.size() || runMatched[i] == 0) {
                alone(inner);
                co_yield 0;
            }
    }
    // What remains lies beyond the last outer key. With an empty outer input this is the whole
    // inner input.
    if (keepInner)
        for (; !inner.Eof(); inner.Next()) {
            alone(inner);
            co_yield 0;
        }
}

TVexRowSteps TVexAOJoin::LoopRows(Side& outer, Side& inner, bool keepOuter, bool keepInner) {
    // Positions identify rows here, so the inner input must deliver its rows in the same order on
    // each pass.
    std::vector<char> innerMatched;  // by position in the inner input
    for (outer.First(); !outer.Eof(); outer.Next()) {
        bool matched = false;
        size_t i = 0;
        for (inner.First(); !inner.Eof(); inner.Next(), ++i) {
            if (keepInner && i >= innerMatched.size()) innerMatched.push_back(0);
            // Needed for each pair, because an unmatched outer row of the previous round leaves
            // one flag set.
            FLeftAONull = FRightAONull = false;
            if (!ConditionHolds()) continue;
            matched = true;
            if (keepInner) innerMatched[i] = 1;
            co_yield 0;
        }
        if (!matched && keepOuter) {
            FLeftAONull = !outer.IsLeft;
            FRightAONull = outer.IsLeft;
            co_yield 0;
        }
    }
    // Decided only after all outer rows have been tried. If there were none, innerMatched is empty
    // and the size test lets every inner row out alone.
    if (keepInner) {
        size_t i = 0;
        for (inner.First(); !inner.Eof(); inner.Next(), ++i)
            if (i >= innerMatched.size() || innerMatched[i] == 0) {
                FLeftAONull = !inner.IsLeft;
                FRightAONull = inner.IsLeft;
                co_yield 0;
            }
    }
}

}  // namespace vex::sql
