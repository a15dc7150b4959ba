// Aggregate nodes: per-group accumulation and results.
#include "engine/sql/aggregate_nodes.h"

#include <cstring>

#include "engine/foundation/values/sql_field_types.h"
#include "engine/sql/errors.h"
#include "engine/sql/plan_operator.h"

namespace vex::sql {

namespace {

// Relies on the order of the enum, so a type placed between bftSignedInt8 and bftUnsignedInt32 is
// then read through AsAnyInteger throughout these nodes.
bool IsIntegerType(TVexBaseFieldType t) {
    return t >= bftSignedInt8 && t <= bftUnsignedInt32;
}

double DoubleOf(const TVexVariant& v) {
    return IsIntegerType(v.DataType()) ? static_cast<double>(v.AsAnyInteger()) : v.AsDouble();
}

// Appends the raw bytes of v, so two values share a key only if they are appended in the same type
// and width. DistinctKey therefore casts a whole double to int64_t before it comes here.
template <class T>
void AppendBytes(std::string& key, const T& v) {
    key.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// One key per value as DISTINCT tells values apart: numbers by value whatever their type,
// texts exactly (letter case counts), other values by their bytes.
std::string DistinctKey(const TVexVariant& v) {
    std::string key;
    const TVexBaseFieldType t = v.DataType();
    // The leading letter keeps the kinds apart, so the text "5" and the number 5 stay two values
    // even where the bytes behind them agree.
    if (IsIntegerType(t)) {
        key = "i";
        AppendBytes(key, v.AsAnyInteger());
    } else if (v.IsNumericDataType()) {
        double d = DoubleOf(v);
        if (d == 0) d = 0;  // -0 and 0 are one value
        // A whole number in the integer range keys as the integer, so 2 and 2.0 are one value.
        if (d >= -9.2e18 && d <= 9.2e18 && static_cast<double>(static_cast<int64_t>(d)) == d) {
            key = "i";
            AppendBytes(key, static_cast<int64_t>(d));
        } else {
            key = "d";
            AppendBytes(key, d);
        }
    } else if (v.IsStringDataType()) {
        key = "s" + v.AsAnsiString();
    } else if (v.IsDateTimeDataType()) {
        key = "t";
        AppendBytes(key, t == bftTime ? v.AsTTime() : v.AsTDateTime());
    } else {
        key = "b";
        // The type goes into the key ahead of the bytes, so equal bytes of two different types
        // remain two values.
        key += static_cast<char>(t);
        key.append(static_cast<const char*>(v.pData()), static_cast<size_t>(v.DataSize()));
    }
    return key;
}

}  // namespace

TVexExprNodeAggregated::TVexExprNodeAggregated(TVexDataOperator op)
    : TVexExprNode(op, true, false) {}

TVexExprNodeAggregated::TVexExprNodeAggregated(TVexDataOperator op, bool distinct,
                                               TVexExprNodePtr node)
    : TVexExprNode(op, std::move(node), true, false), distinct(distinct) {}

// Value becomes NULL and stays so until a row contributes, which is how SUM, MIN and MAX over no
// rows or only NULLs give NULL. The DISTINCT set is emptied but kept for the next group.
void TVexExprNodeAggregated::Init() {
    count = 0;
    Value.Clear(bftUnknown);
    AvgSum.Clear(bftUnknown);
    FIntegerSum = false;
    FIntegerTotal = 0;
    FAvgTotal = 0;
    if (FSeen) FSeen->clear();
}

// AvgSum is left out because GetDataValue rebuilds it from FAvgTotal and count whenever an average
// is read.
void TVexExprNodeAggregated::SaveState(TVexAggregateState& state) {
    state.Count = count;
    if (Value.IsNull()) {
        state.Value.reset();
    } else {
        // The variant of an earlier save is used again, so a group that is saved many times
        // allocates it once.
        if (!state.Value) state.Value = std::make_unique<TVexVariant>(bftUnknown);
        state.Value->Assign(Value, true);
    }
    state.IntegerSum = FIntegerSum;
    state.IntegerTotal = FIntegerTotal;
    state.AvgTotal = FAvgTotal;
    // The set is swapped, not copied, so the cost does not grow with the number of distinct
    // values. The load left the node's former set in the state, and this swap puts both back.
    // Saving into a state other than the one last loaded would mix the sets of two groups.
    FSeen.swap(state.Seen);
}

void TVexExprNodeAggregated::LoadState(TVexAggregateState& state) {
    count = state.Count;
    if (state.Value)
        Value.Assign(*state.Value, true);
    else
        Value.Clear(bftUnknown);
    FIntegerSum = state.IntegerSum;
    FIntegerTotal = state.IntegerTotal;
    FAvgTotal = state.AvgTotal;
    FSeen.swap(state.Seen);
}

// The set is made on the first DISTINCT value, so nodes without DISTINCT carry none. The second
// member of insert's result is true only for a key that was not there yet.
bool TVexExprNodeAggregated::FirstInGroup(const TVexVariant& v) {
    if (!FSeen) FSeen = std::make_unique<std::unordered_set<std::string>>();
    return FSeen->insert(DistinctKey(v)).second;
}

// Works in two modes. While FIntegerSum is set, the sum is in FIntegerTotal and Value is not read;
// otherwise the sum is in Value. With 2, 3 and then 1.5, the total reaches 5, moves into Value as
// a 64-bit integer, and Add puts 1.5 onto it. From then on integers also go through Value.Add,
// since Value is no longer NULL.
void TVexExprNodeAggregated::AddToSum(const TVexVariant& v) {
    if (IsIntegerType(v.DataType())) {
        const int64_t n = v.AsAnyInteger();
        if (Value.IsNull() && !FIntegerSum) {
            FIntegerSum = true;
            FIntegerTotal = n;
            return;
        }
        if (FIntegerSum) {
            if (__builtin_add_overflow(FIntegerTotal, n, &FIntegerTotal))
                throw EVexException(err::IntegerOverflow, "SUM");
            return;
        }
    } else if (FIntegerSum) {
        // A value of another numeric type after integers: go on in the value's arithmetic.
        FIntegerSum = false;
        Value.Clear(bftSignedInt64);
        Value.SetAsInt64(FIntegerTotal);
    }
    if (Value.IsNull()) {
        Value.Assign(v, true);
        return;
    }
    Value.Add(v);
}

// Expects both v and Value to be non-NULL, which Accumulate checks first. The comparisons are
// strict, so on a tie the value met first stays.
bool TVexExprNodeAggregated::Replaces(const TVexVariant& v) const {
    const TVexBaseFieldType t = v.DataType();
    // Numbers of one type compare without the general comparison's conversions.
    if (t == Value.DataType()) {
        if (IsIntegerType(t)) {
            const int64_t a = v.AsAnyInteger(), b = Value.AsAnyInteger();
            return Operator == doMIN ? a < b : a > b;
        }
        if (t == bftDouble) {
            const double a = v.AsDouble(), b = Value.AsDouble();
            return Operator == doMIN ? a < b : a > b;
        }
    }
    return v.Compare(Value, true, true, false) == (Operator == doMIN ? cmprLower : cmprGreater);
}

void TVexExprNodeAggregated::Accumulate() {
    // The pointer is null for COUNT(*), which has no operand; the doCOUNTALL branch is the one
    // that does not read v.
    const TVexVariant* v = Children.empty() ? nullptr : Children[0]->GetDataValue();
    switch (Operator) {
        case doSUM:
            if (v->IsNull()) return;
            if (!v->IsNumericDataType()) throw EVexException(err::SumNotNumeric, "SUM");
            // The DISTINCT test comes after the NULL and type checks, so NULLs do not enter the
            // set.
            if (distinct && !FirstInGroup(*v)) return;
            AddToSum(*v);
            return;
        case doAVG:
            if (v->IsNull()) return;
            if (!v->IsNumericDataType()) throw EVexException(err::AvgNotNumeric, "AVG");
            if (distinct && !FirstInGroup(*v)) return;
            // The running sum is a double; it goes into AvgSum when the result is asked for.
            FAvgTotal = count == 0 ? DoubleOf(*v) : FAvgTotal + DoubleOf(*v);
            // The count goes up after the sum has taken the value, because count == 0 is what
            // marks the first value above.
            if (__builtin_add_overflow(count, 1, &count))
                throw EVexException(err::IntegerOverflow, "AVG");
            return;
        case doMIN:
        // DISTINCT is not looked at here, since a repeated value cannot change a minimum or
        // maximum.
        case doMAX:
            if (v->IsNull()) return;
            if (Value.IsNull()) {
                Value.Assign(*v, true);
                return;
            }
            if (Replaces(*v)) Value.SetData(v->pData(), v->DataSize(), v->DataType(), true);
            return;
        case doCOUNT:
            if (v->IsNull()) return;
            if (distinct && !FirstInGroup(*v)) return;
            if (__builtin_add_overflow(count, 1, &count))
                throw EVexException(err::IntegerOverflow, "COUNT");
            return;
        case doCOUNTALL:
            if (__builtin_add_overflow(count, 1, &count))
                throw EVexException(err::IntegerOverflow, "COUNT(*)");
            return;
        default:
            throw EVexException(err::UnknownAggregateOperator, OperatorToString(Operator));
    }
}

// Returns a pointer to the node's own Value, so the result holds until the next Init, Accumulate
// or LoadState changes it.
TVexVariant* TVexExprNodeAggregated::GetDataValue() {
    switch (Operator) {
        case doCOUNT:
        case doCOUNTALL:
            Value.Clear(bftSignedInt32);
            Value.SetAsInteger(count);
            break;
        case doSUM:
            // The integer total is copied out and FIntegerSum stays set, so a second read gives
            // the same sum. In the other mode Value already holds the sum, or NULL.
            if (FIntegerSum) {
                Value.Clear(bftSignedInt64);
                Value.SetAsInt64(FIntegerTotal);
            }
            break;
        case doAVG: {
            // A copy divided, so that reading the average again gives the same value.
            Value.Clear(bftDouble);
            // With no values counted the result stays a NULL double, and the division by zero is
            // avoided.
            if (count == 0) break;
            AvgSum.Clear(bftDouble);
            AvgSum.SetAsDouble(FAvgTotal);
            Value.Assign(AvgSum, true);
            TVexVariant n(bftDouble);
            n.SetAsDouble(static_cast<double>(count));
            Value.Division(n);
            break;
        }
        default:
            break;
    }
    return &Value;
}

TVexAdvancedFieldType TVexExprNodeAggregated::GetDataType() {
    switch (Operator) {
        case doSUM: {
            if (Children.empty()) return aftUnknown;
            const TVexAdvancedFieldType t = Children[0]->GetDataType();
            if (t == aftSingle || t == aftDouble || t == aftExtended || t == aftCurrency) return t;
            // Matches the 64-bit total that GetDataValue hands out for integers.
            return aftLargeint;
        }
        case doAVG:
            return aftDouble;
        case doMIN:
        case doMAX:
            return Children.empty() ? aftUnknown : Children[0]->GetDataType();
        case doCOUNT:
        case doCOUNTALL:
            return aftInteger;
        default:
            return aftUnknown;
    }
}

// MIN and MAX return one of the operand's own values, so they need its full size, for example for
// texts.
int32_t TVexExprNodeAggregated::GetDataSize() {
    if ((Operator == doMIN || Operator == doMAX) && !Children.empty())
        return Children[0]->GetDataSize();
    return TVexExprNode::GetDataSize();
}

bool TVexExprNodeAggregated::CanBeAssigned(TVexAO* ao, TVexAO* parentQueryAO,
                                           TVexCursor* parentCursor, bool) {
    // An aggregate can be bound only to a grouping operator, as that is what drives Init and
    // Accumulate. The caller's last argument is ignored and false is passed on.
    if (ao == nullptr || !ao->IsGrouping()) return false;
    return TVexExprNode::CanBeAssigned(ao, parentQueryAO, parentCursor, false);
}

}  // namespace vex::sql
