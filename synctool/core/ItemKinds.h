#pragma once

#include <cstdint>

// The kinds the sync items are marked with: their sign against the server,
// the sort order, the unite rule, the search mode and the source group type.
namespace vl::sync {

// How an item stands against the server after the merge.
enum TSign : std::uint8_t {
    TP_NEW = 0,        // found in a source only
    TP_DB = 1,         // known to the server only
    TP_DBANDNEW = 2,   // found in a source and known to the server
    TP_DIFFERENT = 3,  // a user whose name the server knows, in another group
};

enum TSortType : std::uint8_t { SO_ASC = 0, SO_DESC = 1 };

// Which side wins when one user name is found more than once.
enum TUniteType : std::uint8_t { UT_DOMAIN = 0, UT_DATABASE = 1 };

enum TSearchMode : std::uint8_t {
    SCH_USERDOMAIN = 0,
    SCH_USERLOCAL = 1,
    SCH_USERFILE = 2,
    SCH_COMPUTERDOMAIN = 3,
    SCH_COMPUTERWORKGROUP = 4,
    SCH_INIT = 5,  // no search result is valid
};

// Group types: the source a group or user came from. The unite rules compare them.
inline constexpr int GT_LOCAL = 0;    // local group / its member
inline constexpr int GT_GROUP = 1;    // domain group, import file, server-only group
inline constexpr int GT_OU = 2;       // organisational unit / a user inside it
inline constexpr int GT_MEMBER = 3;   // member of a domain group
inline constexpr int GT_SERVER = -4;  // user only the server knows

}  // namespace vl::sync
