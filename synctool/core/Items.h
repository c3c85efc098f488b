/*
 * Holds the records a search produces: groups, workgroups, users and computers. Each record has
 * its names, an optional directory path, a selection flag and a TSign against the server. Users
 * refer to their group only by its name, which SaveUsers looks up as a server ID. A computer
 * shares ownership of its TWorkGroup.
 */
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "synctool/core/ItemKinds.h"

namespace vl::sync {

// The items a search finds. Names are UTF-8. The worker changes the selection
// and sign; the window reads them only after the worker's finish message.

class TGroup {
  public:
    // The directory loaders pass 0 as the ID and TP_NEW as the sign, and they select the group
    // only while SyncHasDone is false.
    TGroup(int AGroupID, std::string AGroupName, std::string AAdsPath, int AGroupType,
           bool ASelected, TSign ASign)
        : FGroupID(AGroupID),
          FGroupName(std::move(AGroupName)),
          FAdsPath(std::move(AAdsPath)),
          FGroupType(AGroupType),
          FSelected(ASelected),
          FSign(ASign) {}

    int GroupID() const { return FGroupID; }
    const std::string& GroupName() const { return FGroupName; }
    // The directory's DN of an organisational unit or a domain group; empty otherwise.
    const std::string& AdsPath() const { return FAdsPath; }
    int GroupType() const { return FGroupType; }
    bool Selected() const { return FSelected; }
    TSign Sign() const { return FSign; }

    // Type, selection and sign are the only fields that change after construction; names and paths
    // stay fixed.
    void SetGroupType(int value) { FGroupType = value; }
    void SetSelected(bool value) { FSelected = value; }
    void SetSign(TSign value) { FSign = value; }

  private:
    int FGroupID;
    std::string FGroupName;
    std::string FAdsPath;
    int FGroupType;
    bool FSelected;
    TSign FSign;
};

class TWorkGroup {
  public:
    TWorkGroup(std::string AWorkGroupName, std::string AAdsPath, bool ASelected, TSign ASign)
        : FWorkGroupName(std::move(AWorkGroupName)),
          FAdsPath(std::move(AAdsPath)),
          FSelected(ASelected),
          FSign(ASign) {}

    const std::string& WorkGroupName() const { return FWorkGroupName; }
    const std::string& AdsPath() const { return FAdsPath; }
    bool Selected() const { return FSelected; }
    TSign Sign() const { return FSign; }

    void SetSelected(bool value) { FSelected = value; }
    void SetSign(TSign value) { FSign = value; }

  private:
    std::string FWorkGroupName;
    std::string FAdsPath;
    bool FSelected;
    TSign FSign;
};

// GroupName links a user to its group by name only; when SaveUsers finds no server ID for that
// name, an update is logged and not written.
class TUser {
  public:
    TUser(std::string AUserName, std::string AFullName, std::string AAdsPath,
          std::string AGroupName, int AGroupType, bool ASelected, TSign ASign)
        : FUserName(std::move(AUserName)),
          FFullName(std::move(AFullName)),
          FAdsPath(std::move(AAdsPath)),
          FGroupName(std::move(AGroupName)),
          FGroupType(AGroupType),
          FSelected(ASelected),
          FSign(ASign) {}

    const std::string& UserName() const { return FUserName; }
    const std::string& FullName() const { return FFullName; }
    const std::string& AdsPath() const { return FAdsPath; }
    // The group the user was found through.
    const std::string& GroupName() const { return FGroupName; }
    int GroupType() const { return FGroupType; }
    bool Selected() const { return FSelected; }
    TSign Sign() const { return FSign; }

    void SetGroupType(int value) { FGroupType = value; }
    void SetSelected(bool value) { FSelected = value; }
    void SetSign(TSign value) { FSign = value; }

  private:
    std::string FUserName;
    std::string FFullName;
    // Empty for members of domain groups, which are found by name only.
    std::string FAdsPath;
    std::string FGroupName;
    int FGroupType;
    bool FSelected;
    TSign FSign;
};

// A computer shares ownership of its workgroup, so one TWorkGroup stays alive while any computer
// still holds it.
class TComputer {
  public:
    TComputer(std::string AComputerName, std::string AAdsPath,
              std::shared_ptr<TWorkGroup> AWorkGroup, bool ASelected, TSign ASign)
        : FComputerName(std::move(AComputerName)),
          FAdsPath(std::move(AAdsPath)),
          FWorkGroup(std::move(AWorkGroup)),
          FSelected(ASelected),
          FSign(ASign) {}

    const std::string& ComputerName() const { return FComputerName; }
    const std::string& AdsPath() const { return FAdsPath; }
    // A non-owning view: null when the computer was made without a workgroup, and valid while this
    // computer holds it.
    const TWorkGroup* WorkGroup() const { return FWorkGroup.get(); }
    bool Selected() const { return FSelected; }
    TSign Sign() const { return FSign; }

    void SetSelected(bool value) { FSelected = value; }
    void SetSign(TSign value) { FSign = value; }

  private:
    std::string FComputerName;
    std::string FAdsPath;
    std::shared_ptr<TWorkGroup> FWorkGroup;
    bool FSelected;
    TSign FSign;
};

}  // namespace vl::sync
