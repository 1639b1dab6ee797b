// The settings file: our own reader and writer of the INI format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TIniFile {
public:
    explicit TIniFile(std::string fileName);
    const std::string& FileName() const { return FFileName; }

    // A missing file, section or key gives the default (trailing blanks of the default dropped).
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    // A missing key or a text that is not a whole number (see TryStrToInt) gives the default.
    int32_t ReadInteger(const std::string& section, const std::string& key,
                        int32_t defaultValue) const;
    // Each write reaches the file at once and replaces it whole (temporary file, then rename).
    // A refused write raises "Unable to write to <file name>".
    // Line breaks in the value are written as spaces, so a value cannot split its line.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int32_t value);
    // Several keys of one section, set in the given order with the rules of WriteString,
    // and the file written once.
    void WriteStrings(const std::string& section,
                      const std::vector<std::pair<std::string, std::string>>& values);

private:
    // One line of the file: [Begin, End) is its text, [End, Next) its line ending.
    struct TLine {
        size_t Begin;
        size_t End;
        size_t Next;
    };
    // Where a key stands: indexes into the line list, npos when absent.
    struct TPlace {
        size_t Section;    // the header of the first section of that name
        size_t LastFilled; // the last non-blank line of that section
        size_t Key;        // the first line of that key within that section
    };

    [[noreturn]] void RaiseWriteError() const;
    // The file's bytes; false when it cannot be read (a missing file reads as empty).
    bool Load(std::string& content, bool& missing) const;
    void Store(const std::string& content) const;
    static std::vector<TLine> SplitLines(const std::string& content);
    // The file's text with one key set to value (added to its section, or a new section).
    static std::string WithValue(const std::string& content, const std::string& section,
                                 const std::string& key, const std::string& value);
    static TPlace Locate(const std::string& content, const std::vector<TLine>& lines,
                         const std::string& section, const std::string& key);

    std::string FFileName;
};
