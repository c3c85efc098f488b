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

}  // namespace vl
