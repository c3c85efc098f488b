#pragma once

#include <cstddef>
#include <string>

#include "client/ClientDataSet.h"

namespace vl {

class TWorkProgress;

// The rows a grid page holds: the client's keyed dataset, with the reading
// of the rest as the console's long work. A page owns one; nothing of it is
// shared with another page or session.
class TGridDataSet : public TClientDataSet {
  public:
    // Reads the open provider's further packets until maxRows rows in all,
    // have of them held already; a cancelled progress stops it after the
    // packet being read, and counts the rows read. Touches no dataset.
    static TRest ReadRest(TRemoteConnection& connection, size_t have, size_t maxRows,
                          TWorkProgress* progress);
};

}  // namespace vl
