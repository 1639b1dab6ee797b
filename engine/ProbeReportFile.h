// A probe's report written to a file: JSON or the HTML page, chosen by the name's ending.
#pragma once

#include "engine/ProbeReport.h"

#include <stdexcept>
#include <string>

// The report could not be written; its text says why, naming the file.
class TProbeReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True for a name ending in .json or .html (any letter case), after something.
bool ProbeReportName(const std::string& path);

// Writes the JSON report (ProbeJson with the description) or the page (ProbePage) into a
// regular file (a link to one writes that file) or a new one, replacing it whole. Raises
// TProbeReportError when it cannot, leaving what was there as it was.
void WriteProbeReport(const std::string& path, const TProbeResult& result,
                      const TProbeDescription& description);
