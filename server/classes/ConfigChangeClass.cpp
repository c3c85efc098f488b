/*
 * Builds the TConfigChange remote class, marked never to block, whose calls read a snapshot's CRC
 * text from the data module.
 */
#include "server/classes/ConfigChangeClass.h"

#include "common/RemoteInterface.h"
#include "server/data/DataModule.h"
#include "server/job/ServerContext.h"

namespace vl {

std::string TConfigChange::Text(TSnapshot s) {
    return Session().Server().DM->Snapshots().CRCText(s);
}

TServerClassDef ConfigChangeClassDef() {
    TServerClassBuilder<TConfigChange> builder("TConfigChange", true);
    VL_ADD_SERVER_METHODS(TConfigChange, VL_REMOTE_TConfigChange);
    builder.NeverBlocks();
    return builder.Build();
}

}  // namespace vl
