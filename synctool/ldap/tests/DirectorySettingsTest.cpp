// [Directory] settings, the password file checks, escaping and SIDs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/tests/TestSupport.h"
#include "synctool/ldap/DirectorySettings.h"
#include "synctool/ldap/LdapDirectory.h"
#include "synctool/ldap/LdapEscape.h"

namespace vl::sync {
namespace {

// Section and key names match without letter case ("[directory]", "bind=gssapi", "Bind=SIMPLE").
// Text with no section gives the GSSAPI bind and an empty URI and BindDN.
TEST(DirectorySettings, ReadsTheSection) {
    struct Case {
        const char* ini;
        TDirectoryBind bind;
        const char* uri;
        const char* bindDn;
        const char* error;  // part of the error text, or null
    } cases[] = {
        {"", TDirectoryBind::GSSAPI, "", "", nullptr},
        {"[directory]\nuri = ldaps://dc1.corp.example\nbind=gssapi\n", TDirectoryBind::GSSAPI,
         "ldaps://dc1.corp.example", "", nullptr},
        {"[Directory]\nBind=SIMPLE\nBindDN=CN=sync,CN=Users,DC=corp\nPasswordFile=/etc/pw\n"
         "CACertFile=/etc/ca.pem\n",
         TDirectoryBind::Simple, "", "CN=sync,CN=Users,DC=corp", nullptr},
        {"[Directory]\nBind=Simple\nPasswordFile=/etc/pw\n", TDirectoryBind::Simple, "", "",
         "needs BindDN and PasswordFile"},
        {"[Directory]\nBind=Simple\nBindDN=CN=x\n", TDirectoryBind::Simple, "", "",
         "needs BindDN and PasswordFile"},
        {"[Directory]\nBind=NTLM\n", TDirectoryBind::GSSAPI, "", "", "Bind=NTLM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        auto ini = TIniFile::FromText(c.ini);
        // An error case passes when the error text contains the expected part; returning normally
        // counts as a failure.
        if (c.error) {
            try {
                ReadDirectorySettings(ini);
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            }
            continue;
        }
        auto s = ReadDirectorySettings(ini);
        EXPECT_EQ(s.Bind, c.bind);
        EXPECT_EQ(s.URI, c.uri);
        EXPECT_EQ(s.BindDN, c.bindDn);
    }
    // CACertFile and PasswordFile are read even when Bind is left at its default.
    auto s = ReadDirectorySettings(
        TIniFile::FromText("[Directory]\nCACertFile=/etc/ca.pem\nPasswordFile=/p\n"));
    EXPECT_EQ(s.CACertFile, "/etc/ca.pem");
    EXPECT_EQ(s.PasswordFile, "/p");
}

// Exactly one trailing LF or CRLF is dropped, so " a b \n\n" keeps its last "\n". Any group or
// other permission bit, read or write, refuses the file, and so does a file that is empty after
// the drop.
TEST(DirectorySettings, PasswordFileMustBeTheUsersAlone) {
    test::TempDir dir;
    struct Case {
        const char* name;
        const char* content;
        mode_t mode;
        const char* password;  // or null: refused
        const char* error;
    } cases[] = {
        {"plain", "s3cret", 0600, "s3cret", nullptr},
        {"line break dropped once", "s3cret\n", 0400, "s3cret", nullptr},
        {"windows line break", "s3cret\r\n", 0600, "s3cret", nullptr},
        {"inner spaces kept", " a b \n\n", 0600, " a b \n", nullptr},
        {"group may read", "s3cret", 0640, nullptr, "group or others"},
        {"others may read", "s3cret", 0604, nullptr, "group or others"},
        {"group may write", "s3cret", 0620, nullptr, "group or others"},
        {"empty", "", 0600, nullptr, "empty"},
        {"only a line break", "\n", 0600, nullptr, "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / "pw";
        // A case can leave the file read-only (0400), so the file is removed and written anew
        // rather than overwritten.
        unlink(path.c_str());
        test::WriteFile(path, c.content);
        // The mode is set after writing, so the file carries exactly the case's permissions.
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (c.password) {
            EXPECT_EQ(ReadPasswordFile(path), c.password);
            continue;
        }
        try {
            ReadPasswordFile(path);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            std::string text = e.what();
            EXPECT_NE(text.find(c.error), std::string::npos) << text;
            EXPECT_NE(text.find(path), std::string::npos) << text;
            // Skipped for empty content, because finding an empty string always succeeds at
            // position 0.
            if (*c.content) {
                EXPECT_EQ(text.find(c.content), std::string::npos) << "shows the password";
            }
        }
    }

    // A link, a folder and a missing file are refused too.
    std::string target = dir / "pw";
    // Rewritten because the last case left only a line break in it.
    test::WriteFile(target, "s3cret");
    chmod(target.c_str(), 0600);
    // The link points to a file that passes by itself, so being a link is the only reason left to
    // refuse it.
    ASSERT_EQ(symlink(target.c_str(), (dir / "link").c_str()), 0);
    EXPECT_THROW(ReadPasswordFile(dir / "link"), std::runtime_error);
    EXPECT_THROW(ReadPasswordFile(dir.Path()), std::runtime_error);
    EXPECT_THROW(ReadPasswordFile(dir / "missing"), std::runtime_error);

    // Changing the owner needs root; otherwise this check is skipped.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
        // The inner handler checks the text and then rethrows, so EXPECT_THROW still sees the
        // exception.
        EXPECT_THROW(
            {
                try {
                    ReadPasswordFile(target);
                } catch (const std::runtime_error& e) {
                    EXPECT_NE(std::string(e.what()).find("not owned"), std::string::npos);
                    throw;
                }
            },
            std::runtime_error);
    }
}

// Filter specials become "\" plus two uppercase hex digits; "x)(objectClass=*" shows that a value
// cannot close the filter and add a clause of its own.
TEST(LdapEscape, FilterValues) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Sales", "Sales"},
        {"", ""},
        {"a*b", "a\\2Ab"},
        {"x)(objectClass=*", "x\\29\\28objectClass=\\2A"},
        {"back\\slash", "back\\5Cslash"},
        {std::string("nul\0z", 5), "nul\\00z"},
        {"CN=Odd )(* \\\\ Group,OU=G,DC=x", "CN=Odd \\29\\28\\2A \\5C\\5C Group,OU=G,DC=x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeFilterValue(c.in), c.out) << c.in;
    }
    // Bytes beyond ASCII stand for themselves once escaped: no byte of UTF-8
    // text can close or open a filter.
    std::string chinese = EscapeFilterValue("张三");
    // Only the three filter specials are checked: the escaped form of non-ASCII bytes must contain
    // none of them.
    EXPECT_EQ(chinese.find_first_of("()*"), std::string::npos);
}

// DN escaping puts a bare backslash, not hex, before specials; "in#side" shows "#" is escaped only
// in first place, and ")(*" passes unchanged.
TEST(LdapEscape, DnValues) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Sales", "Sales"},
        {"Smith, John", "Smith\\, John"},
        {"a+b=c", "a\\+b\\=c"},
        {"<\"x\";>", "\\<\\\"x\\\"\\;\\>"},
        {"back\\slash", "back\\\\slash"},
        {"#1", "\\#1"},
        {"in#side", "in#side"},
        {" padded ", "\\ padded\\ "},
        {"Odd )(* Group", "Odd )(* Group"},
        {std::string("a\0b", 3), "a\\00b"},
        {"张三", "张三"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeDnValue(c.in), c.out) << c.in;
    }
}

TEST(SidRid, TakesTheLastSubAuthority) {
    // S-1-5-21-1-2-3-1200 and S-1-5-32-544.
    const std::string domain(
        "\x01\x05\x00\x00\x00\x00\x00\x05"
        "\x15\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x00"
        "\xb0\x04\x00\x00",
        28);
    const std::string builtin("\x01\x02\x00\x00\x00\x00\x00\x05\x20\x00\x00\x00\x20\x02\x00\x00",
                              16);
    EXPECT_EQ(SidRid(domain), 1200u);
    EXPECT_EQ(SidRid(builtin), 544u);
    // One sub-authority of all ones gives 0xffffffff: the bytes are combined unsigned, with no
    // sign extension.
    EXPECT_EQ(SidRid(std::string("\x01\x01\x00\x00\x00\x00\x00\x05\xff\xff\xff\xff", 12)),
              0xffffffffu);
    // These are refused: an empty value, one byte short, one byte too many, and revision 2.
    for (const std::string& bad : {std::string(), domain.substr(0, 27), domain + "x",
                                   std::string("\x02") + domain.substr(1)}) {
        EXPECT_THROW(SidRid(bad), EDirectoryError);
    }
}

}  // namespace
}  // namespace vl::sync
