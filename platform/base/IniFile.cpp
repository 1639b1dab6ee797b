#include "IniFile.h"

#include "Exception.h"
#include "Text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr size_t npos = static_cast<size_t>(-1);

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

std::string dropTrailingBlanks(std::string s) {
    while (!s.empty() && isBlank(s.back()))
        s.pop_back();
    return s;
}

std::string oneLine(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

mode_t defaultMode() {
    // The mode a newly created file would get: 0666 less the umask (one thread only).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}
} // namespace

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}

void TIniFile::RaiseWriteError() const {
    throw Exception(FormatText("Unable to write to %s", FFileName.c_str()));
}

bool TIniFile::Load(std::string& content, bool& missing) const {
    content.clear();
    missing = false;
    const int fd = ::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        missing = errno == ENOENT || errno == ENOTDIR;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!ok) content.clear();
    return ok;
}

std::vector<TIniFile::TLine> TIniFile::SplitLines(const std::string& content) {
    std::vector<TLine> lines;
    size_t begin = 0;
    while (begin < content.size()) {
        const size_t nl = content.find('\n', begin);
        if (nl == std::string::npos) {
            lines.push_back({begin, content.size(), content.size()});
            break;
        }
        const size_t end = nl > begin && content[nl - 1] == '\r' ? nl - 1 : nl;
        lines.push_back({begin, end, nl + 1});
        begin = nl + 1;
    }
    return lines;
}

TIniFile::TPlace TIniFile::Locate(const std::string& content, const std::vector<TLine>& lines,
                                  const std::string& section, const std::string& key) {
    TPlace place{npos, npos, npos};
    const std::string_view text(content);
    for (size_t i = 0; i < lines.size(); ++i) {
        const TParsed p = parseLine(text.substr(lines[i].Begin, lines[i].End - lines[i].Begin));
        if (place.Section == npos) {
            if (p.Kind == TKind::Section && sameName(p.Name, section)) {
                place.Section = i;
                place.LastFilled = i;
            }
            continue;
        }
        // Inside the first section of that name; the next header ends it, and any later
        // section of the same name is never looked at.
        if (p.Kind == TKind::Section) break;
        if (!trim(text.substr(lines[i].Begin, lines[i].End - lines[i].Begin)).empty())
            place.LastFilled = i;
        if (p.Kind == TKind::Key && place.Key == npos && sameName(p.Name, key)) place.Key = i;
    }
    return place;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
    std::string content;
    bool missing = false;
    Load(content, missing);
    const std::vector<TLine> lines = SplitLines(content);
    const TPlace place = Locate(content, lines, section, key);
    if (place.Key == npos) return dropTrailingBlanks(defaultValue);
    const TLine& line = lines[place.Key];
    std::string_view value =
        parseLine(std::string_view(content).substr(line.Begin, line.End - line.Begin)).Value;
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

std::string TIniFile::WithValue(const std::string& content, const std::string& section,
                               const std::string& key, const std::string& value) {
    const std::vector<TLine> lines = SplitLines(content);
    const TPlace place = Locate(content, lines, section, key);

    // New lines follow the file's own line ending; a new file gets the native "\n".
    std::string eol = "\n";
    for (const TLine& line : lines)
        if (line.Next > line.End) {
            eol = content.substr(line.End, line.Next - line.End);
            break;
        }

    std::string out;
    out.reserve(content.size() + section.size() + key.size() + value.size() + 16);
    const std::string_view text(content);
    auto keyLine = [&](std::string_view name) {
        return std::string(name) + "=" + oneLine(value) + eol;
    };
    // Copies lines [from, to) unchanged; the last one gets a line ending when it had none.
    auto copyLines = [&](size_t from, size_t to) {
        if (from >= to) return;
        out.append(text.substr(lines[from].Begin, lines[to - 1].Next - lines[from].Begin));
        if (lines[to - 1].Next == lines[to - 1].End) out += eol;
    };

    if (place.Key != npos) {
        const TLine& line = lines[place.Key];
        const TParsed p = parseLine(text.substr(line.Begin, line.End - line.Begin));
        out.append(text.substr(0, line.Begin));
        out += std::string(p.Name) + "=" + oneLine(value);
        out.append(text.substr(line.End));
    } else if (place.Section != npos) {
        copyLines(0, place.LastFilled + 1);
        out += keyLine(key);
        out.append(text.substr(lines[place.LastFilled].Next));
    } else {
        copyLines(0, lines.size());
        const bool endsBlank =
            lines.empty() ||
            trim(text.substr(lines.back().Begin, lines.back().End - lines.back().Begin)).empty();
        if (!endsBlank) out += eol;
        out += "[" + section + "]" + eol;
        out += keyLine(key);
    }
    return out;
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
    WriteStrings(section, {{key, value}});
}

void TIniFile::WriteStrings(const std::string& section,
                            const std::vector<std::pair<std::string, std::string>>& values) {
    std::string content;
    bool missing = false;
    // A file that exists but cannot be read is not overwritten: its settings would be lost.
    if (!Load(content, missing) && !missing) RaiseWriteError();
    for (const auto& [key, value] : values)
        content = WithValue(content, section, key, value);
    Store(content);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
    WriteString(section, key, IntToStr(value));
}

void TIniFile::Store(const std::string& content) const {
    // Through a symbolic link, the file it points to is the one replaced.
    std::string target = FFileName;
    if (char* resolved = ::realpath(FFileName.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string tempName = folder + (slash == std::string::npos ? "/." : ".") + base + ".XXXXXX";

    struct stat st {};
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : defaultMode();

    const int fd = ::mkstemp(tempName.data());
    if (fd < 0) RaiseWriteError();
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tempName.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(tempName.c_str());
        RaiseWriteError();
    }
    // Make the rename itself durable; the new file is in place either way.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}
