/*
 * Stores rows column by column: each column keeps one null flag per row plus one typed vector,
 * chosen by the first non-null value the column receives. When a later value has another type, the
 * column falls back to a vector of JSON values. Rows are written cell by cell through the Add
 * methods; each goes through NextCell, which finds the column and adjusts its kind, and EndRow
 * pads the row and counts it. Texts are stored in a shared arena as a length prefix and bytes, and
 * columns hold their offsets; a ring of recent offsets and a per-column dictionary let repeated
 * texts be stored once. Value and Values rebuild JSON from a column's kind, while Set, Append and
 * Truncate edit stored rows and keep each column's typed vector in step with its null flags.
 */
#include "client/RowStore.h"

#include <limits>
#include <stdexcept>

namespace vl {

void TRowStore::Clear() {
    // Keeps the number of columns but gives each a fresh TColumn, so the width stays while rows,
    // kinds and the arena are dropped.
    Reset(columns_.size());
}

void TRowStore::Reset(size_t columns) {
    // With zero columns, the first row written afterwards sets the width in NextCell.
    columns_.assign(columns, TColumn());
    arena_.clear();
    rows_ = 0;
    cell_ = 0;
}

std::string_view TRowStore::TextAt(uint32_t offset) const {
    // A text is its length (7 bits a byte, the low bits first) and its bytes.
    size_t length = 0;
    int shift = 0;
    size_t at = offset;
    // Example: a length of 300 is stored as 0xAC then 0x02; the first byte gives 44 with its high
    // bit set, the second adds 2 shifted by 7, and 44 + 256 = 300, the text starting right after.
    for (;;) {
        const auto byte = static_cast<unsigned char>(arena_[at++]);
        length |= static_cast<size_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) {
            break;
        }
        shift += 7;
    }
    return {arena_.data() + at, length};
}

uint32_t TRowStore::AddToArena(TColumn& column, std::string_view text) {
    // Checks the last four texts written to this column first, so a value repeated in nearby rows
    // reuses its offset without a dictionary lookup.
    for (uint8_t i = 0; i < column.RecentCount; ++i) {
        if (TextAt(column.Recent[i]) == text) {
            return column.Recent[i];
        }
    }
    const size_t offset = arena_.size();
    // Ten bytes is the most a 64-bit length takes in the 7-bits-a-byte prefix, so every offset
    // handed out fits the uint32_t kept in Texts.
    if (offset + text.size() + 10 > std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("the rows' text is over 4 GiB");
    }
    // Only texts of at most 64 bytes go through the dictionary; longer ones are written anew
    // unless the recent ring catches them.
    const bool seeing = !column.SeenGivenUp && text.size() <= 64;
    if (seeing) {
        if (auto it = column.Seen.find(text); it != column.Seen.end()) {
            ++column.SeenHits;
            return it->second;
        }
        ++column.SeenMisses;
        // The dictionary is dropped for good once more than 1024 lookups have missed and misses
        // outnumber hits, or once it holds 65536 texts; the text that triggers this is written but
        // not entered.
        if ((column.SeenMisses > 1024 && column.SeenMisses > column.SeenHits) ||
            column.Seen.size() >= 65536) {
            column.SeenGivenUp = true;  // mostly different texts: not worth the look
            column.Seen = {};
        } else {
            column.Seen.emplace(text, static_cast<uint32_t>(offset));
        }
    }
    // Writes the length low 7 bits first, the high bit marking that another byte follows, the form
    // TextAt reads.
    for (size_t length = text.size();; length >>= 7) {
        if (length < 0x80) {
            arena_ += static_cast<char>(length);
            break;
        }
        arena_ += static_cast<char>((length & 0x7f) | 0x80);
    }
    arena_.append(text);
    // A ring of four: RecentNext cycles 0, 1, 2, 3, 0 and overwrites the oldest offset.
    column.Recent[column.RecentNext] = static_cast<uint32_t>(offset);
    column.RecentNext = static_cast<uint8_t>((column.RecentNext + 1) % 4);
    if (column.RecentCount < 4) {
        ++column.RecentCount;
    }
    return static_cast<uint32_t>(offset);
}

json TRowStore::CellOf(const TColumn& column, size_t row) const {
    // A null flag wins over whatever placeholder the typed vector holds at that row.
    if (column.Nulls[row]) {
        return json();
    }
    switch (column.Kind) {
        case TKind::Null:
            return json();
        case TKind::Integer: {
            // As parsed: a number without a sign is unsigned.
            const int64_t v = column.Integers[row];
            // Example: 5 comes back as an unsigned JSON number and -5 as a signed one; AddInteger
            // stores into Json columns the same way.
            return v >= 0 ? json(static_cast<uint64_t>(v)) : json(v);
        }
        case TKind::Double:
            return json(column.Doubles[row]);
        case TKind::Bool:
            return json(static_cast<bool>(column.Bools[row]));
        case TKind::Text:
            return json(std::string(TextAt(column.Texts[row])));
        case TKind::Json:
            return column.Values[row];
    }
    return json();
}

json TRowStore::Value(size_t row, size_t column) const {
    // Bounds are the counted rows, so cells of a row not yet ended by EndRow are out of range.
    if (row >= rows_ || column >= columns_.size()) {
        throw std::out_of_range("no cell " + std::to_string(row) + "," + std::to_string(column));
    }
    return CellOf(columns_[column], row);
}

std::vector<json> TRowStore::Values(size_t row) const {
    std::vector<json> values;
    values.reserve(columns_.size());
    for (size_t c = 0; c < columns_.size(); ++c) {
        values.push_back(Value(row, c));
    }
    return values;
}

// Resizing fills earlier rows with defaults that their null flags already mark null, so a column's
// first non-null value leaves the typed vector as long as Nulls; Truncate and Append use it to cut
// or grow.
void TRowStore::Become(TColumn& column, TKind kind, size_t size) {
    column.Kind = kind;
    switch (kind) {
        case TKind::Null:
            break;
        case TKind::Integer:
            column.Integers.resize(size);
            break;
        case TKind::Double:
            column.Doubles.resize(size);
            break;
        case TKind::Bool:
            column.Bools.resize(size);
            break;
        case TKind::Text:
            column.Texts.resize(size);
            break;
        case TKind::Json:
            column.Values.resize(size);
            break;
    }
}

// Converts every cell already stored to JSON, nulls to JSON null, and frees the typed vectors; the
// column stays Json whatever comes later.
void TRowStore::ToJson(TColumn& column) {
    std::vector<json> values;
    values.reserve(column.Nulls.capacity());
    for (size_t r = 0; r < column.Nulls.size(); ++r) {
        values.push_back(CellOf(column, r));
    }
    column.Integers = {};
    column.Doubles = {};
    column.Bools = {};
    column.Texts = {};
    column.Values = std::move(values);
    column.Kind = TKind::Json;
}

TRowStore::TColumn& TRowStore::NextCell(TKind kind) {
    // A cell past the last column is allowed only while the first row is written; afterwards it
    // throws, so no row is wider than the first.
    if (cell_ >= columns_.size()) {
        if (rows_ != 0) {
            throw std::invalid_argument("a row with more values than fields");
        }
        columns_.emplace_back();  // the first row of a store without columns sets them
    }
    TColumn& column = columns_[cell_++];
    // Example: a column of nulls meets an integer on row 3 and becomes Integer with three default
    // entries; a later text turns it Json and its integers become JSON numbers. A null never
    // changes the kind.
    if (column.Kind == TKind::Null && kind != TKind::Null) {
        Become(column, kind, rows_);
    } else if (kind != TKind::Null && column.Kind != kind && column.Kind != TKind::Json) {
        ToJson(column);
    }
    return column;
}

void TRowStore::AddNull() {
    TColumn& column = NextCell(TKind::Null);
    // The placeholder keeps the typed vector as long as Nulls; a column still of kind Null keeps
    // only its flags.
    switch (column.Kind) {
        case TKind::Null:
            break;
        case TKind::Integer:
            column.Integers.push_back(0);
            break;
        case TKind::Double:
            column.Doubles.push_back(0);
            break;
        case TKind::Bool:
            column.Bools.push_back(false);
            break;
        case TKind::Text:
            column.Texts.push_back(0);
            break;
        case TKind::Json:
            column.Values.emplace_back();
            break;
    }
    column.Nulls.push_back(true);
}

void TRowStore::AddInteger(int64_t value) {
    TColumn& column = NextCell(TKind::Integer);
    if (column.Kind == TKind::Json) {
        column.Values.push_back(value >= 0 ? json(static_cast<uint64_t>(value)) : json(value));
    } else {
        column.Integers.push_back(value);
    }
    column.Nulls.push_back(false);
}

void TRowStore::AddUnsigned(uint64_t value) {
    // Example: 2^63 does not fit int64_t, so it goes to a Json column, turning an Integer column
    // to Json; 2^63 - 1 and below are stored as integers.
    if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        AddInteger(static_cast<int64_t>(value));
        return;
    }
    TColumn& column = NextCell(TKind::Json);
    column.Values.push_back(value);
    column.Nulls.push_back(false);
}

void TRowStore::AddDouble(double value) {
    TColumn& column = NextCell(TKind::Double);
    if (column.Kind == TKind::Json) {
        column.Values.push_back(value);
    } else {
        column.Doubles.push_back(value);
    }
    column.Nulls.push_back(false);
}

void TRowStore::AddBool(bool value) {
    TColumn& column = NextCell(TKind::Bool);
    if (column.Kind == TKind::Json) {
        column.Values.push_back(value);
    } else {
        column.Bools.push_back(value);
    }
    column.Nulls.push_back(false);
}

void TRowStore::AddText(std::string_view value) {
    TColumn& column = NextCell(TKind::Text);
    if (column.Kind == TKind::Json) {
        column.Values.push_back(std::string(value));
    } else {
        column.Texts.push_back(AddToArena(column, value));
    }
    column.Nulls.push_back(false);
}

void TRowStore::AddJson(const json& value) {
    // Discarded values count as null; arrays and objects, in the default branch, are kept whole in
    // a Json column.
    switch (value.type()) {
        case json::value_t::null:
        case json::value_t::discarded:
            AddNull();
            return;
        case json::value_t::boolean:
            AddBool(value.get<bool>());
            return;
        case json::value_t::number_integer:
            AddInteger(value.get<int64_t>());
            return;
        case json::value_t::number_unsigned:
            AddUnsigned(value.get<uint64_t>());
            return;
        case json::value_t::number_float:
            AddDouble(value.get<double>());
            return;
        case json::value_t::string:
            AddText(value.get_ref<const std::string&>());
            return;
        default: {
            TColumn& column = NextCell(TKind::Json);
            column.Values.push_back(value);
            column.Nulls.push_back(false);
        }
    }
}

void TRowStore::EndRow() {
    // Short rows are padded with nulls up to the column count, so each column gets exactly one
    // cell per row.
    while (cell_ < columns_.size()) {
        AddNull();
    }
    ++rows_;
}

void TRowStore::AddRow(const std::vector<json>& values) {
    BeginRow();
    for (const json& v : values) {
        AddJson(v);
    }
    EndRow();
}

void TRowStore::Set(size_t row, size_t column, const json& value) {
    if (row >= rows_ || column >= columns_.size()) {
        throw std::out_of_range("no cell " + std::to_string(row) + "," + std::to_string(column));
    }
    // Written as a row of one cell at the end, then moved into place.
    TRowStore one(1);
    // The scratch store types the value exactly as row writing does, so Set and the Add methods
    // agree on kinds and on the signed/unsigned split.
    one.BeginRow();
    one.AddJson(value);
    one.EndRow();
    TColumn& mine = columns_[column];
    const TColumn& theirs = one.columns_[0];
    // The same promotion NextCell makes: a Null column takes the new kind with defaults for every
    // row, and a different kind turns the column to Json.
    if (theirs.Kind != TKind::Null && mine.Kind == TKind::Null) {
        Become(mine, theirs.Kind, rows_);
    }
    if (theirs.Kind != TKind::Null && mine.Kind != theirs.Kind && mine.Kind != TKind::Json) {
        ToJson(mine);
    }
    mine.Nulls[row] = theirs.Nulls[0];
    // Setting null leaves a typed column's old value behind its null flag; a Json column gets JSON
    // null.
    if (theirs.Kind == TKind::Null) {
        if (mine.Kind == TKind::Json) {
            mine.Values[row] = json();
        }
        return;
    }
    switch (mine.Kind) {
        case TKind::Null:
            break;
        case TKind::Integer:
            mine.Integers[row] = theirs.Integers[0];
            break;
        case TKind::Double:
            mine.Doubles[row] = theirs.Doubles[0];
            break;
        case TKind::Bool:
            mine.Bools[row] = theirs.Bools[0];
            break;
        case TKind::Text:
            // The text is copied from the scratch store's arena into this one; the text it
            // replaces stays in the arena, no longer referenced.
            mine.Texts[row] = AddToArena(mine, one.TextAt(theirs.Texts[0]));
            break;
        case TKind::Json:
            mine.Values[row] = one.CellOf(theirs, 0);
            break;
    }
}

void TRowStore::Append(const TRowStore& other) {
    // Appending a store without rows changes nothing, even when its width differs.
    if (other.rows_ == 0) {
        return;
    }
    if (rows_ == 0 && columns_.empty()) {
        columns_.resize(other.columns_.size());
    }
    if (other.columns_.size() != columns_.size()) {
        throw std::invalid_argument("rows of other fields");
    }
    // Their offsets are rebased by this arena's size, as their arena is appended after it: offset
    // 7 in theirs becomes 107 when this arena holds 100 bytes.
    const auto shift = static_cast<uint32_t>(arena_.size());
    if (arena_.size() + other.arena_.size() > std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("the rows' text is over 4 GiB");
    }
    for (size_t c = 0; c < columns_.size(); ++c) {
        TColumn& mine = columns_[c];
        const TColumn& theirs = other.columns_[c];
        if (theirs.Kind != TKind::Null && mine.Kind == TKind::Null) {
            Become(mine, theirs.Kind, rows_);
        }
        if (theirs.Kind != TKind::Null && mine.Kind != theirs.Kind && mine.Kind != TKind::Json) {
            ToJson(mine);
        }
        switch (mine.Kind) {
            case TKind::Null:
                break;
            case TKind::Integer:
                mine.Integers.insert(mine.Integers.end(), theirs.Integers.begin(),
                                     theirs.Integers.end());
                break;
            case TKind::Double:
                mine.Doubles.insert(mine.Doubles.end(), theirs.Doubles.begin(),
                                    theirs.Doubles.end());
                break;
            case TKind::Bool:
                mine.Bools.insert(mine.Bools.end(), theirs.Bools.begin(), theirs.Bools.end());
                break;
            case TKind::Text:
                if (theirs.Kind == TKind::Null) {
                    // Their column is all null and holds no offsets, so one placeholder offset per
                    // row keeps Texts as long as Nulls.
                    mine.Texts.resize(mine.Texts.size() + other.rows_);
                } else {
                    for (uint32_t offset : theirs.Texts) {
                        mine.Texts.push_back(offset + shift);
                    }
                }
                break;
            case TKind::Json:
                // CellOf converts each of their cells whatever its kind, so a typed column of
                // theirs lands here as JSON values.
                for (size_t r = 0; r < other.rows_; ++r) {
                    mine.Values.push_back(other.CellOf(theirs, r));
                }
                break;
        }
        if (mine.Kind != TKind::Text && mine.Kind != TKind::Json && theirs.Kind == TKind::Null) {
            // their cells are all null: the typed vector grows by defaults
            Become(mine, mine.Kind, rows_ + other.rows_);
        }
        mine.Nulls.insert(mine.Nulls.end(), theirs.Nulls.begin(), theirs.Nulls.end());
        // The recent ring is emptied; the dictionary is kept.
        mine.RecentCount = 0;
        mine.RecentNext = 0;
    }
    arena_ += other.arena_;
    rows_ += other.rows_;
}

void TRowStore::Truncate(size_t count) {
    // A count at or above the row count changes nothing.
    if (count > rows_) {
        return;
    }
    rows_ = count;
    // A row still being written sits past count and is cut away too; the arena keeps the dropped
    // rows' texts, and each column keeps its kind, so a column turned Json stays Json.
    cell_ = 0;
    for (TColumn& column : columns_) {
        column.Nulls.resize(count);
        if (column.Kind != TKind::Null) {
            Become(column, column.Kind, count);
        }
        column.RecentCount = 0;
        column.RecentNext = 0;
    }
}

void TRowStore::Shrink() {
    for (TColumn& column : columns_) {
        // Dropping the dictionary frees it; SeenGivenUp is left as it is, so a column still
        // looking rebuilds it from empty.
        column.Seen = {};
        column.Nulls.shrink_to_fit();
        column.Integers.shrink_to_fit();
        column.Doubles.shrink_to_fit();
        column.Bools.shrink_to_fit();
        column.Texts.shrink_to_fit();
        column.Values.shrink_to_fit();
    }
    arena_.shrink_to_fit();
}

}  // namespace vl
