#pragma once

#include <string>

#include "server/remote/ServerClass.h"

namespace vl {

class TDM;

// Administrator accounts. The fields hold what GetFieldsValues gave, for the
// Save that follows on the same connection.
class TAdmins : public TServerObject {
  public:
    using TServerObject::TServerObject;

    void GetFieldsValues(const std::string& _AdminName, const std::string& _AdminPWD,
                         const std::string& _RealName, const std::string& _IsDisabled,
                         const std::string& _IsAdmin);
    // Adds the account when its name is new; true also when it exists.
    bool Save();
    // "更新成功", "更新失败", or empty text for a name without an account.
    // A change ends every other connection logged in to the account.
    std::string ChangePWD(const std::string& _AdminName, const std::string& _OldPWD,
                          const std::string& _NewPWD);
    bool OutPutTable() { return true; }

    std::string AdminName, AdminPWD, RealName, IsDisabled, IsAdmin, LastLoginDttm;

  private:
    void EndOtherLogins(const std::string& changed);
};

TServerClassDef AdminsClassDef();

}  // namespace vl
