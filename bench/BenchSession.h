/*
 * Answers every session-context query from fields fixed at construction: the server is held by
 * reference, so it must outlive the session, and one name serves as both user name and client ID.
 */
#pragma once

#include <string>

#include "server/RemoteServer.h"

namespace vl::bench {

// A session for calling server classes in process, without the network.
class TBenchSession : public TSessionContext {
  public:
    TBenchSession(TServerContext& server, TConnectionRole role, std::string name)
        : server_(server), role_(role), name_(std::move(name)) {}
    TServerContext& Server() override { return server_; }
    TConnectionRole Role() const override { return role_; }
    const std::string& UserName() const override { return name_; }
    const std::string& ClientID() const override { return name_; }

  private:
    TServerContext& server_;
    TConnectionRole role_;
    std::string name_;
};

}  // namespace vl::bench
