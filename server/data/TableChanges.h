#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace soci {
class session;
}

namespace vl {

// Which tables may have changed. A write through Execute gives its table a new
// generation at once, and again when its connection goes back to the pool, by
// when its transaction has ended. Rows read while a table kept one generation
// are current for as long as it keeps it.
std::vector<uint64_t> TableGenerations(const std::vector<std::string>& tables);

// The tables a statement writes, upper-cased; none for other statements.
std::vector<std::string> WrittenTables(std::string_view sql);

void NoteWrite(const soci::session& session, std::string_view sql);
void EndOfWork(const soci::session& session);

// While one lives, this thread's writes give no table a new generation: the
// job road's own totals, balances and new rows, which change nothing a kept
// lookup holds (the road keeps the balances it writes up to date itself, and
// keeps no lookup that found nothing).
class TQuietWrites {
  public:
    TQuietWrites();
    ~TQuietWrites();
    TQuietWrites(const TQuietWrites&) = delete;
    TQuietWrites& operator=(const TQuietWrites&) = delete;
};

}  // namespace vl
