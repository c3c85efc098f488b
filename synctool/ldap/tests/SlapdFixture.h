#pragma once

// The slapd that slapd-fixture started for the tests (VL_TEST_SLAPD_DIR), and
// a test base that binds to it as its user.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "common/tests/TestSupport.h"
#include "synctool/ldap/DirectorySettings.h"

namespace vl::sync::test_ldap {

inline const std::string kSuffix = "DC=vellumark,DC=test";

inline std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
        s.pop_back();
    }
    return s;
}

// What the fixture left in its folder.
struct Slapd {
    std::string dir;
    std::string Read(const std::string& name) const {
        return Trimmed(test::ReadFile(dir + "/" + name));
    }
    std::string Plain() const { return "ldap://127.0.0.1:" + Read("port"); }
    std::string Tls() const { return "ldaps://127.0.0.1:" + Read("ldaps-port"); }
};

inline const Slapd& Server() {
    static Slapd s{[] {
        const char* dir = std::getenv("VL_TEST_SLAPD_DIR");
        return std::string(dir ? dir : "");
    }()};
    return s;
}

class SlapdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (Server().dir.empty()) {
            GTEST_SKIP() << "VL_TEST_SLAPD_DIR is not set: run under ctest (slapd fixture)";
        }
        password_ = Server().Read("password");
        passwordFile_ = tmp_ / "pw";
        test::WriteFile(passwordFile_, password_ + "\n");
        chmod(passwordFile_.c_str(), 0600);
    }

    // Simple bind as the fixture's user over StartTLS, the test CA trusted.
    TDirectorySettings Settings(std::string uri = "", std::string ca = "ca.pem") const {
        TDirectorySettings s;
        s.URI = uri.empty() ? Server().Plain() : uri;
        s.Bind = TDirectoryBind::Simple;
        s.BindDN = Server().Read("bind-dn");
        s.PasswordFile = passwordFile_;
        s.CACertFile = ca.empty() ? "" : Server().dir + "/" + ca;
        s.NetworkTimeout = std::chrono::seconds(5);
        s.OperationTimeout = std::chrono::seconds(30);
        return s;
    }

    test::TempDir tmp_;
    std::string password_;
    std::string passwordFile_;
};

}  // namespace vl::sync::test_ldap
