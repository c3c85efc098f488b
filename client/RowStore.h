#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/Wire.h"

namespace vl {

// Rows as typed columns: per column one vector of its type (integers, doubles
// or booleans) with a null flag per cell, and all text in one arena that the
// cells point into. A column takes the type of its first value that is not
// null; a value of another type turns it into a column of JSON values, so
// every value reads back as it was given.
class TRowStore {
  public:
    TRowStore() = default;
    explicit TRowStore(size_t columns) : columns_(columns) {}

    size_t Size() const { return rows_; }
    size_t ColumnCount() const { return columns_.size(); }
    bool Empty() const { return rows_ == 0; }
    // Drops the rows; with a count, sets the number of columns too.
    void Clear();
    void Reset(size_t columns);

    json Value(size_t row, size_t column) const;
    std::vector<json> Values(size_t row) const;
    bool IsNull(size_t row, size_t column) const { return columns_[column].Nulls[row]; }

    // A row cell by cell: BeginRow, one Add per cell in column order, EndRow.
    // Cells past the columns are refused (the first row of a store made
    // without columns sets them); missing ones are null.
    void BeginRow() { cell_ = 0; }
    void AddNull();
    void AddInteger(int64_t value);
    void AddUnsigned(uint64_t value);
    void AddDouble(double value);
    void AddBool(bool value);
    void AddText(std::string_view value);
    void AddJson(const json& value);
    void EndRow();
    void AddRow(const std::vector<json>& values);

    // A value in place of one held (an applied change).
    void Set(size_t row, size_t column, const json& value);

    // The rows of another store with the same columns after these.
    void Append(const TRowStore& other);
    // Keeps the first count rows, and drops a row begun and not ended.
    void Truncate(size_t count);
    // Gives back what growing left unused.
    void Shrink();

  private:
    enum class TKind : uint8_t { Null, Integer, Double, Bool, Text, Json };
    struct TColumn {
        TKind Kind = TKind::Null;
        std::vector<bool> Nulls;
        std::vector<int64_t> Integers;
        std::vector<double> Doubles;
        std::vector<bool> Bools;
        std::vector<uint32_t> Texts;  // where each cell's text starts in the arena
        std::vector<json> Values;
        // The last texts added, to point a repeated one at its first copy.
        uint32_t Recent[4] = {0, 0, 0, 0};
        uint8_t RecentCount = 0, RecentNext = 0;
        // While reading, the column's texts seen so far (a column of few
        // different texts, as names are, holds each once); given up once it
        // finds few repeats.
        struct THash {
            using is_transparent = void;
            size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
        };
        std::unordered_map<std::string, uint32_t, THash, std::equal_to<>> Seen;
        uint32_t SeenHits = 0, SeenMisses = 0;
        bool SeenGivenUp = false;
    };
    TColumn& NextCell(TKind kind);
    void Become(TColumn& column, TKind kind, size_t size);
    void ToJson(TColumn& column);
    json CellOf(const TColumn& column, size_t row) const;
    std::string_view TextAt(uint32_t offset) const;
    uint32_t AddToArena(TColumn& column, std::string_view text);

    std::vector<TColumn> columns_;
    std::string arena_;
    size_t rows_ = 0;
    size_t cell_ = 0;
};

}  // namespace vl
