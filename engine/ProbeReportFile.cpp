/*
 * Writes a probe's report to a path and picks the format from the name: a name ending in .html
 * gets ProbePage and one ending in .json gets ProbeJson with the description. The name is checked
 * before any content is built. Links are resolved so that the file they point at is written.
 * Failures raise TProbeReportError, with a message that names the path and, when errno is set, the
 * system's reason.
 */
#include "engine/ProbeReportFile.h"

#include "base/FileAccess.h"
#include "engine/ProbePage.h"

#include <cerrno>
#include <cstring>

namespace {
bool endsIn(const std::string& path, const std::string& ending) {
    // A name that is only the ending, such as ".json", is rejected: at least one character must
    // come before it.
    if (path.size() <= ending.size()) return false;
    for (size_t i = 0; i < ending.size(); ++i) {
        const char c = path[path.size() - ending.size() + i];
        // Lowers each ASCII capital of the path's tail before comparing, so "REPORT.HTML" matches;
        // the ending must be given in lower case.
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != ending[i]) return false;
    }
    return true;
}
} // namespace

bool ProbeReportName(const std::string& path) {
    return endsIn(path, ".json") || endsIn(path, ".html");
}

void WriteProbeReport(const std::string& path, const TProbeResult& result,
                      const TProbeDescription& description) {
    if (!ProbeReportName(path))
        throw TProbeReportError("Unable to write the report " + path +
                                ": its name must end in .json or .html");
    const std::string content =
        endsIn(path, ".html") ? ProbePage(result, description) : ProbeJson(result, &description);
    std::string target;
    // Writes through links to the file they point at; ResolveLinks failing is reported as a loop.
    if (!ResolveLinks(path, target))
        throw TProbeReportError("Unable to write the report " + path + ": a loop of links");
    TFileContent written;
    // errno is cleared first, so an error left from an earlier call is not reported as this
    // write's cause; a failure without errno gives a message with no reason.
    errno = 0;
    if (!ReplaceFile(target, content, written)) {
        const int error = errno;
        throw TProbeReportError("Unable to write the report " + path +
                                (error ? ": " + std::string(std::strerror(error)) : std::string()));
    }
}
