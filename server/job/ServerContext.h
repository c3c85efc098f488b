#pragma once

#include "server/data/LookupCache.h"
#include "server/job/JobLock.h"
#include "server/job/JobWriter.h"
#include "server/remote/RemoteContext.h"

namespace vl {

// What every session of the remote-method server shares: the transport's part
// and the job road's.
struct TServerContext : TRemoteContext {
    TServerContext() { Whole = this; }
    TServerContext(const TServerContext&) = delete;
    TServerContext& operator=(const TServerContext&) = delete;

    TJobLock JobLock{std::chrono::seconds(30), LogJobLeaseExpired};
    TJobWriter JobWriter{JobLock};
    TLookupCache LookupCache;
};

}  // namespace vl
