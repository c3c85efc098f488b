// The manual opened from the navigation is the administrators' manual: it
// describes every page the navigation offers and every reason a job can be
// refused for, in the words the console shows.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "common/ReasonTags.h"
#include "webconsole/pages/PageTable.h"

namespace vl {
namespace {

// The PDF's text with every blank and line break taken out, so a word the
// layout wrapped is still found.
std::string ManualText() {
    const std::string command = std::string("pdftotext -enc UTF-8 '") + VL_MANUAL_PDF + "' -";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return {};
    std::string text;
    std::array<char, 4096> buffer;
    for (size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0;) {
        for (size_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f')
                text += c;
        }
    }
    return text;
}

TEST(ManualTest, DescribesEveryPageAndEveryRefusal) {
    const std::string text = ManualText();
    ASSERT_NE(text.find("Vellumark管理员手册"), std::string::npos)
        << "not the manual: " << text.substr(0, 200);
    for (const TPageRow& row : PageTable()) {
        if (row.Entry == nullptr || row.Action != TNavAction::ShowPage)
            continue;
        EXPECT_NE(text.find(row.Entry), std::string::npos) << "page " << row.Entry;
    }
    for (const char* tag :
         {"[UserInExceptList]", "[PrinterInExceptList]", "[OutOfTime]", "[OutOfMaxPages]",
          "[OutOfMaxCost]", "[DenyKeywords]", "[OutOfFileTypes]", "[InsufficientQuota]",
          "[DenyPaperTypes]", "[DenyMono]", "[DenyColor]", "[DenyPortrait]", "[DenyLandscape]",
          "[DenySingle]", "[DenyDuplex]"}) {
        const std::string sentence = ReasonSentences(tag);
        EXPECT_NE(text.find(sentence), std::string::npos) << tag << " " << sentence;
    }
}

}  // namespace
}  // namespace vl
