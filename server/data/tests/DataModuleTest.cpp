/*
 * Exercises the data module end to end against a real database, once per database kind. It covers
 * rows written through TTransaction, the cascades a delete sets off, the XML snapshot files and
 * the CRC texts kept for them, value round trips, field size limits, error texts, setup, and the
 * connection pool's listing share, plus reconnects and collation upgrades on MariaDB only. Small
 * helpers read state from outside the module's writer: Texts and Changed compare CRC texts before
 * and after a step, Count runs raw COUNT queries, and ParseSnapshot reads a snapshot file with
 * libxml2 instead of the module's own code. AddPrinter seeds a printer with its ports and one row
 * of each policy keyed by its ConfigID. Most tests use the fixture's DM(), home_ and settings_,
 * and some restart the module or rerun setup on the same database.
 */
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <soci/soci.h>
#include <zlib.h>

#include <atomic>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "common/TextRoutines.h"
#include "server/base/Constant.h"
#include "server/data/Schema.h"
#include "server/host/Setup.h"
#include "server/testsupport/DatabaseFixture.h"

namespace vl {
namespace {

using test::DatabaseTest;

// Reads the current CRC text of every snapshot into a map, so two readings taken around a step can
// be compared with Changed or with operator==.
std::map<TSnapshot, std::string> Texts(TDM& dm) {
    std::map<TSnapshot, std::string> texts;
    for (TSnapshot s : kAllSnapshots) {
        texts[s] = dm.Snapshots().CRCText(s);
    }
    return texts;
}

// The snapshots whose text differs between two readings.
std::set<TSnapshot> Changed(const std::map<TSnapshot, std::string>& before,
                            const std::map<TSnapshot, std::string>& after) {
    // Walks only the keys of before and looks each up in after with at(), so both maps must hold
    // the same snapshots, as two Texts readings do. Example: before {Printers:"A", InkSave:"B"}
    // and after {Printers:"A", InkSave:"C"} give {InkSave}.
    std::set<TSnapshot> changed;
    for (const auto& [s, text] : before) {
        if (after.at(s) != text) {
            changed.insert(s);
        }
    }
    return changed;
}

// Counts rows with a raw query on a session leased from the pool, bypassing TTransaction; table
// and where are pasted into the SQL text as given. Count(dm, "MonitorPort", "PrinterID='P1'") runs
// SELECT COUNT(*) FROM MonitorPort WHERE PrinterID='P1', and the default 1=1 counts every row.
long long Count(TDM& dm, const std::string& table, const std::string& where = "1=1") {
    auto session = dm.Database().Acquire();
    long long n = 0;
    *session << "SELECT COUNT(*) FROM " + table + " WHERE " + where, soci::into(n);
    return n;
}

// Rows of a snapshot file read with libxml2: attribute name -> value per row.
std::vector<std::map<std::string, std::string>> ParseSnapshot(const std::string& file,
                                                              std::vector<std::string>* columns) {
    std::vector<std::map<std::string, std::string>> rows;
    // XML_PARSE_NONET keeps libxml2 from fetching anything over the network while reading. A file
    // that does not parse fails the test through EXPECT_NE and yields no rows, leaving columns
    // untouched.
    xmlDocPtr doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET);
    EXPECT_NE(doc, nullptr) << file;
    if (doc == nullptr)
        return rows;
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    // XPath matches elements by namespace URI, not by the prefix written in the file, so the
    // prefixes z, s and rs used in the expressions below must be bound to the URIs here.
    xmlXPathRegisterNs(ctx, BAD_CAST "z", BAD_CAST "#RowsetSchema");
    xmlXPathRegisterNs(ctx, BAD_CAST "s", BAD_CAST "uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882");
    xmlXPathRegisterNs(ctx, BAD_CAST "rs", BAD_CAST "urn:schemas-microsoft-com:rowset");
    // Column names come from the name attribute of each s:AttributeType, in document order, and
    // are appended to *columns, which is never cleared here; a caller reading a second file must
    // clear it first, as ValuesSurviveTheRoundTrip does.
    xmlXPathObjectPtr attrs = xmlXPathEvalExpression(BAD_CAST "//s:AttributeType/@name", ctx);
    for (int i = 0; attrs->nodesetval && i < attrs->nodesetval->nodeNr; ++i) {
        // xmlNodeGetContent returns a newly allocated string, so it is copied into a std::string
        // and freed at once.
        xmlChar* v = xmlNodeGetContent(attrs->nodesetval->nodeTab[i]);
        columns->push_back(reinterpret_cast<char*>(v));
        xmlFree(v);
    }
    xmlXPathFreeObject(attrs);
    // Each z:row under /xml/rs:data becomes one map from attribute name to value; an attribute
    // absent from a row has no key in its map, which the null-field check later relies on.
    xmlXPathObjectPtr found = xmlXPathEvalExpression(BAD_CAST "/xml/rs:data/z:row", ctx);
    for (int i = 0; found->nodesetval && i < found->nodesetval->nodeNr; ++i) {
        std::map<std::string, std::string> row;
        for (xmlAttrPtr a = found->nodesetval->nodeTab[i]->properties; a; a = a->next) {
            xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
            row[reinterpret_cast<const char*>(a->name)] = reinterpret_cast<char*>(v);
            xmlFree(v);
        }
        rows.push_back(std::move(row));
    }
    xmlXPathFreeObject(found);
    xmlXPathFreeContext(ctx);
    // Frees in reverse order of creation: both XPath results, then the context, then the document
    // they point into.
    xmlFreeDoc(doc);
    return rows;
}

// A printer with two ports and one row of each policy its ConfigID keys.
void AddPrinter(TDM& dm, const std::string& id, const std::string& config) {
    // All inserts share one transaction, so the printer, its ports and its policy rows become
    // visible together at Commit.
    TTransaction tx(dm);
    // The id is embedded in the port so printers added in one test stay distinct; TotalJobs and
    // TotalCost start at zero, which a later test modifies.
    tx.Insert("Printers", {{"PrinterID", id},
                           {"PrinterName", "P-" + id},
                           {"PrinterPort", "10.0.0.5&IP_" + id},
                           {"PrinterGroupID", kPrinterTempGroupID},
                           {"ConfigID", config},
                           {"TotalJobs", 0},
                           {"TotalCost", 0.0}});
    // Two MonitorPort rows per printer, each under a fresh GUID key, is why the delete tests
    // expect a count of 2 per PrinterID.
    for (int port = 0; port < 2; ++port) {
        tx.Insert("MonitorPort", {{"ID", NewGuidString()},
                                  {"PrinterID", id},
                                  {"PortName", "port" + std::to_string(port) + id}});
    }
    tx.Insert("PageMark",
              {{"PageMarkID", NewGuidString()}, {"ConfigID", config}, {"Text", "[User]"}});
    tx.Insert("WaterMark",
              {{"WaterMarkID", NewGuidString()}, {"ConfigID", config}, {"BmpFile", "BM"}});
    tx.Insert("InkSave",
              {{"InkSaveID", NewGuidString()}, {"ConfigID", config}, {"InkGrayValue", 20}});
    // Fee and FeeItem are keyed by ConfigID too, though the cascade tests show their changes move
    // no snapshot text.
    tx.Insert("Fee", {{"ConfigID", config}, {"FeeMode", "Simple"}, {"GrayFee", 0.1}});
    tx.Insert("FeeItem", {{"ItemID", NewGuidString()}, {"ConfigID", config}});
    tx.Commit();
}

// Relies only on the fixture's start-up: each snapshot's file must exist with a non-empty text,
// and for two of them the text must equal the CRC-32 text computed from the file on disk.
TEST_P(DatabaseTest, StartUpWritesTheSixSnapshotsWithTexts) {
    for (TSnapshot s : kAllSnapshots) {
        EXPECT_TRUE(std::filesystem::exists(DM().Snapshots().FileName(s))) << SnapshotTable(s);
        EXPECT_FALSE(DM().Snapshots().CRCText(s).empty()) << SnapshotTable(s);
    }
    EXPECT_EQ(DM().Snapshots().CRCText(TSnapshot::Printers), FileCRC32Text(home_ / "Printers.Dat"));
    EXPECT_EQ(DM().Snapshots().CRCText(TSnapshot::InkSave), FileCRC32Text(home_ / "InkSave.Dat"));
}

TEST_P(DatabaseTest, AddingAMonitorPortChangesOnlyItsText) {
    // P1 is added before the first reading so that the comparison isolates the single MonitorPort
    // insert; the result must be exactly that one snapshot, not a superset.
    AddPrinter(DM(), "P1", "C1");
    auto before = Texts(DM());
    TTransaction tx(DM());
    tx.Insert("MonitorPort", {{"ID", NewGuidString()}, {"PrinterID", "P1"}, {"PortName", "x"}});
    tx.Commit();
    EXPECT_EQ(Changed(before, Texts(DM())), std::set<TSnapshot>{TSnapshot::MonitorPort});
}

// Every table keyed by a subject's ConfigID belongs to one policy of the list
// that drives the inherit rule and the cascades.
TEST(PolicyTablesTest, EveryConfigTableHasItsPolicy) {
    // The subjects themselves, and Configs (the sync tool's own numbered settings).
    const std::set<std::string> subjects = {"Printers", "PrinterGroup", "Users", "Groups",
                                            "Configs"};
    // Collects table names over every policy; insert().second is false on a repeat, so a table
    // listed twice, in one policy or two, fails, and each listed name must resolve through
    // FindTable.
    std::set<std::string> listed;
    for (const TPolicyTables& p : PolicyTables()) {
        for (const char* t : p.Tables) {
            EXPECT_TRUE(listed.insert(t).second) << t;
            EXPECT_NE(FindTable(t), nullptr) << t;
        }
    }
    // The converse check: any schema table with a ConfigID field, other than the subjects above,
    // must appear in some policy, so adding such a table without a policy fails here.
    for (const TTableDef& t : SchemaTables()) {
        if (t.Field("ConfigID") != nullptr && !subjects.count(t.Name)) {
            EXPECT_TRUE(listed.count(t.Name)) << t.Name;
        }
    }
}

// Two printers with distinct configs show the cascade removes rows by the deleted printer's
// ConfigID only, leaving the other printer's policy rows.
TEST_P(DatabaseTest, DeletingAPrinterCascadesInOneTransaction) {
    AddPrinter(DM(), "P1", "C1");
    AddPrinter(DM(), "P2", "C2");
    {  // policies a printer's delete leaves alone
        TTransaction tx(DM());
        tx.Insert("MonitorCapture", {{"ConfigID", "C1"}, {"IsMonitored", "N"}, {"IsSaveImg", "N"}});
        tx.Insert("ConfigTime", {{"ConfigID", "C1"}, {"NoPrintFlag", "N"}});
        tx.Commit();
    }
    auto before = Texts(DM());

    {  // not committed: everything stays
        // A transaction destroyed without Commit rolls back: the delete reported one row, yet the
        // ports remain and no snapshot text moves.
        TTransaction tx(DM());
        EXPECT_EQ(tx.Delete("Printers", "P1"), 1);
    }
    EXPECT_EQ(Count(DM(), "MonitorPort", "PrinterID='P1'"), 2);
    EXPECT_EQ(Changed(before, Texts(DM())), std::set<TSnapshot>{});

    TTransaction tx(DM());
    // The lowercase table name is accepted and resolves to Printers.
    EXPECT_EQ(tx.Delete("printers", "P1"), 1);
    tx.Commit();
    EXPECT_EQ(Count(DM(), "Printers", "PrinterID='P1'"), 0);
    // Five policy tables lose C1's row and keep C2's, while MonitorCapture and ConfigTime, seeded
    // for C1 above, survive, so those two lie outside a printer's cascade.
    for (const char* table : {"Fee", "FeeItem", "PageMark", "WaterMark", "InkSave"}) {
        EXPECT_EQ(Count(DM(), table, "ConfigID='C1'"), 0) << table;
        EXPECT_EQ(Count(DM(), table, "ConfigID='C2'"), 1) << table;
    }
    EXPECT_EQ(Count(DM(), "MonitorCapture", "ConfigID='C1'"), 1);
    EXPECT_EQ(Count(DM(), "ConfigTime", "ConfigID='C1'"), 1);
    EXPECT_EQ(Count(DM(), "MonitorPort", "PrinterID='P1'"), 0);
    EXPECT_EQ(Count(DM(), "MonitorPort", "PrinterID='P2'"), 2);
    // Fee and FeeItem lost rows yet are absent from this set, so only snapshot-backed tables move
    // their texts, and all five changes come from the one commit.
    EXPECT_EQ(Changed(before, Texts(DM())),
              (std::set<TSnapshot>{TSnapshot::Printers, TSnapshot::MonitorPort, TSnapshot::PageMark,
                                   TSnapshot::WaterMark, TSnapshot::InkSave}));
}

TEST_P(DatabaseTest, DeletingAPrinterGroupKeepsMonitorPorts) {
    AddPrinter(DM(), "P1", "C1");
    {
        TTransaction tx(DM());
        // The group reuses P1's ConfigID C1, so deleting it clears C1's policies, which P1 shares,
        // while the ports, keyed by PrinterID, remain.
        tx.Insert("PrinterGroup", {{"PrinterGroupID", "G1"}, {"ConfigID", "C1"}});
        tx.Commit();
    }
    auto before = Texts(DM());
    TTransaction tx(DM());
    tx.Delete("PrinterGroup", "G1");
    tx.Commit();
    EXPECT_EQ(Count(DM(), "PageMark", "ConfigID='C1'"), 0);
    EXPECT_EQ(Count(DM(), "MonitorPort", "PrinterID='P1'"), 2);
    EXPECT_EQ(Changed(before, Texts(DM())),
              (std::set<TSnapshot>{TSnapshot::PrinterGroup, TSnapshot::PageMark,
                                   TSnapshot::WaterMark, TSnapshot::InkSave}));
}

TEST_P(DatabaseTest, DeletingAUserRemovesOnlyItsQuotaRows) {
    TTransaction tx(DM());
    // ConfigQuota rows cascade with their user's ConfigID, ConfigUser for the same config is kept,
    // and neither table moves a snapshot text.
    tx.Insert("Users", {{"UserID", "U1"}, {"UserName", "alice"}, {"ConfigID", "CU1"}});
    tx.Insert("Users", {{"UserID", "U2"}, {"UserName", "bob"}, {"ConfigID", "CU2"}});
    tx.Insert("ConfigQuota", {{"ConfigID", "CU1"}, {"QuotaValue", 5.0}, {"QuotaType", "M"}});
    tx.Insert("ConfigQuota", {{"ConfigID", "CU2"}, {"QuotaValue", 5.0}, {"QuotaType", "M"}});
    tx.Insert("ConfigUser", {{"ConfigID", "CU1"}, {"AllowOrDenyAllUser", "A"}});
    tx.Commit();
    auto before = Texts(DM());

    TTransaction del(DM());
    EXPECT_EQ(del.Delete("Users", "U1"), 1);
    del.Commit();
    EXPECT_EQ(Count(DM(), "ConfigQuota", "ConfigID='CU1'"), 0);
    EXPECT_EQ(Count(DM(), "ConfigQuota", "ConfigID='CU2'"), 1);
    EXPECT_EQ(Count(DM(), "ConfigUser", "ConfigID='CU1'"), 1);
    EXPECT_EQ(Changed(before, Texts(DM())), std::set<TSnapshot>{});
}

TEST_P(DatabaseTest, DeletingAPrintLogRowRemovesItsImageAfterCommit) {
    // Each image sits under Capture in a folder named by the first two characters of its file
    // name, where the delete is expected to find it.
    const std::string image = home_ / "Capture/3F/3F0A.jpg";
    test::WriteFile(image, "jpeg");
    test::WriteFile(home_ / "outside.jpg", "keep");
    // A name with a folder part stands for its last part, as the FTP service stores it.
    const std::string foldered = home_ / "Capture/4F/4F0B.jpg";
    test::WriteFile(foldered, "jpeg");
    {
        TTransaction tx(DM());
        tx.Insert("PrintLogs", {{"JobID", "J1"}, {"ImgFileName", "3F0A.jpg"}});
        // J2's name climbs out of Capture and must leave outside.jpg in place, J3 has no image,
        // and J4's folder part is dropped so it resolves to Capture/4F/4F0B.jpg.
        tx.Insert("PrintLogs", {{"JobID", "J2"}, {"ImgFileName", "../../outside.jpg"}});
        tx.Insert("PrintLogs", {{"JobID", "J3"}, {"ImgFileName", ""}});
        tx.Insert("PrintLogs", {{"JobID", "J4"}, {"ImgFileName", "sub/4F0B.jpg"}});
        tx.Commit();
    }
    {
        // Deleting in a transaction that is never committed must not touch the file.
        TTransaction tx(DM());
        tx.Delete("PrintLogs", "J1");
    }  // rolled back
    EXPECT_TRUE(std::filesystem::exists(image));

    TTransaction tx(DM());
    for (const char* job : {"J1", "J2", "J3", "J4"}) {
        EXPECT_EQ(tx.Delete("PrintLogs", job), 1);
    }
    // Files go only after Commit, so a rollback never loses an image whose row still exists.
    EXPECT_TRUE(std::filesystem::exists(image));  // not before the commit
    tx.Commit();
    EXPECT_FALSE(std::filesystem::exists(image));
    EXPECT_FALSE(std::filesystem::exists(foldered));
    EXPECT_TRUE(std::filesystem::exists(home_ / "outside.jpg"));
    EXPECT_EQ(Count(DM(), "PrintLogs"), 0);
}

TEST_P(DatabaseTest, UnchangedContentKeepsItsCRCAndRestartRebuildsIt) {
    AddPrinter(DM(), "P1", "C1");
    auto before = Texts(DM());
    // Rewriting with unchanged content must reproduce the same bytes and so the same CRC text.
    DM().Snapshots().Rewrite(TSnapshot::Printers);
    // Totals of an existing printer are no configuration change.
    TTransaction tx(DM());
    tx.Modify("Printers", "P1", {{"TotalJobs", 5}});
    tx.Commit();
    EXPECT_EQ(Texts(DM()), before);

    // Deleting the file leaves the held text unchanged; the restart rebuilds the file from the
    // rows, and equal content gives an equal text, while Printers, whose row was modified without
    // a text change, comes back with a different one.
    std::filesystem::remove(home_ / "InkSave.Dat");
    EXPECT_EQ(DM().Snapshots().CRCText(TSnapshot::InkSave), before[TSnapshot::InkSave]);
    RestartDataModule();
    EXPECT_EQ(DM().Snapshots().CRCText(TSnapshot::InkSave), before[TSnapshot::InkSave]);
    EXPECT_NE(DM().Snapshots().CRCText(TSnapshot::Printers), before[TSnapshot::Printers]);
}

TEST_P(DatabaseTest, ValuesSurviveTheRoundTrip) {
    // The blob runs through every byte value, zero included: since 131 is odd, i*131 & 0xFF visits
    // all 256 values per cycle, for example i=1 gives 131 and i=2 gives 262 & 255 = 6.
    std::string blob(100000, '\0');
    for (size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<char>((i * 131) & 0xFF);
    // Mixes non-ASCII characters, both quote kinds, markup with an entity and a newline, each of
    // which the database binding and the XML writer must carry unchanged.
    const std::string text = "页眉 'quoted' \"double\" <b>&amp;\nsecond line [User]";
    {
        TTransaction tx(DM());
        tx.Insert("WaterMark",
                  {{"WaterMarkID", "W1"}, {"ConfigID", "C"}, {"X", -3}, {"BmpFile", blob}});
        tx.Insert("PageMark", {{"PageMarkID", "M1"}, {"ConfigID", "C"}, {"Text", text}});
        tx.Insert("PaperTypes",
                  {{"PaperTypeID", "A4"}, {"PaperTypeName", "A4"}, {"GrayFee", 0.31185}});
        tx.Insert("PrintLogs",
                  {{"JobID", "J1"}, {"SubmitTime", "2026-03-09 23:59:59"}, {"Document", text}});
        tx.Insert("PrintLogs", {{"JobID", "J2"}, {"SubmitTime", "2026-03-10 00:00:00"}});
        tx.Commit();
    }
    auto session = DM().Database().Acquire();
    // A binder with nothing added serves queries without placeholders; each query below takes its
    // own binder.
    TBinder none(DM().Kind());
    auto rows = Query(*session, "SELECT BmpFile, X FROM WaterMark WHERE WaterMarkID='W1'", none,
                      {TFieldType::Blob, TFieldType::Integer});
    ASSERT_EQ(rows.size(), 1u);
    // EXPECT_TRUE with == keeps gtest from printing the 100000-byte blob when the values differ.
    EXPECT_TRUE(AsText(rows[0][0]) == blob);
    EXPECT_EQ(AsInteger(rows[0][1]), -3);

    TBinder b2(DM().Kind());
    rows = Query(*session, "SELECT GrayFee FROM PaperTypes", b2, {TFieldType::Double});
    // Exact equality on the double: the stored value must come back bit for bit, not rounded by
    // its column type.
    EXPECT_EQ(AsDouble(rows[0][0]), 0.31185);

    TBinder b3(DM().Kind());
    // Add returns the placeholder text to paste into the SQL; the bound is a day with no time, so
    // the row one second before it is excluded and only J2 matches.
    std::string bound = b3.Add(TValue("2026-03-10"));
    rows = Query(*session,
                 "SELECT JobID, SubmitTime, Document FROM PrintLogs WHERE SubmitTime >= " + bound +
                     " ORDER BY SubmitTime DESC",
                 b3, {TFieldType::Text, TFieldType::DateTime, TFieldType::Memo});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(AsText(rows[0][0]), "J2");
    EXPECT_EQ(AsText(rows[0][1]), "2026-03-10 00:00:00");

    // The snapshot carries the same values through an independent XML parser.
    std::vector<std::string> columns;
    // Re-reads the written snapshot with libxml2: the text must decode back exactly, and the
    // columns must follow the schema's field order.
    auto marks = ParseSnapshot(home_ / "PageMark.Dat", &columns);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0]["Text"], text);
    EXPECT_EQ(columns,
              (std::vector<std::string>{"PageMarkID", "ConfigID", "X", "Y", "FontTransparentValue",
                                        "FontSize", "FontAngle", "Text"}));
    columns.clear();
    auto waters = ParseSnapshot(home_ / "WaterMark.Dat", &columns);
    ASSERT_EQ(waters.size(), 1u);
    // The 100000-byte blob appears as 200000 characters, two per byte.
    EXPECT_EQ(waters[0]["BmpFile"].size(), blob.size() * 2);
    EXPECT_EQ(waters[0]["X"], "-3");
    EXPECT_EQ(waters[0].count("Y"), 0u);  // null fields are left out
}

TEST_P(DatabaseTest, SnapshotRowsFollowInsertionOrder) {
    // Ids are added out of sorted order, Z9 then A1 then M5, so a file sorted by key would fail;
    // each printer is its own transaction.
    for (const char* id : {"Z9", "A1", "M5"}) {
        AddPrinter(DM(), id, std::string("C") + id);
    }
    std::vector<std::string> columns;
    auto rows = ParseSnapshot(home_ / "Printers.Dat", &columns);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["PrinterID"], "Z9");
    EXPECT_EQ(rows[1]["PrinterID"], "A1");
    EXPECT_EQ(rows[2]["PrinterID"], "M5");
    // Every schema field is declared as a column, even one that is null in all rows.
    EXPECT_EQ(columns.size(), Table("Printers").Fields.size());
}

TEST_P(DatabaseTest, SetUpMadeTheFirstRowsAndRunsOnlyOnce) {
    // The fixture's setup left two Notify rows and one enabled Admin whose hash is that of the
    // setup password under the default salt.
    EXPECT_EQ(Count(DM(), "Notify"), 2);
    auto session = DM().Database().Acquire();
    std::string hash, disabled;
    *session << "SELECT AdminPWD, IsDisabled FROM Admins WHERE AdminName='Admin'", soci::into(hash),
        soci::into(disabled);
    EXPECT_EQ(hash, HashPassword("secret", kDefaultPasswordSalt));
    EXPECT_EQ(disabled, "N");

    // Setup run again on a database that already has its tables, fed other as input, reports
    // nothing changed and adds no second admin.
    std::istringstream in("other\n");
    std::ostringstream out, err;
    EXPECT_EQ(RunSetup(settings_, home_.Path() + "/", in, out, err), 0);
    EXPECT_NE(out.str().find("nothing was changed"), std::string::npos);
    EXPECT_EQ(Count(DM(), "Admins"), 1);
}

// A new database gets the common paper types; one that has its tables keeps
// what it has (the fixture's was made without them, then given its own).
TEST_P(DatabaseTest, SetUpAddsThePaperTypesToANewDatabaseOnly) {
    // A second, empty database of the same kind in its own temporary home, so setup meets a new
    // database.
    test::TempDir freshHome;
    const std::optional<TConnData> fresh = test::NewTestDatabase(GetParam(), freshHome);
    ASSERT_TRUE(fresh);
    {
        std::istringstream in("secret\n");
        std::ostringstream out, err;
        ASSERT_EQ(RunSetup(*fresh, freshHome.Path() + "/", in, out, err), 0) << err.str();
        // The seven common types come back ordered by width then height, each with equal name and
        // code; the next query shows every seeded type has zero fees and a 32-character id.
        EXPECT_NE(out.str().find(", 7 paper types and"), std::string::npos) << out.str();
        TDM dm(*fresh, BuildSharedSettings(*fresh), freshHome.Path() + "/", 1);
        EXPECT_EQ(
            test::QueryRows(dm,
                            "SELECT PaperTypeName, PaperTypeCode, PaperWidth, PaperHeight FROM "
                            "PaperTypes ORDER BY PaperWidth, PaperHeight"),
            (std::vector<std::string>{"A5|A5|148|210", "B5|B5|182|257", "A4|A4|210|297",
                                      "Letter|Letter|216|279", "Legal|Legal|216|356",
                                      "B4|B4|257|364", "A3|A3|297|420"}));
        EXPECT_EQ(test::QueryRows(dm,
                                  "SELECT COUNT(*) FROM PaperTypes WHERE GrayFee = 0 AND "
                                  "ColorFee = 0 AND LENGTH(PaperTypeID) = 32"),
                  std::vector<std::string>{"7"});
    }
    // The fresh database is dropped before the fixture's own is used, so the second half runs on
    // the fixture alone.
    test::DropTestDatabase(*fresh);

    {
        // The fixture's database already has its tables; a type of its own under a custom id must
        // survive setup with no common type added beside it.
        TTransaction tx(DM());
        tx.Insert("PaperTypes", {{"PaperTypeID", "mine"},
                                 {"PaperTypeName", "A4"},
                                 {"PaperWidth", 200},
                                 {"PaperHeight", 290}});
        tx.Commit();
    }
    std::istringstream in("secret\n");
    std::ostringstream out, err;
    ASSERT_EQ(RunSetup(settings_, home_.Path() + "/", in, out, err), 0) << err.str();
    EXPECT_EQ(test::QueryRows(DM(),
                              "SELECT PaperTypeID, PaperTypeName, PaperWidth, PaperHeight FROM "
                              "PaperTypes"),
              std::vector<std::string>{"mine|A4|200|290"});
}

TEST_P(DatabaseTest, BoundValuesFollowTheirPlaceholdersNotTheCallOrder) {
    auto session = DM().Database().Acquire();
    TBinder b(DM().Kind());
    std::string first = b.Add(TValue(10));
    std::string second = b.Add(TValue(3));
    // Placeholders are pasted in reverse: the second value (3) minus the first (10) gives -7, so
    // each value follows its placeholder text, not the order of Add.
    auto rows = Query(*session, "SELECT " + second + " - " + first, b, {TFieldType::Integer});
    EXPECT_EQ(AsInteger(rows[0][0]), -7);
    TBinder named(DM().Kind());
    named.Add(TValue(10));
    named.Add(TValue(3));
    // With names written in the SQL, the values bind in the order added, 10 to :Start and 3 to
    // :Stop, giving 7.
    rows = Query(*session, "SELECT :Start - :Stop", named, {TFieldType::Integer});
    EXPECT_EQ(AsInteger(rows[0][0]), 7);
    TBinder missing(DM().Kind());
    missing.Add(TValue(1));
    missing.Add(TValue(2));
    // Two values but one placeholder: the query must throw logic_error and not leave a value
    // unused.
    EXPECT_THROW(Query(*session, "SELECT :p1", missing, {TFieldType::Integer}), std::logic_error);
}

TEST_P(DatabaseTest, UnknownFieldsAreRefused) {
    TTransaction tx(DM());
    // Unknown field names, including one carrying SQL, are refused with invalid_argument; an
    // unknown table gives out_of_range.
    EXPECT_THROW(tx.Insert("Printers", {{"PrinterID", "X"}, {"Bogus; DROP TABLE Users", "1"}}),
                 std::invalid_argument);
    EXPECT_THROW(tx.Modify("Users", "X", {{"Nope", 1}}), std::invalid_argument);
    EXPECT_THROW(tx.Delete("NoSuchTable", "X"), std::out_of_range);
}

TEST_P(DatabaseTest, AFailedStatementShowsItsValuesCutAndNeverASecret) {
    const std::string hash = "HASH-0123456789ABCDEF", password = "pw-Geheim-42";
    // big is 1 << 20 = 1048576 characters, the count the long-text case expects after its cut.
    const std::string big(1 << 20, 'x');
    {
        TTransaction tx(DM());
        // U1 is stored first so the second case's insert repeats its key.
        tx.Insert("Users", {{"UserID", "U1"}, {"UserPassword", password}});
        tx.Commit();
    }
    struct {
        const char* what;
        const char* table;
        TFieldValues values;  // a repeated key: the insert fails
        std::vector<std::string> shown, hidden;
    } cases[] = {
        {"administrator's hash",
         "Admins",
         {{"AdminName", "Admin"}, {"AdminPWD", hash}, {"RealName", "Root"}},
         {"\"Admin\"", "<hidden>", "\"Root\""},
         {hash}},
        {"agent's password",
         "Users",
         {{"UserID", "U1"}, {"UserName", "a\nb\"c"}, {"UserPassword", password}},
         {"\"a\\x0Ab\\\"c\"", "<hidden>"},
         {password}},
        {"long text",
         "Notify",
         {{"NotifyID", "N1"}, {"NotifyText", big}},
         {"\"" + std::string(kLoggedTextChars, 'x') + "\"… (1048576 characters)"},
         {std::string(kLoggedTextChars + 1, 'x')}},
    };
    {
        // N1 exists before the loop so the long-text insert fails on its key; the Admin row comes
        // from setup.
        TTransaction tx(DM());
        tx.Insert("Notify", {{"NotifyID", "N1"}});
        tx.Commit();
    }
    for (const auto& c : cases) {
        try {
            TTransaction tx(DM());
            // The insert must throw TDBError; if it returns, the case fails. Each transaction in
            // the loop rolls back at scope end.
            tx.Insert(c.table, c.values);
            ADD_FAILURE() << c.what << ": inserted";
        } catch (const TDBError& e) {
            const std::string text = e.what();
            // Whatever the inputs, the text stays under 2000 characters on one line: the newline
            // in the name shows as \x0A and its quote as \", secret fields show as <hidden>, and
            // the long text is cut to kLoggedTextChars characters followed by its full length.
            EXPECT_LT(text.size(), 2000u) << c.what;
            EXPECT_EQ(text.find('\n'), std::string::npos) << c.what;
            for (const std::string& shown : c.shown)
                EXPECT_NE(text.find(shown), std::string::npos) << c.what << ": " << text;
            for (const std::string& hidden : c.hidden)
                EXPECT_EQ(text.find(hidden), std::string::npos) << c.what << ": " << text;
        }
    }
}

TEST(FieldSizeTest, CutsNeverSplitACharacter) {
    // A size of 3 counts characters, not bytes: a, é (2 bytes) and € (3 bytes) fit in 6 bytes, so
    // the cut falls before the 4-byte emoji.
    const TFieldDef three{"F", TFieldType::Text, 3};
    EXPECT_EQ(FitToField("aé€😀b", three), "aé€");
    EXPECT_EQ(FitToField("ab", three), "ab");
    EXPECT_EQ(Utf8Length("aé€😀"), 4u);
    // Memo limits count bytes: kMemoBytes-1 letters plus the 2-byte é make kMemoBytes+1 bytes, and
    // since é cannot be split it is dropped whole, leaving kMemoBytes-1.
    const std::string memo = std::string(kMemoBytes - 1, 'a') + "é";
    EXPECT_EQ(FitToField(memo, {"M", TFieldType::Memo}), std::string(kMemoBytes - 1, 'a'));
}

// One rule on both kinds: a text over its field's size is refused by the
// writer with a text naming the field, never left to the database.
TEST_P(DatabaseTest, TextsOverTheirFieldsAreRefusedAlikeOnEveryKind) {
    // Builds n copies of s, so limits can be tried with characters of different byte lengths.
    auto repeat = [](const std::string& s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out += s;
        return out;
    };
    // 255 é (510 bytes) and 255 emoji (1020 bytes) are both stored because text limits count
    // characters, while 256 é is refused; memo and blob limits count bytes, the blob here being
    // all zero bytes.
    struct {
        const char* table;
        const char* field;
        std::string text;
        const char* refusal;  // nullptr: stored as given
    } cases[] = {
        {"Users", "UserName", repeat("é", 255), nullptr},
        {"Users", "UserName", repeat("😀", 255), nullptr},
        {"Users", "UserName", repeat("é", 256),
         "The field Users.UserName holds at most 255 characters, not 256"},
        {"Users", "UserType", std::string(51, 't'),
         "The field Users.UserType holds at most 50 characters, not 51"},
        {"Users", "UserEmail", std::string(1 << 20, 'm'),
         "The field Users.UserEmail holds at most 255 characters, not 1048576"},
        {"Users", "UserPassword", std::string(300, 'p'),
         "The field Users.UserPassword holds at most 255 characters, not 300"},
        {"PrintLogs", "Document", std::string(kMemoBytes + 1, 'd'),
         "The field PrintLogs.Document holds at most 2097152 bytes of text, not 2097153"},
        {"WaterMark", "BmpFile", std::string(kBlobBytes + 1, '\0'),
         "The field WaterMark.BmpFile holds at most 6291456 bytes, not 6291457"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own key, K1, K2 and so on, used by both the insert and the modify
        // path.
        const std::string key = "K" + std::to_string(++n);
        const TTableDef& table = Table(c.table);
        for (bool modify : {false, true}) {
            TTransaction tx(DM());
            if (modify)
                tx.Insert(table.Name, {{table.KeyField, key}});
            try {
                if (modify)
                    tx.Modify(table.Name, key, {{c.field, c.text}});
                else
                    tx.Insert(table.Name, {{table.KeyField, key}, {c.field, c.text}});
                EXPECT_EQ(c.refusal, nullptr) << c.field << " stored";
            } catch (const TFieldTooLong& e) {
                EXPECT_STREQ(e.what(), c.refusal) << modify;
                // On refusal the read-back is skipped; the uncommitted transaction rolls back,
                // freeing the key for the next path.
                continue;
            }
            TBinder b(DM().Kind());
            // Reads back through the same uncommitted transaction's session, which sees its own
            // writes, and compares the text byte for byte.
            auto rows = Query(tx.Session(),
                              std::string("SELECT ") + c.field + " FROM " + table.Name + " WHERE " +
                                  table.KeyField + " = " + b.Add(TValue(key)),
                              b, {TFieldType::Text});
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_TRUE(AsText(rows[0][0]) == c.text) << c.field;
        }
    }
}

TEST_P(DatabaseTest, ConcurrentTransactionsEachLand) {
    std::vector<std::thread> threads;
    // Six threads each commit 20 inserts, 120 in all; every commit must land and show in the
    // MonitorPort snapshot and its text.
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                TTransaction tx(DM());
                tx.Insert("MonitorPort", {{"ID", NewGuidString()},
                                          {"PrinterID", std::string("T").append(std::to_string(t))},
                                          {"PortName", std::to_string(i)}});
                tx.Commit();
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(Count(DM(), "MonitorPort"), 120);
    std::vector<std::string> columns;
    EXPECT_EQ(ParseSnapshot(home_ / "MonitorPort.Dat", &columns).size(), 120u);
    EXPECT_EQ(DM().Snapshots().CRCText(TSnapshot::MonitorPort),
              FileCRC32Text(home_ / "MonitorPort.Dat"));
    if (DM().Kind() == TDBKind::SQLite) {
        // A transaction's commit leaves the disk to its end; the connection
        // serves others with full commits again, also after a rollback.
        {
            TTransaction tx(DM());
            // Rolled back when tx leaves scope; afterwards a leased connection must report
            // synchronous level 2, SQLite's FULL, and the count stays 120.
            tx.Insert("MonitorPort", {{"ID", "rolled back"}, {"PrinterID", "T9"}});
        }
        auto s = DM().Database().Acquire();
        int level = -1;
        *s << "PRAGMA synchronous", soci::into(level);
        EXPECT_EQ(level, 2);
        EXPECT_EQ(Count(DM(), "MonitorPort"), 120);
    }
}

// New printers arrive the way the job road adds them (committed, then the
// snapshot's writer asked, not waited for) while an agent reads the CRC text
// and then fetches the file: the file is never older than the text it read,
// and once the writer is idle text and file agree.
TEST_P(DatabaseTest, AnAgentNeverReadsACRCNewerThanTheFileItFetches) {
    const std::string file = DM().Snapshots().FileName(TSnapshot::Printers);
    std::atomic<bool> done = false;
    // Inserts go straight through a pooled session, then ask for a rewrite without waiting, so the
    // file lags the table while the reader loops.
    std::thread road([&] {
        for (int i = 0; i < 150; ++i) {
            {
                auto session = DM().Database().Acquire();
                *session << "INSERT INTO Printers (PrinterID, PrinterName, PrinterPort) VALUES ('" +
                                std::to_string(i) + "', 'P', 'IP_" + std::to_string(i) + "')";
            }
            DM().Snapshots().RequestRewrite(TSnapshot::Printers);
        }
        done = true;
    });
    // Rows of each file seen, by its CRC text; and what the agent held.
    std::map<std::string, size_t> rowsOf;
    std::vector<std::pair<std::string, size_t>> held;
    // Counts rows by occurrences of <z:row in the raw bytes, without a full parse on each pass.
    auto rows = [](const std::string& text) {
        size_t n = 0;
        for (size_t at = text.find("<z:row"); at != std::string::npos;
             at = text.find("<z:row", at + 1))
            ++n;
        return n;
    };
    while (!done) {
        // The CRC text is read before the file, the order an agent uses.
        const std::string crc = DM().Snapshots().CRCText(TSnapshot::Printers);
        const std::string bytes = test::ReadFile(file);
        // CRC-32 of the fetched bytes, formatted as uppercase hexadecimal padded to six digits, so
        // rowsOf is keyed by the text that names each file seen.
        const uint32_t actual =
            crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                  static_cast<uInt>(bytes.size()));
        char text[16];
        std::snprintf(text, sizeof text, "%06X", actual);
        rowsOf[text] = rows(bytes);
        held.emplace_back(crc, rows(bytes));
    }
    road.join();
    // WaitIdle lets the writer finish, after which text and file must agree and hold all 150 rows.
    DM().Snapshots().WaitIdle();
    ASSERT_GT(held.size(), 10u);
    size_t matched = 0;
    // For each read, if the file named by the held text was ever seen, it must not hold more rows
    // than the file fetched after it; matched counts reads where the two agree.
    for (const auto& [crc, fileRows] : held) {
        auto seen = rowsOf.find(crc);
        if (seen != rowsOf.end()) {
            EXPECT_LE(seen->second, fileRows) << crc;
            matched += seen->second == fileRows ? 1 : 0;
        }
    }
    EXPECT_GT(matched, 0u);
    EXPECT_EQ(DM().Snapshots().CRCText(TSnapshot::Printers), FileCRC32Text(file));
    std::vector<std::string> columns;
    EXPECT_EQ(ParseSnapshot(file, &columns).size(), 150u);
}

// Listings hold at most half the pool: with their share held, short work and
// a login still get connections at once, and an open beyond the share waits
// without a thread: it is handed the place of the first listing that ends, on
// that listing's thread, in the order the opens came; a withdrawn wait gets
// nothing.
TEST_P(DatabaseTest, ListingsHoldAtMostHalfThePool) {
    TDatabase& db = DM().Database();
    // The fixture's pool has 4 connections, so listings may hold 2.
    ASSERT_EQ(db.ListingShare(), 2u);  // of the fixture's 4
    std::vector<TDatabase::TListingPlace> granted;
    std::vector<std::thread::id> grantedOn;
    std::vector<int> order;
    // await returns something false when the place is granted at once and a handle for the wait
    // otherwise; the callback records each grant, its thread and which call got it.
    auto await = [&](int which) {
        return db.AwaitListingPlace([&, which](TDatabase::TListingPlace place) {
            granted.push_back(std::move(place));
            grantedOn.push_back(std::this_thread::get_id());
            order.push_back(which);
        });
    };
    EXPECT_FALSE(await(1));  // granted at once
    EXPECT_FALSE(await(2));
    ASSERT_EQ(granted.size(), 2u);
    // Held in an optional so it can be released later on another thread.
    std::optional<TDatabase::TLease> first;
    first.emplace(db.Acquire(std::move(granted[0])));
    auto second = db.Acquire(std::move(granted[1]));
    const auto third = await(3);
    const auto fourth = await(4);
    const auto fifth = await(5);
    ASSERT_TRUE(third && fourth && fifth) << "an open beyond the share";
    EXPECT_EQ(db.ListingsWaiting(), 3u);
    {
        // Ordinary work and a login still get connections while both listing places are held.
        auto work = db.Acquire();
        auto login = db.Acquire(TDBWork::Login);
        long long users = -1;
        *work << "SELECT COUNT(*) FROM Users", soci::into(users);
        *login << "SELECT COUNT(*) FROM Admins", soci::into(users);
        EXPECT_GE(users, 0);
    }
    // Withdrawing the fourth succeeds as it still waits; releasing first on a new thread then
    // grants the third on that thread, skipping the withdrawn fourth.
    EXPECT_TRUE(db.WithdrawListingWait(*fourth));
    std::thread([&] { first.reset(); }).join();
    ASSERT_EQ(order, (std::vector<int>{1, 2, 3})) << "the oldest wait is granted first";
    EXPECT_NE(grantedOn.back(), std::this_thread::get_id()) << "granted on the giving thread";
    EXPECT_FALSE(db.WithdrawListingWait(*third)) << "granted already";
    EXPECT_EQ(db.ListingsWaiting(), 1u);
    {
        // Dropping the granted place without leasing a connection passes it straight on to the
        // fifth.
        TDatabase::TListingPlace ends = std::move(granted.back());
    }  // the third's place goes on to the fifth at once
    EXPECT_EQ(order.back(), 5);
    EXPECT_EQ(db.ListingsWaiting(), 0u);
}

// Each DatabaseTest test runs once on SQLite and once on MariaDB, named by TestDBName.
INSTANTIATE_TEST_SUITE_P(Kinds, DatabaseTest,
                         ::testing::Values(test::TestDB::SQLite, test::TestDB::MariaDB),
                         test::TestDBName);

// Same fixture, instantiated below for MariaDB only, for tests that use its SQL.
class MariaDBOnlyTest : public DatabaseTest {};

TEST_P(MariaDBOnlyTest, ALostConnectionIsMadeAgainOnTheNextUse) {
    long long id = 0;
    {
        // The first lease's connection id is recorded, then a second lease kills that connection;
        // if the pool hands back the same one, the KILL fails on itself and is ignored.
        auto victim = DM().Database().Acquire();
        *victim << "SELECT CONNECTION_ID()", soci::into(id);
    }
    {
        auto other = DM().Database().Acquire();
        try {
            *other << "KILL CONNECTION " + std::to_string(id);
        } catch (const soci::soci_error&) {
            // the pool may have handed out the same connection, killing itself
        }
    }
    // Every pooled connection gets used; the dead one fails once and is dropped.
    int failures = 0;
    // Eight leases reach every pooled connection; at most one may fail, the dead one, and a new
    // lease afterwards works and sees the two Notify rows setup made.
    for (int i = 0; i < 8; ++i) {
        try {
            auto session = DM().Database().Acquire();
            *session << "SELECT COUNT(*) FROM Users";
        } catch (const soci::soci_error&) {
            ++failures;
        }
    }
    EXPECT_LE(failures, 1);
    auto session = DM().Database().Acquire();
    long long n = -1;
    *session << "SELECT COUNT(*) FROM Notify", soci::into(n);
    EXPECT_EQ(n, 2);
}

// A database made while MySQL's name columns still folded accents and all
// letter case gets their binary collation and folded companions at start-up
// and by --setup.
TEST_P(MariaDBOnlyTest, OlderNameColumnsAreChangedAtStartUpAndBySetup) {
    // Gathers the collation of each name column and its folded companion from information_schema;
    // a missing column returns no row, so its entry stays empty.
    auto collations = [&] {
        std::map<std::string, std::string> found;
        auto session = DM().Database().Acquire();
        for (const TTableDef& table : SchemaTables()) {
            for (const TFieldDef& field : table.Fields) {
                if (!field.IsName)
                    continue;
                for (const std::string& column : {field.Name, field.Name + kFoldedSuffix}) {
                    std::string collation;
                    *session << "SELECT COLLATION_NAME FROM information_schema.COLUMNS WHERE "
                                "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = :t AND "
                                "COLUMN_NAME = :c",
                        soci::use(table.Name), soci::use(column), soci::into(collation);
                    found[table.Name + "." + column] = collation;
                }
            }
        }
        return found;
    };
    // Puts Users and Groups back in the older form: a collation that folds accents and case, and
    // UserName without its folded column.
    auto makeOlder = [&] {
        auto session = DM().Database().Acquire();
        *session << "ALTER TABLE Users MODIFY UserName VARCHAR(255) COLLATE utf8mb4_general_ci, "
                    "DROP COLUMN UserNameFolded";
        *session << "ALTER TABLE Groups MODIFY GroupName VARCHAR(255) COLLATE utf8mb4_general_ci, "
                    "MODIFY DomainName VARCHAR(255) COLLATE utf8mb4_general_ci";
    };
    const auto made = collations();
    ASSERT_EQ(made.size(), 10u);  // five name columns and their folded companions
    for (const auto& [column, collation] : made)
        EXPECT_EQ(collation, kMySQLNameCollation) << column;

    // Both start-up and setup must restore the collations the module made; setup reports three
    // changed columns, UserName, GroupName and DomainName.
    makeOlder();
    EXPECT_EQ(collations().at("Users.UserName"), "utf8mb4_general_ci");
    EXPECT_EQ(collations().at("Users.UserNameFolded"), "");
    RestartDataModule();
    EXPECT_EQ(collations(), made);

    makeOlder();
    std::istringstream password("secret\n");
    std::ostringstream out, err;
    ASSERT_EQ(RunSetup(settings_, home_.Path() + "/", password, out, err), 0) << err.str();
    EXPECT_NE(out.str().find("3 name columns now compare as on every database kind"),
              std::string::npos)
        << out.str();
    EXPECT_EQ(collations(), made);
}

// The MariaDB-only tests run on MariaDB alone.
INSTANTIATE_TEST_SUITE_P(Kinds, MariaDBOnlyTest, ::testing::Values(test::TestDB::MariaDB),
                         test::TestDBName);

}  // namespace
}  // namespace vl
