/*
 * Serializes a table definition and its rows into one XML rowset document. The document has three
 * parts: a schema header that declares each field as an attribute type with its datatype, one
 * z:row element per row that carries its non-null values as attributes, and a closing tail.
 * AdoXmlRowset builds the whole document in one string. Callers that stream rows must call
 * AdoXmlHead, then AppendAdoXmlRow for each row, then append AdoXmlTail, in that order.
 */
#include "server/data/AdoXml.h"

#include <charconv>

namespace vl {

namespace {

// Tab, newline and carriage return become character references because XML attribute normalization
// would otherwise turn them into spaces when the text is read back.
void AppendEscaped(std::string& out, const std::string& text) {
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\t':
                out += "&#x9;";
                break;
            case '\n':
                out += "&#xA;";
                break;
            case '\r':
                out += "&#xD;";
                break;
            default:
                // Other control characters cannot stand in XML 1.0 at all.
                if (static_cast<unsigned char>(c) >= 0x20) {
                    out += c;
                }
        }
    }
}

// Text uses the field's own Size as maxLength. Wide integers are declared as 8-byte i8 rather than
// 4-byte int. Any type not listed falls back to a bare string type.
std::string DataType(const TFieldDef& f) {
    switch (f.Type) {
        case TFieldType::Text:
            return "dt:type='string' dt:maxLength='" + std::to_string(f.Size) + "'";
        case TFieldType::Memo:
            return "dt:type='string' dt:maxLength='1073741823' rs:long='true'";
        case TFieldType::Integer:
            return f.Wide
                       ? "dt:type='i8' dt:maxLength='8' rs:precision='19' rs:fixedlength='true'"
                       : "dt:type='int' dt:maxLength='4' rs:precision='10' rs:fixedlength='true'";
        case TFieldType::Double:
            return "dt:type='float' dt:maxLength='8' rs:precision='15' rs:fixedlength='true'";
        case TFieldType::DateTime:
            return "dt:type='dateTime' rs:dbtype='variantdate' dt:maxLength='16' "
                   "rs:fixedlength='true'";
        case TFieldType::Blob:
            return "dt:type='bin.hex' dt:maxLength='2147483647' rs:long='true'";
    }
    return "dt:type='string'";
}

// Writes each value in the form its declared datatype expects, so the schema and the row data
// agree.
void AppendValue(std::string& out, const TFieldDef& f, const TValue& v) {
    switch (f.Type) {
        case TFieldType::Integer:
            out += f.Wide ? std::to_string(AsInt64(v)) : std::to_string(AsInteger(v));
            return;
        case TFieldType::Double: {
            char text[32];
            // to_chars gives the shortest text that round-trips, so 0.1 writes "0.1". The longest
            // such double needs 24 characters, which fits the 32-byte buffer.
            auto end = std::to_chars(text, text + sizeof text, AsDouble(v)).ptr;
            out.append(text, end);
            return;
        }
        case TFieldType::DateTime: {
            std::string t = AsText(v);
            // Replaces a space at index 10, just after a ten-character date part, with 'T' to
            // match the dateTime form. Shorter texts pass through unchanged.
            if (t.size() > 10 && t[10] == ' ') {
                t[10] = 'T';
            }
            AppendEscaped(out, t);
            return;
        }
        case TFieldType::Blob: {
            static const char* digits = "0123456789abcdef";
            // Each byte becomes two lowercase hex digits, high nibble first: byte 0xA5 writes
            // "a5". The output needs no escaping.
            for (unsigned char c : AsText(v)) {
                out += digits[c >> 4];
                out += digits[c & 15];
            }
            return;
        }
        default:
            AppendEscaped(out, AsText(v));
    }
}

}  // namespace

std::string AdoXmlHead(const TTableDef& table) {
    std::string out =
        "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'\n"
        "\txmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'\n"
        "\txmlns:rs='urn:schemas-microsoft-com:rowset'\n"
        "\txmlns:z='#RowsetSchema'>\n"
        "<s:Schema id='RowsetSchema'>\n"
        "\t<s:ElementType name='row' content='eltOnly' rs:updatable='true'>\n";
    for (size_t i = 0; i < table.Fields.size(); ++i) {
        const TFieldDef& f = table.Fields[i];
        // rs:number is 1-based, so field 0 is numbered 1.
        out += "\t\t<s:AttributeType name='" + f.Name + "' rs:number='" + std::to_string(i + 1) +
               "' rs:nullable='true' rs:writeunknown='true' rs:basetable='" + table.Name +
               "' rs:basecolumn='" + f.Name + "'";
        // Only a field whose name equals KeyField is marked as a key. If no field matches, no key
        // column is declared.
        if (f.Name == table.KeyField) {
            out += " rs:keycolumn='true'";
        }
        out += ">\n\t\t\t<s:datatype " + DataType(f) + "/>\n\t\t</s:AttributeType>\n";
    }
    out +=
        "\t\t<s:extends type='rs:rowbase'/>\n"
        "\t</s:ElementType>\n"
        "</s:Schema>\n"
        "<rs:data>\n";
    return out;
}

void AppendAdoXmlRow(std::string& out, const TTableDef& table, const std::vector<TValue>& row) {
    out += "\t<z:row";
    // Stops at the shorter of fields and values. Extra values are dropped, and missing trailing
    // values are omitted like nulls.
    for (size_t i = 0; i < table.Fields.size() && i < row.size(); ++i) {
        // A null value writes no attribute at all, which keeps null distinct from empty text.
        if (IsNull(row[i])) {
            continue;
        }
        out += ' ';
        out += table.Fields[i].Name;
        out += "='";
        AppendValue(out, table.Fields[i], row[i]);
        out += '\'';
    }
    out += "/>\n";
}

const char* AdoXmlTail() {
    return "</rs:data>\n</xml>\n";
}

std::string AdoXmlRowset(const TTableDef& table, const std::vector<std::vector<TValue>>& rows) {
    std::string out = AdoXmlHead(table);
    // Reserves 64 bytes per field per row, so 100 rows of 5 fields add 32000 bytes. This is only a
    // hint, and the string still grows if the estimate is exceeded.
    out.reserve(out.size() + rows.size() * 64 * table.Fields.size());
    for (const auto& row : rows) {
        AppendAdoXmlRow(out, table, row);
    }
    out += AdoXmlTail();
    return out;
}

}  // namespace vl
