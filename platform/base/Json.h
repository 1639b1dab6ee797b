// JSON text for what the programs write: a string escaped as JSON wants it.
#pragma once

#include <string>

// The text as a JSON string, quotes included. Valid UTF-8 passes as it is; a byte that is not
// part of a UTF-8 character is written as the character of that value (\u00XX), so that
// every name prints, whatever its encoding.
std::string JsonString(const std::string& text);
