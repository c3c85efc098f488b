/*
 * Declares the rows of the group and user sync lists and how a list of them travels as JSON. Each
 * row struct carries its mark and a static Fields template that calls a visitor on each member in
 * wire order. The same template serves const rows when encoding or counting text bytes and mutable
 * rows when decoding. TWireType for a vector of variants writes each row as an array of its mark
 * followed by its values, and reads one back by trying each variant kind until a mark matches.
 * kMaxSyncListRows and kMaxSyncListBytes bound a list, and TextBytes gives one row's share of the
 * byte limit.
 */
#pragma once

// The rows of TSyncTools.sApplyGroups and sApplyUsers: each is the parameter
// list of one call of a per-row insert or update method (ErrorInfo left out),
// marked with which. On the wire a row is an array: the mark, then the values
// in the per-row method's order.

#include <cstddef>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/Wire.h"

namespace vl {

// A list over either limit is refused whole.
inline constexpr size_t kMaxSyncListRows = 5000;
// 8u << 20 is 8 MiB, counted as the sum of TextBytes over the rows.
inline constexpr size_t kMaxSyncListBytes = 8u << 20;  // of text, all rows together

struct TGroupInsertRow {  // sInsertGroup_Table
    static constexpr const char* kMark = "insert";
    std::string GroupID, GroupName, GroupType, GroupDesc, DomainName, AddDate, UpdateDate;
    // The integer fields travel as JSON numbers and add nothing to TextBytes.
    int TotalJobs = 0, TotalPages = 0, TotalCost = 0;
    std::string IsDeleted, ConfigID;

    // Fields is static and takes the row as a template parameter, so one list of members serves
    // both const and non-const rows. The comma operator calls f strictly left to right, and that
    // order is the wire order.
    template <class Row, class F>
    static void Fields(Row& r, F&& f) {
        f(r.GroupID), f(r.GroupName), f(r.GroupType), f(r.GroupDesc), f(r.DomainName), f(r.AddDate),
            f(r.UpdateDate), f(r.TotalJobs), f(r.TotalPages), f(r.TotalCost), f(r.IsDeleted),
            f(r.ConfigID);
    }
};

struct TGroupUpdateRow {  // sUpdateGroup_Table
    static constexpr const char* kMark = "update";
    std::string N_GroupType, GroupDesc, UpdateDate, GroupName, GroupType, DomainName;

    template <class Row, class F>
    static void Fields(Row& r, F&& f) {
        // This order is the per-row method's parameter order, not the declaration order.
        // Reordering it changes the wire format.
        f(r.N_GroupType), f(r.GroupDesc), f(r.UpdateDate), f(r.GroupName), f(r.GroupType),
            f(r.DomainName);
    }
};

struct TUserInsertRow {  // sInsertUser_Table
    static constexpr const char* kMark = "insert";
    std::string UserID, GroupID, UserName, UserType, UserEMail, AddDate, UpdateDate;
    int TotalJobs = 0, TotalPages = 0, TotalCost = 0, CurrentQuota = 0;
    std::string QuotaLastUpdate, IsDeleted, ConfigID, UserFullName, IsSaveImg, IsMonitored,
        IsManualAudit, ClientLanguage;

    template <class Row, class F>
    static void Fields(Row& r, F&& f) {
        f(r.UserID), f(r.GroupID), f(r.UserName), f(r.UserType), f(r.UserEMail), f(r.AddDate),
            f(r.UpdateDate), f(r.TotalJobs), f(r.TotalPages), f(r.TotalCost), f(r.CurrentQuota),
            f(r.QuotaLastUpdate), f(r.IsDeleted), f(r.ConfigID), f(r.UserFullName), f(r.IsSaveImg),
            f(r.IsMonitored), f(r.IsManualAudit), f(r.ClientLanguage);
    }
};

struct TUserUpdateRow {  // sUpdateUser_Table
    static constexpr const char* kMark = "update";
    std::string GroupID, N_UserType, UpdateDate, QuotaLastUpdate, UserFullName, ClientLanguage,
        UserName, UserType;

    template <class Row, class F>
    static void Fields(Row& r, F&& f) {
        f(r.GroupID), f(r.N_UserType), f(r.UpdateDate), f(r.QuotaLastUpdate), f(r.UserFullName),
            f(r.ClientLanguage), f(r.UserName), f(r.UserType);
    }
};

using TSyncGroupRow = std::variant<TGroupInsertRow, TGroupUpdateRow>;
using TSyncUserRow = std::variant<TUserInsertRow, TUserUpdateRow>;
using TSyncGroupRows = std::vector<TSyncGroupRow>;
using TSyncUserRows = std::vector<TSyncUserRow>;

// The bytes of a row's texts, as the list's size limit counts them.
template <class... Kinds>
size_t TextBytes(const std::variant<Kinds...>& row) {
    // Only std::string members are counted. For example, an update group row whose six texts are
    // 10 bytes each counts 60.
    size_t bytes = 0;
    std::visit(
        [&](const auto& r) {
            r.Fields(r, [&](const auto& v) {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
                    bytes += v.size();
                }
            });
        },
        row);
    return bytes;
}

// Serves any vector of row variants, both TSyncGroupRows and TSyncUserRows.
template <class... Kinds>
struct TWireType<std::vector<std::variant<Kinds...>>> {
    using Row = std::variant<Kinds...>;

    static json To(const std::vector<Row>& rows) {
        json list = json::array();
        for (const Row& row : rows) {
            std::visit(
                [&](const auto& r) {
                    // The mark comes first, so From can pick the kind before reading any value.
                    json one = json::array({r.kMark});
                    r.Fields(r, [&](const auto& v) {
                        // Each value goes through its own TWireType, so texts become strings and
                        // ints become numbers.
                        one.push_back(TWireType<std::decay_t<decltype(v)>>::To(v));
                    });
                    list.push_back(std::move(one));
                },
                row);
        }
        return list;
    }

    static std::vector<Row> From(const json& j) {
        if (!j.is_array())
            throw TWireError("a list of rows was expected");
        std::vector<Row> rows;
        rows.reserve(j.size());
        for (const json& one : j) {
            // This check comes before TryKind reads one[0] through get_ref, which needs a string.
            if (!one.is_array() || one.empty() || !one[0].is_string())
                throw TWireError("a row must be an array that starts with its mark");
            // The fold stops at the first kind whose mark matches. TryKind throws, rather than
            // answering false, when the mark matches but the values do not, so false here means no
            // mark matched. For example, ["update", six texts] fails TGroupInsertRow's mark and is
            // read as TGroupUpdateRow.
            if (!(TryKind<Kinds>(one, rows) || ...))
                throw TWireError("a row's mark or values do not fit");
        }
        return rows;
    }

  private:
    template <class Kind>
    static bool TryKind(const json& one, std::vector<Row>& rows) {
        if (one[0].get_ref<const std::string&>() != Kind::kMark)
            return false;
        Kind row;
        // Index 0 holds the mark; the values start at 1.
        size_t next = 1;
        Kind::Fields(row, [&](auto& v) {
            // Checked before each read. An update group row with only five values reaches its
            // sixth field with next 6 and size 6, and throws.
            if (next >= one.size())
                throw TWireError("a row has too few values");
            v = TWireType<std::decay_t<decltype(v)>>::From(one[next++]);
        });
        // After every field is read, any value left over is an error.
        if (next != one.size())
            throw TWireError("a row has too many values");
        rows.emplace_back(std::move(row));
        return true;
    }
};

}  // namespace vl
