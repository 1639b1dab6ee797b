// The settings file: our own reader and writer of the INI format.
#pragma once

#include "base/FileAccess.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The file is bytes: names and values are compared and kept byte for byte (names ignore the
// case of ASCII letters only), whatever their encoding. A line ends at LF, CR LF or a CR alone.
class TIniFile {
public:
    // A larger file is refused: it is neither read nor written.
    static constexpr uint64_t MaxFileSize = 16u * 1024 * 1024;

    explicit TIniFile(std::string fileName);
    const std::string& FileName() const { return FFileName; }

    // Raises when a file exists at the path but is not used: it is not a regular file, it is
    // larger than 16 MB, or it cannot be read. Reads then give the defaults and writes are
    // refused. A missing file raises nothing.
    void CheckFile() const;

    // From now on every write changes nothing and raises nothing: for a session that has
    // reported the file once (CheckFile) and goes on with what it holds.
    void IgnoreWrites() { FIgnoreWrites = true; }

    // A missing file, section or key gives the default (trailing blanks of the default dropped).
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    // A missing key or a text that is not a whole number (see TryStrToInt) gives the default.
    int32_t ReadInteger(const std::string& section, const std::string& key,
                        int32_t defaultValue) const;
    // Each write reaches the file at once and replaces it whole (temporary file, then rename),
    // in the file a symbolic link names; a write that leaves the file as it is writes nothing.
    // A refused write raises "Unable to write to <file name>": so does a write to a file this
    // process may not write, or that is refused as CheckFile says.
    // Line breaks in the value are written as spaces, so a value cannot split its line.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int32_t value);
    // Several keys of one section, set in the given order with the rules of WriteString,
    // and the file written once.
    void WriteStrings(const std::string& section,
                      const std::vector<std::pair<std::string, std::string>>& values);

private:
    [[noreturn]] void RaiseWriteError() const;
    // The file as it is on disk now: the copy kept from the last read or write while the
    // file's identity on disk is unchanged, else read again.
    const TFileContent& Current() const;

    std::string FFileName;
    mutable TFileContent FFile;
    bool FIgnoreWrites = false;
};
