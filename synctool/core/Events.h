#pragma once

#include <cstdint>
#include <string>

namespace vl::sync {

// What the workers tell the window, by number. Ids without a poster are
// handled by the window and stay reserved.
enum TSyncMessage : int {
    MSG_ERROR = 2024,                    // text: the error
    MSG_GROUP_FIND = 2025,               // text: the group name
    MSG_GROUP_SEARCH_OVER = 2026,        //
    MSG_GROUP_UNITE = 2027,              // text: percent
    MSG_GROUP_MOVE = 2028,               //
    MSG_GROUP_MOVE_OVER = 2029,          //
    MSG_GROUP_SEARCH_FINISH = 2030,      //
    MSG_WORKGROUP_FIND = 2031,           // reserved
    MSG_WORKGROUP_SEARCH_OVER = 2032,    // reserved
    MSG_WORKGROUP_UNITE = 2033,          // reserved
    MSG_WORKGROUP_SEARCH_FINISH = 2034,  // reserved
    MSG_USER_FIND = 2035,                // text: the account name
    MSG_USER_SEARCH_OVER = 2036,         //
    MSG_USER_UNITE = 2037,               // text: percent
    MSG_USER_SEARCH_FINISH = 2038,       //
    MSG_COMPUTER_FIND = 2039,            // reserved
    MSG_COMPUTER_SEARCH_OVER = 2040,     // reserved
    MSG_COMPUTER_UNITE = 2041,           // reserved
    MSG_COMPUTER_SEARCH_FINISH = 2042,   // reserved
    MSG_UPDATE_GROUP = 2043,             // text: the group name
    MSG_UPDATE_USER = 2044,              // text: the user name
    MSG_UPDATE_FINISH = 2045,            //
    MSG_UPDATE_RIGHT_INFO = 2046,        // reserved
    MSG_SKIPPED = 2047,                  // text: users a source skipped, ", " between
};

// One message with its own copy of its text: the receiver may keep it as
// long as it likes, whatever the worker does next.
struct TSyncEvent {
    int Id = 0;
    std::string Text;

    bool operator==(const TSyncEvent&) const = default;
};

// Where the workers post. Post must not block for long and must not call
// back into the worker: the window queues the event to its own thread.
class IEventSink {
  public:
    virtual ~IEventSink() = default;
    virtual void Post(TSyncEvent event) = 0;
};

// The whole number nearest to n / count * 100, halves to even, as decimal
// text; exact in 64-bit integers. count must be > 0.
std::string PercentText(std::int64_t n, std::int64_t count);

}  // namespace vl::sync
