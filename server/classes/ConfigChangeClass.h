/*
 * Declares TConfigChange, whose six CRC32 calls each pass one snapshot kind to Text, which answers
 * from the data module's snapshots.
 */
#pragma once

#include <string>

#include "server/data/Snapshots.h"
#include "server/remote/ServerClass.h"

namespace vl {

// What the agents poll to learn when to fetch a snapshot again.
class TConfigChange : public TServerObject {
  public:
    using TServerObject::TServerObject;

    // Each of these differs only in the TSnapshot kind it passes.
    std::string CRC32_Printers() { return Text(TSnapshot::Printers); }
    std::string CRC32_PrinterGroup() { return Text(TSnapshot::PrinterGroup); }
    std::string CRC32_MonitorPort() { return Text(TSnapshot::MonitorPort); }
    std::string CRC32_PageMark() { return Text(TSnapshot::PageMark); }
    std::string CRC32_WaterMark() { return Text(TSnapshot::WaterMark); }
    std::string CRC32_InkSave() { return Text(TSnapshot::InkSave); }

  private:
    std::string Text(TSnapshot s);
};

TServerClassDef ConfigChangeClassDef();

}  // namespace vl
