/*
 * Gives each table a generation counter, kept in a process-wide map keyed by upper-cased name, so
 * kept lookups can tell whether a table may have changed. NoteWrite finds the tables a statement
 * writes, bumps each one at once and records them against the session. EndOfWork bumps them again
 * and forgets the session, so rows read while the transaction was still open go stale once it
 * ends. A table never written reads as generation 0. TQuietWrites silences NoteWrite on its own
 * thread, and every shared structure is guarded by g_mutex.
 */
#include "server/data/TableChanges.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "common/TextRoutines.h"

namespace vl {

namespace {

std::mutex g_mutex;
std::map<std::string, uint64_t, std::less<>> g_generations;
std::unordered_map<const soci::session*, std::set<std::string>> g_touched;

// Skips leading whitespace and returns the text up to the next whitespace, '(' or ','. The
// delimiter stays in sql, so "INTO Users(a)" gives "INTO", then "Users", leaving "(a)".
std::string_view NextWord(std::string_view& sql) {
    size_t start = sql.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) {
        sql = {};
        return {};
    }
    size_t end = sql.find_first_of(" \t\r\n(,", start);
    std::string_view word = sql.substr(start, end == std::string_view::npos ? end : end - start);
    sql.remove_prefix(end == std::string_view::npos ? sql.size() : end);
    return word;
}

void BumpLocked(const std::string& table) {
    // A table not yet seen starts at 0 and becomes 1, which sets it apart from never-written
    // tables reading 0.
    auto [at, fresh] = g_generations.try_emplace(table, 0);
    ++at->second;
}

}  // namespace

// Only the leading words are read: INSERT/REPLACE INTO t and DELETE FROM t give t, and "delete
// from printers where ..." gives {"PRINTERS"}.
std::vector<std::string> WrittenTables(std::string_view sql) {
    const std::string verb = UpperCaseAscii(std::string(NextWord(sql)));
    if (verb == "INSERT" || verb == "REPLACE") {
        if (UpperCaseAscii(std::string(NextWord(sql))) != "INTO")
            return {};
    } else if (verb == "DELETE") {
        if (UpperCaseAscii(std::string(NextWord(sql))) != "FROM")
            return {};
    } else if (verb == "UPDATE") {
        // UPDATE t1 [alias], t2 [alias] ... SET
        std::vector<std::string> tables;
        // Worked example: "UPDATE Users u, Groups g SET" pushes USERS and skips the alias U. The
        // comma resets first, so GROUPS is pushed and G skipped, and SET returns {USERS, GROUPS}.
        bool first = true;
        for (;;) {
            std::string word = UpperCaseAscii(std::string(NextWord(sql)));
            if (word.empty() || word == "SET")
                return tables;
            if (first)
                tables.push_back(word);
            // std::min turns npos, when only whitespace remains, into the whole length.
            sql.remove_prefix(std::min(sql.find_first_not_of(" \t\r\n"), sql.size()));
            first = !sql.empty() && sql.front() == ',';
            if (first)
                sql.remove_prefix(1);
        }
    } else {
        return {};
    }
    std::string table = UpperCaseAscii(std::string(NextWord(sql)));
    return table.empty() ? std::vector<std::string>{} : std::vector<std::string>{table};
}

std::vector<uint64_t> TableGenerations(const std::vector<std::string>& tables) {
    // Keys are upper-cased outside the lock. The result follows the input order, with 0 for
    // unknown tables.
    std::vector<std::string> keys;
    for (const std::string& t : tables)
        keys.push_back(UpperCaseAscii(t));
    std::vector<uint64_t> generations;
    std::lock_guard lock(g_mutex);
    for (const std::string& key : keys) {
        auto found = g_generations.find(key);
        generations.push_back(found == g_generations.end() ? 0 : found->second);
    }
    return generations;
}

namespace {
// A per-thread count, so guards can nest and only this thread is silenced.
thread_local int g_quiet = 0;
}  // namespace

TQuietWrites::TQuietWrites() {
    ++g_quiet;
}
TQuietWrites::~TQuietWrites() {
    --g_quiet;
}

void NoteWrite(const soci::session& session, std::string_view sql) {
    if (g_quiet > 0)
        return;
    std::vector<std::string> tables = WrittenTables(sql);
    if (tables.empty())
        return;
    std::lock_guard lock(g_mutex);
    for (std::string& table : tables) {
        BumpLocked(table);
        // The session's set stays until EndOfWork for that same session.
        g_touched[&session].insert(std::move(table));
    }
}

void EndOfWork(const soci::session& session) {
    std::lock_guard lock(g_mutex);
    auto found = g_touched.find(&session);
    if (found == g_touched.end())
        return;
    for (const std::string& table : found->second)
        BumpLocked(table);
    g_touched.erase(found);
}

}  // namespace vl
