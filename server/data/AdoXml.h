#pragma once

#include <string>
#include <vector>

#include "server/data/DBValues.h"
#include "server/data/Schema.h"

namespace vl {

// Writes rows in the XML persistence format of ADO recordsets (the
// urn:schemas-microsoft-com:rowset schema): a schema part naming every column
// with its type, then one z:row element per row. Null fields are left out.
std::string AdoXmlRowset(const TTableDef& table, const std::vector<std::vector<TValue>>& rows);

// The same in pieces, for writing rows as they are read: the head, each row,
// the tail.
std::string AdoXmlHead(const TTableDef& table);
void AppendAdoXmlRow(std::string& out, const TTableDef& table, const std::vector<TValue>& row);
const char* AdoXmlTail();

}  // namespace vl
