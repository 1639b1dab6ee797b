#include "base/IniFile.h"

#include "base/Exception.h"
#include "base/Text.h"

#include <cstring>
#include <string_view>

namespace {
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// One line of the file: [Begin, End) is its text, [End, Next) its line ending (empty on an
// unended last line).
struct TLine {
    size_t Begin;
    size_t End;
    size_t Next;
};

bool isLineBreak(char c) {
    return c == '\n' || c == '\r';
}

// The line that begins at begin (< text.size()). LF, CR LF and a CR alone each end a line, so
// files of any of the three conventions read alike.
TLine lineAt(std::string_view text, size_t begin) {
    size_t end = begin;
    while (end < text.size() && !isLineBreak(text[end]))
        ++end;
    size_t next = end;
    if (end < text.size()) {
        next = end + 1;
        if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
    }
    return {begin, end, next};
}

// The file's last line; text is not empty.
TLine lastLine(std::string_view text) {
    size_t end = text.size();
    if (text.back() == '\n')
        end -= end >= 2 && text[end - 2] == '\r' ? 2 : 1;
    else if (text.back() == '\r')
        end -= 1;
    size_t begin = end;
    while (begin > 0 && !isLineBreak(text[begin - 1]))
        --begin;
    return {begin, end, text.size()};
}

std::string_view textOf(std::string_view text, const TLine& line) {
    return text.substr(line.Begin, line.End - line.Begin);
}

// New lines follow the file's own line ending (its first one); a new file gets the native "\n".
std::string_view firstEnding(std::string_view text) {
    for (size_t begin = 0; begin < text.size();) {
        const TLine line = lineAt(text, begin);
        if (line.Next > line.End) return text.substr(line.End, line.Next - line.End);
        begin = line.Next;
    }
    return "\n";
}

// The parts of one line as the reader sees them.
enum class TKind { Other, Section, Key };
struct TParsed {
    TKind Kind = TKind::Other;
    std::string_view Name;  // section or key name, trimmed
    std::string_view Value; // key value, trimmed, quotes not yet stripped
};

TParsed parseLine(std::string_view line) {
    TParsed p;
    const std::string_view t = trim(line);
    if (t.empty() || t[0] == ';') return p;
    if (t[0] == '[') {
        // A header without its closing bracket is not a header; it is kept as it is.
        const size_t close = t.find(']');
        if (close != std::string_view::npos) {
            p.Kind = TKind::Section;
            p.Name = trim(t.substr(1, close - 1));
        }
        return p;
    }
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos) return p;
    p.Kind = TKind::Key;
    p.Name = trim(t.substr(0, eq));
    p.Value = trim(t.substr(eq + 1));
    return p;
}

// Where a key stands.
struct TPlace {
    bool HasSection = false; // the first section of that name is in the file
    TLine LastFilled{};      // its last non-blank line (its header when it has no other)
    bool HasKey = false;     // the key is in that section
    TLine Key{};             // the first line of that key there
};

// Only the first section of a name is looked at, and in it the first line of the key.
// forReading stops at the key; a write also needs the section's last non-blank line.
TPlace locate(std::string_view text, std::string_view section, std::string_view key,
              bool forReading) {
    TPlace place;
    for (size_t begin = 0; begin < text.size();) {
        const TLine line = lineAt(text, begin);
        begin = line.Next;
        const std::string_view lineText = textOf(text, line);
        const TParsed p = parseLine(lineText);
        if (!place.HasSection) {
            if (p.Kind == TKind::Section && sameName(p.Name, section)) {
                place.HasSection = true;
                place.LastFilled = line;
            }
            continue;
        }
        // The next header ends the section.
        if (p.Kind == TKind::Section) break;
        if (!trim(lineText).empty()) place.LastFilled = line;
        if (p.Kind == TKind::Key && !place.HasKey && sameName(p.Name, key)) {
            place.HasKey = true;
            place.Key = line;
            if (forReading) break;
        }
    }
    return place;
}

std::string dropTrailingBlanks(std::string s) {
    while (!s.empty() && isBlank(s.back()))
        s.pop_back();
    return s;
}

std::string oneLine(std::string s) {
    for (char& c : s)
        if (isLineBreak(c)) c = ' ';
    return s;
}

// The file's text with one key set to value: its line rewritten in place, else added at the
// end of its section, else a new section at the end of the file. Every other byte is kept.
std::string withValue(const std::string& content, const std::string& section,
                      const std::string& key, const std::string& value) {
    const std::string_view text(content);
    const TPlace place = locate(text, section, key, false);
    const std::string_view eol = firstEnding(text);
    const std::string line = oneLine(value);

    std::string out;
    out.reserve(content.size() + section.size() + key.size() + line.size() + 16);
    if (place.HasKey) {
        out.append(text.substr(0, place.Key.Begin));
        out.append(parseLine(textOf(text, place.Key)).Name);
        out += '=';
        out += line;
        out.append(text.substr(place.Key.End));
        return out;
    }
    if (place.HasSection) {
        const TLine& last = place.LastFilled;
        out.append(text.substr(0, last.Next));
        if (last.Next == last.End) out += eol; // the file's unended last line
        out += key + "=" + line;
        out += eol;
        // A CR ending written before a LF of the file would read as one CR LF and swallow the
        // file's line break.
        if (out.back() == '\r' && last.Next < text.size() && text[last.Next] == '\n') out += '\n';
        out.append(text.substr(last.Next));
        return out;
    }
    out.append(text);
    if (!text.empty()) {
        const TLine last = lastLine(text);
        if (last.Next == last.End) out += eol;
        if (!trim(textOf(text, last)).empty()) {
            // A blank line before the new section; after a CR, a lone LF would join it.
            if (out.back() == '\r' && eol == "\n") out += eol;
            out += eol;
        }
    }
    out += "[" + section + "]";
    out += eol;
    out += key + "=" + line;
    out += eol;
    return out;
}

const char* stateText(const TFileContent& file) {
    switch (file.State) {
    case TFileState::NotRegular:
        return "is not a regular file";
    case TFileState::TooLarge:
        return "is larger than 16 MB";
    default:
        return nullptr;
    }
}
} // namespace

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}

void TIniFile::RaiseWriteError() const {
    throw Exception(FormatText("Unable to write to %s", FFileName.c_str()));
}

const TFileContent& TIniFile::Current() const {
    TFileIdentity now;
    if (FFile.Known && FFile.Settled && FileIdentityOf(FFileName, now) && now == FFile.Identity)
        return FFile;
    FFile = ReadWholeFile(FFileName, MaxFileSize);
    return FFile;
}

void TIniFile::CheckFile() const {
    const TFileContent& file = Current();
    if (const char* what = stateText(file))
        throw Exception(FormatText("%s %s", FFileName.c_str(), what));
    if (file.State == TFileState::Unreadable)
        throw Exception(
            FormatText("%s cannot be read: %s", FFileName.c_str(), std::strerror(file.Error)));
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
    const TFileContent& file = Current();
    const std::string_view text(file.Bytes);
    const TPlace place = locate(text, section, key, true);
    if (!place.HasKey) return dropTrailingBlanks(defaultValue);
    std::string_view value = parseLine(textOf(text, place.Key)).Value;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                              int32_t defaultValue) const {
    int32_t value = 0;
    return TryStrToInt(ReadString(section, key, ""), value) ? value : defaultValue;
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
    WriteStrings(section, {{key, value}});
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
    WriteString(section, key, IntToStr(value));
}

void TIniFile::WriteStrings(const std::string& section,
                            const std::vector<std::pair<std::string, std::string>>& values) {
    if (FIgnoreWrites) return;
    const TFileContent& file = Current();
    // A file that exists but is not read is never replaced: its settings would be lost, and a
    // FIFO or device would become a regular file.
    if (file.State != TFileState::Regular && file.State != TFileState::Missing) RaiseWriteError();
    std::string target;
    if (!ResolveLinks(FFileName, target)) RaiseWriteError();
    // The rename would replace a file this process may not change: a read-only file, or
    // another user's file in a folder this user may write.
    if (file.State == TFileState::Regular && !MayWrite(target)) RaiseWriteError();

    std::string out = file.Bytes;
    for (const auto& [key, value] : values)
        out = withValue(out, section, key, value);
    // Written, it would be refused at the next read.
    if (out.size() > MaxFileSize) RaiseWriteError();
    if (out != file.Bytes) {
        TFileContent written;
        if (!ReplaceFile(target, out, written)) {
            FFile = TFileContent{};
            RaiseWriteError();
        }
        FFile = std::move(written);
    }
    RemoveStaleTemporaries(target);
}
