#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vl::sync {

// The keys of section [Sync] of a language file, in the order they are read.
const std::vector<std::string_view>& LanguageKeys();

// The texts of one language file. A key the file lacks, or a file that does
// not exist, gives an empty text.
class TLanguage {
  public:
    const std::string& Text(std::string_view key) const;
    // The text with every "%CRLF%" made a line break: only the five
    // descriptions are read this way.
    std::string Lines(std::string_view key) const;
    void SetText(std::string_view key, std::string text);

    std::string Code;      // the language asked for
    std::string FileName;  // the file read, whether it exists or not
    // Why no file could be read (in English: there is no language to say it
    // in), naming the folders looked in; empty when one was read.
    std::string Problem;

  private:
    std::unordered_map<std::string, std::string> texts_;
};

// Where the language folder is looked for, in order: beside the program
// (the executable's folder), then in $VL_HOME when that is set.
std::vector<std::string> LanguageHomes();

// Reads [Language] of configPath's Config.ini and picks the file of code,
// else the file of DefaultLanguage, in <home>/<LanguageFolder>/ of the first
// of homes that holds either as a readable file, and reads it. The file is
// UTF-8 (a byte order mark is skipped) or UTF-16 with a byte order mark.
// When none holds one, every text is empty and Problem says so.
TLanguage LoadLanguage(const std::string& configPath, const std::string& code,
                       const std::vector<std::string>& homes);

// UTF-16 text with its byte order mark made UTF-8; any other text as it is.
std::string DecodeLanguageFile(std::string bytes);

// The texts of the wizard window and the pop-up, by control name
// ("lbTitle", "lvUserIn.Column1", "odOpenFile.Filter", ...).
std::map<std::string, std::string> ApplyLanguage(const TLanguage& lang);
// The texts of the column dialog, made anew each time it opens.
std::map<std::string, std::string> FieldSelectTexts(const TLanguage& lang);

}  // namespace vl::sync
